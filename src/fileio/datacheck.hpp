#pragma once
// Checks every reader makes before it returns a data set: values the
// inversion cannot take are refused with the file and line they come from.
#include <string>
#include <vector>

#include "data/dataset.hpp"

namespace veld::fileio {

// The data columns of N that a reader checks; the ones it computes itself
// (a geometric factor from coinciding electrodes, a resistance from a zero
// current) are left to the read entry.
enum DataColumn : unsigned { kR = 1, kRho = 2, kErr = 4, kIp = 8, kI = 16, kU = 32, kK = 64, kAllColumns = 127 };

// The per-datum values of the chosen columns (those N has) must be finite
// numbers. lines holds the file line of every datum in the order of N (empty:
// unknown). The first datum with a value that is not finite is a FileError
// naming its line, the column and the value.
void requireFiniteData(const std::string& file, const DataSet& N, const std::vector<long>& lines,
                       unsigned columns = kAllColumns);

// Every electrode position (all columns of N.elec) must be finite. elecLines
// holds the file line of every electrode row; when it is empty, the line of
// the first datum that uses the electrode is named (from dataLines).
void requireFinitePositions(const std::string& file, const DataSet& N, const std::vector<long>& elecLines,
                            const std::vector<long>& dataLines);

}  // namespace veld::fileio
