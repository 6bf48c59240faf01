#pragma once
// MAT files: reading and writing named variables (value.hpp holds the
// values themselves). This is the folder's entry header.
//
// Level-5 files, the kind the programs write, are read by the project's own
// reader: level5.cpp finds the variables of a file, level5check.cpp is where
// each variable's bytes are checked against what it states and its value is
// built, level5source.cpp gives a variable's bytes as stored or inflated, and
// text.cpp codes texts. Writing, and reading level-4 files, goes through
// matio (matiofiles.cpp); the variables of a level-4 file are first found to
// hold the bytes they state (level4.cpp). v7.3 files (HDF5) are read by the
// project's own reader on libhdf5 (level73*.cpp), and every file of neither
// level 5 nor level 4 is read in a child process (child.cpp), so that a
// crash or a runaway allocation in libhdf5 or matio costs only the file,
// which is then refused as damaged.
//
// A name stored twice (as an append writes it again) is read from its last
// copy, at every level; every copy is checked.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "matfile/value.hpp"

namespace veld {

// A MAT file whose variables end early (the file is cut short), do not
// decode, or state sizes, counts or a layout that their bytes do not hold:
// nothing read from it may be used.
class IncompleteMatFile : public FileError {
public:
    using FileError::FileError;
};

// A valid MAT name: a letter, then letters, digits and underscores, 63 at most.
bool validMatName(std::string_view name);

// The longest name a reader takes (of a variable, a field or a value inside
// another): no writer makes names near it, and a name that states more is
// refused at its tag, never read.
inline constexpr std::size_t kMostNameBytes = 4096;

// Reads every variable of a MAT file in file order, or only the named ones
// in the order named (absent names stay absent; the others are checked
// whole). A name the file holds more than once (an append writes a variable
// again at the end) is read from its last copy, in a read of all at the
// place of its first; the earlier copies are checked as the others are. A missing or unreadable file is a FileError, and so is one that
// needs more memory than there is; a file cut short, or one of whose
// variables does not decode or does not hold what it states, an
// IncompleteMatFile, and nothing of it is returned.
//
// Reading a level-5 file takes time in proportion to the bytes its
// variables hold once inflated, and holds no more than 24 bytes for each of
// them (a number stored in one byte takes 8, a list item of an empty 8-byte
// element about 80, a record whose one field is such an element about 140)
// and no name beyond kMostNameBytes: records without fields are held as
// their count, and the records of an array share their field names.
// Reading a level-4 or v7.3 file takes time in proportion to its variables,
// each read where it lies; a v7.3 file whose data do not read or do not hold
// what they state, or that ends before the end its superblock states, is an
// IncompleteMatFile.
MatVars readMat(const std::string& path);
MatVars readMat(const std::string& path, const std::vector<std::string>& names);

// What a variable states in its header, before any of its data: its class
// and dimensions, and what reading makes of it (of an array of records,
// unsupported once its records turn out to have no fields).
struct MatShape {
    MatValue::Kind kind = MatValue::Kind::Dense;  // Unsupported: what this layer cannot represent
    std::string what;                             // of an unsupported one: "complex matrix", "object", ...
    std::size_t rows = 0, cols = 0;               // its first two dimensions
    std::size_t rank = 2;                         // how many dimensions it states
    bool sparse = false;
    std::size_t stored = 0;  // sparse: entries the file holds room for
    bool doubles = false;    // its values are stored as doubles
    // What reading makes of it, as MatValue::describe says it: "3x4 matrix", "text", "list of 2", ...
    std::string describe() const;
};

// Whether a caller can use a variable, asked at its header before its data
// are inflated or allocated: true reads it; false passes it over unread (it
// stays absent; a compressed one's data are neither inflated nor checked);
// throwing refuses the file. `read` holds the variables named before it, as
// read.
using MatUse = std::function<bool(const std::string& name, const MatShape& shape, const MatVars& read)>;

// As readMat of the named variables, read in the order named, each asked of
// `use` first: a variable that states a shape the caller cannot use costs no
// more than its header.
MatVars readMat(const std::string& path, const std::vector<std::string>& names, const MatUse& use);

// One variable to write, borrowing its contents: a stored value, or a dense
// or sparse matrix written where it lies, so that a large matrix is not
// copied into a MatValue first. What it refers to must outlive the write.
struct MatOut {
    using Dense = Eigen::Map<const Eigen::MatrixXd>;
    MatOut(std::string name, const MatValue& value) : name(std::move(name)), what(&value) {}
    MatOut(std::string name, MatValue&&) = delete;  // would refer to a temporary
    MatOut(std::string name, Dense dense) : name(std::move(name)), what(dense) {}
    MatOut(std::string name, const Eigen::MatrixXd& dense)
        : name(std::move(name)), what(Dense(dense.data(), dense.rows(), dense.cols())) {}
    MatOut(std::string name, const Eigen::SparseMatrix<double>& sparse) : name(std::move(name)), what(&sparse) {}

    std::string name;
    std::variant<const MatValue*, Dense, const Eigen::SparseMatrix<double>*> what;
    bool compressed = true;  // false: stored as it is, for data that barely compress
};

// Writes the variables in order, compressed unless told otherwise, to a temporary file beside `path`
// that is then renamed over it once it is found to hold every variable whole;
// on failure (also a write the system cut short) the target is left untouched
// and a FileError is thrown. Variable and field names must be valid MAT names.
void writeMat(const std::string& path, const MatVars& vars);
void writeMat(const std::string& path, const std::vector<MatOut>& vars);

}  // namespace veld
