#pragma once
// The checks reading a data file makes, for data that arrive by another road
// (a workspace, a time-lapse file).
#include <string>

#include "data/dataset.hpp"

namespace veld::gui {

// Positions (electrodes, topography) a grid can place, electrodes in the
// ground and told apart, no datum with two electrodes at one place and, with
// grid, electrodes a model grid can span: the reading's messages after the
// file's name (a FileError).
void requireDataOfReading(const DataSet& N, const std::string& file, bool grid);

}  // namespace veld::gui
