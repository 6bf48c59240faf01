#pragma once
// The topography block that ends some data files: one point of x and height
// per line.
#include <Eigen/Dense>
#include <functional>
#include <optional>
#include <string>

#include "fileio/textfile.hpp"

namespace veld::fileio {

// A line as a reader hands it on: its text (after the reader's own comment
// rule) and its 1-based number in the file.
struct NumberedLine {
    std::string text;
    long number = 0;
};

// nt points [x height] (m), one per line taken from next(), which gives
// nullopt at the end of the file f: the first two numbers of each line,
// separated by blanks, tabs or commas; further numbers are ignored. A file
// that ends early (named at its last line), or a line without two numbers,
// is a FileError naming f and the line; so is a coordinate that is not a
// position a file may give (requirePosition).
Eigen::MatrixXd readTopography(const TextFile& f, long long nt,
                               const std::function<std::optional<NumberedLine>()>& next);

}  // namespace veld::fileio
