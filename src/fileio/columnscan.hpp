#pragma once
// Numeric columns of a text file, scanned line by line with a field list:
// text from "#" on is cut, every "," becomes ".", empty lines are skipped.
#include <cstddef>
#include <string>
#include <vector>

#include "fileio/textfile.hpp"

namespace veld::fileio {

enum class Field { Whole, Real, SkipWord };

struct ScannedColumns {
    // One column per Whole or Real field, in field order.
    std::vector<std::vector<double>> cols;
    // 1-based file line of each row.
    std::vector<long> lines;
    std::size_t rows() const { return lines.size(); }
};

// At most this many data lines are read.
inline constexpr std::size_t kMaxScanLines = 200000;

// Scans the lines from index `first` on. Every field must be present: a line
// with a missing or non-numeric field (or a fraction in a Whole field) is a
// FileError naming the file and line. Words after the last field are ignored.
// Data lines beyond kMaxScanLines are not read; their count is reported with
// message().
ScannedColumns scanColumns(const TextFile& f, std::size_t first, const std::vector<Field>& fields);

}  // namespace veld::fileio
