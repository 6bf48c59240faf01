/*
 * Computes apparent resistivities over a layered earth from up to four electrode-pair terms per
 * datum, AM - AN - BM + BN, scaled by the datum's k and shifted by rho(0). Each term gathers the
 * offsets of the data that have both electrodes, passes them to pot1d in one call and scatters the
 * results back, leaving 0 elsewhere.
 */
#include "veldbatch/batchfwd.hpp"

#include "base/error.hpp"
#include "forward/fwd2d1d.hpp"

namespace veld::batch {

Eigen::VectorXd fwd2d1dBatch(const DataSet& N, const Eigen::VectorXd& rho, const Eigen::VectorXd& z) {
    const Eigen::Index nd = N.a.size();
    if (rho.size() < 1 || z.size() < 1) throw Error("The 1-D forward calculation: no layers");
    // Layer thicknesses: boundaries 0, 2, 5 give 2, 3; a single boundary gives none, which leaves
    // the half-space alone.
    const Eigen::VectorXd dz = z.tail(z.size() - 1) - z.head(z.size() - 1);
    auto xpos = [&](int e) {
        // Electrode numbers count from 1. A and M are looked up without a presence test, so a 0
        // there ends in this error.
        if (e < 1 || e > N.elec.rows())
            throw Error("The 1-D forward calculation: electrode number outside the electrode table");
        return N.elec(e - 1, 0);
    };
    // Offsets of the four terms; absent electrodes give no term.
    auto term = [&](auto first, auto second, auto present) {
        Eigen::VectorXd r = Eigen::VectorXd::Zero(nd);
        std::vector<Eigen::Index> idx;
        for (Eigen::Index i = 0; i < nd; ++i)
            if (present(i)) idx.push_back(i);
        Eigen::VectorXd off(idx.size());
        for (size_t j = 0; j < idx.size(); ++j) off(j) = xpos(first(idx[j])) - xpos(second(idx[j]));
        const Eigen::VectorXd u = idx.empty() ? Eigen::VectorXd() : pot1d(off, rho, dz);
        for (size_t j = 0; j < idx.size(); ++j) r(idx[j]) = u(j);
        return r;
    };
    const auto A = [&](Eigen::Index i) { return N.a(i); };
    const auto B = [&](Eigen::Index i) { return N.b(i); };
    const auto M = [&](Eigen::Index i) { return N.m(i); };
    const auto Nn = [&](Eigen::Index i) { return N.n(i); };
    const auto always = [](Eigen::Index) { return true; };
    Eigen::VectorXd R = term(A, M, always);
    R -= term(A, Nn, [&](Eigen::Index i) { return N.n(i) > 0; });
    R -= term(B, M, [&](Eigen::Index i) { return N.b(i) > 0; });
    R += term(B, Nn, [&](Eigen::Index i) { return N.b(i) > 0 && N.n(i) > 0; });
    return (R.array() * N.k.array() + rho(0)).matrix();
}

}  // namespace veld::batch
