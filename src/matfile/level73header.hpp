#pragma once
// What a part of a v7.3 file states before its data: its MATLAB class (from
// its attributes), its dimensions and, of a sparse matrix or a struct, what
// its members state; and what reading makes of it.
#include <hdf5.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "matfile/level73file.hpp"
#include "matfile/matfile.hpp"

namespace veld::mat73 {

// The MATLAB class a part states, as reading takes it.
enum class Is { Numeric, Logical, Char, Cell, Struct, Sparse, Empty, Function, Object };

struct Header {
    Is is = Is::Empty;
    std::string klass;
    Dims dims;
    bool complex = false;
    bool marked = false;  // MATLAB_empty: the data hold the dimensions
    // sparse
    std::uint64_t rows = 0, cols = 0, stored = 0;
    // struct
    std::vector<std::string> fields;
    bool array = false;  // its fields hold references, one for each record
};

// Of a dataset or a group.
Header header(File& file, hid_t obj);

// As MatShape tells it to a caller before the data are read.
MatShape shape(const Header& h);

// The product of the dimensions; false when it cannot be counted.
bool product(const Dims& dims, std::uint64_t& n);

// A sparse matrix whose dimensions the matrices here cannot hold.
inline bool tooLarge(const Header& h) {
    constexpr std::uint64_t most = std::numeric_limits<int>::max();
    return h.rows > most || h.cols > most;
}

}  // namespace veld::mat73
