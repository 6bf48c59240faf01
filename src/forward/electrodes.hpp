#pragma once
// Electrode pairs of the data in a data set, shared by the depth-sensitivity
// and 1-D response code.
#include <Eigen/Dense>
#include <string_view>

#include "data/dataset.hpp"

namespace veld {

// Checks that a, b, m, n have one entry per datum and that every electrode
// number is 0 (absent) or a row of N.elec; throws naming the caller otherwise.
void checkElectrodeNumbers(const DataSet& N, std::string_view who);

// The potential solver's grid starts at the surface: every electrode depth
// (second column of N.elec, positive down) must be 0 or more. Throws
// veld::Error naming the first electrode above the ground, its position and
// height, and how many lie above it with their numbers when there are several.
void requireElectrodesInGround(const DataSet& N);

// Squared distances in the x-z plane (both columns of N.elec, fewer when the
// table has fewer) between the electrodes of every datum; a pair with an
// absent electrode gets +Inf, so that every term 1/dist vanishes.
struct PairDistances {
    Eigen::VectorXd AM2, AN2, BM2, BN2;
};
PairDistances pairDistances2(const DataSet& N);

}  // namespace veld
