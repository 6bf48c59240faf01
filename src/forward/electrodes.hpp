#pragma once
// Electrodes of a data set as the forward code needs them: in the ground, and
// the pair distances the depth-sensitivity and 1-D response code share. The
// electrode-number check they run first is checkElectrodeNumbers of
// data/dataset.hpp.
#include <Eigen/Dense>
#include <string>

#include "data/combdata2d.hpp"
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

// Whether electrodes `distance` apart lie closer together than limit, as
// their positions are written: the rounding of positions far from 0 (scale,
// the largest coordinate of the pair) does not count, so that 11 and 11.001
// lie 1 mm apart as 0 and 0.001 do.
bool closerThan(double distance, double limit, double scale);
bool fartherThan(double distance, double limit, double scale);
// Whether they lie at one place: no farther apart than kSameElectrodeTol of
// data/combdata2d.hpp.
inline bool atOnePlace(double distance, double scale) { return !fartherThan(distance, kSameElectrodeTol, scale); }

// "electrodes 3 and 4 lie 0.0002 m apart (x=2 and x=2.0002 m)" for rows a
// and b (0-based) of elec (the depths too when one is not 0): positions with
// the digits they were written with, the distance with those that tell it
// from the limits it is measured against.
std::string electrodePairText(const Eigen::MatrixXd& elec, Eigen::Index a, Eigen::Index b, double distance);

// Two electrodes of N lie closer together than kMinElectrodeDistance but not
// at one place: throws veld::Error naming the closest such pair, their
// positions and distance.
void requireSeparateElectrodes(const DataSet& N);

// "datum 64 (A=1, B=21, M=22, N=20)": datum l (0-based) with the numbers of
// its electrodes, the absent ones left out.
std::string datumText(const DataSet& N, Eigen::Index l);

// Why datum l (0-based) cannot be computed when two of its electrodes lie at
// one place (atOnePlace): a current and a potential electrode, where the
// potential is infinite, or both current or both potential electrodes, which
// measure no potential difference. Empty when they lie apart; electrode
// numbers outside the table are left to the number check.
std::string coincidentElectrodes(const DataSet& N, Eigen::Index l);

// Throws veld::Error with the text of the first datum whose electrodes lie at
// one place.
void requireDatumElectrodesApart(const DataSet& N);

// Squared distances in the x-z plane (both columns of N.elec, fewer when the
// table has fewer) between the electrodes of every datum; a pair with an
// absent electrode gets +Inf, so that every term 1/dist vanishes.
struct PairDistances {
    Eigen::VectorXd AM2, AN2, BM2, BN2;
};
PairDistances pairDistances2(const DataSet& N);

}  // namespace veld
