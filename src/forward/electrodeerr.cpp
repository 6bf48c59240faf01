/*
 * Estimates by finite differences how misplaced electrodes change the geometric factors: one
 * baseline set, one further set per shifted electrode, and the relative changes gathered in a
 * sparse matrix from which the results are formed.
 */
#include "forward/electrodeerr.hpp"

#include <vector>

#include "data/getkonf.hpp"

namespace veld {

ElectrodeErr electrodeerr2d(const DataSet& N, double dx, int outputs) {
    const Eigen::Index ne = N.elec.rows(), nd = N.a.size();
    const Eigen::VectorXd k0 = getkonf(N);
    DataSet C = N;

    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(std::size_t(4 * nd));
    for (Eigen::Index e = 0; e < ne; ++e) {
        const double x = C.elec(e, 0);
        C.elec(e, 0) = x + dx;
        const Eigen::VectorXd k1 = getkonf(C);
        // Restored from the saved value, since subtracting dx could leave a rounding residue that
        // would leak into the next electrode's factors.
        C.elec(e, 0) = x;
        // The single ring factor (or a layout turning into a ring) changes nothing.
        if (k0.size() != nd || k1.size() != nd) continue;
        for (Eigen::Index d = 0; d < nd; ++d) {
            const double v = (k1(d) - k0(d)) / k0(d);
            if (v != 0) entries.emplace_back(d, e, v);
        }
    }
    Eigen::SparseMatrix<double> E(nd, ne);
    E.setFromTriplets(entries.begin(), entries.end());

    ElectrodeErr out;
    out.maxerr = Eigen::VectorXd::Zero(nd);
    for (Eigen::Index e = 0; e < E.outerSize(); ++e)
        for (Eigen::SparseMatrix<double>::InnerIterator it(E, e); it; ++it) out.maxerr(it.row()) += std::abs(it.value());
    // Entry (i, j) can be nonzero only where some electrode changes both data.
    if (outputs >= 2) out.A = E * E.transpose();
    if (outputs >= 3) out.E = E.transpose();
    return out;
}

}  // namespace veld
