#pragma once
#include <Eigen/Dense>

namespace veld {

// Generalised singular value decomposition of a weighted sensitivity A (d x m)
// and a constraint matrix C (q x m, q >= m):
//   A X = U SigmaA,  C X = V SigmaC,  sigma_i^2 + mu_i^2 = 1,
// with the pairs on the main diagonals of SigmaA and SigmaC. With d >= m the
// pairs come with sigma/mu non-decreasing, with d < m non-increasing (the
// order of an ordinary SVD); then the first p = min(d, m) pairs have sigma > 0.
struct GsvdResult {
    Eigen::MatrixXd U;       // vectors of A: d x m when d >= m, else d x d
    Eigen::MatrixXd sm;      // p x 2 pairs [sigma mu]
    Eigen::MatrixXd X;       // m x m, (W^T)^-1
    Eigen::MatrixXd V;       // vectors of C: q x q
    Eigen::MatrixXd SigmaA;  // cols(U) x m
    Eigen::MatrixXd SigmaC;  // q x m

    // sigma_i / mu_i of the p pairs.
    Eigen::VectorXd ratios() const { return sm.col(0).cwiseQuotient(sm.col(1)); }
};

GsvdResult gensvd(const Eigen::MatrixXd& A, const Eigen::MatrixXd& C);

}  // namespace veld
