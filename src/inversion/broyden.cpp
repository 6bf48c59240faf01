/*
 * Corrects a sensitivity in place so that it reproduces the response change seen in the last model
 * step. The dense overload does the full rank-one update; the other one picks the storage held in
 * the variant and applies the same correction to the entries stored there. Sizes and step are
 * checked before anything is written.
 */
#include "inversion/broyden.hpp"

#include <cmath>
#include <type_traits>
#include <variant>

namespace veld {
namespace {

using Eigen::Index;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

// 1 / (dm^T dm), or nothing to do.
bool stepNorm(const VectorXd& dm, double& inv) {
    const double mm = dm.squaredNorm();
    if (!(mm > 0) || !std::isfinite(mm)) return false;
    inv = 1 / mm;
    return true;
}

}  // namespace

bool broydenUpdate(Eigen::MatrixXd& S, const VectorXd& dd, const VectorXd& dm) {
    double inv = 0;
    if (S.rows() != dd.size() || S.cols() != dm.size() || !stepNorm(dm, inv)) return false;
    // The misfit is taken with the old S; afterwards S dm equals dd. For S = (1 2), dm = (1, 1)
    // and dd = 5 the misfit is 2, c is 1 and S becomes (2 3).
    const VectorXd c = (dd - S * dm) * inv;
    S.noalias() += c * dm.transpose();
    return true;
}

bool broydenUpdate(Sensitivity& S, const VectorXd& dd, const VectorXd& dm) {
    return std::visit([&](auto& m) -> bool {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Eigen::MatrixXd>) {
            return broydenUpdate(m, dd, dm);
        } else if constexpr (std::is_same_v<T, SpMat>) {
            double inv = 0;
            if (m.rows() != dd.size() || m.cols() != dm.size() || !stepNorm(dm, inv)) return false;
            const VectorXd c = (dd - m * dm) * inv;
            // Entries outside the pattern get no share of the correction, so S dm may still differ
            // from dd.
            for (Index k = 0; k < m.outerSize(); ++k)
                for (SpMat::InnerIterator it(m, k); it; ++it) it.valueRef() += c(it.row()) * dm(it.col());
            return true;
        } else {
            // Stored transposed, so rows pair with dm and columns with dd, in the size check as in
            // the loop.
            SpMat& St = m.St;  // cells x data
            double inv = 0;
            if (St.cols() != dd.size() || St.rows() != dm.size() || !stepNorm(dm, inv)) return false;
            const VectorXd c = (dd - St.transpose() * dm) * inv;
            for (Index k = 0; k < St.outerSize(); ++k)
                for (SpMat::InnerIterator it(St, k); it; ++it) it.valueRef() += c(it.col()) * dm(it.row());
            return true;
        }
    }, S);
}

}  // namespace veld
