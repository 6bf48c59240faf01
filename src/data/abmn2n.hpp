#pragma once
// Data sets built from electrode positions rather than a file's electrode table.
#include <Eigen/Dense>
#include <optional>

#include "data/dataset.hpp"

namespace veld {

// AA, BB, MM, NN: one row per datum, the position of its A (B, M, N)
// electrode as x or [x z]. The electrode table is the distinct positions
// (compared exactly), sorted by x and then z, always [x z]; k is computed.
// Throws veld::Error for inputs of different shapes, more than two columns
// or positions that are not numbers.
DataSet abmn2n(const Eigen::MatrixXd& AA, const Eigen::MatrixXd& BB, const Eigen::MatrixXd& MM,
               const Eigen::MatrixXd& NN);

// Synthetic surface and borehole survey: nsel surface electrodes from x0 at
// spacing dx, then nbel electrodes in each borehole at x = holes(h), depths
// dz ... nbel*dz (dz = dx when not given). With surface electrodes the data
// run from the surface into each borehole; without them between every pair
// of boreholes. rdip / tdip make potential / current dipoles with the next
// electrode of the same line. r is 100 for every datum and k is computed.
// Throws veld::Error for negative counts and for a layout without electrodes.
DataSet createsxhdata(int nsel, double x0, double dx, const Eigen::VectorXd& holes, int nbel,
                      bool rdip = false, bool tdip = false, std::optional<double> dz = std::nullopt);

}  // namespace veld
