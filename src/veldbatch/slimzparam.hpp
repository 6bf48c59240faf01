#pragma once
#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld::batch {

// Layer boundaries of the batch model grid: depths (m, first 0) from the
// data's half-space depth sensitivity (lolo = 0) or log-spaced down to lolo.
// anz = 0 derives the number of layers from the distinct geometric factors.
Eigen::VectorXd slimzparam(const DataSet& N, int anz = 0, double lolo = 0);

// Rounds a depth to two or three significant digits (whole metres from 30 m).
double roundDepth(double z);

}  // namespace veld::batch
