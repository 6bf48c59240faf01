#pragma once
// A level-5 MAT file as its reader finds it: the header, then every
// variable's element found and checked whole (matcheck.cpp) before any is
// read, so that a file is read whole or refused. Files of other kinds are
// left to matio.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/mat5source.hpp"
#include "base/matfile.hpp"

namespace veld::mat5 {

// Memory ran out reading the variable.
struct OutOfMemoryIn {
    std::string name;
};

// A variable as it lies in the file.
struct StoredVar {
    std::string name;          // empty when its header cannot be read
    std::uint64_t offset = 0;  // of its tag
    std::uint64_t bytes = 0;   // after the tag
    bool compressed = false;
    MatShape shape;
};

// A MAT-5 file open for reading, its variables found whole.
struct Level5 {
    FilePtr file;
    std::uint64_t size = 0;
    ByteOrder order;
    std::vector<StoredVar> vars;
};

// Finds every variable of a MAT-5 file and checks each whole; nullopt for a
// file of another kind, which is left to matio.
std::optional<Level5> walk(const std::string& path);

// Reads the variables `want` names, in `want`'s order (all, in file order,
// when it is null).
MatVars readLevel5(const std::string& path, Level5& file, const std::vector<std::string>* want,
                   const std::function<void(const std::string&, const MatShape&)>& before);

}  // namespace veld::mat5
