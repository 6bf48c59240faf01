#pragma once
// The CGLS of cglscdp for a list of regularisation strengths at once: one
// iteration per lambda, advanced in lockstep so that the products with the
// sensitivity are block products. Zero start, no model offset.
#include <Eigen/Dense>

#include "base/progress.hpp"
#include "eqsolve/linop.hpp"

namespace veld {

struct ParallelCglsResult {
    Eigen::MatrixXd X;    // cells x lambdas
    Eigen::VectorXd rho;  // norm of the weighted data residual per lambda
    Eigen::VectorXd eta;  // sqrt(x^T L x) per lambda
    int iterations = 0;   // lockstep iterations (the slowest lambda)
};

// A stored data x cells; D data weights (one per datum or one for all).
// Each lambda stops at the threshold, at a zero step denominator, or when
// maxiter lockstep iterations are done.
// Bytes cglsparcdp holds at its peak beside its operands for K lambdas: the
// blocks of iterates, residuals, directions and gradients, the candidates in
// cells, the maps of the parameter matrix and the product over A.
double cglsparcdpBytes(const SensShape& A, Eigen::Index np, bool params, Eigen::Index K);

ParallelCglsResult cglsparcdp(const Eigen::MatrixXd& A, const Eigen::VectorXd& b,
                              const SpOrScalar& L, const Eigen::VectorXd& D,
                              const SpOrScalar& PP, const Eigen::VectorXd& lambda,
                              int maxiter = 1000, Progress& progress = noProgress());
ParallelCglsResult cglsparcdp(const SpMat& A, const Eigen::VectorXd& b, const SpOrScalar& L,
                              const Eigen::VectorXd& D, const SpOrScalar& PP,
                              const Eigen::VectorXd& lambda, int maxiter = 1000,
                              Progress& progress = noProgress());

}  // namespace veld
