/*
 * Removes, multiplies by and selects the data of a sensitivity, whichever of three forms it is
 * held in: dense or sparse with data as rows, or sparse with data as columns (TransposedSens).
 * Each public function checks its arguments first, then std::visit picks the branch for the form
 * held. Removal and selection return the form they were given. Removal takes data numbers from 1,
 * selection from 0.
 */
#include "forward/sensmatrix.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <vector>

#include "base/error.hpp"

namespace veld {
namespace {

using Eigen::Index;

// Kept data in order; map[d] is the new number of datum d, -1 when removed.
std::vector<Index> newNumbers(const std::vector<bool>& keep, Index& kept) {
    // Keep flags {true, false, true} give the map {0, -1, 1} and kept = 2.
    std::vector<Index> map(keep.size(), -1);
    kept = 0;
    for (std::size_t d = 0; d < keep.size(); ++d)
        if (keep[d]) map[d] = kept++;
    return map;
}

Eigen::SparseMatrix<double> dropData(const Eigen::SparseMatrix<double>& A, bool dataInRows, const std::vector<bool>& keep) {
    Index kept = 0;
    const std::vector<Index> map = newNumbers(keep, kept);
    std::vector<Eigen::Triplet<double>> t;
    // Entries can only drop out, so the old count is an upper bound.
    t.reserve(static_cast<std::size_t>(A.nonZeros()));
    for (Index o = 0; o < A.outerSize(); ++o)
        for (Eigen::SparseMatrix<double>::InnerIterator it(A, o); it; ++it) {
            const Index d = dataInRows ? it.row() : it.col();
            if (map[d] < 0) continue;
            if (dataInRows) t.emplace_back(map[d], it.col(), it.value());
            else t.emplace_back(it.row(), map[d], it.value());
        }
    // Only the data dimension shrinks; the cells keep their numbers even where a cell has no entry
    // left.
    Eigen::SparseMatrix<double> out(dataInRows ? kept : A.rows(), dataInRows ? A.cols() : kept);
    out.setFromTriplets(t.begin(), t.end());
    return out;
}

}  // namespace

Sensitivity delsensrows(const Sensitivity& S, const Eigen::Ref<const Eigen::VectorXi>& positions) {
    const Index nd = sensDataCount(S);
    std::vector<bool> keep(static_cast<std::size_t>(nd), true);
    for (Index j = 0; j < positions.size(); ++j) {
        const int p = positions(j);
        if (p < 1 || p > nd) throw Error(fmt::format("Datum {} is not a row of the sensitivity ({} data)", p, nd));
        // Clearing a flag makes the order of positions and repeats among them irrelevant; an empty
        // list keeps every datum.
        keep[p - 1] = false;
    }
    return std::visit(
        [&](const auto& m) -> Sensitivity {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Eigen::MatrixXd>) {
                Index kept = 0;
                const std::vector<Index> map = newNumbers(keep, kept);
                Eigen::MatrixXd out(kept, m.cols());
                for (Index d = 0; d < nd; ++d)
                    if (map[d] >= 0) out.row(map[d]) = m.row(d);
                return out;
            } else if constexpr (std::is_same_v<T, TransposedSens>) {
                return TransposedSens{dropData(m.St, false, keep)};
            } else {
                return dropData(m, true, keep);
            }
        },
        S);
}

Eigen::VectorXd sensTimes(const Sensitivity& S, const Eigen::VectorXd& p) {
    if (p.size() != sensCellCount(S))
        throw Error(fmt::sprintf("%d cell values for a sensitivity of %d cells", p.size(), sensCellCount(S)));
    return std::visit(
        [&](const auto& m) -> Eigen::VectorXd {
            // St is cells x data, so its transpose is needed to get one value per datum.
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, TransposedSens>) return m.St.transpose() * p;
            else return m * p;
        },
        S);
}

Sensitivity sensOfData(const Sensitivity& S, const std::vector<Index>& data) {
    const Index nd = sensDataCount(S);
    // Row q of sel holds a single 1 in column data[q]. With nd = 3 and data {2, 0} its rows are (0
    // 0 1) and (1 0 0), so the result is datum 2 followed by datum 0; a repeated number repeats
    // its row.
    Eigen::SparseMatrix<double> sel(static_cast<Index>(data.size()), nd);
    std::vector<Eigen::Triplet<double>> t;
    t.reserve(data.size());
    for (std::size_t q = 0; q < data.size(); ++q) {
        if (data[q] < 0 || data[q] >= nd)
            throw Error(fmt::sprintf("Datum %d is not a row of the sensitivity (%d data)", data[q] + 1, nd));
        t.emplace_back(static_cast<Index>(q), data[q], 1.0);
    }
    sel.setFromTriplets(t.begin(), t.end());
    return std::visit(
        [&](const auto& m) -> Sensitivity {
            using T = std::decay_t<decltype(m)>;
            using Sp = Eigen::SparseMatrix<double>;
            // Data are columns here, so the selection is applied from the right, transposed.
            if constexpr (std::is_same_v<T, TransposedSens>) return TransposedSens{Sp(m.St * sel.transpose())};
            else if constexpr (std::is_same_v<T, Sp>) return Sp(sel * m);
            else return Eigen::MatrixXd(sel * m);
        },
        S);
}

}  // namespace veld
