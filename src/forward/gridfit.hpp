#pragma once
// Data and a model grid that belong together: every electrode inside the
// grid, and a model with one value per cell of it. Asked before any work on
// them (a sensitivity, a step, a cache taken or written), by both programs.
#include <Eigen/Dense>
#include <string>

#include "data/dataset.hpp"

namespace veld {

// Electrodes within this distance (m) of the grid's edge count as inside it:
// grids read from a cache are rounded to the millimetre.
inline constexpr double kGridEdgeTolerance = 5e-4;

// Why the grid x (nodes across), z (node depths) does not hold the electrodes
// of N: "electrode 3 at x=1000 m, z=0 m lies outside the model grid
// (x=-10..480 m, z=0..69 m)", with how many lie outside when there are
// several. Empty when it holds every one (a grid of fewer than two nodes
// either way holds none).
std::string electrodesOutsideGrid(const DataSet& N, const Eigen::VectorXd& x, const Eigen::VectorXd& z);

// Why model M does not fit the grid x, z: "the model holds 49x11 cells, the
// model grid (x=..., z=...) 98x11". Empty when it fits.
std::string modelOffGrid(const Eigen::MatrixXd& M, const Eigen::VectorXd& x, const Eigen::VectorXd& z);

// Throws veld::Error "The data and the model grid do not belong together: <why>"
// when either text above is not empty (the model only when one is given).
void requireDataOnGrid(const DataSet& N, const Eigen::VectorXd& x, const Eigen::VectorXd& z);
void requireDataOnGrid(const DataSet& N, const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                       const Eigen::MatrixXd& M);

}  // namespace veld
