/*
 * Checks how modelfromdata2d builds a starting model from electrode positions and apparent
 * resistivities: the node positions x and z, the start value in the cells, the messages it sends
 * and the grids it refuses. Most tests lay Wenner readings over an electrode table, which some of
 * them distort first, and compare the resulting grid with values worked out by hand or with zparam
 * called directly. The borehole test fills its data set itself. Where messages matter, a list sink
 * is installed before the call and read afterwards.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "base/error.hpp"
#include "base/message.hpp"
#include "data/getkonf.hpp"
#include "forward/modelgrid.hpp"
#include "forward/zparam.hpp"
#include "support/lines.hpp"

namespace veld {
namespace {

using testing::electrodeLine;

// Wenner data (spacings 1..4 electrode steps) over the given electrode table.
DataSet wenner(const Eigen::MatrixXd& elec) {
    // The quadrupoles depend on the row count alone, so a test can move electrodes and keep the
    // same readings.
    return testing::dataSet(elec, testing::wennerQuads(static_cast<int>(elec.rows()), 4));
}

TEST(ModelFromData, SurfaceLine) {
    DataSet N = wenner(electrodeLine(25));
    LineListSink sink;
    // Declared after the sink, so it is destroyed first and the sink outlives its use.
    ScopedMessageSink scope(&sink);
    const Model Mod = modelfromdata2d(N);

    // One cell is added beyond either end: electrodes at 0..24 give nodes at -1..25, 27 of them.
    ASSERT_EQ(Mod.x.size(), 27);
    EXPECT_TRUE(Mod.x.isApprox(Eigen::VectorXd::LinSpaced(27, -1, 25)));
    // Layer count and depth from the sensitivity, spaced logarithmically.
    const Eigen::VectorXd z0 = zparam(N);
    EXPECT_EQ(Mod.z.size(), z0.size() + 1);
    // The first call supplies the layer count and the deepest value; the second spaces that many
    // layers down to it, which gives one node more.
    EXPECT_TRUE(Mod.z.isApprox(zparam(N, double(z0.size()), z0(z0.size() - 1))));
    EXPECT_EQ(Mod.z(0), 0);
    // Cells lie between nodes, x along the rows and z along the columns: 27 nodes make 26 rows.
    EXPECT_EQ(Mod.M.rows(), 26);
    EXPECT_EQ(Mod.M.cols(), Mod.z.size() - 1);
    EXPECT_TRUE((Mod.M.array() == 100).all());
    // The one-output record: scalar background, start value per datum, no coverage.
    ASSERT_EQ(Mod.Lay.size(), 1);
    EXPECT_EQ(Mod.Lay(0), 100);
    EXPECT_TRUE(Mod.R.isApprox(N.r));
    EXPECT_EQ(Mod.Cov.size(), 0);

    ASSERT_EQ(sink.lines().size(), 2u);
    EXPECT_EQ(sink.lines()[0], "Creating new model (" + std::to_string(Mod.M.size()) + " cells) Rho_0 = 100.0");
    const std::string& l = sink.lines()[1];
    EXPECT_EQ(l.rfind("x=-1.0..(1.0)..25.0  z=0.0 ", 0), 0u) << l;
    EXPECT_NE(l.back(), ' ');
    // The search starts at index 20, the second of the two blanks between the x and z parts, so
    // that pair is not found.
    EXPECT_EQ(l.find("  ", 20), std::string::npos) << l;
}

TEST(ModelFromData, JitteredGapsGiveTheRoundedMedian) {
    Eigen::MatrixXd e = electrodeLine(25);
    // The gaps alternate between 0.9997 and 0.9995 m, yet the cell must come out as exactly 1 m.
    for (int i = 0; i < 25; ++i) e(i, 0) = i * 0.9996 + (i % 2 ? 0.0001 : 0);
    const Model Mod = modelfromdata2d(wenner(e));
    EXPECT_DOUBLE_EQ(Mod.x(1) - Mod.x(0), 1.0);
    EXPECT_DOUBLE_EQ(Mod.x(0), -1.0);
}

TEST(ModelFromData, GapsOfAMillimetreCountAlikeWhereverTheLineLies) {
    // Every electrode doubled a millimetre beside it: those gaps are no
    // spacing of the line, at x=10 as at x=0.
    for (const double x0 : {0.0, 10.0, 100.0, 1000.0, -5000.0}) {
        Eigen::MatrixXd e = electrodeLine(26);
        // Of the 25 gaps 13 are 0.001 m and 12 are 1.999 m, so a plain median would give a
        // millimetre cell.
        for (int i = 0; i < 26; ++i) e(i, 0) = x0 + 2 * (i / 2) + (i % 2 ? 0.001 : 0);
        LineListSink sink;
        ScopedMessageSink scope(&sink);
        const Model Mod = modelfromdata2d(wenner(e));
        EXPECT_NEAR(Mod.x(1) - Mod.x(0), 1.999, 1e-9) << x0;
    }
}

TEST(ModelFromData, StartResistivity) {
    // Median of N.r; above 20 rounded to a multiple of 10, halves upwards.
    const std::vector<std::pair<std::vector<double>, double>> cases = {
        {{18.7, 5, 40}, 18.7}, {{23.4}, 20}, {{20, 30}, 30}, {{123, 100, 300}, 120}};
    for (const auto& [r, rq] : cases) {
        DataSet N = wenner(electrodeLine(8));
        N.r = Eigen::Map<const Eigen::VectorXd>(r.data(), Eigen::Index(r.size()));
        const Model Mod = modelfromdata2d(N);
        EXPECT_DOUBLE_EQ(Mod.M(0, 0), rq);
        EXPECT_DOUBLE_EQ(Mod.Lay(0), rq);
        EXPECT_TRUE((Mod.R.array() == rq).all());
    }
}

TEST(ModelFromData, TwoBoreholes) {
    Eigen::MatrixXd e(20, 2);
    for (int i = 0; i < 10; ++i) {
        // Both holes have electrodes at depths 1..10 m, at x=0 and x=5.
        e(i, 0) = 0, e(i, 1) = i + 1;
        e(10 + i, 0) = 5, e(10 + i, 1) = i + 1;
    }
    DataSet N;
    N.elec = e;
    const int nd = 10;
    N.a.resize(nd), N.b = Eigen::VectorXi::Zero(nd), N.m.resize(nd), N.n = Eigen::VectorXi::Zero(nd);
    // Electrode numbers count from 1, so the 0 in b and n names no electrode; each reading pairs
    // two electrodes at equal depth.
    for (int i = 0; i < nd; ++i) N.a(i) = i + 1, N.m(i) = 11 + i;
    N.k = getkonf2d(N);
    N.r = Eigen::VectorXd::Constant(nd, 50);
    const Model Mod = modelfromdata2d(N);
    // The 5 m between the holes is the cell width, with one such cell outside either hole.
    EXPECT_TRUE(Mod.x.isApprox(Eigen::Vector4d(-5, 0, 5, 10)));
    EXPECT_TRUE(Mod.z.isApprox(Eigen::VectorXd::LinSpaced(12, 0, 11)));
    EXPECT_EQ(Mod.M.rows(), 3);
    EXPECT_EQ(Mod.M.cols(), 11);
}

TEST(ModelFromData, BuriedLine) {
    DataSet N = wenner(electrodeLine(20, 1, 2));
    const Model Mod = modelfromdata2d(N);
    const Eigen::VectorXd z0 = zparam(N);
    const Eigen::VectorXd zb = zparam(N, double(z0.size()), z0(z0.size() - 1));
    // Zone above the line: 0 and 1 (of 0, 1, 2); then zb shifted down to 2 m.
    ASSERT_EQ(Mod.z.size(), 2 + zb.size());
    EXPECT_EQ(Mod.z(0), 0);
    EXPECT_EQ(Mod.z(1), 1);
    for (Eigen::Index i = 0; i < zb.size(); ++i) EXPECT_NEAR(Mod.z(2 + i), zb(i) + 2, 1e-9);

    // Too shallow for a cell above the line: the grid starts at the line.
    DataSet S = wenner(electrodeLine(20, 1, 0.3));
    const Model Ms = modelfromdata2d(S);
    EXPECT_DOUBLE_EQ(Ms.z(0), 0.3);
}

TEST(ModelFromData, RefusesAGridBeyondTheBound) {
    struct Case {
        std::function<void(Eigen::MatrixXd&)> change;
        const char* what;
    };
    // The counts follow from span over cell size. In the first case 0..99999 m at 1 m is 99999
    // columns, plus one at either end: 100001. In the third, 40 m from the surface at 0.002 m is
    // 20000 layers, plus one below.
    const Case cases[] = {
        {[](Eigen::MatrixXd& e) { e(8, 0) = 99999; },
         "electrode 9 at x=99999 m lies 99985 m from its neighbour: the model grid would need 100001 columns (at most "
         "20000)"},
        {[](Eigen::MatrixXd& e) { e(0, 0) = -1e11; },
         "electrode 1 at x=-1e+11 m lies 1e+11 m from its neighbour: the model grid would need 100000000016 columns (at "
         "most 20000)"},
        // Three boreholes with electrodes 2 mm apart, and one at 40 m depth.
        {[](Eigen::MatrixXd& e) {
             for (int i = 0; i < 15; ++i) e(i, 0) = i % 3, e(i, 1) = 1 + (i % 2) * 0.002 + (i == 14) * 39;
         },
         "electrode 15 at z=40 m lies 38.998 m from its neighbour: the model grid would need 20001 layers (at most 5000)"},
        // Electrodes in pairs 2 mm apart down to 13 m.
        {[](Eigen::MatrixXd& e) {
             for (int i = 0; i < 15; ++i) e(i, 0) = i % 3, e(i, 1) = 1 + (i / 2) * 2 + (i % 2) * 0.002;
             // Moves the last electrode up from 15 m to 2 mm below its neighbour. No single one
             // lies far off now, so the message names the whole span.
             e(14, 1) = 13.004;
         },
         "the electrodes span 13.004 m in z with a cell size of 0.002 m: the model grid would need 6503 layers (at most "
         "5000)"},
    };
    for (const auto& c : cases) {
        // A fresh line for every case, so the changes do not add up.
        Eigen::MatrixXd e = electrodeLine(15);
        c.change(e);
        const DataSet N = wenner(e);
        LineListSink sink;
        ScopedMessageSink scope(&sink);
        try {
            modelfromdata2d(N);
            ADD_FAILURE() << c.what;
        } catch (const Error& err) {
            EXPECT_STREQ(err.what(), c.what);
        }
        // The refusal must come before the line announcing a new model.
        EXPECT_TRUE(sink.lines().empty());
    }
}

}  // namespace
}  // namespace veld
