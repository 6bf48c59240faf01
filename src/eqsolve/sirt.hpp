#pragma once
// One SIRT step from a zero start with row and column normalisation, scaled by
// the factor of 0.1 * 1.1^i (i = 0..72) that fits the data best.
#include <Eigen/Dense>

#include "eqsolve/linop.hpp"

namespace veld {

struct SirtResult {
    Eigen::VectorXd dm;
    double factor = 0;
};

// Data whose row of A is all zero are left out; cells whose column is all zero
// get no update.
SirtResult sirt(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, double alpha = 1.0);
SirtResult sirt(const SpMat& A, const Eigen::VectorXd& b, double alpha = 1.0);

}  // namespace veld
