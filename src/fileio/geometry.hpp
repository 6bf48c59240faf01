#pragma once
// The geometric factors and profile cuts the readers need, in one place.
#include <string>

#include "data/dataset.hpp"

namespace veld::fileio {

// getkonf of the data layer: factor per datum (ring layouts give a single 1).
Eigen::VectorXd konf(const DataSet& N);
// getkonf2d: the 2-D half-space factor per datum from the positions.
Eigen::VectorXd konf2d(const DataSet& N);

}  // namespace veld::fileio

namespace veld {
class Prompter;
}

namespace veld::fileio {

// getpseudos of the data layer: the profiles of a three-coordinate layout in
// N.zweid (absent when there is none).
DataSet profilesOf(const DataSet& N);

// The profile the read entry takes from a three-coordinate data set: the only
// one, or the one the user names. No profile is an error naming the file.
DataSet pickProfile(const DataSet& N, const std::string& file, Prompter* prompter);

}  // namespace veld::fileio
