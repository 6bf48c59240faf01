#pragma once
// A dataset's stored values, checked before anything is allocated for them:
// their number type is the one their MATLAB class is stored as, their stored
// bytes can hold what the dataset states, and a chunked dataset's chunks tile
// it. Each dataset a read takes is checked once, then read.
#include <hdf5.h>

#include <cstdint>
#include <string>

#include "matfile/level73file.hpp"

namespace veld::mat73 {

// What a dataset holds, for the check of its number type.
struct Holds {
    enum class Kind { Class, Integers, References };
    Kind kind;
    std::string what;  // Class: the MATLAB class; Integers: "its part ir is", ...

    // The values of a MATLAB class: the standard type of the class (either
    // byte order); char as 16-bit and logical as 8-bit unsigned integers.
    static Holds values(const std::string& klass) { return {Kind::Class, klass}; }
    // Indices or dimensions: any standard integer type.
    static Holds integers(std::string says) { return {Kind::Integers, std::move(says)}; }
    // Object references, whose type the reader checks itself.
    static Holds references() { return {Kind::References, {}}; }
};

// Refuses the dataset, naming the file's current variable, when it is not
// what it holds, when its n values cannot lie in its stored bytes, or, in
// chunks, when its chunks do not tile it: every chunk that covers its
// dimensions stored, none more, each holding its bytes as its filters state.
void checkStorage(File& file, hid_t dset, std::uint64_t n, const Holds& holds);

// Reads a checked dataset's n values as `mem`.
void readValues(File& file, hid_t dset, hid_t mem, void* buf, std::uint64_t n);

// The type a MATLAB class's values are read as.
hid_t memoryType(const std::string& klass);

}  // namespace veld::mat73
