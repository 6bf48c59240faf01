// Layer boundaries from a water layer, an interface line and boreholes.
#include <gtest/gtest.h>

#include "mainwindow/layers.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// The entries (0-based) where A equals v, as "i,j " pairs in column order.
std::string where(const MatrixXd& A, double v) {
    std::string s;
    for (Index j = 0; j < A.cols(); ++j)
        for (Index i = 0; i < A.rows(); ++i)
            if (A(i, j) == v) s += std::to_string(i) + "," + std::to_string(j) + " ";
    return s;
}

// Four cell columns of 1 m and the layers 0, 1, 2, 3.5 m.
Workspace fourColumns() {
    Workspace ws;
    ws.Mod.x = VectorXd::LinSpaced(5, 0, 4);
    ws.Mod.z = (VectorXd(4) << 0, 1, 2, 3.5).finished();
    ws.Mod.M = MatrixXd::Constant(4, 3, 100);
    return ws;
}

TEST(BoundaryRule, DecouplesTheBoundariesNextToTheDepth) {
    const VectorXd z = fourColumns().Mod.z;
    struct Case {
        double d, t;
        bool inside;
        std::string zz;
    };
    const std::vector<Case> cases = {
        {1.2, 0.3, true, "0,0 "},        // near the top of its layer: the boundary at 1
        {1.5, 0.3, true, "0,0 0,1 "},    // in between: the boundaries at 1 and 2
        {1.35, 0.4, true, "0,0 "},       // the line's threshold
        {1.0, 0.3, true, "0,0 "},        // on a boundary: in the layer below it
        {0.5, 0.3, true, ""},            // first layer
        {0.0, 0.3, true, ""},
        {2.9, 0.3, true, "0,1 "},        // last layer: both tests reach the boundary at 2
        {3.5, 0.3, false, ""},           // on the bottom
        {9.0, 0.3, false, ""},           // below the model
    };
    for (const Case& c : cases) {
        MatrixXd ZZ = MatrixXd::Zero(1, 2);
        EXPECT_EQ(decoupleAtDepth(ZZ, z, 0, c.d, c.t), c.inside) << c.d;
        EXPECT_EQ(where(ZZ, 1), c.zz) << c.d;
    }
}

TEST(Underwater, FixesTheWaterAndDecouplesItsBottom) {
    Workspace ws = fourColumns();
    DataSet N;
    N.elec = (MatrixXd(4, 2) << 0.5, 0, 1.5, 1.2, 2.5, 1.5, 3.5, 0.5).finished();
    ws.N = N;
    ws.FIX = MatrixXd::Zero(4, 3);
    ws.FIX(1, 0) = 3;   // overwritten
    ws.FIX(0, 2) = 2;   // kept
    ws.ZZ = MatrixXd::Ones(2, 2);  // mis-sized
    EXPECT_TRUE(underwater(ws).columns.empty());
    EXPECT_EQ(where(ws.FIX, -1), "1,0 2,0 ");
    EXPECT_EQ(ws.FIX(0, 2), 2);
    EXPECT_EQ(where(ws.ZZ, 1), "1,0 2,0 2,1 ");
    EXPECT_EQ(ws.ZZ.rows(), 4);
    EXPECT_EQ(ws.ZZ.cols(), 2);

    // Surface electrodes: arrays resized, nothing set.
    ws.N->elec.col(1).setZero();
    ws.FIX.resize(0, 0);
    ws.ZZ.resize(0, 0);
    underwater(ws);
    EXPECT_EQ(ws.FIX, MatrixXd::Zero(4, 3));
    EXPECT_EQ(ws.ZZ, MatrixXd::Zero(4, 2));

    // An electrode below the model: its column is left alone, the others done.
    ws.N->elec.col(1) << 1.5, 1.5, 1.5, 4;
    const SkippedColumns s = underwater(ws);
    ASSERT_EQ(s.columns, std::vector<Index>{3});
    EXPECT_EQ(s.message(ws.Mod.x, ws.Mod.z),
              "1 cell columns (x=3.00-4.00m) left alone: the depth lies at or below the model bottom (3.50m)");
    EXPECT_EQ(where(ws.FIX, -1), "0,0 1,0 2,0 ");
    EXPECT_EQ(where(ws.ZZ, 1), "0,0 1,0 2,0 0,1 1,1 2,1 ");

    // Midpoints halfway between two electrodes take the shallower one.
    ws.FIX.setZero();
    ws.N->elec = (MatrixXd(2, 2) << 1, 1.5, 2, 0.5).finished();
    underwater(ws);
    EXPECT_EQ(where(ws.FIX, -1), "0,0 ");
}

TEST(LineConstraints, DecouplesOnlyWhereTheLineReaches) {
    Workspace ws = fourColumns();
    const VectorXd xs = (VectorXd(3) << 1.2, 2.0, 2.8).finished();
    EXPECT_TRUE(lineConstraints(ws, xs, VectorXd::Constant(3, 1.35)).columns.empty());
    EXPECT_EQ(where(ws.ZZ, 1), "1,0 2,0 ");
    EXPECT_EQ(ws.FIX.size(), 0);
    // Earlier decouplings stay; a point below the model is left out.
    const SkippedColumns s = lineConstraints(ws, xs, (VectorXd(3) << 1.6, 1.6, 5).finished());
    EXPECT_EQ(s.columns, std::vector<Index>{2});
    EXPECT_EQ(where(ws.ZZ, 1), "1,0 2,0 1,1 ");
}

class LineFile : public testing::WorkdirTest {};

TEST_F(LineFile, CommasCommentsAndBlankLinesReadAsTheCleanFile) {
    const LinePoints clean = readLineFile(write("clean.txt", "1.2 1.35\n2.0 1.5\n2.8 -1.25 7\n"));
    const LinePoints messy =
        readLineFile(write("messy.csv", "# x depth\r\n1,2\t1,35 # first\r\n\r\n# between\r\n2,0 1,5\r\n2,8 -1,25 7\r\n"));
    EXPECT_EQ(clean.x, (VectorXd(3) << 1.2, 2.0, 2.8).finished());
    EXPECT_EQ(clean.depth, (VectorXd(3) << 1.35, 1.5, 1.25).finished());
    EXPECT_EQ(messy.x, clean.x);
    EXPECT_EQ(messy.depth, clean.depth);
    EXPECT_THROW(readLineFile(write("bad.txt", "1 2\nx y\n")), std::exception);
    EXPECT_THROW(readLineFile("missing.txt"), std::exception);
}

class Boreholes : public testing::WorkdirTest {};

TEST_F(Boreholes, BandsWidenWithDepthAndSkipWhatLiesOutside) {
    Workspace ws;
    ws.Mod.x = VectorXd::LinSpaced(21, 0, 20);
    ws.Mod.z = (VectorXd(7) << 0, 0.5, 1, 1.5, 2.5, 4, 6).finished();
    ws.Mod.M = MatrixXd::Constant(20, 6, 100);
    ws.ZZ = MatrixXd::Zero(20, 5);
    ws.ZZ(19, 4) = 1;  // kept
    const std::string file = write("holes.bor",
                                   "4 # boreholes\n"
                                   "5.5 3\n0.6\n2.4\n2.6\n"   // 2.4 and 2.6 share the boundary at 2.5
                                   "10 2\n0.6\n0.1\n"         // on a cell boundary; 0.1 is nearest the surface
                                   "25 1\n3\n"                // right of the grid
                                   "15.5 1\n5.9\n");          // nearest the bottom
    const std::vector<std::string> notes = boreholeConstraints(ws, loadborfile(file, ws.Mod.z));
    // Borehole 1: one cell at 0.5 m, then three cells (4..7 m) at 2.5 m;
    // borehole 2: the two cells beside it at 0.5 m.
    EXPECT_EQ(where(ws.ZZ, 1), "5,0 9,0 10,0 4,3 5,3 6,3 19,4 ");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "Borehole 3 at x=25.00m lies outside the model: left alone");
    EXPECT_EQ(notes[1], "Borehole 4: a layer depth nearest to the model bottom (6.00m) left alone");
}

}  // namespace
}  // namespace veld::gui
