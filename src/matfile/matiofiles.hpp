#pragma once
// MAT files of other kinds than level 5 (v4, HDF5) read through matio, their
// variables converted to values.
#include <functional>
#include <string>
#include <vector>

#include "matfile/matfile.hpp"

namespace veld::matiofiles {

// Every variable of a file of another kind than level 5.
MatVars readOther(const std::string& path);
// Its named variables, each asked of `use` (when given) before it is read.
MatVars readOther(const std::string& path, const std::vector<std::string>& names, const MatUse& use);

}  // namespace veld::matiofiles
