#pragma once
// Matrices of random numbers for tests, the same for the same seed.
#include <Eigen/Dense>

namespace veld::testing {

// m x n numbers uniform in [lo, hi), filled column by column from a
// Mersenne twister started at seed.
Eigen::MatrixXd randomMatrix(Eigen::Index m, Eigen::Index n, unsigned seed, double lo = -1, double hi = 1);

}  // namespace veld::testing
