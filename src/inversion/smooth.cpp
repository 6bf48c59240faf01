/*
 * Builds sparse matrices that measure how much neighbouring cells of a model differ. Both
 * operators start from cell centres divided by the median horizontal centre distance, so their
 * weights do not depend on the length unit. The first-order form has one row per neighbour pair
 * and combines both directions in L; the second-order form has one row per cell, with edges
 * treated according to rb. A model vector must run along x first, as cell ix + iz * nx.
 */
#include "inversion/smooth.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/stats.hpp"

namespace veld {
namespace {

using SpMat = Eigen::SparseMatrix<double>;
using Trip = Eigen::Triplet<double>;

Eigen::VectorXd unitBounds(Eigen::Index len) {
    return Eigen::VectorXd::LinSpaced(len, 1.0, static_cast<double>(len));
}

Eigen::VectorXd midpoints(const Eigen::VectorXd& b) {
    const Eigen::Index n = b.size() - 1;
    return 0.5 * (b.head(n) + b.tail(n));
}

// Median horizontal midpoint distance; a grid of one cell column has none and
// takes the unit length.
double lengthUnit(const Eigen::VectorXd& xm) {
    if (xm.size() < 2) return 1.0;
    std::vector<double> d(static_cast<size_t>(xm.size() - 1));
    for (Eigen::Index i = 0; i + 1 < xm.size(); ++i) d[static_cast<size_t>(i)] = xm(i + 1) - xm(i);
    const double m = median(d);
    // The negated comparison also catches a NaN median, which would pass a plain m <= 0 test.
    if (!(m > 0.0) || !std::isfinite(m))
        throw Error("Model grid boundaries along x must increase");
    return m;
}

void checkGrid(const Eigen::VectorXd& x, const Eigen::VectorXd& z) {
    if (x.size() < 2 || z.size() < 2)
        throw Error("Model grid needs at least one cell across and one layer");
}

// Cell counts and centres of the grid (of cells of one unit when nor) in
// lengthUnit of the horizontal centres.
struct Centres {
    Eigen::Index nx, nz;
    Eigen::VectorXd xm, zm;
};

Centres centres(const Eigen::VectorXd& xIn, const Eigen::VectorXd& zIn, bool nor) {
    const Eigen::VectorXd x = nor ? unitBounds(xIn.size()) : xIn;
    const Eigen::VectorXd z = nor ? unitBounds(zIn.size()) : zIn;
    // z is divided by the horizontal unit too, which keeps the proportions of the cells.
    // Boundaries 0, 2, 4, 6, 10 have centres 1, 3, 5, 8 at distances 2, 2, 3; the median 2 gives
    // 0.5, 1.5, 2.5, 4.
    const double xmed = lengthUnit(midpoints(x));
    return {x.size() - 1, z.size() - 1, midpoints(x) / xmed, midpoints(z) / xmed};
}

}  // namespace

FirstOrderSmoothness smooth2d1st(const Eigen::VectorXd& xIn, const Eigen::VectorXd& zIn, bool nor,
                                 double az) {
    checkGrid(xIn, zIn);
    const auto [nx, nz, xm, zm] = centres(xIn, zIn, nor);
    const Eigen::Index nn = nx * nz;

    FirstOrderSmoothness s;
    std::vector<Trip> t;
    s.Cx.resize((nx - 1) * nz, nn);
    for (Eigen::Index iz = 0; iz < nz; ++iz)
        for (Eigen::Index ix = 0; ix + 1 < nx; ++ix) {
            // A layer has nx cells but nx - 1 pairs, hence two numberings: with nx = 3, ix = 1 and
            // iz = 1, row 3 compares cells 4 and 5.
            const Eigen::Index row = ix + iz * (nx - 1), cell = ix + iz * nx;
            const double w = 1.0 / (xm(ix + 1) - xm(ix));
            t.emplace_back(row, cell, -w);
            t.emplace_back(row, cell + 1, w);
        }
    s.Cx.setFromTriplets(t.begin(), t.end());
    t.clear();
    s.Cz.resize(nx * (nz - 1), nn);
    // The product for L squares the rows of Cz, so the root makes az enter L exactly once.
    const double saz = std::sqrt(az);
    for (Eigen::Index iz = 0; iz + 1 < nz; ++iz)
        for (Eigen::Index ix = 0; ix < nx; ++ix) {
            const Eigen::Index row = ix + iz * nx;
            const double w = saz / (zm(iz + 1) - zm(iz));
            t.emplace_back(row, row, -w);
            t.emplace_back(row, row + nx, w);
        }
    s.Cz.setFromTriplets(t.begin(), t.end());
    s.L = SpMat(s.Cx.transpose()) * s.Cx + SpMat(s.Cz.transpose()) * s.Cz;
    return s;
}

FirstOrderSmoothness smooth2d1st(Eigen::Index nx, Eigen::Index nz) {
    return smooth2d1st(Eigen::VectorXd::LinSpaced(nx + 1, 0.0, static_cast<double>(nx)),
                       Eigen::VectorXd::LinSpaced(nz + 1, 0.0, static_cast<double>(nz)));
}

SpMat smooth2d2nd(const Eigen::VectorXd& xIn, const Eigen::VectorXd& zIn, int rb, bool nor,
                  double az) {
    // The edge distances below are copies of the first and last inner ones, which exist only from
    // two columns and two layers on.
    if (xIn.size() < 3 || zIn.size() < 3)
        throw Error("Second-order smoothness needs at least two cell columns and two layers");
    if (rb < 0) throw Error(fmt::sprintf("Unknown boundary variant %d of the second-order smoothness", rb));
    const auto [nx, nz, xm, zm] = centres(xIn, zIn, nor);
    const Eigen::Index nn = nx * nz;
    // Distances with the first and last repeated beyond the edges.
    Eigen::VectorXd dx(nx + 1), dz(nz + 1);
    dx.segment(1, nx - 1) = xm.tail(nx - 1) - xm.head(nx - 1);
    dx(0) = dx(1);
    dx(nx) = dx(nx - 1);
    dz.segment(1, nz - 1) = zm.tail(nz - 1) - zm.head(nz - 1);
    dz(0) = dz(1);
    dz(nz) = dz(nz - 1);

    std::vector<Trip> t;
    t.reserve(static_cast<size_t>(5 * nn));
    for (Eigen::Index iz = 0; iz < nz; ++iz)
        for (Eigen::Index ix = 0; ix < nx; ++ix) {
            const double a = dx(ix), b = dx(ix + 1), c = dz(iz), e = dz(iz + 1);
            // Half the usual three-point second-derivative weights: unit distances give 0.5 each,
            // and with az = 1 a full diagonal of -2.
            double im = (1.0 / a) / (a + b), ip = (1.0 / b) / (a + b);
            double km = az * (1.0 / c) / (c + e), kp = az * (1.0 / e) / (c + e);
            double ik = 0.0;
            // Summed before the edge weights are dropped, so an edge row keeps its full diagonal
            // as if a zero lay outside: a unit corner cell has -2 against 0.5 + 0.5.
            if (rb == 0) ik = -(im + ip + km + kp);
            if (ix == 0) im = 0;
            if (ix == nx - 1) ip = 0;
            if (iz == 0) km = 0;
            if (iz == nz - 1) kp = 0;
            // An edge cell also loses the weight pointing inward from that edge; a corner cell
            // loses all four and its row stays empty.
            if (rb > 1) {
                if (ix == nx - 1) im = 0;
                if (ix == 0) ip = 0;
                if (iz == nz - 1) km = 0;
                if (iz == 0) kp = 0;
            }
            // Summed after the drops, so each row adds up to zero: a unit corner cell with rb = 1
            // gets -1.
            if (rb > 0) ik = -(im + ip + km + kp);
            const Eigen::Index j = ix + iz * nx;
            // The zero tests also keep out neighbours beyond the grid: at ix = 0, column j - 1
            // would be the last cell of the previous layer.
            if (km != 0) t.emplace_back(j, j - nx, km);
            if (im != 0) t.emplace_back(j, j - 1, im);
            if (ik != 0) t.emplace_back(j, j, ik);
            if (ip != 0) t.emplace_back(j, j + 1, ip);
            if (kp != 0) t.emplace_back(j, j + nx, kp);
        }
    SpMat C(nn, nn);
    C.setFromTriplets(t.begin(), t.end());
    return C;
}

SpMat smooth2d2nd() {
    const Eigen::VectorXd g = Eigen::VectorXd::LinSpaced(4, 0.0, 3.0);
    return smooth2d2nd(g, g);
}

}  // namespace veld
