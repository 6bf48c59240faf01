/*
 * Builds forward grids from small models and compares node positions, cell conductivities,
 * refinement factors, messages and refusals with values worked out by hand. The helpers assemble
 * node vectors, surface electrodes and options; forwardgrid takes them, and the tests read the
 * returned grid or the error it throws. Boundary cells are counted outwards from the outermost
 * model nodes, in multiples of the edge cell's width. The memory tests put a MemoryCap in scope
 * before the call, because a refusal depends on the cap in force at that moment.
 */
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "base/message.hpp"
#include "forward/forwardgrid.hpp"

namespace veld {
namespace {

// The list's length sizes the vector before the fill, so vec({100}) is one value of 100 and not a
// vector of 100 entries.
Eigen::VectorXd vec(std::initializer_list<double> v) {
    Eigen::VectorXd r(v.size());
    Eigen::Index i = 0;
    for (double d : v) r(i++) = d;
    return r;
}

// One electrode per row: column 0 is x, from 0 to n-1 m in 1 m steps, and column 1 is the depth,
// left at zero so that a test can bury an electrode by writing one entry.
Eigen::MatrixXd surfaceElec(int n) {
    Eigen::MatrixXd e = Eigen::MatrixXd::Zero(n, 2);
    for (int i = 0; i < n; ++i) e(i, 0) = i;
    return e;
}

// Four doubles in a row, so their order matters: cells of the edge width, growing cells, growth
// factor, horizontal refinement (0 leaves the choice to forwardgrid). Fields not set here, such as
// silent, zref and fillup, keep the defaults of ForOptions until a test sets them.
ForOptions opts(double zusatz, double rand, double prolong, double refine) {
    ForOptions f;
    f.zusatz = zusatz;
    f.rand = rand;
    f.prolong = prolong;
    f.refine = refine;
    return f;
}

TEST(ForwardGrid, WorkedExampleNodesCountsAndDepthLimit) {
    Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(11, 0, 10);
    Eigen::VectorXd z = vec({0, 1, 2, 3, 5, 8, 13});
    Eigen::MatrixXd M = Eigen::MatrixXd::Constant(10, 6, 100);
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    ForwardGrid G = forwardgrid(x, z, M, vec({100}), surfaceElec(11), opts(2, 4, 4, 1));

    // To the right the steps are 1, 1, 4, 16, 64 and 256: two cells of the edge width, then four
    // growing by 4, which gives 11, 12, 16, 32, 96 and 352. The left side mirrors them from 0, so
    // X spans 694.
    Eigen::VectorXd X = vec({-342, -86, -22, -6, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 32, 96, 352});
    ASSERT_EQ(G.X.size(), X.size());
    EXPECT_TRUE(G.X.isApprox(X));
    // 1723 is dropped (1723/2 > 694), 443 is kept.
    Eigen::VectorXd Z = vec({0, 1, 2, 3, 5, 8, 13, 18, 23, 43, 123, 443});
    ASSERT_EQ(G.Z.size(), Z.size());
    EXPECT_TRUE(G.Z.isApprox(Z));
    // Downwards the edge width is the last layer's 5 m, so the steps are 5, 5, 20, 80 and 320. The
    // sixth, 1280, would lead to the dropped node, which leaves one boundary row fewer than there
    // are boundary columns on a side.
    EXPECT_EQ(G.zrand, 5);
    EXPECT_EQ(G.nb, 6);
    EXPECT_EQ(G.ref, 1);
    EXPECT_EQ(G.zref, 1);
    EXPECT_EQ(G.rows(), 11);
    EXPECT_EQ(G.cols(), 22);
    EXPECT_TRUE((G.Sigmac.array() == 0.01).all());

    ASSERT_EQ(sink.lines().size(), 2u);
    EXPECT_EQ(sink.lines()[0], "Adding boundaries x=-342.0-352.0  z=0.0-443.0");
    EXPECT_EQ(sink.lines()[1], "Forward Calculation with 11x22=242 cells (refine=1,1)");
}

TEST(ForwardGrid, SilentWritesNoMessage) {
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    ForOptions f = opts(2, 4, 4, 1);
    // These options make the worked example write two lines, so an empty sink here comes from
    // silent.
    f.silent = 1;
    forwardgrid(vec({0, 1, 2}), vec({0, 1}), Eigen::MatrixXd::Constant(2, 1, 10), vec({10}), surfaceElec(3), f);
    EXPECT_TRUE(sink.lines().empty());
}

TEST(ForwardGrid, BoundaryDistances) {
    struct Case {
        double zusatz, rand, prolong;
        std::vector<double> dist;
    };
    // With an edge width of 1 each entry is a running sum: for growth 5 the steps 1, 1, 5, 25,
    // 125, 625 add up to 1, 2, 7, 32, 157, 782. Growing cells start at the factor itself, not at
    // 1, so the last case steps by 2, 4, 8.
    const std::vector<Case> cases = {
        {2, 4, 4, {1, 2, 6, 22, 86, 342}},
        {2, 4, 5, {1, 2, 7, 32, 157, 782}},
        {0, 3, 2, {2, 6, 14}},  // geometric cells only
    };
    for (const Case& c : cases) {
        ForOptions f = opts(c.zusatz, c.rand, c.prolong, 1);
        f.silent = 1;
        // A wide, shallow model so that no depth node is dropped.
        ForwardGrid G = forwardgrid(Eigen::VectorXd::LinSpaced(1001, 0, 1000), vec({0, 1}),
                                    Eigen::MatrixXd::Constant(1000, 1, 10), vec({10}), surfaceElec(2), f);
        const auto nd = static_cast<Eigen::Index>(c.dist.size());
        ASSERT_EQ(G.nb, nd);
        // Distances run backwards through the left nodes, the nearest one at index nd - 1, and
        // forwards on the right. In Z the two model nodes come first, hence the offset 2.
        for (Eigen::Index i = 0; i < nd; ++i) {
            EXPECT_DOUBLE_EQ(G.X(nd - 1 - i), -c.dist[i]) << "prolong " << c.prolong;
            EXPECT_DOUBLE_EQ(G.X(G.X.size() - nd + i), 1000 + c.dist[i]);
            EXPECT_DOUBLE_EQ(G.Z(2 + i), 1 + c.dist[i]);
        }
        EXPECT_EQ(G.zrand, nd);
    }
}

TEST(ForwardGrid, Refinement) {
    ForOptions f = opts(1, 1, 2, 0);
    f.silent = 1;
    // Columns 1.25 m wide, layers 1 m split in two: ratio 2.5 rounds to 3.
    f.zref = 2;
    ForwardGrid G = forwardgrid(vec({0, 1.25, 2.5}), vec({0, 1, 3}), Eigen::MatrixXd::Constant(2, 2, 10), vec({10}),
                                surfaceElec(3), f);
    EXPECT_EQ(G.ref, 3);
    EXPECT_EQ(G.zref, 2);
    EXPECT_TRUE(G.Z.head(5).isApprox(vec({0, 0.5, 1, 2, 3})));
    // xNode maps a model node to its index in the refined and padded X, so xNode(0) + 1 is the
    // first node made by the split.
    EXPECT_NEAR(G.X(G.xNode(1)), 1.25, 1e-12);
    EXPECT_NEAR(G.X(G.xNode(0) + 1), 1.25 / 3, 1e-12);
    // Refinement multiplies the model's columns; the boundary columns are added unsplit.
    EXPECT_EQ(G.cols(), 2 * 3 + 2 * G.nb);

    // Narrow columns over thick layers: ratio below 0.5 still splits once.
    f.zref.reset();
    // Without zref the layer stays 3 m thick, so the ratio is 1/3. Rounding alone would give a
    // factor of 0 and leave no columns.
    G = forwardgrid(vec({0, 1, 2}), vec({0, 3}), Eigen::MatrixXd::Constant(2, 1, 10), vec({10}), surfaceElec(3), f);
    EXPECT_EQ(G.ref, 1);
    EXPECT_EQ(G.zref, 1);

    // No split at all: the model nodes come through unchanged.
    f.refine = 1;
    G = forwardgrid(vec({0, 1, 4}), vec({0, 3, 4}), Eigen::MatrixXd::Constant(2, 2, 10), vec({10}), surfaceElec(3), f);
    EXPECT_TRUE(G.X.segment(G.nb, 3).isApprox(vec({0, 1, 4})));
    EXPECT_TRUE(G.Z.head(3).isApprox(vec({0, 3, 4})));
}

// A 3x2 model with distinct cells: M(i,k) = 10*(i+1) + (k+1). With zusatz 1,
// rand 1, prolong 2 there are two boundary columns on each side and two rows below.
struct SmallModel {
    Eigen::VectorXd x = vec({0, 1, 2, 3});
    Eigen::VectorXd z = vec({0, 1, 2});
    Eigen::MatrixXd M;
    // The comma initialiser fills row by row, and a row of M is one column of the ground with its
    // two layers. Sigmac is laid out the other way, with layers as rows, so Sigmac(r, 2 + i)
    // belongs to M(i, r).
    SmallModel() : M(3, 2) { M << 11, 12, 21, 22, 31, 32; }
    ForwardGrid run(const Eigen::VectorXd& Lay, bool fillup = false, Eigen::MatrixXd elec = surfaceElec(4)) const {
        ForOptions f = opts(1, 1, 2, 1);
        f.silent = 1;
        if (fillup) f.fillup = 1;
        return forwardgrid(x, z, M, Lay, elec, f);
    }
};

TEST(ForwardGrid, LayoutAndModelCells) {
    SmallModel m;
    ForwardGrid G = m.run(vec({100}));
    ASSERT_EQ(G.rows(), 4);
    ASSERT_EQ(G.cols(), 7);
    // Two boundary columns precede the model, so model column i is grid column 2 + i. Cell numbers
    // run along x first, as in M's column-major storage: i = 2 in layer r = 1 is cell 2 + 1 * 3 =
    // 5.
    for (Eigen::Index r = 0; r < 2; ++r)
        for (Eigen::Index i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(G.Sigmac(r, 2 + i), 1.0 / m.M(i, r));
            EXPECT_EQ(G.modelCell(r, 2 + i), i + r * 3);
        }
    // Boundary cells beside and below the model have no model cell and answer -1.
    EXPECT_EQ(G.modelCell(0, 0), -1);
    EXPECT_EQ(G.modelCell(0, 6), -1);
    EXPECT_EQ(G.modelCell(3, 3), -1);
}

// Resistivity (1/conductivity) of every cell outside the model: left boundary
// columns, right boundary columns, and the rows below (whole row).
TEST(ForwardGrid, BackgroundsBesideAndBelowTheModel) {
    SmallModel m;
    struct Case {
        const char* name;
        Eigen::VectorXd Lay;
        bool fillup;
        double left1, right1, left2, right2;  // layers 1 and 2
        std::vector<double> below;            // one row below, all 7 columns
    };
    // Under the model each column continues its own deepest cell: 12, 22 or 32. The two rows
    // differ in the boundary columns, which continue the edge columns in the first and hold 100 in
    // the second.
    const std::vector<double> deepest = {12, 12, 12, 22, 32, 32, 32};
    const std::vector<double> deepest100 = {100, 100, 12, 22, 32, 100, 100};
    // One entry in Lay is the background for everything outside; three entries are one per layer
    // and a last one for the ground below. A value of zero or less counts as not given: in a
    // three-entry list that layer continues the edge cells, 11 on the left and 31 on the right,
    // while a lone one gives 100 beside the model. With fillup the 50 is ignored and the edge
    // cells continue outwards.
    const std::vector<Case> cases = {
        {"single positive", vec({50}), false, 50, 50, 50, 50, std::vector<double>(7, 50)},
        {"single zero", vec({0}), false, 100, 100, 100, 100, deepest100},
        {"single negative acts as zero", vec({-50}), false, 100, 100, 100, 100, deepest100},
        {"empty acts as zero", Eigen::VectorXd(), false, 100, 100, 100, 100, deepest100},
        {"fillup", vec({50}), true, 11, 31, 12, 32, deepest},
        {"layer 2 only", vec({0, 70, 0}), false, 11, 31, 70, 70, {70, 70, 12, 22, 32, 70, 70}},
        {"negative layer value acts as zero", vec({-5, 70, -1}), false, 11, 31, 70, 70,
         {70, 70, 12, 22, 32, 70, 70}},
        {"per layer with ground below", vec({40, 60, 80}), false, 40, 40, 60, 60, std::vector<double>(7, 80)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForwardGrid G = m.run(c.Lay, c.fillup);
        const Eigen::MatrixXd rho = G.Sigmac.cwiseInverse();
        for (int col : {0, 1}) {
            EXPECT_NEAR(rho(0, col), c.left1, 1e-9);
            EXPECT_NEAR(rho(1, col), c.left2, 1e-9);
        }
        for (int col : {5, 6}) {
            EXPECT_NEAR(rho(0, col), c.right1, 1e-9);
            EXPECT_NEAR(rho(1, col), c.right2, 1e-9);
        }
        // Both boundary rows must hold the same values, so one expected row serves rows 2 and 3.
        for (int r : {2, 3})
            for (int col = 0; col < 7; ++col) EXPECT_NEAR(rho(r, col), c.below[col], 1e-9) << r << "," << col;
        EXPECT_TRUE((G.Sigmac.array() > 0).all());
    }
}

TEST(ForwardGrid, BuriedElectrodeMarksDeepestRightCell) {
    SmallModel m;
    const ForwardGrid surface = m.run(vec({50}));
    Eigen::MatrixXd elec = surfaceElec(4);
    elec(2, 1) = 0.5;
    const ForwardGrid buried = m.run(vec({50}), false, elec);
    // The runs differ in one electrode's depth, so the quotient isolates its effect: the last
    // row's last cell is raised by one part in a million and the rest agree exactly.
    Eigen::MatrixXd ratio = buried.Sigmac.cwiseQuotient(surface.Sigmac);
    EXPECT_DOUBLE_EQ(ratio(3, 6), 1.000001);
    // Setting the marked cell to 1 lets the exact comparison cover the remaining cells.
    ratio(3, 6) = 1;
    EXPECT_TRUE((ratio.array() == 1).all());
}

TEST(ForwardGrid, RejectsBadGrids) {
    ForOptions f = opts(1, 1, 2, 1);
    f.silent = 1;
    const Eigen::MatrixXd e = surfaceElec(3);
    try {
        forwardgrid(vec({0, 1, 1}), vec({0, 1}), Eigen::MatrixXd::Constant(2, 1, 10), vec({10}), e, f);
        FAIL() << "repeated node accepted";
    } catch (const Error& err) {
        EXPECT_STREQ(err.what(), "Something is wrong!");
    }
    // Depths that turn back (2, then 1) and a model of three columns on a grid of two are refused
    // as well; here the error type is checked, not its text.
    EXPECT_THROW(forwardgrid(vec({0, 1, 2}), vec({0, 2, 1}), Eigen::MatrixXd::Constant(2, 2, 10), vec({10}), e, f),
                 Error);
    EXPECT_THROW(forwardgrid(vec({0, 1, 2}), vec({0, 1}), Eigen::MatrixXd::Constant(3, 1, 10), vec({10}), e, f), Error);
}

TEST(ForwardGrid, RefusesAGridBeyondTheBoundBeforeBuildingIt) {
    ForOptions f = opts(1, 1, 2, 0);
    f.silent = 1;
    const Eigen::MatrixXd e = surfaceElec(3);
    // Wide cells over a thin layer: the automatic refinement splits each column 10^6 times, and the forward
    // calculation on that grid would need some GB.
    double need = 0;
    {
        // This cap ends with the block and covers both refusals inside it; need outlives it for
        // the last step.
        MemoryCap cap(1e9);
        try {
            // 1e5 m over 0.1 m gives 1e6 splits per column, so 2 * 1e6 + 4 boundary columns make
            // 2000004, and 1 + 2 rows make 3.
            forwardgrid(vec({0, 1e5, 2e5}), vec({0, 0.1}), Eigen::MatrixXd::Constant(2, 1, 10), vec({10}), e, f);
            FAIL() << "grid accepted";
        } catch (const MemoryShortage& err) {
            EXPECT_EQ(err.subject(), "the forward grid of 6000012 cells (3x2000004, Horizontal refinement 1000000, "
                                     "Vertical refinement 1, Boundary cells 1, Transition cells 1)");
            need = err.need();
            EXPECT_GT(need, 2e9);
            EXPECT_NEAR(err.available(), 1e9, 1e7);
        }
        ForOptions g = f;
        g.refine = 1;
        g.zref = 1e6;
        try {
            // A vertical factor set by hand is bounded too. Five layers split 1e6 times are
            // 5000000 rows over the 2 model columns, so this refusal counts the model without its
            // boundary cells.
            forwardgrid(vec({0, 1, 2}), vec({0, 1, 2, 3, 4, 5}), Eigen::MatrixXd::Constant(2, 5, 10), vec({10}), e, g);
            FAIL() << "grid accepted";
        } catch (const MemoryShortage& err) {
            EXPECT_EQ(err.subject(), "the forward grid of 10000000 cells (5000000x2, Vertical refinement 1000000)");
        }
    }
    // The same grid is built when the memory is there: the bound is memory, not a count of cells.
    MemoryCap more(need + 1e8);
    EXPECT_EQ(forwardgrid(vec({0, 1e5, 2e5}), vec({0, 0.1}), Eigen::MatrixXd::Constant(2, 1, 10), vec({10}), e, f)
                  .Sigmac.size(),
              6000012);
}

TEST(ForwardGrid, ARefusalNamesTheElectrodeThatSpreadsTheLine) {
    ForOptions f = opts(2, 4, 4, 1);
    f.silent = 1;
    Eigen::MatrixXd e = surfaceElec(21);
    // Row 7 is electrode 8 in the message. Its gap is taken by position, not by row order: the
    // nearest electrode stands at x = 20, which gives 4980 m, while the one in the next row would
    // give 4992 m.
    e(7, 0) = 5000;
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(5011, -5, 5005);
    MemoryCap cap(25e6);
    try {
        forwardgrid(x, vec({0, 0.5, 1, 2}), Eigen::MatrixXd::Constant(5010, 3, 100), vec({100}), e, f);
        FAIL() << "grid accepted";
    } catch (const MemoryShortage& err) {
        // 5010 model columns with 6 boundary columns on each side make 5022, and 3 layers with 6
        // rows below make 9.
        EXPECT_EQ(err.subject(), "the forward grid of 45198 cells (9x5022, Horizontal refinement 1, Vertical refinement "
                                 "1, Boundary cells 4, Transition cells 2); electrode 8 at x=5000 m lies 4980 m from "
                                 "its neighbour");
    }
}

TEST(ForwardGrid, TheLeastNeedIsAskedBesideWhatStaysHeld) {
    ForOptions f = opts(2, 4, 4, 1);
    f.silent = 1;
    Eigen::MatrixXd e = surfaceElec(21);
    e(7, 0) = 5000;
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(5011, -5, 5005), z = vec({0, 0.5, 1, 2});
    const double least = forwardLeastBytes(x, z, e, f);
    // Every electrode is a source and an observation point.
    EXPECT_GT(least, forwardLeastBytes(x, z, Eigen::MatrixXd(), f));
    // The cap lies between one and two times the least need: the grid passes alone, but not beside
    // an equal amount already held.
    MemoryCap cap(1.5 * least);
    EXPECT_NO_THROW(requireForwardRoom(x, z, e, f));
    EXPECT_NO_THROW(forwardgrid(x, z, Eigen::MatrixXd::Constant(5010, 3, 100), vec({100}), e, f));
    try {
        // The text merely labels the held bytes in the message; the need reported is the sum of
        // both, hence 2 * least.
        requireForwardRoom(x, z, e, f, least, "the sensitivity of 38 data x 15030 cells");
        FAIL() << "grid accepted";
    } catch (const MemoryShortage& err) {
        EXPECT_EQ(err.subject(), "the forward grid of 45198 cells (9x5022, Horizontal refinement 1, Vertical refinement "
                                 "1, Boundary cells 4, Transition cells 2); electrode 8 at x=5000 m lies 4980 m from "
                                 "its neighbour, with the sensitivity of 38 data x 15030 cells beside it");
        EXPECT_DOUBLE_EQ(err.need(), 2 * least);
    }
}

TEST(ForwardGrid, RefusesBoundaryCellsGrowingOrReachingTooFar) {
    struct Case {
        double zusatz, rand, prolong;
        const char* refusal;  // nothing: taken
    };
    const char* far = "The boundary cells would reach beyond 1000000 cell widths from the model";
    // The reach is the sum of the boundary widths: {2, 9, 4} gives 2 + (4 + 16 + ... + 4^9) =
    // 349526. One cell grown by 1001 stays well within that limit, so the growth bound refuses it.
    // The factor 1e200 breaks both bounds, and growth is the one named.
    const Case cases[] = {
        {0, 1, 1000, nullptr},  // growth at its bound
        {2, 9, 4, nullptr},     // 349526 widths
        {2, 200, 1, nullptr},   // many cells of the edge width
        {0, 1, 1001, "The boundary cells would grow by the factor 1001, more than 1000 (Growth factor)"},
        {2, 4, 1e200, "The boundary cells would grow by the factor 1e+200, more than 1000 (Growth factor)"},
        {0, 2, 1000, far},      // 1001000 widths
        {2, 10, 4, far},        // 1398102 widths
        {2, 400, 10, far},      // 10^400: no finite double
        {2, 1000, 1000, far},
    };
    // A machine with room for the largest grid here (2 GB, of 1000 boundary
    // cells), whatever this one has: a refusal is of the settings, not of the
    // memory.
    const MemoryCap machine(forwardLeastBytes(vec({0, 1, 2}), vec({0, 1}), surfaceElec(3), opts(2, 1000, 1000, 1)) +
                            64e6);
    for (const Case& c : cases) {
        ForOptions f = opts(c.zusatz, c.rand, c.prolong, 1);
        f.silent = 1;
        auto build = [&] {
            return forwardgrid(vec({0, 1, 2}), vec({0, 1}), Eigen::MatrixXd::Constant(2, 1, 10), vec({10}),
                               surfaceElec(3), f);
        };
        if (!c.refusal) {
            const ForwardGrid G = build();
            EXPECT_TRUE(G.X.allFinite() && G.Z.allFinite()) << c.rand << " " << c.prolong;
            continue;
        }
        try {
            build();
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << c.rand << " " << c.prolong << " accepted";
        } catch (const Error& err) {
            // Comparing pointers is enough, because those cases store far itself; their message
            // also lists the three settings.
            const std::string expected =
                c.refusal == far ? fmt::sprintf("%s (Transition cells %g, Boundary cells %g, Growth factor %g)", far,
                                                c.zusatz, c.rand, c.prolong)
                                 : c.refusal;
            EXPECT_EQ(std::string(err.what()), expected);
        }
    }
    // A count far beyond the cell bound is named readably.
    ForOptions f = opts(2, 1e300, 4, 1);
    f.silent = 1;
    try {
        forwardgrid(vec({0, 1, 2}), vec({0, 1}), Eigen::MatrixXd::Constant(2, 1, 10), vec({10}), surfaceElec(3), f);
        FAIL() << "grid accepted";
    } catch (const Error& err) {
        EXPECT_STREQ(err.what(), "The forward grid would need 1e+300x2e+300 cells (Horizontal refinement 1, Vertical "
                                 "refinement 1, Boundary cells 1e+300, Transition cells 2), more than 2147483647");
    }
}

}  // namespace
}  // namespace veld
