/*
 * Finds the corner of a sampled curve as the point of largest signed curvature. lkurv passes the
 * norms to lcurvature, which returns one value per point with the ends filled by copies, and
 * lcurvePick then selects an index. The pick has a special rule for the ends because of those
 * copies.
 */
#include "inversion/lkurv.hpp"

#include <cmath>

#include <fmt/printf.h>

#include "base/error.hpp"

namespace veld {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

// The run holds the points whose whole difference stencil lies inside the data; it depends on the
// number of points, so last is set by lcurvature.
struct Scheme {
    Index first, last;  // run of points (0-based, inclusive)
    Index vor, nach;
};

// First and second derivative of v at point i by scheme n (2-4: unit step).
void derivs(int n, const VectorXd& v, const VectorXd& t, Index i, double& d1, double& d2) {
    switch (n) {
        case 1:
            d1 = (v(i + 1) - v(i - 1)) / (t(i + 1) - t(i - 1));
            d2 = ((v(i + 1) - v(i)) / (t(i + 1) - t(i)) - (v(i) - v(i - 1)) / (t(i) - t(i - 1))) /
                 (t(i + 1) - t(i - 1)) / 2.0;
            return;
        case 2:
            d1 = (v(i - 2) - 8 * v(i - 1) + 8 * v(i + 1) - v(i + 2)) / 12.0;
            d2 = (-v(i - 2) + 16 * v(i - 1) - 30 * v(i) + 16 * v(i + 1) - v(i + 2)) / 12.0;
            return;
        // One-sided: it reads only from i up to i + 3, so it works at the first point but not at
        // the last three.
        case 3:
            d1 = v(i + 1) - v(i);
            d2 = 2 * v(i) - 5 * v(i + 1) + 4 * v(i + 2) - v(i + 3);
            return;
        default:
            d1 = (-3 * v(i - 1) - 10 * v(i) + 18 * v(i + 1) - 6 * v(i + 2) + v(i + 3)) / 12.0;
            d2 = (-13 * v(i - 2) + 228 * v(i - 1) - 420 * v(i) + 200 * v(i + 1) + 15 * v(i + 2) -
                  12 * v(i + 3) + 2 * v(i + 4)) / 180.0;
            return;
    }
}

}  // namespace

VectorXd lcurvature(const VectorXd& xIn, const VectorXd& yIn, int n, const VectorXd& tIn) {
    const Index nn = std::min(xIn.size(), yIn.size());
    const VectorXd x = xIn.head(nn), y = yIn.head(nn);
    if (n < 0 || n > 4) throw Error(fmt::sprintf("Unknown curvature scheme %d", n));
    static const Scheme schemes[5] = {{1, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 2, 2}, {0, 0, 0, 3}, {2, 0, 2, 4}};
    Scheme s = schemes[n];
    // Each offset is one more than the furthest point the scheme reads ahead: scheme 4 reads i +
    // 4, so its run ends at nn - 5.
    const Index lastOff[5] = {2, 2, 3, 4, 5};  // run ends at nn - lastOff (0-based)
    s.last = nn - lastOff[n];
    // The run must hold at least one point, which takes five points for scheme 2, four for scheme
    // 3 and seven for scheme 4.
    if (nn < 3 || s.last < s.first)
        throw Error(fmt::sprintf("The L-curve needs more points than %d", nn));
    VectorXd curv(nn);
    if (n == 0) {
        for (Index i = 1; i + 1 < nn; ++i) {
            const double yp = (y(i + 1) - y(i - 1)) / (x(i + 1) - x(i - 1));
            const double s1 = (y(i) - y(i - 1)) / (x(i) - x(i - 1));
            const double s2 = (y(i + 1) - y(i)) / (x(i + 1) - x(i));
            const double ypp = 2.0 * (s2 - s1) / (x(i + 1) - x(i - 1));
            // Here y is a function of x, so the sign does not depend on the direction in which the
            // points run; the parametric formula further down changes sign when they are reversed.
            curv(i) = ypp / std::pow(1.0 + yp * yp, 1.5);
        }
        curv(0) = curv(1);
        curv(nn - 1) = curv(nn - 2);
        return curv;
    }
    // Only scheme 1 reads t; a parameter vector shorter than the curve is replaced by 1, 2, ...,
    // nn.
    const VectorXd t = tIn.size() >= nn ? VectorXd(tIn.head(nn)) : VectorXd::LinSpaced(nn, 1.0, double(nn));
    const Index run = s.last - s.first + 1;
    VectorXd k(run);
    for (Index i = s.first; i <= s.last; ++i) {
        double x1, x2, y1, y2;
        derivs(n, x, t, i, x1, x2);
        derivs(n, y, t, i, y1, y2);
        k(i - s.first) = (x1 * y2 - x2 * y1) / std::pow(x1 * x1 + y1 * y1, 1.5);
    }
    // Pad with vor copies of the first value and nach of the last.
    Index pos = 0;
    // With scheme 4 and ten points the run covers indices 2 to 5, so two copies go in front and
    // four behind.
    for (Index i = 0; i < s.vor; ++i) curv(pos++) = k(0);
    for (Index i = 0; i < run; ++i) curv(pos++) = k(i);
    while (pos < nn) curv(pos++) = k(run - 1);
    return curv;
}

std::optional<Index> lkurv(const VectorXd& rho, const VectorXd& eta, const VectorXd& ak, int n) {
    VectorXd cc;
    if (ak.size() == 0) cc = lcurvature(rho / rho.maxCoeff(), eta / eta.maxCoeff());
    else cc = lcurvature(rho, eta, n, ak);
    return lcurvePick(cc, rho.size());
}

std::optional<Index> lcurvePick(const VectorXd& cc, Index nrho) {
    std::optional<Index> mm;
    double best = 0;
    // NaN is skipped, and the strict comparison keeps the earliest of equal values.
    for (Index i = 0; i < cc.size(); ++i)
        if (!std::isnan(cc(i)) && (!mm || cc(i) > best)) {
            mm = i;
            best = cc(i);
        }
    if (!mm) return mm;
    const Index len = cc.size();
    // Copied ends make an edge maximum show up first at 0 or len - 2. For 5, 5, 1, 3, 2, 2 the
    // maximum is at 0, and the search returns 3. If no local maximum exists, the edge index
    // stands.
    if (*mm == 0 || *mm == len - 2) {
        for (Index i = 1; i + 1 < std::min(len, nrho); ++i)
            if (cc(i) > cc(i - 1) && cc(i) > cc(i + 1)) return i;
    }
    return mm;
}

}  // namespace veld
