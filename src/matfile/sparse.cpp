/*
 * Compacts a compressed-column matrix inside its own arrays, column by column, with a write
 * position that trails the reads. Columns already in order are shifted down; the others pass
 * through a scratch vector to be sorted and summed.
 */
#include "matfile/sparse.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace veld::matsparse {

void assemble(Eigen::SparseMatrix<double>& s) {
    int* const outer = s.outerIndexPtr();
    int* const inner = s.innerIndexPtr();
    double* const value = s.valuePtr();
    const Eigen::Index cols = s.cols();
    // Written at w, never beyond the entries still to be read.
    int w = 0;
    std::vector<std::pair<int, double>> column;
    for (Eigen::Index j = 0; j < cols; ++j) {
        const int begin = outer[j], end = outer[j + 1];
        // begin and end are read before this store, and outer[j + 1] still holds the old start
        // when the next column needs it.
        outer[j] = w;
        bool ordered = true;
        // Strictly less, so a repeated row also sends the column to the sorting and summing path.
        for (int k = begin + 1; k < end && ordered; ++k) ordered = inner[k - 1] < inner[k];
        if (ordered) {
            for (int k = begin; k < end; ++k, ++w) {
                inner[w] = inner[k];
                value[w] = value[k];
            }
            continue;
        }
        column.clear();
        for (int k = begin; k < end; ++k) column.emplace_back(inner[k], value[k]);
        std::stable_sort(column.begin(), column.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const int first = w;
        for (const auto& [row, x] : column) {
            // w > first keeps a column from merging into the last entry of the one before. Rows 2,
            // 0, 2 with values 1, 5, 3 become row 0 with 5 and row 2 with 4.
            if (w > first && inner[w - 1] == row) {
                value[w - 1] += x;
            } else {
                inner[w] = row;
                value[w++] = x;
            }
        }
    }
    outer[cols] = w;
    s.resizeNonZeros(w);
}

}  // namespace veld::matsparse
