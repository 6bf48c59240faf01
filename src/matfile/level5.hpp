#pragma once
// A level-5 MAT file as its reader finds it: the header, then every
// variable's element found, those stored as they are checked whole
// (level5check.cpp) and the header of each compressed one read; then each
// compressed one checked as it is read or passed over, so that a file is
// read whole or refused. A compressed variable its caller cannot use is set
// aside at its header, never inflated. Files of other kinds are left to
// matio.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "matfile/level5source.hpp"
#include "matfile/matfile.hpp"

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
    bool checked = false;      // walked whole
    MatShape shape;            // as its header states it
};

// A MAT-5 file open for reading, its variables found and their headers read.
struct Level5 {
    FilePtr file;
    std::uint64_t size = 0;
    ByteOrder order;
    std::vector<StoredVar> vars;
};

// Finds every variable of a MAT-5 file, checks those stored as they are
// whole and reads the header of the compressed ones (a file cut short, an
// element that holds no variable, a variable or header that does not hold
// what it states is refused here); nullopt for a file of another kind, which
// is left to matio.
std::optional<Level5> walk(const std::string& path);

// Reads the variables `want` names, in `want`'s order (all, in file order,
// when it is null), each asked of `use` (when given) at its header; the
// others are checked whole. A name stored more than once is read from its
// last copy (in a read of all, at the place of its first), its earlier
// copies checked whole.
MatVars readLevel5(const std::string& path, Level5& file, const std::vector<std::string>* want, const MatUse& use);

}  // namespace veld::mat5
