/*
 * Assembles the model penalty of an inversion step as a matrix C together with a factor F.
 * INV.weight selects the branch: difference operators between neighbouring cells, a diagonal from
 * the coverage, or a plain scalar. Row weights are applied to the factor before C is formed from
 * it, so they enter the penalty squared. A change to one of the two must be mirrored in the other
 * to keep F^T F = C.
 */
#include "inversion/regularisation.hpp"

#include <cmath>
#include <vector>

#include <fmt/printf.h>

#include "base/error.hpp"
#include "inversion/pmatrix.hpp"
#include "inversion/smooth.hpp"

namespace veld {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

SpMat scaleRows(const SpMat& C, const VectorXd& w) { return w.asDiagonal() * C; }

SpMat gram(const SpMat& A) { return SpMat(A.transpose()) * A; }

// [A; B], both with the same columns.
SpMat stacked(const SpMat& A, const SpMat& B) {
    // Rows of B are shifted down by A.rows(), so the x differences come before the z differences
    // in the factor.
    SpMat out(A.rows() + B.rows(), A.cols());
    std::vector<Eigen::Triplet<double>> t;
    t.reserve(static_cast<std::size_t>(A.nonZeros() + B.nonZeros()));
    for (int k = 0; k < A.outerSize(); ++k)
        for (SpMat::InnerIterator it(A, k); it; ++it) t.emplace_back(it.row(), it.col(), it.value());
    for (int k = 0; k < B.outerSize(); ++k)
        for (SpMat::InnerIterator it(B, k); it; ++it) t.emplace_back(it.row() + A.rows(), it.col(), it.value());
    out.setFromTriplets(t.begin(), t.end());
    return out;
}

}  // namespace

Regularisation regularisation(const InvOptions& INV, const VectorXd& x, const VectorXd& z, const Sensitivity& S,
                              const CellConstraints& cc, const VectorXd& dM0) {
    const Index nx = x.size() - 1, nz = z.size() - 1;
    if (nx < 1 || nz < 1) throw Error("The regularisation needs the model grid");
    const Index sim = nx * nz;
    const double weight = INV.weight.value_or(0);
    const bool rbnorm = INV.rbnorm.value_or(1) != 0;
    const double rbzfak = INV.rbzfak.value_or(1);

    Regularisation reg;
    // The weight is compared as a double, so a fractional value such as 2.5 matches no case and
    // ends at the identity.
    if (weight == 1) {
        FirstOrderSmoothness s = smooth2d1st(x, z, rbnorm, rbzfak);
        if (INV.blocky && *INV.blocky > 0) {
            const SpMat Cxz = stacked(s.Cx, s.Cz);
            // A deviation vector of the wrong length counts as zeros, which leaves all weights at
            // 1.
            const VectorXd sm = dM0.size() == sim ? VectorXd((Cxz * dM0).cwiseAbs()) : VectorXd::Zero(Cxz.rows());
            const double su2 = sm.squaredNorm(), sua = sm.sum();
            VectorXd w = VectorXd::Ones(sm.size());
            // Large jumps are penalised less: for sm = (1, 3) the ratio is 10/4 = 2.5 and the
            // weights are 1 and 0.83. Skipping zeros avoids a division by zero, also when the
            // whole vector is zero.
            for (Index i = 0; i < sm.size(); ++i)
                if (sm(i) != 0) w(i) = std::min(1.0, (su2 / sua) / sm(i));
            reg.F = scaleRows(Cxz, w);
            reg.C = SpOrScalar(gram(reg.F));
        } else {
            bool scaled = false;
            // One entry per pair of lateral neighbours, flattened by columns to match the rows of
            // Cx. An entry of 1 removes the coupling, and 0.5 leaves a quarter of it in C. Other
            // sizes are ignored.
            if (cc.XX.rows() == nx - 1 && cc.XX.cols() == nz && cc.XX.size() > 0) {
                s.Cx = scaleRows(s.Cx, (1.0 - cc.XX.reshaped().array()).matrix());
                scaled = true;
            }
            if (cc.ZZ.rows() == nx && cc.ZZ.cols() == nz - 1 && cc.ZZ.size() > 0) {
                s.Cz = scaleRows(s.Cz, (1.0 - cc.ZZ.reshaped().array()).matrix());
                scaled = true;
            }
            reg.F = stacked(s.Cx, s.Cz);
            // The ready-made s.L knows nothing of the row scaling, so C is rebuilt once either
            // operator was scaled.
            reg.C = SpOrScalar(scaled ? SpMat(gram(s.Cx) + gram(s.Cz)) : s.L);
        }
    } else if (weight == 2 || weight == 3 || weight == 4) {
        reg.F = smooth2d2nd(x, z, static_cast<int>(weight) - 2, rbnorm, rbzfak);
        reg.C = SpOrScalar(gram(reg.F));
    } else if (weight == 5) {
        const VectorXd cov = cellCoverage(S);
        if (cov.size() != sim)
            throw Error(fmt::sprintf("Coverage weighting: %d cells of coverage for %d model cells", cov.size(), sim));
        // Zero, negative, infinite or NaN coverage has no usable inverse or root, so it stops
        // here.
        for (Index i = 0; i < cov.size(); ++i)
            if (!(cov(i) > 0) || !std::isfinite(cov(i)))
                throw Error(fmt::sprintf("Coverage weighting: cell %d has no coverage", i + 1));
        SpMat Cd(sim, sim), Fd(sim, sim);
        Cd.setIdentity();
        Fd.setIdentity();
        reg.C = SpOrScalar(scaleRows(Cd, cov.cwiseInverse()));
        // The root makes F^T F equal C: coverage 4 gives 0.25 in C and 0.5 in F.
        reg.F = scaleRows(Fd, cov.cwiseInverse().cwiseSqrt());
    } else {
        reg.C = SpOrScalar(1.0);
    }
    return reg;
}

}  // namespace veld
