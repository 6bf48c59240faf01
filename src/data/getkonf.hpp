#pragma once
// Geometric factors k of four-electrode data: r = k * U/I for a half-space
// bounded by the plane z = 0 (every electrode mirrored in that plane).
#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld {

// Picks the formula by the electrode table: three or more columns go to
// getkonf3d (with negz), two columns to getkonf2d; a closed (ring) layout,
// whose last electrode lies nearer to the first than the electrodes' mean
// does, gives the single factor 1. Layouts on the surface or in vertical
// boreholes are never taken for a ring. negz matters only for 3-D tables.
// Throws "No electrodes present!" for an empty electrode table.
Eigen::VectorXd getkonf(const DataSet& N, double negz = 0);

// Factors of a 2-D table [x z]; the image negates the second column.
// An absent electrode (0) leaves out every term it takes part in. A datum
// whose potential electrodes lie symmetric to its current electrodes (no
// voltage over a homogeneous ground) gets an infinite factor.
Eigen::VectorXd getkonf2d(const DataSet& N);

// Factors of a 3-D table [x y z]; the image negates the third column.
// negz != 0 treats every electrode as lying on the surface (z = 0).
Eigen::VectorXd getkonf3d(const DataSet& N, double negz = 0);

}  // namespace veld
