#pragma once
// Damped least squares min |A x - y|^2 + alpha |x|^2 for many shifts alpha at
// once: conjugate gradients on (A^T A + alpha I) x = A^T y, all shifts sharing
// one Lanczos process on A^T A.
#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "base/progress.hpp"
#include "forward/sensmatrix.hpp"

namespace veld {

struct CgShiftedResult {
    Eigen::MatrixXd X;    // cells x shifts, column k solves the system of alpha(k)
    Eigen::VectorXd rho;  // |A X(:,k) - y|
    Eigen::VectorXd eta;  // |X(:,k)|
    int iter = 0;         // Lanczos steps taken
    bool exhausted = false;  // the Krylov space ran out (a zero Lanczos step): iterates are final
    bool capped = false;     // maxiter steps done before the shifts converged
};

// alpha: the shifts, largest first; empty, or a first shift that is not
// positive, stands for the single shift 0.15. Shifts converge from the front:
// the loop ends when every shift but the last meets the threshold
// 1e-8 |A^T y|, when the Krylov space is exhausted or after maxiter steps.
// Bytes cgshifted holds at its peak beside A (nd x nc) for K shifts: the
// iterates and directions of every shift and the Lanczos vectors.
double cgshiftedBytes(Eigen::Index nd, Eigen::Index nc, Eigen::Index K);

CgShiftedResult cgshifted(const Eigen::MatrixXd& A, const Eigen::VectorXd& y,
                          const Eigen::VectorXd& alpha = {}, int maxiter = 10000,
                          Progress& progress = noProgress());
CgShiftedResult cgshifted(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& y,
                          const Eigen::VectorXd& alpha = {}, int maxiter = 10000,
                          Progress& progress = noProgress());
// A as a sensitivity in any storage (a transposed one is used as stored).
CgShiftedResult cgshifted(const Sensitivity& A, const Eigen::VectorXd& y,
                          const Eigen::VectorXd& alpha = {}, int maxiter = 10000,
                          Progress& progress = noProgress());

}  // namespace veld
