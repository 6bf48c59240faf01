#pragma once
// Electrode positions measured with a tape over the terrain, turned into
// horizontal positions and heights.
#include <Eigen/Dense>

namespace veld {

// xmb: tape distances of the electrodes (m), in their order along the line.
// topo: [position height] rows along the line; the position is x when
// topoisxz is true, a tape distance otherwise. rightpoint (1-based) is the
// topography point at which tape distance and x agree (x/z topography only).
// Returns [x z], one row per electrode, and prints the smallest and largest
// electrode spacing to standard output.
// Throws veld::Error for a topography that cannot be interpolated, a bad
// rightpoint, and a tape step shorter than the height difference it spans.
Eigen::MatrixXd mbm2xz(const Eigen::VectorXd& xmb, const Eigen::MatrixXd& topo,
                       bool topoisxz = false, int rightpoint = 1);

}  // namespace veld
