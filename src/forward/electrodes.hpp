#pragma once
// Electrodes of a data set as the forward code needs them: in the ground, and
// the pair distances the depth-sensitivity and 1-D response code share. The
// electrode-number check they run first is checkElectrodeNumbers of
// data/dataset.hpp.
#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld {

// The potential solver's grid starts at the surface: every electrode depth
// (second column of N.elec, positive down) must be 0 or more. Throws
// veld::Error naming the first electrode above the ground, its position and
// height, and how many lie above it with their numbers when there are several.
void requireElectrodesInGround(const DataSet& N);

// Electrodes closer together than this (m) are not told apart: the model grid
// places electrodes to the millimetre, and the forward calculation's elements
// around two such points would need a scale of their own.
inline constexpr double kMinElectrodeDistance = 1e-3;

// Two electrodes of N lie closer together than kMinElectrodeDistance but not
// at one place (within kSameElectrodeTol of data/combdata2d.hpp): throws
// veld::Error naming the closest such pair, their positions and distance.
void requireSeparateElectrodes(const DataSet& N);

// Squared distances in the x-z plane (both columns of N.elec, fewer when the
// table has fewer) between the electrodes of every datum; a pair with an
// absent electrode gets +Inf, so that every term 1/dist vanishes.
struct PairDistances {
    Eigen::VectorXd AM2, AN2, BM2, BN2;
};
PairDistances pairDistances2(const DataSet& N);

}  // namespace veld
