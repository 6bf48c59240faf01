#pragma once
// CGLS for the damped problem (A^T A + lambda I) x = A^T b, optionally keeping
// every iterate with its residual and solution norm.
#include <Eigen/Dense>

#include "base/progress.hpp"
#include "eqsolve/linop.hpp"

namespace veld {

struct RegCglsResult {
    Eigen::VectorXd x;        // last iterate
    int j = 0;                // iterations done
    double rho = 0, eta = 0;  // ||b - A x|| (recursively updated) and ||x|| of x
    // With history: column i of X is the iterate after i + 1 iterations,
    // rhoHist and etaHist its norms.
    Eigen::MatrixXd X;
    Eigen::VectorXd rhoHist, etaHist;
    bool stopped = false;     // ended by a zero step denominator
};

// Bytes regcgls holds at its peak beside A (nd x nc): its vectors and, with
// history, up to jmax iterates twice over (collected, then in X).
double regcglsBytes(Eigen::Index nd, Eigen::Index nc, int jmax, bool history);

// A stop asked for on progress ends it between iterations (WorkCancelled).
RegCglsResult regcgls(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, double lambda = 0.001,
                      double acc = 1e-6, int jmax = 100, const Eigen::VectorXd& x0 = {},
                      bool history = false, Progress& progress = noProgress());
RegCglsResult regcgls(const SpMat& A, const Eigen::VectorXd& b, double lambda = 0.001,
                      double acc = 1e-6, int jmax = 100, const Eigen::VectorXd& x0 = {},
                      bool history = false, Progress& progress = noProgress());

}  // namespace veld
