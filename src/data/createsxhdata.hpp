#pragma once
// A synthetic survey of surface and borehole electrodes.
#include <Eigen/Dense>
#include <optional>

#include "data/dataset.hpp"

namespace veld {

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
