#pragma once
#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld::batch {

// 1-D sensitivity of each datum to the layers of boundaries Z (last column
// the half-space); every row sums to 1.
Eigen::MatrixXd eindsens(const Eigen::VectorXd& Z, const DataSet& N);

// Layered start model: one regularised Gauss-Newton step from the homogeneous
// model rho (<= 0: the median of N.r) on one representative datum per distinct
// geometric factor; similar neighbours merged, rounded to whole Ohm m.
Eigen::VectorXd eindinv(const DataSet& N, const Eigen::VectorXd& z, double rho = 0);

}  // namespace veld::batch
