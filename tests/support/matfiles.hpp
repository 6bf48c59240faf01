#pragma once
// MAT files whose variables state more than they hold, for tests of readers
// that set a variable aside at its header.
#include <cstdint>
#include <string>

#include <Eigen/Dense>

namespace veld::testing {

// Appends to a MAT file a variable `name` that states rows x cols doubles,
// compressed, but whose stream stops decoding right after its header: a
// reader that sets it aside at its header reads the rest of the file, one
// that inflates it refuses the file.
void appendUndecodableMatrix(const std::string& path, const std::string& name, std::uint32_t rows, std::uint32_t cols);

// The bytes of a level-5 variable `name`, a 1 x 2 double [first second],
// stored as it is, whatever the name.
std::string namedPairElement(const std::string& name, double first, double second);

// A level-5 variable's bytes (its element, tag included) compressed.
std::string compressedElement(const std::string& element);

// Appends to a MAT file a 1 x 2 double [1 2] named `name`, stored as it is,
// whatever the name: files from elsewhere hold names that MAT names are not
// (a digit first, longer than 63 characters).
void appendNamedPair(const std::string& path, const std::string& name);

// Appends to a MAT file a 1 x count array of records without fields, as
// Octave writes repmat(struct(), 1, count): compressed, or stored as it is.
void appendRecordsWithoutFields(const std::string& path, const std::string& name, std::uint32_t count,
                                bool compressed = true);

// A sensitivity cache of the grid x, z, written as the programs write it, with
// such an S.
void writeCacheWithUndecodableS(const std::string& path, const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                                std::uint32_t rows, std::uint32_t cols);

// Writes the variables of the level-5 file `level5` again as a MAT v7.3
// (HDF5) file at `path`, as matio writes one, compressed or not; false when
// matio cannot.
bool copyToMat73(const std::string& level5, const std::string& path, bool compressed);
// The same as a level-4 file.
bool copyToMat4(const std::string& level5, const std::string& path);

}  // namespace veld::testing
