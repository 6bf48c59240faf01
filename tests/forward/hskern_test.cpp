#include "forward/hskern.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "base/error.hpp"

namespace veld {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Composite Gauss-Legendre (8 points per panel) of f over [a, b].
double gaussPanels(const std::function<double(double)>& f, double a, double b, int panels) {
    static const double t[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
                                -0.1834346424956498, 0.1834346424956498,  0.5255324099163290,
                                0.7966664774136267,  0.9602898564975363};
    static const double w[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
                                0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
                                0.2223810344533745, 0.1012285362903763};
    const double hpan = (b - a) / panels;
    double s = 0.0;
    for (int p = 0; p < panels; ++p) {
        const double c = a + (p + 0.5) * hpan;
        for (int i = 0; i < 8; ++i) s += w[i] * f(c + 0.5 * hpan * t[i]);
    }
    return s * 0.5 * hpan;
}

// grad G_P . grad G_Q at the 3-D point (x, y, z), images included, summed
// term by term straight from the definition.
double gradDot3d(double x, double y, double z, const Eigen::Vector2d& P, const Eigen::Vector2d& Q) {
    const double ps[2][2] = {{P(0), P(1)}, {P(0), -P(1)}};
    const double qs[2][2] = {{Q(0), Q(1)}, {Q(0), -Q(1)}};
    double s = 0.0;
    for (const auto& p : ps)
        for (const auto& q : qs) {
            const double ux = x - p[0], uz = z - p[1], vx = x - q[0], vz = z - q[1];
            const double ru = std::sqrt(ux * ux + y * y + uz * uz);
            const double rv = std::sqrt(vx * vx + y * y + vz * vz);
            s += (ux * vx + y * y + uz * vz) / (ru * ru * ru * rv * rv * rv);
        }
    return s / (16.0 * kPi * kPi);
}

// The strike integral by quadrature in log(y); below y = 1e-12 the integrand
// is taken as constant.
double strikeNumeric(double x, double z, const Eigen::Vector2d& P, const Eigen::Vector2d& Q) {
    const double ylo = 1e-12;
    const double head = ylo * gradDot3d(x, 0.0, z, P, Q);
    return 2.0 * (head + gaussPanels([&](double s) { const double y = std::exp(s); return gradDot3d(x, y, z, P, Q) * y; },
                                     std::log(ylo), std::log(1e7), 800));
}

TEST(HsKernStrike, ClosedFormMatchesQuadratureAlongStrike) {
    struct Case {
        double x, z;
        Eigen::Vector2d P, Q;
    };
    const std::vector<Case> cases = {
        {0.5, 0.5, {0, 0}, {1, 0}},            // between two surface poles
        {3.0, 2.0, {0, 0}, {1, 0}},            // far: nearly equal distances
        {0.50001, 7.0, {0, 0}, {1, 0}},        // on the bisector: equal distances
        {0.01, 0.02, {0, 0}, {5, 0}},          // close to one pole
        {2.0, 1.0, {0, 1.5}, {4, 3}},          // buried poles, images matter
        {0.3, 0.1, {0, 0.2}, {0.5, 0}},        // between a shallow pole and its image
        {10.0, 0.4, {-3, 0}, {12, 2}},
    };
    for (const auto& c : cases) {
        const double closed = hskernStrike(c.x, c.z, c.P, c.Q);
        const double numeric = strikeNumeric(c.x, c.z, c.P, c.Q);
        EXPECT_NEAR(closed, numeric, 1e-9 * std::abs(numeric) + 1e-15) << "at (" << c.x << ", " << c.z << ")";
    }
}

// Brute force over a rectangle: composite Gauss, refined geometrically
// towards a point (cx, cz) in polar coordinates when the rectangle holds it.
double cellTensor(double x0, double x1, double z0, double z1, const Eigen::Vector2d& P, const Eigen::Vector2d& Q,
                  int panels) {
    return gaussPanels(
        [&](double x) {
            return gaussPanels([&](double z) { return hskernStrike(x, z, P, Q); }, z0, z1, panels);
        },
        x0, x1, panels);
}

// Integral over the rectangle with (cx, cz) at one of its corners, in polar
// coordinates about that corner with geometric panels in the radius.
double cornerPolar(double x0, double x1, double z0, double z1, double cx, double cz, const Eigen::Vector2d& P,
                   const Eigen::Vector2d& Q) {
    const double sx = (cx == x0) ? 1.0 : -1.0;
    const double sz = (cz == z0) ? 1.0 : -1.0;
    const double w = x1 - x0, h = z1 - z0;
    const double thd = std::atan2(h, w);
    auto radial = [&](double th) {
        const double c = std::cos(th), s = std::sin(th);
        const double rmax = std::min(c > 1e-15 ? w / c : 1e300, s > 1e-15 ? h / s : 1e300);
        double sum = 0.0;
        double r1 = rmax;
        for (int k = 0; k < 70; ++k) {  // down to rmax * 1.4e-11
            const double r0 = r1 * 0.7;
            sum += gaussPanels([&](double r) { return hskernStrike(cx + sx * r * c, cz + sz * r * s, P, Q) * r; },
                               r0, r1, 2);
            r1 = r0;
        }
        return sum;
    };
    return gaussPanels(radial, 0.0, thd, 24) + gaussPanels(radial, thd, 0.5 * kPi, 24);
}

TEST(HsKernCell, QuadratureMatchesBruteForce) {
    // x from 0 to 10 in 1 m, z 0, 0.5, 1.2, 2.5 ...
    Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(11, 0.0, 10.0);
    Eigen::VectorXd z(5);
    z << 0.0, 0.5, 1.2, 2.5, 4.0;
    const Eigen::Index nx = 10;
    struct Case {
        const char* what;
        Eigen::Vector2d P, Q;
        int i, j;  // cell
    };
    const std::vector<Case> cases = {
        {"far cell", {2, 0}, {3, 0}, 8, 3},
        {"neighbour cell", {2, 0}, {3, 0}, 4, 0},
        {"neighbour below", {2, 0}, {5, 0}, 1, 1},
        {"far cell, buried", {2, 0.7}, {5, 2.0}, 9, 0},
        {"neighbour, buried", {2, 0.7}, {5, 2.0}, 3, 2},
    };
    for (const auto& c : cases) {
        const Eigen::VectorXd s = hskern(x, z, c.P, c.Q);
        const double brute = cellTensor(x(c.i), x(c.i + 1), z(c.j), z(c.j + 1), c.P, c.Q, 40);
        EXPECT_NEAR(s(c.i + c.j * nx), brute, 1e-6 * std::abs(brute)) << c.what;
    }
}

TEST(HsKernCell, CellHoldingAPole) {
    Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(11, 0.0, 10.0);
    Eigen::VectorXd z(5);
    z << 0.0, 0.5, 1.2, 2.5, 4.0;
    const Eigen::Index nx = 10;
    {
        // surface poles on grid nodes: the pole sits on the corner of two cells
        const Eigen::Vector2d P(2, 0), Q(5, 0);
        const Eigen::VectorXd s = hskern(x, z, P, Q);
        EXPECT_NEAR(s(2), cornerPolar(2, 3, 0, 0.5, 2, 0, P, Q), 1e-6 * std::abs(s(2)));
        EXPECT_NEAR(s(1), cornerPolar(1, 2, 0, 0.5, 2, 0, P, Q), 1e-6 * std::abs(s(1)));
    }
    {
        // surface pole inside the top edge of a cell, second pole in the same cell
        const Eigen::Vector2d P(2.3, 0), Q(2.8, 0);
        const Eigen::VectorXd s = hskern(x, z, P, Q);
        // split at both poles: parts with a pole at a corner
        const double brute = cornerPolar(2, 2.3, 0, 0.5, 2.3, 0, P, Q) + cornerPolar(2.3, 2.55, 0, 0.5, 2.3, 0, P, Q) +
                             cornerPolar(2.55, 2.8, 0, 0.5, 2.8, 0, P, Q) + cornerPolar(2.8, 3, 0, 0.5, 2.8, 0, P, Q);
        EXPECT_NEAR(s(2), brute, 1e-6 * std::abs(brute));
    }
    {
        // buried pole inside a cell: four quadrants about the pole
        const Eigen::Vector2d P(6.4, 1.9), Q(2, 0);
        const Eigen::VectorXd s = hskern(x, z, P, Q);
        const double brute = cornerPolar(6, 6.4, 1.2, 1.9, 6.4, 1.9, P, Q) + cornerPolar(6.4, 7, 1.2, 1.9, 6.4, 1.9, P, Q) +
                             cornerPolar(6, 6.4, 1.9, 2.5, 6.4, 1.9, P, Q) + cornerPolar(6.4, 7, 1.9, 2.5, 6.4, 1.9, P, Q);
        EXPECT_NEAR(s(6 + 2 * nx), brute, 1e-6 * std::abs(brute));
    }
}

TEST(HsKern, SymmetricInThePoles) {
    Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(21, -5.0, 15.0);
    Eigen::VectorXd z(6);
    z << 0.0, 0.3, 0.8, 1.5, 3.0, 6.0;
    const std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>> pairs = {
        {{0, 0}, {1, 0}}, {{0.5, 0}, {7.25, 0}}, {{2, 1.1}, {3, 0}}, {{4, 0.8}, {4.5, 2.6}}};
    for (const auto& [P, Q] : pairs) {
        const Eigen::VectorXd a = hskern(x, z, P, Q);
        const Eigen::VectorXd b = hskern(x, z, Q, P);
        EXPECT_LE((a - b).cwiseAbs().maxCoeff(), 1e-14 * a.cwiseAbs().maxCoeff());
    }
}

// Over a grid that covers the half-space far beyond the poles the cells sum to
// G_P(Q) = (1/|PQ| + 1/|P'Q|) / (4 pi). The grid is drawn in units of `unit`
// m: a pair 1 mm apart in cells of 5 m is resolved as finely as in cells of
// 0.5 m.
TEST(HsKern, SumsToThePotentialOnAWideGrid) {
    struct Case {
        Eigen::Vector2d P, Q;
        double unit;
    };
    const std::vector<Case> cases = {{{5, 0}, {8, 0}, 1},
                                     {{4.9, 0}, {12.3, 0}, 1},
                                     {{5, 2}, {8, 0}, 1},
                                     {{6, 1}, {9, 4}, 1},
                                     {{51, 0}, {51.001, 0}, 10},
                                     {{51, 13}, {51.001, 13}, 10}};
    for (const auto& [P, Q, unit] : cases) {
        std::vector<double> xs, zs;
        for (double v = -0.25; v <= 20.0; v += 0.5) xs.push_back(v * unit);  // fine in the middle
        for (double v = 20.0 * 1.3; v < 6e3; v *= 1.3) {
            xs.push_back(v * unit);
            xs.insert(xs.begin(), (-v + 19.75) * unit);
        }
        zs.push_back(0);
        for (double v = 0.25; v < 6e3; v *= 1.25) zs.push_back(v * unit);
        const Eigen::VectorXd x = Eigen::Map<Eigen::VectorXd>(xs.data(), Eigen::Index(xs.size()));
        const Eigen::VectorXd z = Eigen::Map<Eigen::VectorXd>(zs.data(), Eigen::Index(zs.size()));
        const double g = (1.0 / (P - Q).norm() + 1.0 / (Eigen::Vector2d(P(0), -P(1)) - Q).norm()) / (4 * kPi);
        EXPECT_NEAR(hskern(x, z, P, Q).sum() / g, 1.0, 1e-3) << P.transpose() << " / " << Q.transpose();
    }
}

// Poles a hair apart, far closer together than the cell that holds them: the
// integration ends, every value is a finite number, and the cells away from
// the pair take the values of its limit, both poles at one point.
TEST(HsKern, PolesAHairApartEndWithFiniteValues) {
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(7, -2.0, 4.0);
    Eigen::VectorXd z(4);
    z << 0.0, 0.25, 0.6, 1.2;
    const Eigen::Index nx = x.size() - 1;
    struct Case {
        const char* what;
        Eigen::Vector2d P;
        double apart;
    };
    const std::vector<Case> cases = {
        {"surface, on a node", {0, 0}, 1e-7},
        {"surface, inside a cell", {0.5, 0}, 1e-9},
        {"buried", {0.5, 0.4}, 1e-10},
        {"one point", {0.5, 0}, 0},
    };
    for (const auto& c : cases) {
        const Eigen::Vector2d Q = c.P + Eigen::Vector2d(c.apart, 0);
        const Eigen::VectorXd s = hskern(x, z, c.P, Q);
        const Eigen::VectorXd limit = hskern(x, z, c.P, c.P);
        EXPECT_TRUE(s.allFinite()) << c.what;
        for (Eigen::Index j = 0; j < z.size() - 1; ++j)
            for (Eigen::Index i = 0; i < nx; ++i) {
                const double dx = std::max({x(i) - c.P(0), 0.0, c.P(0) - x(i + 1)});
                const double dz = std::max({z(j) - c.P(1), 0.0, c.P(1) - z(j + 1)});
                if (std::hypot(dx, dz) < 1) continue;  // near the pair
                EXPECT_NEAR(s(i + j * nx), limit(i + j * nx), 1e-6 * std::abs(limit(i + j * nx)))
                    << c.what << ", cell " << i << ", " << j;
            }
    }
}

TEST(HsKern, RejectsBadGridAndPoles) {
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(5, 0, 4);
    const Eigen::VectorXd z = Eigen::VectorXd::LinSpaced(3, 0, 2);
    const Eigen::Vector2d P(0, 0), Q(1, 0);
    Eigen::VectorXd xdown = x;
    xdown(2) = -1;
    Eigen::VectorXd znan = z;
    znan(1) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(hskern(xdown, z, P, Q), Error);
    EXPECT_THROW(hskern(x, znan, P, Q), Error);
    EXPECT_THROW(hskern(Eigen::VectorXd::Zero(1), z, P, Q), Error);
    EXPECT_THROW(hskern(x, z, Eigen::Vector2d(std::numeric_limits<double>::infinity(), 0), Q), Error);
    // a zero-width column is allowed and holds nothing
    Eigen::VectorXd xdup(4);
    xdup << 0, 1, 1, 2;
    const Eigen::VectorXd s = hskern(xdup, z, P, Q);
    EXPECT_EQ(s(1), 0.0);
    EXPECT_EQ(s(4), 0.0);
}

}  // namespace
}  // namespace veld
