#pragma once
// Checks every reader makes before it returns a data set: positions the
// inversion cannot take are refused with the file and line they come from.
#include <array>
#include <string>
#include <vector>

#include "data/dataset.hpp"

namespace veld::fileio {

// Measured values (apparent resistivity, resistance, error, IP, current,
// voltage) and geometric factors a file gives that are not finite numbers are
// kept: such a value costs its datum, which the programs leave out after
// reading. What places a datum is checked here.

// Smallest and largest finite value of v; both NaN when it has none.
std::array<double, 2> finiteRange(const Eigen::VectorXd& v);

// Every electrode position (all columns of N.elec) must be finite. elecLines
// holds the file line of every electrode row; when it is empty, the line of
// the first datum that uses the electrode is named (from dataLines).
void requireFinitePositions(const std::string& file, const DataSet& N, const std::vector<long>& elecLines,
                            const std::vector<long>& dataLines);

}  // namespace veld::fileio
