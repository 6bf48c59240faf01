#pragma once
#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld::batch {

// Apparent resistivities of every datum over a layered earth (rho: one value
// per boundary in z, the last the half-space), from the positions along the line.
Eigen::VectorXd fwd2d1dBatch(const DataSet& N, const Eigen::VectorXd& rho, const Eigen::VectorXd& z);

}  // namespace veld::batch
