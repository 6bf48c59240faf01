#pragma once
// The geometric factors the readers compute, empty for a file without data.
// (The profile choice of three-coordinate files is in fileio/pickprofile.hpp.)
#include "data/dataset.hpp"

namespace veld::fileio {

// getkonf of the data layer: factor per datum (ring layouts give a single 1).
Eigen::VectorXd konf(const DataSet& N);
// getkonf2d: the 2-D half-space factor per datum from the positions.
Eigen::VectorXd konf2d(const DataSet& N);

}  // namespace veld::fileio
