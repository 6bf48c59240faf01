/*
 * Tests two ways of building a data set: abmn2n derives the electrode table from the positions of
 * A, B, M and N, and createsxhdata lays out a surface line with boreholes and generates the
 * measurements. Expected tables are written out by hand, with electrodes numbered from 1 in table
 * order and 0 for an absent pole. Both functions also fill the geometric factors k, checked here
 * against half-space formulas.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/error.hpp"
#include "data/abmn2n.hpp"
#include "data/createsxhdata.hpp"

namespace veld {
namespace {

// Gives a one-column vector, which serves as surface positions for abmn2n and as borehole
// positions for createsxhdata.
Eigen::VectorXd col(std::initializer_list<double> v) {
    Eigen::VectorXd out(static_cast<Eigen::Index>(v.size()));
    Eigen::Index i = 0;
    for (double x : v) out(i++) = x;
    return out;
}

// The eight positions hold six distinct values, sorted from -5 to 5 and numbered 1 to 6. A at -3
// therefore becomes 2 and A at -5 becomes 1, and the missing depth column is filled with 0.
TEST(Abmn2n, NumbersDistinctSortedPositions) {
    const DataSet N = abmn2n(col({-3, -5}), col({3, 5}), col({-1, -1}), col({1, 1}));
    Eigen::MatrixXd elec(6, 2);
    elec << -5, 0, -3, 0, -1, 0, 1, 0, 3, 0, 5, 0;
    EXPECT_EQ(N.elec, elec);
    EXPECT_EQ(N.a, Eigen::Vector2i(2, 1));
    EXPECT_EQ(N.b, Eigen::Vector2i(5, 6));
    EXPECT_EQ(N.m, Eigen::Vector2i(3, 3));
    EXPECT_EQ(N.n, Eigen::Vector2i(4, 4));
    // Schlumberger AB/2 = 3, MN/2 = 1: k = 2 pi / (1/2 - 1/4 - 1/4 + 1/2).
    ASSERT_EQ(N.k.size(), 2);
    EXPECT_NEAR(N.k(0), 4 * std::numbers::pi, 1e-11);
    EXPECT_FALSE(N.err);
}

// Positions that differ by only 1e-13 stay two electrodes, 3 and 4, since no tolerance is applied.
// Depth decides between equal x: (0, 1) comes before (0, 2).
TEST(Abmn2n, TwoColumnsSortByXThenDepthAndCompareExactly) {
    Eigen::MatrixXd A(2, 2), B(2, 2), M(2, 2), Nn(2, 2);
    A << 0, 2, 0, 1;
    B << 0, 1, 0, 2;
    M << 1, 0, 1.0000000000001, 0;
    Nn << 1, 0, 1, 0;
    const DataSet N = abmn2n(A, B, M, Nn);
    Eigen::MatrixXd elec(4, 2);
    elec << 0, 1, 0, 2, 1, 0, 1.0000000000001, 0;
    EXPECT_EQ(N.elec, elec);
    EXPECT_EQ(N.a, Eigen::Vector2i(2, 1));
    EXPECT_EQ(N.b, Eigen::Vector2i(1, 2));
    EXPECT_EQ(N.m, Eigen::Vector2i(3, 4));
    EXPECT_EQ(N.n, Eigen::Vector2i(3, 3));
}

// In turn: B with one row against two, three columns where one or two are accepted, and a NaN
// position.
TEST(Abmn2n, RejectsMismatchedOrInvalidPositions) {
    EXPECT_THROW(abmn2n(col({0, 1}), col({2}), col({3, 4}), col({5, 6})), Error);
    EXPECT_THROW(abmn2n(Eigen::MatrixXd::Zero(1, 3), Eigen::MatrixXd::Zero(1, 3), Eigen::MatrixXd::Zero(1, 3),
                        Eigen::MatrixXd::Zero(1, 3)),
                 Error);
    EXPECT_THROW(abmn2n(col({0}), col({NAN}), col({1}), col({2})), Error);
}

// nsel counts surface electrodes and nbel those in each hole; tdip makes the current side a
// dipole, rdip the potential side. Five surface poles and three in the hole give 5 * 3 = 15 data,
// dipoles on both sides 4 * 2 = 8. With surface electrodes present the holes are not combined with
// each other: three surface electrodes as two dipoles, times four hole electrodes, make 8.
TEST(Createsxhdata, DataCountsAndOrder) {
    struct Case {
        const char* what;
        int nsel;
        Eigen::VectorXd holes;
        int nbel;
        bool rdip, tdip;
        Eigen::Index ne, nd;
        Eigen::Vector4i first, last;  // a b m n
    };
    const Case cases[] = {
        {"surface to one hole, poles", 5, col({10}), 3, false, false, 8, 15, {1, 0, 6, 0}, {5, 0, 8, 0}},
        {"surface to one hole, dipoles", 5, col({10}), 3, true, true, 8, 8, {1, 2, 6, 7}, {4, 5, 7, 8}},
        {"two holes, dipoles", 0, col({0, 5}), 4, true, true, 8, 9, {1, 2, 5, 6}, {3, 4, 7, 8}},
        {"three holes, poles", 0, col({0, 5, 9}), 2, false, false, 6, 12, {1, 0, 3, 0}, {4, 0, 6, 0}},
        {"surface and two holes", 3, col({10, 20}), 2, false, true, 7, 8, {1, 2, 4, 0}, {2, 3, 7, 0}},
        {"potential dipole in a one-electrode hole", 3, col({10}), 1, true, false, 4, 0, {}, {}},
        {"surface only", 4, Eigen::VectorXd(), 3, false, false, 4, 0, {}, {}},
    };
    for (const Case& c : cases) {
        const DataSet N = createsxhdata(c.nsel, 0, 1, c.holes, c.nbel, c.rdip, c.tdip);
        EXPECT_EQ(N.elec.rows(), c.ne) << c.what;
        ASSERT_EQ(N.size(), c.nd) << c.what;
        EXPECT_EQ(N.r.size(), c.nd) << c.what;
        EXPECT_EQ(N.k.size(), c.nd) << c.what;
        EXPECT_TRUE((N.r.array() == 100.0).all()) << c.what;
        // Without data there is no first or last row to read, and the expected quadruples of these
        // cases hold no set values.
        if (c.nd == 0) continue;
        const Eigen::Index l = c.nd - 1;
        EXPECT_EQ(Eigen::Vector4i(N.a(0), N.b(0), N.m(0), N.n(0)), c.first) << c.what;
        EXPECT_EQ(Eigen::Vector4i(N.a(l), N.b(l), N.m(l), N.n(l)), c.last) << c.what;
    }
}

TEST(Createsxhdata, CrossHoleDataRunFromLowerToHigherHole) {
    // Three holes of 3 electrodes: pairs (1,2), (1,3), (2,3) in that order, M fastest.
    const DataSet N = createsxhdata(0, 0, 1, col({0, 5, 9}), 3);
    ASSERT_EQ(N.size(), 27);
    // Electrodes 1 to 3 give hole 1, 4 to 6 hole 2 and 7 to 9 hole 3.
    auto hole = [](int e) { return (e - 1) / 3 + 1; };
    const std::pair<int, int> pairs[] = {{1, 2}, {1, 3}, {2, 3}};
    // Each pair of holes yields 3 * 3 = 9 data, so d / 9 selects the pair and d % 3 the position
    // of M. For d = 13 that is pair (1, 3) and M = 3 * 2 + 1 + 1 = 8.
    for (Eigen::Index d = 0; d < 27; ++d) {
        EXPECT_EQ(hole(N.a(d)), pairs[d / 9].first) << d;
        EXPECT_EQ(hole(N.m(d)), pairs[d / 9].second) << d;
        EXPECT_EQ(N.m(d), 3 * (pairs[d / 9].second - 1) + d % 3 + 1) << d;
    }
}

TEST(Createsxhdata, PlacesElectrodesAndComputesFactors) {
    const DataSet N = createsxhdata(5, 2, 0.5, col({10}), 3);
    Eigen::MatrixXd elec(8, 2);
    // The first hole electrode lies one spacing below the surface, not at depth 0, and the spacing
    // in the hole defaults to that of the line.
    elec << 2, 0, 2.5, 0, 3, 0, 3.5, 0, 4, 0, 10, 0.5, 10, 1, 10, 1.5;
    EXPECT_EQ(N.elec, elec);
    // Pole-pole from the surface at x = 2 to x = 10, depth 0.5: the image of A is A.
    const double am = std::hypot(8.0, 0.5);
    EXPECT_NEAR(N.k(0), 2 * std::numbers::pi * am, 1e-10);

    // A borehole spacing of its own.
    const DataSet D = createsxhdata(3, 0, 2, col({10}), 2, false, false, 0.75);
    Eigen::MatrixXd elecD(5, 2);
    elecD << 0, 0, 2, 0, 4, 0, 10, 0.75, 10, 1.5;
    EXPECT_EQ(D.elec, elecD);
}

// The last electrode is 2 m from the first, while the mean position (3.75, 0.25) is about 3.76 m
// away.
TEST(Createsxhdata, BoreholeAtLineStartIsNoRing) {
    // The last electrode (x = 0, 2 m deep) lies nearer to the first than the layout's mean does.
    const DataSet N = createsxhdata(10, 0, 1, col({0}), 2);
    ASSERT_EQ(N.size(), 20);
    // A closed ring gets a single factor from getkonf, so a length of 20 shows that each of the 10
    // * 2 data has its own.
    ASSERT_EQ(N.k.size(), 20);
    // A at (0, 0), M at (0, 1): pole-pole 1 m straight down, k = 4 pi / (1 + 1/1) = 2 pi.
    EXPECT_NEAR(N.k(0), 2 * std::numbers::pi, 1e-11);
}

// Negative counts are refused, and so is a layout with neither surface electrodes nor holes, which
// would have no electrodes at all.
TEST(Createsxhdata, RejectsImpossibleLayouts) {
    EXPECT_THROW(createsxhdata(-1, 0, 1, col({5}), 3), Error);
    EXPECT_THROW(createsxhdata(3, 0, 1, col({5}), -2), Error);
    EXPECT_THROW(createsxhdata(0, 0, 1, Eigen::VectorXd(), 3), Error);
}

}  // namespace
}  // namespace veld
