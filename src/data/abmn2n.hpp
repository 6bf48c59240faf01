#pragma once
// A data set built from electrode positions rather than a file's electrode
// table. (The synthetic borehole layout is in data/createsxhdata.hpp.)
#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld {

// AA, BB, MM, NN: one row per datum, the position of its A (B, M, N)
// electrode as x or [x z]. The electrode table is the distinct positions
// (compared exactly), sorted by x and then z, always [x z]; k is computed.
// Throws veld::Error for inputs of different shapes, more than two columns
// or positions that are not numbers.
DataSet abmn2n(const Eigen::MatrixXd& AA, const Eigen::MatrixXd& BB, const Eigen::MatrixXd& MM,
               const Eigen::MatrixXd& NN);

}  // namespace veld
