/*
 * One generator supplies the cells in sequence, so swapping the loops would give every test
 * different matrices for its seed.
 */
#include "support/random.hpp"

#include <random>

namespace veld::testing {

Eigen::MatrixXd randomMatrix(Eigen::Index m, Eigen::Index n, unsigned seed, double lo, double hi) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    Eigen::MatrixXd A(m, n);
    for (Eigen::Index j = 0; j < n; ++j)
        for (Eigen::Index i = 0; i < m; ++i) A(i, j) = u(gen);
    return A;
}

}  // namespace veld::testing
