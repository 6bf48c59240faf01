#pragma once
// 2-D profiles cut out of a data set whose electrodes lie on a grid.
#include <vector>

#include "data/dataset.hpp"

namespace veld {

// Scans lines of constant x (direction 1) and constant y (direction 2) of
// N.elec ([x y ...]) and returns N with one 2-D data set per line that
// carries data in zweid, with nr, names and points alongside; all four are
// absent when no line carries data. A first entry of dirs above 2 is the
// least number of electrodes a line needs instead, with both directions
// scanned. Throws veld::Error for electrode numbers outside the table, an
// absent A or M, a direction other than 1 or 2, and columns of r or k that
// are not one value per datum.
DataSet getpseudos(const DataSet& N, const std::vector<int>& dirs = {1, 2});

}  // namespace veld
