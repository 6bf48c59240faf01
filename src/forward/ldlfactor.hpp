#pragma once
// Sparse symmetric factorisation of the element systems (forward/potkern.hpp):
// the solver library's fill-reducing order, then the system numbered in that
// pivot order, the pattern of its factor L D L' built once per mesh and the
// numeric factorisation our own, the forward solves blocked and read only at
// the observation points.
#include <Eigen/Dense>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace veld::fe {

// Thrown where the work ends because a stop was asked for.
struct Stopped {};

// Whether stop, when given, asks to end the work.
inline bool stopped(const std::function<bool()>& stop) { return stop && stop(); }

// The fill-reducing order (postordered) of the symmetric matrix whose upper
// triangle has the pattern (p, i) by compressed columns: pinv[node] = pivot.
// With stop the order is found on a thread of its own while the caller looks
// at stop: a stop ends the call at once (Stopped) and leaves the thread to
// finish and free its copy of the pattern. One such thread runs at a time: a
// call on the same pattern takes the running order's result, a call on
// another waits for it to end (looking at stop) before it starts its own.
// When no thread can start, the order is found on the caller's.
std::vector<int> fillReducingOrder(const std::vector<int>& p, const std::vector<int>& i,
                                   const std::function<bool()>& stop = {});

// Bytes the order of a pattern of n columns and nnz entries takes at its
// peak beside the pattern.
double orderBytes(double n, double nnz);

// Bytes held by the order running on a thread of its own, if any (one that a
// stop left behind is still running): its copy of the pattern and its work.
double runningOrderBytes();

// The upper triangle (p, i) renumbered by pinv into (pp, pi), rows ascending
// in every column; entryAt[q] is the place of entry q in pp, pi. Looks at stop
// every few thousand columns.
void renumber(const std::vector<int>& p, const std::vector<int>& i, const std::vector<int>& pinv,
              std::vector<int>& pp, std::vector<int>& pi, std::vector<int>& entryAt,
              const std::function<bool()>& stop = {});

// A factor L D L' of a matrix numbered in its pivot order: the unit lower
// triangle by columns, below the diagonal, rows ascending; its pattern and
// the order of the numeric factorisation come from the matrix's pattern
// alone and serve every wavenumber.
struct FactorPattern {
    int n = 0;
    std::vector<int> parent;  // elimination tree (-1: a root)
    std::vector<int> Lp, Li;  // columns of L
    // Row k of L in an order in which its entries can be computed (each
    // column before its ancestors), with the place of each entry in Li.
    std::vector<int> rowAt, rowCol, rowSlot;

    // From the upper triangle (pp, pi) by columns, the diagonal last.
    // beforeAllocating, when given, learns the number of entries of L once
    // they are counted (in memory proportional to n) and before the pattern
    // is stored; it may throw to stop there.
    void build(const std::vector<int>& pp, const std::vector<int>& pi,
               const std::function<void(std::int64_t entries)>& beforeAllocating = {},
               const std::function<bool()>& stop = {});

    // The values Lx and D for the matrix values ax (pattern pp, pi), up-looking
    // row by row; y is a zero workspace of n and stays zero. False when a
    // pivot is zero or not finite, or when stop, looked at every few thousand
    // rows, says so (y is then not zero). advanced, when given, hears the
    // fraction of the rows done at every look.
    bool factorize(const std::vector<int>& pp, const std::vector<int>& pi, const double* ax, double* Lx, double* D,
                   double* y, const std::function<bool()>& stop = {},
                   const std::function<void(double)>& advanced = {}) const;
};

// The values of A^-1 b at the observation points from the factor
// A = L D L' (in pivot order): x_p = e_p' A^-1 b = (L^-1 e_p)' (L D)^-1 b, so
// the right-hand sides need only the forward solve. L^-1 e_p is nonzero only
// on the path from the point's pivots to the root of the elimination tree;
// the points share the top of the tree, and their forward solves run together
// on the union of their paths.
struct ObservationPaths {
    std::vector<int> pivots;                  // union of the paths, ascending
    std::vector<int> below;                   // per union row: union rows of its column below the diagonal
    std::vector<int> belowAt;                 // start of each union row's entries in below, and the end
    std::vector<int> path;                    // per point: its union rows, ascending
    std::vector<int> pathAt;                  // start of each point's rows in path, and the end
    std::vector<std::array<int, 4>> starts;   // per point: union rows of its nodes (-1: weight 0)
    std::vector<std::array<double, 4>> startW;

    // Paths of the points (their cells' pivots and weights) in the factor's
    // pattern.
    void build(const FactorPattern& F, const std::vector<std::array<int, 4>>& nodes,
               const std::vector<std::array<double, 4>>& weights, const std::function<bool()>& stop = {});

    // L^-1 e_p of every point on the union (one column per point) for the
    // factor's values Lx, each along its own path.
    void solve(const FactorPattern& F, const double* Lx, Eigen::MatrixXd& y) const;
};

// Right-hand sides solved together, interleaved.
constexpr int kBlock = 8;

// L y = b in place for the unit lower triangle of the factor with values
// Lx, for kBlock interleaved right-hand sides; a column whose values are all
// zero changes nothing and is skipped.
void forwardSolve(const FactorPattern& F, const double* Lx, double* y);

}  // namespace veld::fe
