#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "base/error.hpp"
#include "data/getkonf.hpp"

namespace veld {
namespace {

struct Quad {
    int a, b, m, n;
};

DataSet makeSet(const Eigen::MatrixXd& elec, const std::vector<Quad>& q) {
    DataSet N;
    N.elec = elec;
    const auto nd = static_cast<Eigen::Index>(q.size());
    N.a.resize(nd);
    N.b.resize(nd);
    N.m.resize(nd);
    N.n.resize(nd);
    for (Eigen::Index i = 0; i < nd; ++i) {
        N.a[i] = q[i].a;
        N.b[i] = q[i].b;
        N.m[i] = q[i].m;
        N.n[i] = q[i].n;
    }
    return N;
}

struct KCase {
    const char* name;
    std::vector<std::vector<double>> elec;  // rows [x z]
    Quad q;
    double k;
};

Eigen::MatrixXd rows(const std::vector<std::vector<double>>& r) {
    Eigen::MatrixXd m(r.size(), r.front().size());
    for (size_t i = 0; i < r.size(); ++i)
        for (size_t j = 0; j < r[i].size(); ++j) m(i, j) = r[i][j];
    return m;
}

TEST(Getkonf, FactorsOfClassicLayouts) {
    const std::vector<KCase> cases = {
        {"wenner", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {1, 4, 2, 3}, 6.28318530718},
        {"pole-pole", {{0, 0}, {1, 0}}, {1, 0, 2, 0}, 6.28318530718},
        {"buried pole-pole", {{0, 1}, {1, 1}}, {1, 0, 2, 0}, 8.683148536908},
        {"dipole-dipole", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {1, 2, 3, 4}, -18.849555921539},
        {"schlumberger", {{-3, 0}, {-0.5, 0}, {0.5, 0}, {3, 0}}, {1, 4, 2, 3}, 27.488935718911},
        {"pole-dipole", {{0, 0}, {1, 0}, {2, 0}}, {1, 0, 2, 3}, 12.566370614359},
        {"surface to borehole", {{0, 0}, {10, 3}}, {1, 0, 2, 0}, 65.598380459238},
        // A absent: only the B terms remain, s = -2/1 + 2/2.
        {"absent A", {{0, 0}, {1, 0}, {2, 0}}, {0, 1, 2, 3}, -12.566370614359},
        // A and M in one place: infinite term, k = 0.
        {"coincident A and M", {{0, 0}, {1, 0}}, {1, 0, 1, 0}, 0.0},
        // M halfway between A and B: s is exactly 0.
        {"zero sum", {{0, 0}, {1, 0}, {2, 0}}, {1, 3, 2, 0}, std::numeric_limits<double>::infinity()},
        // M on the bisector of A and B, where the sum is zero only up to rounding.
        {"bisector", {{0.1, 0}, {0.4, 1.3}, {0.7, 0}}, {1, 3, 2, 0}, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        const DataSet N = makeSet(rows(c.elec), {c.q});
        const Eigen::VectorXd k = getkonf2d(N);
        ASSERT_EQ(k.size(), 1) << c.name;
        if (std::isinf(c.k))
            EXPECT_EQ(k[0], c.k) << c.name;
        else
            EXPECT_NEAR(k[0], c.k, 2e-12) << c.name;
        // The entry point takes the same path for these open layouts.
        EXPECT_EQ(getkonf(N)[0], k[0]) << c.name;
    }
}

TEST(Getkonf, RoundsToPicometre) {
    const DataSet N = makeSet(rows({{0, 0}, {1, 0}, {2, 0}, {3, 0}}), {{1, 4, 2, 3}});
    const double k = getkonf2d(N)[0];
    EXPECT_EQ(k, std::round(2 * std::numbers::pi / 1e-12) * 1e-12);
}

TEST(Getkonf, WholeColumnsInDataOrder) {
    Eigen::MatrixXd el(6, 2);
    for (int i = 0; i < 6; ++i) el.row(i) << i, 0;
    const DataSet N = makeSet(el, {{1, 4, 2, 3}, {1, 0, 2, 0}, {1, 2, 3, 4}, {2, 0, 4, 5}});
    const Eigen::VectorXd k = getkonf(N);
    ASSERT_EQ(k.size(), 4);
    EXPECT_NEAR(k[0], 2 * std::numbers::pi, 1e-11);
    EXPECT_NEAR(k[1], 2 * std::numbers::pi, 1e-11);
    EXPECT_NEAR(k[2], -6 * std::numbers::pi, 1e-11);
    EXPECT_NEAR(k[3], 12 * std::numbers::pi, 1e-11);  // pole-dipole with AM = 2, AN = 3
}

TEST(Getkonf, ThreeDimensionalTables) {
    // A 2-D layout with zero depths gives the same factors as [x 0 0] in 3-D.
    Eigen::MatrixXd el2(5, 2), el3(5, 3);
    for (int i = 0; i < 5; ++i) {
        el2.row(i) << 1.5 * i, 0;
        el3.row(i) << 1.5 * i, 0, 0;
    }
    const std::vector<Quad> q = {{1, 4, 2, 3}, {1, 0, 3, 0}, {1, 2, 4, 5}, {2, 0, 3, 5}};
    const Eigen::VectorXd k2 = getkonf2d(makeSet(el2, q));
    EXPECT_TRUE(getkonf3d(makeSet(el3, q)).isApprox(k2));
    EXPECT_TRUE(getkonf(makeSet(el3, q)).isApprox(k2));

    // negz projects buried electrodes onto the surface, without touching the caller's table.
    Eigen::MatrixXd buried = el3;
    buried.col(2) << 1, 2, 0.5, 3, 1;
    const DataSet Nb = makeSet(buried, q);
    EXPECT_TRUE(getkonf3d(Nb, 1).isApprox(k2));
    EXPECT_TRUE(getkonf(Nb, 1).isApprox(k2));
    EXPECT_FALSE(getkonf3d(Nb).isApprox(k2));
    EXPECT_EQ(Nb.elec(0, 2), 1.0);

    // The mirror acts on the third column: pole-pole 1 m deep, 1 m apart in y.
    Eigen::MatrixXd deep(2, 3);
    deep << 0, 0, 1, 0, 1, 1;
    EXPECT_NEAR(getkonf3d(makeSet(deep, {{1, 0, 2, 0}}))[0], 8.683148536908, 2e-12);

    // Off-line electrodes: AM = 5 from (0,0,0) to (3,4,0).
    Eigen::MatrixXd off(2, 3);
    off << 0, 0, 0, 3, 4, 0;
    EXPECT_NEAR(getkonf3d(makeSet(off, {{1, 0, 2, 0}}))[0], 10 * std::numbers::pi, 1e-11);
}

TEST(Getkonf, ClosedRingGivesSingleFactor) {
    const int ne = 16;
    Eigen::MatrixXd ring(ne, 2);
    for (int i = 0; i < ne; ++i) {
        const double phi = 2 * std::numbers::pi * i / ne;
        ring.row(i) << 5 * std::cos(phi), 5 + 5 * std::sin(phi);
    }
    const DataSet N = makeSet(ring, {{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 9, 2, 10}});
    const Eigen::VectorXd k = getkonf(N);
    ASSERT_EQ(k.size(), 1);
    EXPECT_EQ(k[0], 1.0);

    // An open line in order keeps the 2-D formula.
    Eigen::MatrixXd line(ne, 2);
    for (int i = 0; i < ne; ++i) line.row(i) << i, 0;
    EXPECT_EQ(getkonf(makeSet(line, {{1, 2, 3, 4}, {5, 6, 7, 8}})).size(), 2);
}

TEST(Getkonf, SurfaceAndBoreholeLayoutsAreNoRing) {
    // Each layout has its last electrode nearer to the first than the mean
    // position is, yet it is open: every datum keeps its own factor.
    auto holes = [](std::vector<std::pair<double, std::vector<double>>> hs) {
        std::vector<std::vector<double>> r;
        for (const auto& [x, zs] : hs)
            for (double z : zs) r.push_back({x, z});
        return rows(r);
    };
    auto depths = [](double from, double to) {
        std::vector<double> z;
        for (double v = from; from <= to ? v <= to : v >= to; v += from <= to ? 1 : -1) z.push_back(v);
        return z;
    };
    struct Layout {
        const char* name;
        Eigen::MatrixXd elec;
    };
    const Layout open[] = {
        {"holes at x=0 (z 1..20) and x=5 (z 1..6)", holes({{0, depths(1, 20)}, {5, depths(1, 6)}})},
        {"second hole numbered upwards", holes({{0, depths(1, 10)}, {1, depths(10, 1)}})},
        {"surface line out and back", rows({{0, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 0}, {10, 0}, {9, 0}, {7, 0}, {5, 0}, {3, 0}, {1, 0}})},
    };
    for (const auto& l : open) {
        const Eigen::Index ne = l.elec.rows();
        const double fl = (l.elec.row(ne - 1) - l.elec.row(0)).norm();
        const double fm = (l.elec.colwise().mean() - l.elec.row(0)).norm();
        ASSERT_LT(fl, fm) << l.name;
        const DataSet N = makeSet(l.elec, {{1, 0, 2, 0}, {1, 0, static_cast<int>(ne), 0}, {2, 0, 3, 0}});
        const Eigen::VectorXd k = getkonf(N);
        ASSERT_EQ(k.size(), 3) << l.name;
        EXPECT_EQ(k, getkonf2d(N)) << l.name;
    }

    // A tree trunk: 24 electrodes on a circle, the top one at the surface.
    Eigen::MatrixXd trunk(24, 2);
    for (int i = 0; i < 24; ++i) {
        const double phi = 2 * std::numbers::pi * i / 24;
        trunk.row(i) << 0.3 * std::sin(phi), 0.3 - 0.3 * std::cos(phi);
    }
    const Eigen::VectorXd k = getkonf(makeSet(trunk, {{1, 13, 2, 14}, {3, 15, 4, 16}}));
    ASSERT_EQ(k.size(), 1);
    EXPECT_EQ(k[0], 1.0);
}

TEST(Getkonf, Errors) {
    DataSet empty = makeSet(Eigen::MatrixXd(0, 2), {{1, 0, 2, 0}});
    try {
        getkonf(empty);
        FAIL() << "no error for a data set without electrodes";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "No electrodes present!");
    }
    const Eigen::MatrixXd el = rows({{0, 0}, {1, 0}, {2, 0}});
    EXPECT_THROW(getkonf2d(makeSet(el, {{1, 0, 4, 0}})), Error);
    EXPECT_THROW(getkonf2d(makeSet(el, {{-1, 0, 2, 0}})), Error);
    DataSet ragged = makeSet(el, {{1, 0, 2, 0}});
    ragged.n.resize(0);
    EXPECT_THROW(getkonf(ragged), Error);
    EXPECT_THROW(getkonf3d(makeSet(el, {{1, 0, 2, 0}})), Error);
}

}  // namespace
}  // namespace veld
