/*
 * Builds sparse 0/1 matrices that map a reduced parameter vector onto the model cells. Each
 * variant first forms lists of cell indices, one per parameter, and fromGroups turns list j into
 * column j. Cells are numbered across a layer first, then layer by layer, and coverage vectors
 * must use that order too. A cell in no list has an empty row, so its update is zero.
 */
#include "inversion/pmatrix.hpp"

#include <cmath>
#include <vector>

#include <fmt/printf.h>

#include "base/error.hpp"

namespace veld {
namespace {

using SpMat = Eigen::SparseMatrix<double>;

// One list of cells per parameter, in parameter order.
SpMat fromGroups(Eigen::Index cells, const std::vector<std::vector<Eigen::Index>>& groups) {
    std::vector<Eigen::Triplet<double>> t;
    for (size_t j = 0; j < groups.size(); ++j)
        for (Eigen::Index c : groups[j]) t.emplace_back(c, static_cast<Eigen::Index>(j), 1.0);
    SpMat P(cells, static_cast<Eigen::Index>(groups.size()));
    P.setFromTriplets(t.begin(), t.end());
    return P;
}

std::vector<std::vector<Eigen::Index>> mergedGroups(const Eigen::VectorXd& x, const Eigen::VectorXd& z) {
    if (x.size() < 2 || z.size() < 2) throw Error("Model grid needs at least one cell across and one layer");
    const Eigen::Index lx = x.size() - 1, lz = z.size() - 1;
    // The mean width stands for all columns, so uneven cell widths do not change how many cells
    // are merged.
    const double dx = (x(lx) - x(0)) / static_cast<double>(lx);
    std::vector<std::vector<Eigen::Index>> groups;
    for (Eigen::Index k = 0; k < lz; ++k) {
        const Eigen::Index start = lx * k;
        const double dz = z(k + 1) - z(k);
        // The top layer stays unmerged, as does every layer when the mean width is not positive.
        const long nx = (k == 0 || !(dx > 0)) ? 1 : std::lround(dz / dx);
        // A layer so thick that one group would exceed the row gives kx = 0 and keeps its single
        // cells.
        const Eigen::Index kx = nx > 1 ? lx / nx : 0;
        if (nx <= 1 || kx == 0) {
            for (Eigen::Index i = 0; i < lx; ++i) groups.push_back({start + i});
            continue;
        }
        for (Eigen::Index g = 0; g < kx; ++g) {
            const Eigen::Index first = start + g * nx;
            // Ten cells with nx = 3 give kx = 3 groups of 3, 3 and 4 cells; the last one absorbs
            // the remainder so that no cell is lost.
            const Eigen::Index count = g + 1 == kx ? nx + (lx - nx * kx) : nx;
            std::vector<Eigen::Index> cells;
            for (Eigen::Index i = 0; i < count; ++i) cells.push_back(first + i);
            groups.push_back(std::move(cells));
        }
    }
    return groups;
}

template <class Mat>
Eigen::VectorXd columnAbsSums(const Mat& S) {
    // Starting from zero matters for sparse input, where a column without stored entries is never
    // visited.
    Eigen::VectorXd c = Eigen::VectorXd::Zero(S.cols());
    if constexpr (std::is_same_v<Mat, SpMat>) {
        for (int k = 0; k < S.outerSize(); ++k)
            for (SpMat::InnerIterator it(S, k); it; ++it) c(it.col()) += std::abs(it.value());
    } else {
        c = S.cwiseAbs().colwise().sum().transpose();
    }
    return c;
}

}  // namespace

Eigen::VectorXd cellCoverage(const Eigen::MatrixXd& S) { return columnAbsSums(S); }
Eigen::VectorXd cellCoverage(const SpMat& S) { return columnAbsSums(S); }
Eigen::VectorXd cellCoverage(const Sensitivity& S) {
    if (const auto* d = std::get_if<Eigen::MatrixXd>(&S)) return cellCoverage(*d);
    if (const auto* s = std::get_if<SpMat>(&S)) return cellCoverage(*s);
    // The transposed storage is turned back into a data x cells copy, which costs memory for a
    // second matrix.
    return cellCoverage(SpMat(std::get<TransposedSens>(S).St.transpose()));
}

SpMat pmincov(const Eigen::VectorXd& coverage, double mincov) {
    std::vector<std::vector<Eigen::Index>> groups;
    // The negated test keeps cells exactly at mincov, and also those whose coverage is NaN.
    for (Eigen::Index c = 0; c < coverage.size(); ++c)
        if (!(coverage(c) < mincov)) groups.push_back({c});
    return fromGroups(coverage.size(), groups);
}

SpMat pmatrix2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z) {
    const Eigen::Index cells = (x.size() - 1) * (z.size() - 1);
    return fromGroups(cells, mergedGroups(x, z));
}

SpMat pmatrix2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::VectorXd& coverage,
                double mincov) {
    // Must come first, as it rejects a grid without cells before the sizes are used.
    std::vector<std::vector<Eigen::Index>> groups = mergedGroups(x, z);
    const Eigen::Index cells = (x.size() - 1) * (z.size() - 1);
    if (coverage.size() != cells)
        throw Error(fmt::sprintf("The parameter reduction: %d coverage values for %d cells", coverage.size(), cells));
    std::vector<std::vector<Eigen::Index>> kept;
    for (auto& g : groups) {
        double sum = 0;
        for (Eigen::Index c : g) sum += coverage(c);
        // The mean decides for the whole group: coverages 0.25, 0.25 and 1 average 0.5 and stay at
        // mincov = 0.5, although two cells lie below it.
        if (!(sum / static_cast<double>(g.size()) < mincov)) kept.push_back(std::move(g));
    }
    return fromGroups(cells, kept);
}

}  // namespace veld
