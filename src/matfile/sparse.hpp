#pragma once
// Sparse matrices as MAT files store them: each column's entries in the
// order stored, rows perhaps out of order or stored more than once.
#include <Eigen/SparseCore>

namespace veld::matsparse {

// Puts a sparse matrix in order where it lies. Its storage holds the entries
// as stored: outerIndexPtr() the start of each column (cols() + 1 starts,
// ascending, the last at most nonZeros()), innerIndexPtr() and valuePtr()
// each entry's row (below rows()) and value; entries before the first start
// or between columns are no part of it. Each column's entries are put in
// order of rows (a stable sort), those of one row summed in the order
// stored, and the gaps closed. Beside the matrix it takes room for the
// entries of one column at most.
void assemble(Eigen::SparseMatrix<double>& s);

}  // namespace veld::matsparse
