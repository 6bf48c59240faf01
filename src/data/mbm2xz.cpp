/*
 * Converts tape distances into x and height by interpolating the height at each tape distance,
 * then walking along the electrodes and taking the horizontal part of each tape step. A topography
 * given in x and z is first converted to tape distances, offset by a shift that is taken out of
 * the electrode x at the end. The inputs are checked before the sort and the interpolation that
 * depend on them.
 */
#include "data/mbm2xz.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/error.hpp"

namespace veld {
namespace {

// Linear interpolation of ys over xs (strictly ascending) at t, extrapolated
// linearly beyond both ends.
double interpExtrap(const std::vector<double>& xs, const std::vector<double>& ys, double t) {
    // Clamping hi to 1..np-1 makes a t outside the range use the first or last segment, which
    // gives the extrapolation. For xs 0, 10 and ys 0, 5, t = 12 gives f = 1.2 and height 6. It
    // needs at least two points, and equal neighbours in xs would divide by zero.
    const std::size_t np = xs.size();
    auto it = std::upper_bound(xs.begin(), xs.end(), t);
    std::size_t hi = static_cast<std::size_t>(it - xs.begin());
    hi = std::clamp<std::size_t>(hi, 1, np - 1);
    const std::size_t lo = hi - 1;
    const double f = (t - xs[lo]) / (xs[hi] - xs[lo]);
    return ys[lo] + f * (ys[hi] - ys[lo]);
}

}  // namespace

Eigen::MatrixXd mbm2xz(const Eigen::VectorXd& xmb, const Eigen::MatrixXd& topo, bool topoisxz,
                       int rightpoint) {
    const Eigen::Index np = topo.rows();
    if (np < 2 || topo.cols() < 2) {
        throw Error("The topography needs at least two points of position and height");
    }
    if (!topo.leftCols(2).allFinite()) {
        throw Error("The topography contains a position or height that is not a number");
    }
    if (!xmb.allFinite()) {
        throw Error("An electrode tape distance is not a number");
    }

    std::vector<double> pos(np), height(np);
    for (Eigen::Index i = 0; i < np; ++i) {
        pos[i] = topo(i, 0);
        height[i] = topo(i, 1);
    }

    double shift = 0.0;
    if (topoisxz) {
        if (rightpoint < 1 || rightpoint > np) {
            throw Error(fmt::sprintf("Topography point %d does not exist (the topography has %d points)",
                                     rightpoint, static_cast<int>(np)));
        }
        // Tape length is summed from row to row, so the rows must follow the line. Points (0,0),
        // (3,4), (6,4) give tape 0, 5, 8; with rightpoint 2 the shift is 3 - 5 = -2 and the
        // positions become -2, 3, 6, so that tape and x agree at the second point.
        std::vector<double> tape(np);
        tape[0] = topo(0, 0);
        for (Eigen::Index i = 1; i < np; ++i) {
            tape[i] = tape[i - 1] + std::hypot(topo(i, 0) - topo(i - 1, 0), topo(i, 1) - topo(i - 1, 1));
        }
        shift = topo(rightpoint - 1, 0) - tape[rightpoint - 1];
        for (Eigen::Index i = 0; i < np; ++i) pos[i] = tape[i] + shift;
    }

    // Interpolation needs the positions in ascending order and distinct.
    std::vector<std::size_t> order(np);
    std::iota(order.begin(), order.end(), 0);
    // Sorting indices instead of values keeps the original row numbers for the error message
    // below.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) { return pos[p] < pos[q]; });
    std::vector<double> xs(np), ys(np);
    for (Eigen::Index i = 0; i < np; ++i) {
        xs[i] = pos[order[i]];
        ys[i] = height[order[i]];
        if (i > 0 && xs[i] == xs[i - 1]) {
            throw Error(fmt::sprintf("Topography points %d and %d lie at the same position %g m",
                                     static_cast<int>(std::min(order[i - 1], order[i]) + 1),
                                     static_cast<int>(std::max(order[i - 1], order[i]) + 1), xs[i]));
        }
    }

    const Eigen::Index ne = xmb.size();
    Eigen::MatrixXd xz(ne, 2);
    // Without electrodes the result is an empty table of two columns; the code below reads the
    // first electrode.
    if (ne == 0) return xz;
    for (Eigen::Index e = 0; e < ne; ++e) xz(e, 1) = interpExtrap(xs, ys, xmb(e));

    xz(0, 0) = xmb(0);
    for (Eigen::Index e = 1; e < ne; ++e) {
        const double dt = xmb(e) - xmb(e - 1);
        const double dz = xz(e, 1) - xz(e - 1, 1);
        // The tape step is the hypotenuse and the height difference one leg: 5 m of tape over a 4
        // m rise advances x by 3 m. The tape is thus taken as straight between neighbouring
        // electrodes.
        double h2 = dt * dt - dz * dz;
        if (h2 < 0.0) {
            // Rounding of a step that is exactly vertical counts as vertical.
            if (-h2 > 1e-9 * dt * dt) {
                throw Error(fmt::sprintf(
                    "Electrode %d at tape distance %.2fm: the tape step of %.2fm from electrode %d is "
                    "shorter than the height difference of %.2fm",
                    static_cast<int>(e + 1), xmb(e), std::abs(dt), static_cast<int>(e), std::abs(dz)));
            }
            h2 = 0.0;
        }
        xz(e, 0) = xz(e - 1, 0) + std::sqrt(h2);
    }
    // Only an x/z topography has a shift other than 0. In the example above, electrodes at tape -2
    // and 3 have heights 0 and 4; x is first -2 and 1, then 0 and 3 after subtracting -2.
    xz.col(0).array() -= shift;

    if (ne > 1) {
        double dmin = INFINITY, dmax = -INFINITY;
        for (Eigen::Index e = 1; e < ne; ++e) {
            const double d = std::hypot(xz(e, 0) - xz(e - 1, 0), xz(e, 1) - xz(e - 1, 1));
            dmin = std::min(dmin, d);
            dmax = std::max(dmax, d);
        }
        fmt::printf("min/max electrode distance are %.2f/%.2fm\n", dmin, dmax);
        std::fflush(stdout);
    }
    return xz;
}

}  // namespace veld
