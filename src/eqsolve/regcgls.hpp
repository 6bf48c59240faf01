#pragma once
// CGLS for the damped problem (A^T A + lambda I) x = A^T b, optionally keeping
// every iterate with its residual and solution norm.
#include <Eigen/Dense>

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

RegCglsResult regcgls(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, double lambda = 0.001,
                      double acc = 1e-6, int jmax = 100, const Eigen::VectorXd& x0 = {},
                      bool history = false);
RegCglsResult regcgls(const SpMat& A, const Eigen::VectorXd& b, double lambda = 0.001,
                      double acc = 1e-6, int jmax = 100, const Eigen::VectorXd& x0 = {},
                      bool history = false);

}  // namespace veld
