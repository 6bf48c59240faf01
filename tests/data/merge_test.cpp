/*
 * Checks how electrode tables are sorted and how two data sets are merged, on small sets whose
 * results can be worked out by hand. makeSet builds the input, which goes through sort2delecs or
 * combdata2d. The result is compared with explicit numbers or, where renumbering would make those
 * hard to follow, turned back into coordinates by positions and compared by samePositions.
 * Electrode numbers count from 1 and 0 means absent, so a datum is intact when its four
 * coordinates are unchanged, whatever its new numbers are.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/error.hpp"
#include "data/combdata2d.hpp"
#include "data/sort2delecs.hpp"

namespace veld {
namespace {

// Data set on [x z] electrodes with data rows {a, b, m, n}; r counts 1, 2, ...
DataSet makeSet(const std::vector<std::pair<double, double>>& elec, const std::vector<std::vector<int>>& abmn,
                double r0 = 1) {
    DataSet N;
    N.elec.resize(static_cast<Eigen::Index>(elec.size()), 2);
    for (std::size_t e = 0; e < elec.size(); ++e) {
        N.elec(e, 0) = elec[e].first;
        N.elec(e, 1) = elec[e].second;
    }
    const auto nd = static_cast<Eigen::Index>(abmn.size());
    N.a.resize(nd);
    N.b.resize(nd);
    N.m.resize(nd);
    N.n.resize(nd);
    N.r.resize(nd);
    N.k.resize(nd);
    for (Eigen::Index d = 0; d < nd; ++d) {
        N.a(d) = abmn[d][0];
        N.b(d) = abmn[d][1];
        N.m(d) = abmn[d][2];
        N.n(d) = abmn[d][3];
        // The values show where a datum came from after a merge: r0 = 100 gives r = 100, 101 and k
        // = 1000, 1010, which cannot be confused with a set that starts at 1.
        N.r(d) = r0 + d;
        N.k(d) = 10 * (r0 + d);
    }
    return N;
}

// Coordinates of A, B, M, N of datum d; NaN for an absent electrode.
Eigen::Matrix<double, 4, 2> positions(const DataSet& N, Eigen::Index d) {
    Eigen::Matrix<double, 4, 2> p;
    const int nr[4] = {N.a(d), N.b(d), N.m(d), N.n(d)};
    for (int q = 0; q < 4; ++q) {
        if (nr[q] == 0) {
            p.row(q).setConstant(NAN);
        } else {
            // Numbers count from 1 and rows from 0, hence the - 1. The number must lie within the
            // table, since nothing here checks it.
            p.row(q) = N.elec.row(nr[q] - 1);
        }
    }
    return p;
}

bool samePositions(const Eigen::Matrix<double, 4, 2>& p, const Eigen::Matrix<double, 4, 2>& q) {
    for (int i = 0; i < 8; ++i) {
        const double x = p(i), y = q(i);
        // An absent electrode matches only an absent one. Without this line a NaN against a number
        // would pass, because the distance test below is skipped when x is NaN.
        if (std::isnan(x) != std::isnan(y)) return false;
        if (!std::isnan(x) && std::abs(x - y) > 1e-6) return false;
    }
    return true;
}

TEST(Sort2delecs, SortsByXAndRenumbers) {
    // Sorting x = 3, 1, 2 turns the old numbers 1, 2, 3 into 3, 1, 2. Datum 2 with A = 2, B = 1, M
    // = 3 therefore becomes 1, 3, 2, and the zeros stay 0.
    const DataSet N = makeSet({{3, 0}, {1, 0}, {2, 0}}, {{1, 0, 3, 0}, {2, 1, 3, 0}});
    const DataSet S = sort2delecs(N, true);
    EXPECT_EQ(S.elec.col(0), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(S.a, Eigen::Vector2i(3, 1));
    EXPECT_EQ(S.m, Eigen::Vector2i(2, 2));
    EXPECT_EQ(S.b, Eigen::Vector2i(0, 3));
    EXPECT_EQ(S.n, Eigen::Vector2i(0, 0));
    EXPECT_EQ(S.r, N.r);
}

TEST(Sort2delecs, EqualXKeepsTableOrder) {
    // Electrodes 2 and 3 share x = 0 and are listed with z = 2 before z = 1, so a sort that also
    // compared z would swap them and fail.
    const DataSet N = makeSet({{1, 0}, {0, 2}, {0, 1}}, {{2, 0, 3, 0}});
    const DataSet S = sort2delecs(N, true);
    Eigen::MatrixXd want(3, 2);
    want << 0, 2, 0, 1, 1, 0;
    EXPECT_EQ(S.elec, want);
    EXPECT_EQ(S.a(0), 1);
    EXPECT_EQ(S.m(0), 2);
}

TEST(Sort2delecs, AroundCentreStartsJustAboveMinusPi) {
    const DataSet N = makeSet({{0, 1}, {-1, 0}, {0, -1}, {1, 0}}, {{1, 2, 3, 4}});
    const DataSet S = sort2delecs(N);
    Eigen::MatrixXd want(4, 2);
    // The angles about the centre (0, 0) rise through -pi/2, 0 and pi/2 in the last three rows.
    // (-1, 0) lies on the cut, where the angle is pi or -pi, and has to come first.
    want << -1, 0, 0, -1, 1, 0, 0, 1;
    EXPECT_EQ(S.elec, want);
    EXPECT_TRUE(samePositions(positions(S, 0), positions(N, 0)));
}

TEST(Sort2delecs, RejectsElectrodeNumbersOutsideTable) {
    EXPECT_THROW(sort2delecs(makeSet({{0, 0}, {1, 0}}, {{1, 0, 3, 0}}), true), Error);
    // 0 is the one number outside 1..2 that is allowed here, as the mark of an absent electrode;
    // -1 is not taken for it.
    EXPECT_THROW(sort2delecs(makeSet({{0, 0}, {1, 0}}, {{1, -1, 2, 0}}), true), Error);
}

TEST(Combdata2d, SharesElectrodesAtTheSamePosition) {
    const DataSet N = makeSet({{0, 0}, {1, 0}, {2, 0}}, {{1, 2, 3, 0}});
    // x = 2 is electrode 3 of N, so N1's electrodes 1 and 2 become 3 and 4, and its datum with A =
    // 2, M = 1 becomes A = 4, M = 3.
    const DataSet N1 = makeSet({{2, 0}, {3, 0}}, {{1, 0, 2, 0}, {2, 0, 1, 0}}, 100);
    const DataSet C = combdata2d(N, N1);
    EXPECT_EQ(C.elec.col(0), Eigen::Vector4d(0, 1, 2, 3));
    ASSERT_EQ(C.size(), 3);
    EXPECT_EQ(C.a, Eigen::Vector3i(1, 3, 4));
    EXPECT_EQ(C.b, Eigen::Vector3i(2, 0, 0));
    EXPECT_EQ(C.m, Eigen::Vector3i(3, 4, 3));
    EXPECT_EQ(C.r, Eigen::Vector3d(1, 100, 101));
    EXPECT_EQ(C.k, Eigen::Vector3d(10, 1000, 1010));
}

TEST(Combdata2d, EveryDatumKeepsItsElectrodePositions) {
    // Unsorted tables, a borehole pair, shared and new electrodes, poles.
    const DataSet N = makeSet({{5, 0}, {0, 0}, {3, 2}, {3, 1}}, {{1, 2, 3, 4}, {4, 0, 2, 0}});
    const DataSet N1 = makeSet({{3, 1}, {-2, 0}, {5, 0}, {4, 0}, {3, 3}}, {{5, 2, 1, 4}, {2, 0, 3, 0}, {4, 1, 5, 0}});
    const DataSet C = combdata2d(N, N1);
    // 4 + 5 electrodes, of which (3, 1) and (5, 0) occur in both tables, leave 7.
    EXPECT_EQ(C.elec.rows(), 7);
    // Not strictly rising: three of the electrodes lie at x = 3 in different depths.
    for (Eigen::Index c = 1; c < C.elec.rows(); ++c) EXPECT_LE(C.elec(c - 1, 0), C.elec(c, 0));
    for (Eigen::Index d = 0; d < 2; ++d) EXPECT_TRUE(samePositions(positions(C, d), positions(N, d))) << d;
    // N1's data follow the two of N, hence the offset 2.
    for (Eigen::Index d = 0; d < 3; ++d) EXPECT_TRUE(samePositions(positions(C, 2 + d), positions(N1, d))) << d;
}

TEST(Combdata2d, SameElectrodeMeansSameCoordinatesWithinTolerance) {
    struct Case {
        const char* what;
        std::pair<double, double> other;
        Eigen::Index electrodes;
    };
    const Case cases[] = {
        {"x + 12.34 z collides with (12.34, 0)", {0, 1}, 3},
        {"rounding noise", {12.34 + 1e-9, 0}, 2},
        {"1 mm apart", {12.341, 0}, 3},
        {"same x, other depth", {12.34, 0.5}, 3},
    };
    // The first case guards against matching on one combined number: (0, 1) gives 0 + 12.34 * 1 =
    // 12.34, the same as (12.34, 0), yet they are different electrodes.
    const DataSet N = makeSet({{0, 0}, {12.34, 0}}, {{1, 0, 2, 0}});
    for (const Case& c : cases) {
        const DataSet N1 = makeSet({{0, 0}, c.other}, {{1, 0, 2, 0}});
        const DataSet C = combdata2d(N, N1);
        EXPECT_EQ(C.elec.rows(), c.electrodes) << c.what;
        EXPECT_TRUE(samePositions(positions(C, 1), positions(N1, 0))) << c.what;
    }
}

TEST(Combdata2d, HighestNumberedMatchWins) {
    // N has two electrodes at x = 5 (rows 1 and 3); the later one takes N1's electrode.
    const DataSet N = makeSet({{5, 0}, {0, 0}, {5, 0}}, {{2, 0, 1, 0}});
    // N1's electrode at x = 5 matches rows 1 and 3 of N. Taking row 3 gives the new number 3,
    // taking row 1 would give 2. The two rows of N are not merged with each other, so x = 7
    // becomes number 4.
    const DataSet N1 = makeSet({{5, 0}, {7, 0}}, {{1, 0, 2, 0}});
    const DataSet C = combdata2d(N, N1);
    // Sorted table: 0, 5 (old 1), 5 (old 3), 7.
    EXPECT_EQ(C.a(1), 3);
    EXPECT_EQ(C.m(1), 4);
}

TEST(Combdata2d, OptionalColumnsJoinOnlyWhenBothHaveThem) {
    DataSet N = makeSet({{0, 0}, {1, 0}}, {{1, 0, 2, 0}, {2, 0, 1, 0}});
    DataSet N1 = makeSet({{1, 0}, {2, 0}}, {{1, 0, 2, 0}});
    N.err = Eigen::Vector2d(0.01, 0.02);
    N1.err = Eigen::VectorXd::Constant(1, 0.03);
    // N1 gets no ip, so a joined column would lack a value for the third datum; the result must
    // drop it.
    N.ip = Eigen::Vector2d(5, 6);
    N.konf = Eigen::Vector2d(1, 2);
    N1.konf = Eigen::VectorXd::Constant(1, 3);
    N.u = Eigen::VectorXd::Constant(1, 1.0);  // not one value per datum
    N1.u = Eigen::VectorXd::Constant(1, 1.0);
    N.allip = Eigen::MatrixXd::Ones(2, 3);
    N1.allip = Eigen::MatrixXd::Zero(1, 3);
    N.extra["sp"] = Eigen::MatrixXd::Constant(2, 1, 7.0);
    N1.extra["sp"] = Eigen::MatrixXd::Constant(1, 1, 8.0);
    N.extra["only"] = Eigen::MatrixXd::Zero(2, 1);
    N.topo = Eigen::MatrixXd::Ones(2, 2);
    N1.topo = Eigen::MatrixXd::Zero(3, 2);

    const DataSet C = combdata2d(N, N1);
    ASSERT_TRUE(C.err);
    EXPECT_EQ(*C.err, Eigen::Vector3d(0.01, 0.02, 0.03));
    ASSERT_TRUE(C.konf);
    EXPECT_EQ(*C.konf, Eigen::Vector3d(1, 2, 3));
    EXPECT_FALSE(C.ip);
    EXPECT_FALSE(C.u);
    EXPECT_FALSE(C.rho);
    ASSERT_TRUE(C.allip);
    EXPECT_EQ(C.allip->rows(), 3);
    EXPECT_EQ(C.allip->row(2).sum(), 0.0);
    ASSERT_EQ(C.extra.count("sp"), 1u);
    EXPECT_EQ(C.extra.at("sp").col(0), Eigen::Vector3d(7, 7, 8));
    EXPECT_EQ(C.extra.count("only"), 0u);
    ASSERT_TRUE(C.topo);
    // topo is not joined row by row like the columns above: the first set's table is taken whole,
    // although the two differ in length.
    EXPECT_EQ(*C.topo, *N.topo);
}

TEST(Combdata2d, RejectsBrokenInput) {
    const DataSet N = makeSet({{0, 0}, {1, 0}}, {{1, 0, 2, 0}});
    // B and N may be 0, but a datum without A is refused.
    EXPECT_THROW(combdata2d(N, makeSet({{0, 0}, {1, 0}}, {{0, 0, 2, 0}})), Error);
    EXPECT_THROW(combdata2d(N, makeSet({{0, 0}, {1, 0}}, {{1, 3, 2, 0}})), Error);
    DataSet wide = makeSet({{0, 0}}, {{1, 0, 1, 0}});
    wide.elec = Eigen::MatrixXd::Zero(1, 3);
    EXPECT_THROW(combdata2d(N, wide), Error);
    DataSet ragged = makeSet({{0, 0}, {1, 0}}, {{1, 0, 2, 0}});
    // Two values of r for one datum: the columns of a set must agree in length.
    ragged.r.resize(2);
    EXPECT_THROW(combdata2d(N, ragged), Error);
}

}  // namespace
}  // namespace veld
