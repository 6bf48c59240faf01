#pragma once
// Electrode lines and small data sets for tests.
#include <array>
#include <vector>

#include "data/dataset.hpp"

namespace veld::testing {

// Electrode numbers A, B, M, N of one datum (0: absent).
using Quad = std::array<int, 4>;

// n electrodes [x z] from x0 at the given spacing, all at one depth.
Eigen::MatrixXd electrodeLine(int n, double spacing = 1, double depth = 0, double x0 = 0);

// The data set of the quadruples on the electrode table, with the 2-D
// half-space factors k of getkonf2d and every apparent resistivity r.
DataSet dataSet(const Eigen::MatrixXd& elec, const std::vector<Quad>& quads, double r = 100);

// Wenner quadruples (A, B, M, N) of n electrodes, separations 1 .. smax
// electrode steps, ordered by separation and then position.
std::vector<Quad> wennerQuads(int n, int smax);

// Wenner data on a surface line of n electrodes with the analytic factor
// 2 pi a, every apparent resistivity r.
DataSet wennerLine(int n, int smax, double spacing = 1, double r = 100);

}  // namespace veld::testing
