#include "data/abmn2n.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <vector>

#include "base/error.hpp"
#include "data/getkonf.hpp"

namespace veld {
namespace {

using Pos = std::pair<double, double>;

Pos posOf(const Eigen::MatrixXd& P, Eigen::Index d) { return {P(d, 0), P.cols() > 1 ? P(d, 1) : 0.0}; }

}  // namespace

DataSet abmn2n(const Eigen::MatrixXd& AA, const Eigen::MatrixXd& BB, const Eigen::MatrixXd& MM,
               const Eigen::MatrixXd& NN) {
    const Eigen::MatrixXd* in[4] = {&AA, &BB, &MM, &NN};
    const Eigen::Index nd = AA.rows(), nc = AA.cols();
    for (const Eigen::MatrixXd* P : in) {
        if (P->rows() != nd || P->cols() != nc) {
            throw Error("The positions of A, B, M and N must have the same number of rows and columns");
        }
    }
    if (nd > 0 && (nc < 1 || nc > 2)) throw Error("Electrode positions must be x or [x z]");
    for (const Eigen::MatrixXd* P : in) {
        if (!P->allFinite()) throw Error("An electrode position is not a number");
    }

    std::vector<Pos> pos;
    pos.reserve(static_cast<std::size_t>(4 * nd));
    for (const Eigen::MatrixXd* P : in) {
        for (Eigen::Index d = 0; d < nd; ++d) pos.push_back(posOf(*P, d));
    }
    std::sort(pos.begin(), pos.end());
    pos.erase(std::unique(pos.begin(), pos.end()), pos.end());

    DataSet N;
    N.elec.resize(static_cast<Eigen::Index>(pos.size()), 2);
    for (std::size_t e = 0; e < pos.size(); ++e) {
        N.elec(static_cast<Eigen::Index>(e), 0) = pos[e].first;
        N.elec(static_cast<Eigen::Index>(e), 1) = pos[e].second;
    }
    Eigen::VectorXi* out[4] = {&N.a, &N.b, &N.m, &N.n};
    for (int q = 0; q < 4; ++q) {
        out[q]->resize(nd);
        for (Eigen::Index d = 0; d < nd; ++d) {
            const auto it = std::lower_bound(pos.begin(), pos.end(), posOf(*in[q], d));
            (*out[q])(d) = static_cast<int>(it - pos.begin()) + 1;
        }
    }
    N.k = getkonf(N);
    return N;
}

DataSet createsxhdata(int nsel, double x0, double dx, const Eigen::VectorXd& holes, int nbel, bool rdip,
                      bool tdip, std::optional<double> dz) {
    if (nsel < 0 || nbel < 0) {
        throw Error(fmt::sprintf("Electrode counts must not be negative (surface %d, borehole %d)", nsel, nbel));
    }
    const int nh = static_cast<int>(holes.size());
    const int nb = nbel;
    const int r = rdip ? 1 : 0, t = tdip ? 1 : 0;

    DataSet N;
    N.elec.resize(nsel + nh * nb, 2);
    for (int s = 0; s < nsel; ++s) {
        N.elec(s, 0) = x0 + s * dx;
        N.elec(s, 1) = 0.0;
    }
    for (int h = 0; h < nh; ++h) {
        for (int j = 1; j <= nb; ++j) {
            N.elec(nsel + h * nb + j - 1, 0) = holes(h);
            N.elec(nsel + h * nb + j - 1, 1) = j * dz.value_or(dx);
        }
    }

    std::vector<std::pair<int, int>> am;
    if (nsel > 0) {
        for (int h = 1; h <= nh; ++h)
            for (int s = 1; s <= nsel - t; ++s)
                for (int j = 1; j <= nb - r; ++j) am.emplace_back(s, nsel + (h - 1) * nb + j);
    } else {
        for (int h = 1; h <= nh; ++h)
            for (int h2 = h + 1; h2 <= nh; ++h2)
                for (int j = 1; j <= nb - t; ++j)
                    for (int j2 = 1; j2 <= nb - r; ++j2) am.emplace_back((h - 1) * nb + j, (h2 - 1) * nb + j2);
    }

    const auto nd = static_cast<Eigen::Index>(am.size());
    N.a.resize(nd);
    N.b.resize(nd);
    N.m.resize(nd);
    N.n.resize(nd);
    for (Eigen::Index d = 0; d < nd; ++d) {
        N.a(d) = am[d].first;
        N.m(d) = am[d].second;
        N.b(d) = (am[d].first + 1) * t;
        N.n(d) = (am[d].second + 1) * r;
    }
    N.r = Eigen::VectorXd::Constant(nd, 100.0);
    if (N.elec.rows() == 0) throw Error("No electrodes present!");
    // Never a ring, though a borehole near the first surface electrode can look like one.
    N.k = getkonf2d(N);
    return N;
}

}  // namespace veld
