#pragma once
// Apparent resistivities of a data set over a horizontally layered earth, by
// digital Hankel filtering of the layered-earth kernel.
#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld {

// rho: nr layer resistivities (top first, the last the half-space); z: depth
// boundaries, first the surface, at least max(nr, 2) entries (later ones are
// ignored). The potentials are tabulated once per multiple of the smallest
// electrode distance and interpolated; a datum whose offset falls below the
// table (buried electrodes only) comes out NaN. One value per datum.
Eigen::VectorXd fwd2d1d(const DataSet& N, const Eigen::VectorXd& rho, const Eigen::VectorXd& z);

// Offsets of the potential table: mi, 2 mi, ... with mi the smallest non-zero
// electrode distance in the x-z plane, up to the next multiple of mi above the
// largest distance (an exact multiple is raised by one more step). Empty when
// no two electrodes differ in position.
Eigen::VectorXd fwd2d1dOffsets(const Eigen::MatrixXd& elec);

// Potential of a unit source on the surface at the offsets r, minus its
// homogeneous part rho(1)/(2 pi r); thk are the layer thicknesses.
Eigen::VectorXd pot1d(const Eigen::VectorXd& r, const Eigen::VectorXd& rho, const Eigen::VectorXd& thk);

// Layered-earth kernel at wave numbers lam: (T1 - rho1) / (4 pi), T1 the
// resistivity transform of the top layer.
Eigen::VectorXd kern1d(const Eigen::VectorXd& lam, const Eigen::VectorXd& rho, const Eigen::VectorXd& h);

}  // namespace veld
