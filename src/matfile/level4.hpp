#pragma once
// A level-4 MAT file as its reader finds it before matio reads any of it:
// every variable's header read and the bytes it states (20 for the header,
// its name, rows x columns values, twice for a complex one) found in the
// file, so that matio allocates nothing the file does not hold and a file is
// read whole or refused; and what a sparse matrix's last row states, which
// matio allocates for, known before matio reads it.
//
// A level-4 file is one variable after another, without a file header: five
// 32-bit words (type, rows, columns, imaginary flag, name length), the name
// with its closing zero, then the values column by column, the real parts
// before the imaginary ones. The type's digits say the byte order (0 little,
// 1 big endian), 0, the stored number (double, single, int32, int16, uint16,
// uint8) and the kind (matrix, text, sparse).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/SparseCore>

namespace veld::mat4 {

// A sparse matrix is stored as rows of (row, column, real part[, imaginary
// part]) counted from 1, the last row (rows, columns, 0) stating its
// dimensions: they are in no other byte of it.
struct Sparse {
    std::uint64_t entries = 0;  // the rows before the last
    double rows = 0, cols = 0;  // as the last row states them
    bool complex = false;       // four columns
    std::uint64_t data = 0;     // the byte its first row starts at
};

// What the walk found of a variable, in the order of the file.
struct Variable {
    bool swapped = false;  // its words are in the other byte order than this machine's
    // Of a sparse matrix of doubles (the only kind matio reads): what its
    // last row states.
    std::optional<Sparse> sparse;
};

// Checks a file that is no level-5 file: one whose start is a level-4
// variable's header, or as much of one as the file holds, is walked to its
// end, and its variables are returned. A variable that runs past the end of
// the file, states a negative dimension or a name of more than
// kMostNameBytes, or is followed by bytes that are no level-4 variable, is an
// IncompleteMatFile; so is a sparse matrix of doubles whose last row states
// dimensions that are no whole numbers, or one of whose entries lies outside
// them or at no whole row or column. A file of another kind (or one
// that cannot be opened) is left as it is, to matio: nullopt.
std::optional<std::vector<Variable>> check(const std::string& path);

// Reads the real sparse matrix `name` that check found whole (of dimensions
// within those of a sparse matrix here, `s.entries` no more than an int
// holds): its entries put in order, those of one place summed in the order
// stored. matio is not asked: it takes the entries as ordered by column.
Eigen::SparseMatrix<double> readSparse(const std::string& path, const std::string& name, const Variable& v);

}  // namespace veld::mat4
