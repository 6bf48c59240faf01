/*
 * Checks the potentials that potkern computes on a rectangular grid against closed formulas, and
 * the Bessel functions and the wavenumber fit on their own. The helpers at the top build a graded
 * grid, a conductivity matrix with one row per depth cell, electrode positions and the analytic
 * potentials. Results hold one row per observation point and one column per source, and ratios are
 * taken only where the two differ in place, as the potential on a source is infinite. Later tests
 * compare potkern with itself under swapped points, other thread counts and a reused cache, and
 * the last feeds it input it must refuse.
 */
#include "forward/potkern.hpp"

#include "base/error.hpp"
#include "support/surveys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace veld;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Splits each interval of g into ref equal parts, so n nodes become (n - 1) * ref + 1: {0, 1, 3}
// with ref 2 gives 0, 0.5, 1, 2, 3. g must not be empty, because its last node is read in any
// case.
VectorXd refineNodes(const std::vector<double>& g, int ref) {
    std::vector<double> out;
    for (std::size_t i = 0; i + 1 < g.size(); ++i)
        for (int j = 0; j < ref; ++j) out.push_back(g[i] + j * (g[i + 1] - g[i]) / ref);
    // The loop leaves out the right end of each interval, since the next one starts there, so the
    // last node has to be added here.
    out.push_back(g.back());
    return Eigen::Map<VectorXd>(out.data(), out.size());
}

struct Grid {
    VectorXd x, z;
    // Counts cells, not nodes: column j lies between x[j] and x[j + 1], and rows follow z in the
    // same way.
    int nx() const { return static_cast<int>(x.size()) - 1; }
    int nz() const { return static_cast<int>(z.size()) - 1; }
};

// A forward grid as the model grid of a line of ne surface electrodes at 1 m
// spacing gives it: columns of 1 m split in two, layers from 0.5 m growing by
// 15 %, and boundary cells of the edge width and growing by 4 (2 + 4 of them).
Grid lineGrid(int ne, double zmax) {
    std::vector<double> xs;
    for (int i = -1; i <= ne; ++i) xs.push_back(i);
    std::vector<double> zs{0};
    // Depths run 0, 0.5, 1.075, 1.736 and so on. The loop stops at the first node that reaches
    // zmax, so this part can end deeper than asked.
    for (double t = 0.5; zs.back() < zmax; t *= 1.15) zs.push_back(zs.back() + t);
    VectorXd x = refineNodes(xs, 2), z = refineNodes(zs, 1);
    // Distances from the edge in units of the edge cell; their differences 1, 1, 4, 16, 64 and 256
    // are the widths of the boundary cells.
    const std::vector<double> d{1, 2, 6, 22, 86, 342};
    std::vector<double> gx, gz(z.data(), z.data() + z.size());
    const double wl = x[1] - x[0], wr = x[x.size() - 1] - x[x.size() - 2], wz = z[z.size() - 1] - z[z.size() - 2];
    // Going through d backwards keeps gx ascending: with 0.5 m cells and x[0] = -1 the first node
    // is -172 and the last one added here -1.5.
    for (auto it = d.rbegin(); it != d.rend(); ++it) gx.push_back(x[0] - wl * *it);
    for (int i = 0; i < x.size(); ++i) gx.push_back(x[i]);
    for (double v : d) gx.push_back(x[x.size() - 1] + wr * v);
    const double zl = z[z.size() - 1];
    // The bottom uses the same factors, then loses its deepest nodes again while the depth exceeds
    // twice the full width of the grid.
    for (double v : d) gz.push_back(zl + wz * v);
    while (gz.back() / 2.0 > gx.back() - gx.front()) gz.pop_back();
    return {Eigen::Map<VectorXd>(gx.data(), gx.size()), Eigen::Map<VectorXd>(gz.data(), gz.size())};
}

// Potential of a unit current at (xs, zs) in a half-space, at (xp, zp).
double halfSpace(double rho, double xs, double zs, double xp, double zp) {
    // r2 is the distance to the mirror image of the source at -zs, which keeps current from
    // crossing the surface. For zs = 0 both distances agree and the result is rho / (2 pi r).
    double r1 = std::hypot(xp - xs, zp - zs), r2 = std::hypot(xp - xs, zp + zs);
    return rho / (4 * kPi) * (1 / r1 + 1 / r2);
}

// Surface potential of a unit surface current over two layers (image series).
double twoLayer(double r, double rho1, double rho2, double h) {
    // The reflection factor of the layer boundary: 100 over 10 Ohm m gives -0.818, 100 over 1000
    // gives +0.818.
    const double kf = (rho2 - rho1) / (rho2 + rho1);
    double sum = 1.0 / r, kn = 1.0;
    // For factors of +-0.818 the powers fall below 1e-17 after just under 200 terms; equal
    // resistivities stop after one. The cap bounds the loop when the factor is close to +-1.
    for (int n = 1; n < 100000 && std::fabs(kn) > 1e-17; ++n) {
        kn *= kf;
        sum += 2.0 * kn / std::sqrt(r * r + 4.0 * n * n * h * h);
    }
    return rho1 / (2 * kPi) * sum;
}

MatrixXd layered(const Grid& g, double rho1, double rho2, double h) {
    MatrixXd sig(g.nz(), g.nx());
    // A row is judged by its upper node, so h belongs on a node: h = g.z[5] puts exactly rows 0 to
    // 4 in the upper layer. An h inside a cell would give that whole cell rho1.
    for (int i = 0; i < g.nz(); ++i) sig.row(i).setConstant(g.z[i] < h ? 1 / rho1 : 1 / rho2);
    return sig;
}

VectorXd line(int ne, double x0 = 0, double step = 1) {
    VectorXd v(ne);
    for (int i = 0; i < ne; ++i) v[i] = x0 + i * step;
    return v;
}

}  // namespace

TEST(BesselK, MatchesLibraryOverTheRange) {
    // Steps of 7 % spread about 230 points evenly over the decades, and the ratio tests the
    // relative error even where the functions are tiny.
    for (double x = 1e-5; x < 60; x *= 1.07) {
        EXPECT_NEAR(besselK0(x) / std::cyl_bessel_k(0.0, x), 1.0, 3e-7) << x;
        EXPECT_NEAR(besselK1(x) / std::cyl_bessel_k(1.0, x), 1.0, 3e-7) << x;
    }
    // K0(800) is about 1e-349, below the smallest double, so the result has to be exactly zero.
    EXPECT_EQ(besselK0(800.0), 0.0);
}

TEST(Wavenumbers, InverseTransformOfOneOverR) {
    struct Case {
        double rmin, rmax, tolerance, bound;
    };
    // The default tolerance, and the close ones that differences of
    // potentials over strong contrasts need.
    for (Case c : {Case{1, 10, 1e-4, 1e-4}, Case{0.5, 240, 1e-4, 1e-4}, Case{2, 20000, 1e-4, 5e-4},
                   Case{1, 141, 4e-6, 5e-6}, Case{1, 300, 4e-7, 5e-7}}) {
        // A count of 0 leaves the number of wavenumbers to the tolerance.
        const Wavenumbers w = fitWavenumbers(c.rmin, c.rmax, 0, c.tolerance);
        ASSERT_GE(w.k.size(), 4u);
        ASSERT_LE(w.k.size(), 20u);
        for (std::size_t i = 0; i < w.k.size(); ++i) EXPECT_GT(w.w[i], 0) << "positive weights keep errors small";
        double worst = 0;
        // The weighted sum of K0(k r) should equal 1/r, so s * r - 1 is its relative error,
        // sampled at every 1 % of r.
        for (double r = c.rmin; r <= c.rmax; r *= 1.01) {
            double s = 0;
            for (std::size_t i = 0; i < w.k.size(); ++i) s += w.w[i] * besselK0(w.k[i] * r);
            worst = std::max(worst, std::fabs(s * r - 1));
        }
        EXPECT_LT(worst, c.bound) << c.rmin << ".." << c.rmax << " within " << c.tolerance;
    }
    // A closer fit takes more wavenumbers; a given count is kept.
    EXPECT_LT(fitWavenumbers(1, 141).k.size(), fitWavenumbers(1, 141, 0, 1e-6).k.size());
    EXPECT_EQ(fitWavenumbers(1, 141, 12).k.size(), 12u);
    EXPECT_EQ(fitWavenumbers(1, 141, 5).k.size(), 5u);
    EXPECT_THROW(fitWavenumbers(0, 10), Error);
    EXPECT_THROW(fitWavenumbers(10, 1), Error);
}

TEST(Potkern, HomogeneousHalfSpaceIsExactForSurfaceAndBuriedPoints) {
    const Grid g = lineGrid(12, 6);
    const double rho = 37.5;
    const MatrixXd sig = MatrixXd::Constant(g.nz(), g.nx(), 1 / rho);
    // On nodes, between nodes and buried (a cell interior, a node, a cell edge).
    VectorXd sx(4), sz(4), px(5), pz(5);
    // The z nodes are 0, 0.5, 1.075, 1.736, 2.497 and on, so the sources are a surface node, a
    // surface point between nodes, a buried node and a cell interior. No observation point falls
    // on one of them.
    sx << 0, 3.25, 5, 7.7;
    sz << 0, 0, 1.075, 2.3;
    px << 1, 4.6, 6, 11, 2.2;
    pz << 0, 0, 0.5, 3.0, 1.7;
    const MatrixXd phi = potkern(g.x, g.z, sig, sx, sz, px, pz);
    ASSERT_EQ(phi.rows(), 5);
    ASSERT_EQ(phi.cols(), 4);
    for (int s = 0; s < 4; ++s)
        for (int p = 0; p < 5; ++p)
            EXPECT_NEAR(phi(p, s) / halfSpace(rho, sx[s], sz[s], px[p], pz[p]), 1.0, 1e-9) << s << "," << p;
}

TEST(Potkern, PointOnItsSourceIsInfinite) {
    const Grid g = lineGrid(4, 3);
    const MatrixXd sig = MatrixXd::Constant(g.nz(), g.nx(), 0.01);
    VectorXd e = line(4), z0 = VectorXd::Zero(4);
    const MatrixXd phi = potkern(g.x, g.z, sig, e, z0, e, z0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(phi(i, i), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isfinite(phi(0, 1)));
}

TEST(Potkern, TwoLayerEarthMatchesImageSeries) {
    const int ne = 24;
    const Grid g = lineGrid(ne, 8);
    // An even line on the grid's nodes, and an uneven one off the nodes with
    // two electrodes 0.15 m apart (the elements follow each electrode's spacing).
    VectorXd uneven = line(ne);
    for (int i = 0; i < ne; ++i) uneven[i] += 0.2 * std::sin(1.7 * i);
    uneven[10] = uneven[9] + 0.15;
    for (const VectorXd& ex : {line(ne), uneven}) {
        for (double rho2 : {10.0, 1000.0}) {
            // Taking h from the grid (about 3.37 m) puts the boundary on a node, so the cells
            // represent the two layers exactly.
            const double rho1 = 100, h = g.z[5];
            // Electrodes plus observation points between them.
            VectorXd px(ne + 2), pz = VectorXd::Zero(ne + 2);
            // The electrodes come first, so p != s below drops exactly the pairs where a point
            // sits on its source.
            px << ex, 6.25, 17.8;
            const VectorXd ez = VectorXd::Zero(ne);
            const MatrixXd phi = potkern(g.x, g.z, layered(g, rho1, rho2, h), ex, ez, px, pz);
            auto P = [&](int m, int a) { return twoLayer(std::fabs(px[m] - ex[a]), rho1, rho2, h); };
            double polepole = 0, dipole = 0;
            for (int s = 0; s < ne; ++s)
                for (int p = 0; p < ne + 2; ++p)
                    if (p != s) polepole = std::max(polepole, std::fabs(phi(p, s) / P(p, s) - 1));
            for (int a = 0; a + 3 < ne; ++a)
                for (int n = 1; n <= 8 && a + n + 2 < ne; ++n) {
                    // For a = 0 and n = 1 the electrodes are 0, 1, 2 and 3. The four potentials
                    // nearly cancel at large n: over uniform ground with n = 8, 2/9 - 1/8 - 1/10
                    // is 40 times smaller than 1/9, so the same bound asks far more here than for
                    // single potentials.
                    const int b = a + 1, m = a + 1 + n, nn = m + 1;
                    const double num = phi(m, a) - phi(m, b) - phi(nn, a) + phi(nn, b);
                    const double ana = P(m, a) - P(m, b) - P(nn, a) + P(nn, b);
                    dipole = std::max(dipole, std::fabs(num / ana - 1));
                }
            EXPECT_LT(polepole, 0.005) << "rho2 " << rho2 << ", x1 " << ex[1];
            EXPECT_LT(dipole, 0.005) << "rho2 " << rho2 << ", x1 " << ex[1];
        }
    }
}

TEST(Potkern, VerticalContactMatchesImageSolution) {
    const int ne = 24;
    const Grid g = lineGrid(ne, 8);
    const double rho1 = 100, rho2 = 10, xc = 12;  // the contact runs through an electrode
    MatrixXd sig(g.nz(), g.nx());
    // x = 12 is a node, so the column from 11.5 to 12 is the last with rho1 and no cell straddles
    // the contact.
    for (int j = 0; j < g.nx(); ++j) sig.col(j).setConstant(g.x[j] < xc ? 1 / rho1 : 1 / rho2);
    const VectorXd ex = line(ne), ez = VectorXd::Zero(ne);
    const MatrixXd phi = potkern(g.x, g.z, sig, ex, ez, ex, ez);
    double sum = 0, worst = 0;
    int count = 0;
    for (int s = 0; s < ne; ++s)
        for (int p = 0; p < ne; ++p)
            if (p != s) {
                // The electrodes stand at x = 0, 1, 2 and so on, so the indices s and p serve as
                // positions.
                const double e = std::fabs(phi(p, s) / veld::testing::contactPotential(s, p, xc, rho1, rho2) - 1);
                sum += e;
                worst = std::max(worst, e);
                ++count;
            }
    EXPECT_LT(sum / count, 0.01);
    EXPECT_LT(worst, 0.05);
}

TEST(Potkern, ReciprocalForBuriedAndOffNodePointsInHeterogeneousGround) {
    const Grid g = lineGrid(16, 6);
    MatrixXd sig(g.nz(), g.nx());
    // 100 Ohm m with a 10 Ohm m and a 1000 Ohm m block.
    for (int j = 0; j < g.nx(); ++j)
        for (int i = 0; i < g.nz(); ++i) {
            // Cells join a block by their centres, so its edges move to nodes: the resistive block
            // spans 0.5 to about 2.5 m in depth, the conductive one 1.075 to about 3.37 m.
            const double xc = 0.5 * (g.x[j] + g.x[j + 1]), zc = 0.5 * (g.z[i] + g.z[i + 1]);
            sig(i, j) = 0.01;
            if (xc > 4 && xc < 8 && zc > 1 && zc < 3) sig(i, j) = 0.1;
            if (xc > 10 && xc < 13 && zc > 0.5 && zc < 2.5) sig(i, j) = 0.001;
        }
    // Surface, between nodes and buried points (one on the top of the
    // resistive block), each a source and an observation point.
    VectorXd px(6), pz(6);
    px << 0, 3.3, 7, 9.6, 12, 15;
    pz << 0, 0, 1.2, 2.6, 0.5, 0;
    const MatrixXd phi = potkern(g.x, g.z, sig, px, pz, px, pz);
    // Swapping source and observation point must not change the potential, whatever the ground;
    // each of the 15 pairs is compared once.
    for (int s = 0; s < 6; ++s)
        for (int p = s + 1; p < 6; ++p) EXPECT_NEAR(phi(p, s) / phi(s, p), 1.0, 0.01) << s << "," << p;
}

TEST(Potkern, ThreadCountDoesNotChangeTheResult) {
    const Grid g = lineGrid(10, 5);
    const MatrixXd sig = layered(g, 50, 400, g.z[3]);
    const VectorXd e = line(10), z0 = VectorXd::Zero(10);
    PotkernSettings one, four;
    one.threads = 1;
    four.threads = 4;
    const MatrixXd a = potkern(g.x, g.z, sig, e, z0, e, z0, one);
    const MatrixXd b = potkern(g.x, g.z, sig, e, z0, e, z0, four);
    for (int s = 0; s < 10; ++s)
        for (int p = 0; p < 10; ++p)
            if (p != s) {
                // On the diagonal both results are infinite and their ratio would be NaN, hence
                // the condition above.
                EXPECT_NEAR(a(p, s) / b(p, s), 1.0, 1e-12);
            }
}

// Calls that share a cache (the same mesh with other conductivities,
// wavenumbers and sources; another mesh; the first again) give what a fresh
// one gives.
TEST(Potkern, KeptWorkspaceGivesTheResultOfAFreshCall) {
    const Grid g = lineGrid(10, 5);
    // It has as many nodes as g, so a cache that told meshes apart by size alone would fail here.
    const Grid wider{1.1 * g.x, 1.1 * g.z};  // the same mesh stretched
    const VectorXd e = line(10), shifted = line(10, 0.5);
    // Holds the grid by reference, so g and wider must outlive the list of calls.
    struct Call {
        const Grid& g;
        MatrixXd sig;
        VectorXd sx, px;
        int threads, wavenumbers;
    };
    // The order matters, as each call finds what the earlier ones left in the cache: fewer
    // sources, another conductivity, a fixed wavenumber count, moved points, another mesh, and
    // finally the first call again.
    const std::vector<Call> calls{{g, layered(g, 50, 400, g.z[3]), e, e, 1, 0},
                                  {g, layered(g, 50, 400, g.z[3]), e.tail(4), e, 2, 0},
                                  {g, layered(g, 50, 40, g.z[3]), e, e, 2, 0},
                                  {g, layered(g, 50, 40, g.z[3]), e, e, 2, 12},
                                  {g, layered(g, 50, 400, g.z[5]), shifted, shifted, 1, 0},
                                  {wider, layered(g, 50, 400, g.z[5]), 1.1 * shifted, 1.1 * shifted, 1, 0},
                                  {g, layered(g, 50, 400, g.z[3]), e, e, 1, 0}};
    PotkernCache kept;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        PotkernSettings set;
        set.threads = c.threads;
        set.wavenumbers = c.wavenumbers;
        const VectorXd sz = VectorXd::Zero(c.sx.size()), pz = VectorXd::Zero(c.px.size());
        PotkernCache fresh;
        const MatrixXd a = potkern(c.g.x, c.g.z, c.sig, c.sx, sz, c.px, pz, set, &kept);
        const MatrixXd b = potkern(c.g.x, c.g.z, c.sig, c.sx, sz, c.px, pz, set, &fresh);
        ASSERT_EQ(a.rows(), b.rows());
        ASSERT_EQ(a.cols(), b.cols());
        // Equality is exact, not within a tolerance. Infinite entries on coincident points compare
        // equal, while a NaN would fail.
        EXPECT_TRUE(a == b) << "call " << i;
    }
}

TEST(Potkern, RejectsBadConductivitiesGridsAndPoints) {
    const Grid g = lineGrid(4, 3);
    const MatrixXd good = MatrixXd::Constant(g.nz(), g.nx(), 0.01);
    const VectorXd e = line(4), z0 = VectorXd::Zero(4);
    for (double bad : {0.0, -0.01, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        MatrixXd sig = good;
        // One bad cell among good ones must be enough for a refusal.
        sig(2, 5) = bad;
        EXPECT_THROW(potkern(g.x, g.z, sig, e, z0, e, z0), Error) << bad;
    }
    VectorXd x = g.x;
    // Two equal nodes make a cell of zero width.
    x[4] = x[3];
    EXPECT_THROW(potkern(x, g.z, good, e, z0, e, z0), Error);
    EXPECT_THROW(potkern(g.x, g.z, good.leftCols(3), e, z0, e, z0), Error);
    VectorXd far = e;
    // The grid ends at x = 175, so this source lies far outside it.
    far[1] = 1e9;
    EXPECT_THROW(potkern(g.x, g.z, good, far, z0, e, z0), Error);
    VectorXd above = z0;
    above[2] = -1;
    EXPECT_THROW(potkern(g.x, g.z, good, e, z0, e, above), Error);
    EXPECT_THROW(potkern(g.x, g.z, good, e, z0.head(3), e, z0), Error);
}
