/*
 * Runs getpseudos on small hand-numbered electrode grids and compares the profiles it extracts
 * with values worked out by hand. The grid builder supplies positions, addData appends
 * measurements to them, and the call returns a copy of the set whose optional fields zweid, nr,
 * names and points run in parallel: entry i of each belongs to the same profile. Electrode and
 * data numbers start at 1, and 0 in b or n stands for an electrode at infinity. The list passed as
 * second argument picks the kind of line, {1} giving names of the form "x = ..." and {2} names of
 * the form "y = ...".
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/error.hpp"
#include "data/getpseudos.hpp"

namespace veld {
namespace {

// Numbers run from 1 because 0 means no electrode, so the row in elec is at(x, y) - 1. On a grid 4
// wide, at(1, 2) = 1 + 1 + 2 * 4 = 10, which is row 9.
struct Grid {
    DataSet N;
    // Electrode number at grid node (x, y) of an nx x ny grid numbered x fastest.
    int at(int x, int y) const { return 1 + x + y * nx; }
    int nx;
};

// nx x ny grid at unit spacing, [x y z] table, no data yet.
Grid grid(int nx, int ny) {
    // Aggregate initialisation follows member order, so N has to stay declared before nx.
    Grid g{DataSet{}, nx};
    g.N.elec = Eigen::MatrixXd::Zero(nx * ny, 3);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            g.N.elec(g.at(x, y) - 1, 0) = x;
            g.N.elec(g.at(x, y) - 1, 1) = y;
        }
    return g;
}

// Appends behind the data already present, so repeated calls build up one set. Only a, b, m, n, r
// and k grow; optional columns such as err have to be filled after the last call to match the data
// count.
void addData(DataSet& N, const std::vector<std::vector<int>>& abmn) {
    const Eigen::Index nd0 = N.a.size();
    const auto nd = nd0 + static_cast<Eigen::Index>(abmn.size());
    // conservativeResize keeps the old entries but leaves the new ones unset; the loop below fills
    // them.
    N.a.conservativeResize(nd);
    N.b.conservativeResize(nd);
    N.m.conservativeResize(nd);
    N.n.conservativeResize(nd);
    N.r.conservativeResize(nd);
    N.k.conservativeResize(nd);
    for (std::size_t q = 0; q < abmn.size(); ++q) {
        const Eigen::Index d = nd0 + static_cast<Eigen::Index>(q);
        N.a(d) = abmn[q][0];
        N.b(d) = abmn[q][1];
        N.m(d) = abmn[q][2];
        N.n(d) = abmn[q][3];
        // Values follow the zero-based row, 100, 101, ... for r and 1, 2, ... for k, so a copied
        // row can be traced to its origin.
        N.r(d) = 100 + d;
        N.k(d) = 1 + d;
    }
}

// The second and third data lie on y = 1, whose electrodes 5 to 8 of the grid become 1 to 4 of the
// profile. The first datum runs along x = 0 and must not show up under {2}.
TEST(Getpseudos, OneLineOfData) {
    Grid g = grid(4, 3);
    addData(g.N, {{g.at(0, 0), 0, g.at(0, 1), 0}});  // along x = 0, short of 4 electrodes is fine here
    addData(g.N, {{g.at(0, 1), g.at(3, 1), g.at(1, 1), g.at(2, 1)}, {g.at(1, 1), 0, g.at(2, 1), g.at(3, 1)}});
    // Three entries for three data, so this column is carried over, cut down to the rows of the
    // profile.
    g.N.err = Eigen::Vector3d(0.01, 0.02, 0.03);
    g.N.i = Eigen::VectorXd::Ones(2);  // shorter than the data: not copied

    const DataSet R = getpseudos(g.N, {2});
    ASSERT_TRUE(R.zweid && R.nr && R.names && R.points);
    ASSERT_EQ(R.zweid->size(), 1u);
    const DataSet& P = R.zweid->front();
    EXPECT_EQ((*R.names)[0], "y = 1");
    // One-based numbers of the data in the parent set, hence 2 and 3 for rows 1 and 2.
    EXPECT_EQ((*R.nr)[0], Eigen::Vector2i(2, 3));
    // Start and end of the line as x1 y1 x2 y2.
    EXPECT_EQ((*R.points)[0], (Eigen::MatrixXd(1, 4) << 0, 1, 3, 1).finished());
    EXPECT_EQ(P.elec, (Eigen::MatrixXd(4, 2) << 0, 0, 1, 0, 2, 0, 3, 0).finished());
    // Parent electrodes 5 and 6 become 1 and 2; an absent electrode stays 0, as in b below.
    EXPECT_EQ(P.a, Eigen::Vector2i(1, 2));
    EXPECT_EQ(P.b, Eigen::Vector2i(4, 0));
    EXPECT_EQ(P.m, Eigen::Vector2i(2, 3));
    EXPECT_EQ(P.n, Eigen::Vector2i(3, 4));
    EXPECT_EQ(P.r, Eigen::Vector2d(101, 102));
    EXPECT_EQ(P.k, Eigen::Vector2d(2, 3));
    ASSERT_TRUE(P.err);
    EXPECT_EQ(*P.err, Eigen::Vector2d(0.02, 0.03));
    EXPECT_FALSE(P.i);
    EXPECT_EQ(R.a, g.N.a);  // the parent set is otherwise unchanged
}

// The datum on y = 0 comes first in the data, yet "x = 2" leads the names: the order follows the
// directions, not the data.
TEST(Getpseudos, DirectionsAndTheirOrder) {
    Grid g = grid(4, 3);
    addData(g.N, {{g.at(0, 0), 0, g.at(1, 0), 0}, {g.at(2, 0), 0, g.at(2, 2), 0}});
    const DataSet both = getpseudos(g.N);
    ASSERT_TRUE(both.names);
    EXPECT_EQ(*both.names, (std::vector<std::string>{"x = 2", "y = 0"}));
    EXPECT_EQ((*both.points)[0], (Eigen::MatrixXd(1, 4) << 2, 0, 2, 2).finished());
    const DataSet yonly = getpseudos(g.N, {2});
    EXPECT_EQ(*yonly.names, std::vector<std::string>{"y = 0"});
}

TEST(Getpseudos, RemoteElectrodesCountAsInfinity) {
    Grid g = grid(4, 3);
    // The twelve grid rows survive the resize; the two new ones become electrodes 13 and 14.
    g.N.elec.conservativeResize(14, 3);
    g.N.elec.row(12) << 100, 50, 0;  // B and N far off the grid, same place
    g.N.elec.row(13) << 100, 50, 0;
    addData(g.N, {{g.at(0, 2), 13, g.at(1, 2), 14},
                  {g.at(0, 2), 13, g.at(1, 2), 0},   // single remote B: not on the line
                  {g.at(0, 2), 0, g.at(1, 2), 14}});  // single remote N: not on the line
    const DataSet R = getpseudos(g.N, {2});
    ASSERT_TRUE(R.zweid);
    ASSERT_EQ(R.zweid->size(), 1u);
    // Constant(1, 1) is a vector of length one holding the value 1, so only the first datum is
    // kept.
    EXPECT_EQ((*R.nr)[0], Eigen::VectorXi::Constant(1, 1));
    const DataSet& P = R.zweid->front();
    EXPECT_EQ(P.b(0), 0);
    EXPECT_EQ(P.n(0), 0);
    // The four electrodes of y = 2; the remote pair gets no row in the profile.
    EXPECT_EQ(P.elec.rows(), 4);
}

TEST(Getpseudos, PositionsSnapToTheElectrodeSpacing) {
    struct Case {
        std::vector<double> x;
        std::vector<double> want;
    };
    const Case cases[] = {
        {{0, 1.02, 1.98, 3.01}, {0, 1, 2, 3}},   // spacings differ: equidistant from the start
        {{0.02, 1.01, 2.03}, {0, 1, 2}},         // one spacing: each rounded to it
        {{3.01, 1.98, 0, 1.02}, {3, 2, 0, 1}},   // table not in line order
        {{12.5, 12.5, 12.5}, {12.5, 12.5, 12.5}} // no spacing to snap to
    };
    // With y = 0 throughout, each table forms a single line, and the datum from 1 to 2 is what
    // makes it a profile.
    for (const Case& c : cases) {
        DataSet N;
        const auto ne = static_cast<Eigen::Index>(c.x.size());
        N.elec = Eigen::MatrixXd::Zero(ne, 3);
        for (Eigen::Index e = 0; e < ne; ++e) N.elec(e, 0) = c.x[e];
        addData(N, {{1, 0, 2, 0}});
        const DataSet R = getpseudos(N, {2});
        ASSERT_TRUE(R.zweid);
        const Eigen::VectorXd got = R.zweid->front().elec.col(0);
        // Compared row by row: the profile keeps the order of the parent table even where that is
        // not the order along the line.
        for (Eigen::Index e = 0; e < ne; ++e) EXPECT_NEAR(got(e), c.want[e], 1e-12) << c.x[0] << " " << e;
    }
}

TEST(Getpseudos, NoLineWithDataLeavesNoProfileFields) {
    Grid g = grid(3, 3);
    addData(g.N, {{g.at(0, 0), 0, g.at(1, 1), 0}});  // diagonal
    // Leftovers of an earlier result; the call has to clear them, not hand them on.
    g.N.zweid = std::vector<DataSet>(1);
    g.N.names = std::vector<std::string>{"old"};
    const DataSet R = getpseudos(g.N);
    EXPECT_FALSE(R.zweid);
    EXPECT_FALSE(R.nr);
    EXPECT_FALSE(R.names);
    EXPECT_FALSE(R.points);
}

// The short row sits between two long ones, so a scan that stopped at it would lose y = 2.
TEST(Getpseudos, ShortLineDoesNotEndTheScan) {
    // Rows y = 0 and y = 2 have 4 electrodes, row y = 1 only 2; all carry data.
    DataSet N;
    N.elec.resize(10, 3);
    N.elec << 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0,  //
        0, 1, 0, 1, 1, 0,                          //
        0, 2, 0, 1, 2, 0, 2, 2, 0, 3, 2, 0;
    addData(N, {{1, 0, 2, 0}, {5, 0, 6, 0}, {7, 0, 8, 0}});
    const DataSet R = getpseudos(N, {4});
    ASSERT_TRUE(R.names);
    EXPECT_EQ(*R.names, (std::vector<std::string>{"y = 0", "y = 2"}));

    // The grid example: x = 0 has 3 electrodes (< 4), y = 1 has 4.
    Grid g = grid(4, 3);
    // Data 1-9 lie on x = 0 and 5-8 on y = 1, so both lines carry data and only their electrode
    // counts differ.
    addData(g.N, {{g.at(0, 0), 0, g.at(0, 2), 0}, {g.at(0, 1), 0, g.at(3, 1), 0}});
    const DataSet R2 = getpseudos(g.N, {4});
    ASSERT_TRUE(R2.names);
    EXPECT_EQ(*R2.names, std::vector<std::string>{"y = 1"});
}

// Both electrodes share x = v and differ in y, which gives one line of constant x. 0.123456 is
// rounded to 0.12346, while 12.5 and -3 gain no trailing zeros.
TEST(Getpseudos, LabelsShowTheCoordinate) {
    const std::pair<double, const char*> cases[] = {{12.5, "x = 12.5"}, {-3, "x = -3"}, {0.123456, "x = 0.12346"}};
    for (const auto& [v, want] : cases) {
        DataSet N;
        N.elec = Eigen::MatrixXd::Zero(2, 3);
        N.elec.col(0).setConstant(v);
        N.elec(1, 1) = 1;
        addData(N, {{1, 0, 2, 0}});
        const DataSet R = getpseudos(N, {1});
        ASSERT_TRUE(R.names);
        EXPECT_EQ(R.names->front(), want);
    }
}

// Each set starts as a fresh copy of the valid one, so a single fault causes each error: electrode
// 9 of 4, a missing A, and a k column shorter than the data.
TEST(Getpseudos, RejectsBadInput) {
    Grid g = grid(2, 2);
    addData(g.N, {{1, 0, 2, 0}});
    EXPECT_THROW(getpseudos(g.N, {0}), Error);
    DataSet bad = g.N;
    bad.m(0) = 9;
    EXPECT_THROW(getpseudos(bad), Error);
    bad = g.N;
    bad.a(0) = 0;
    EXPECT_THROW(getpseudos(bad), Error);
    bad = g.N;
    bad.k.resize(0);
    EXPECT_THROW(getpseudos(bad), Error);
}

}  // namespace
}  // namespace veld
