/*
 * Checks three plotting functions by reading back the lines, bars and labels they create.
 * plotreciprocity fills figures 1 and 2 of a FigureSet, plotdepthsensitivity draws into a given
 * Axes, and filfak puts two Axes side by side into one Figure. Small hand-made inputs keep the
 * expected values easy to work out, and cases without usable data must still give complete but
 * empty plots.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "plot/plots.hpp"

using namespace veld;

TEST(PlotReciprocity, CrossPlotAndHistogramOfThePairs) {
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(6, 2);
    for (int i = 0; i < 6; ++i) N.elec(i, 0) = i;
    // Datum 2 (4 3 2 1) is the reverse of datum 1 (1 2 3 4): current and potential pairs are
    // exchanged and both are turned round, so the sign stays the same. Data 3 and 4 have no
    // partner, and 0 marks an electrode that is not used.
    N.a = (Eigen::VectorXi(4) << 1, 4, 1, 2).finished();
    N.b = (Eigen::VectorXi(4) << 2, 3, 0, 3).finished();
    N.m = (Eigen::VectorXi(4) << 3, 2, 5, 5).finished();
    N.n = (Eigen::VectorXi(4) << 4, 1, 0, 6).finished();
    N.r = (Eigen::VectorXd(4) << 100, 200, 50, 70).finished();
    // Factors of 1 leave the values equal to r.
    N.k = Eigen::VectorXd::Ones(4);
    FigureSet figs;
    plotreciprocity(figs, N);
    ASSERT_TRUE(figs.has(1) && figs.has(2));
    const Axes& cross = figs.figures[1].axes.at(0);
    EXPECT_EQ(cross.xlabel, "normal");
    EXPECT_EQ(cross.ylabel, "reverse");
    const auto pts = cross.all<Line>();
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0]->x, std::vector<double>{100});
    EXPECT_EQ(pts[0]->y, std::vector<double>{200});
    const Axes& hist = figs.figures[2].axes.at(0);
    EXPECT_EQ(hist.xlabel, "reciprocity/%");
    EXPECT_EQ(hist.ylabel, "frequency");
    const auto bars = hist.all<Patch>();
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0]->y[1], 1);
    // The reciprocity is (100 - 200) / (100 + 200), or -33.3 %, and the single pair gives one bar
    // of height 1.
    EXPECT_NEAR(bars[0]->x[0], -100.0 / 3, 1e-9);

    // No pairs: empty but valid plots.
    N.a[1] = 5;
    FigureSet none;
    plotreciprocity(none, N);
    EXPECT_TRUE(none.figures[1].axes.at(0).all<Line>()[0]->x.empty());
    EXPECT_TRUE(none.figures[2].axes.at(0).all<Patch>().empty());
}

TEST(PlotDepthSensitivity, BlueCrossesJoined) {
    Axes ax;
    Eigen::VectorXd d(3), c(3);
    d << 0.1, 0.11, 0.121;
    c << 0.2, 0.5, 0.99;
    plotdepthsensitivity(ax, d, c);
    const auto l = ax.all<Line>();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]->marker, Line::Marker::Cross);
    EXPECT_EQ(l[0]->style, Line::Style::Solid);
    EXPECT_EQ(l[0]->color, (RGB{0, 0, 1}));
    // The second vector goes on the y axis in its given order.
    EXPECT_EQ(l[0]->y.back(), 0.99);
}

TEST(Filfak, FactorsCumulativeSumAndTransformFunction) {
    Eigen::VectorXd s(5);
    // The last two values lie below the cut, so three factors remain. With lambda 1 they are s^2 /
    // (s^2 + 1): 16/17, 4/5 and 1/2.
    s << 4, 2, 1, 1e-16, 0;
    Figure fig;
    filfak(fig, s);  // lambda 1
    ASSERT_EQ(fig.axes.size(), 2u);
    const Axes& left = fig.axes[0];
    const Axes& right = fig.axes[1];
    const auto ll = left.all<Line>();
    ASSERT_EQ(ll.size(), 2u);
    // Cut at the last value above 2.22e-15.
    ASSERT_EQ(ll[0]->y.size(), 3u);
    EXPECT_NEAR(ll[0]->y[0], 16.0 / 17, 1e-15);
    EXPECT_NEAR(ll[0]->y[2], 0.5, 1e-15);
    const auto rl = right.all<Line>();
    ASSERT_EQ(rl.size(), 1u);
    // The curve is a running sum, so its last point is the sum of the three factors, about 2.24.
    EXPECT_NEAR(rl[0]->y.back(), 16.0 / 17 + 0.8 + 0.5, 1e-12);
    EXPECT_EQ(rl[0]->legend, "cumulative information");
    // The transform function spans every index, normalised to 1.
    EXPECT_EQ(ll[1]->x.size(), 5u);
    EXPECT_EQ(ll[1]->style, Line::Style::Dashed);
    EXPECT_EQ(ll[1]->color, (RGB{1, 0, 0}));
    EXPECT_EQ(ll[1]->legend, "transform function");
    EXPECT_EQ(ll[0]->legend, "filter factors");
    EXPECT_EQ(left.xlabel, "singular values");
    EXPECT_EQ(left.ylabel, "filter factors");
    EXPECT_EQ(right.ylabel, "cumulative information");
    // The ticks are fixed and do not follow the data, whose sum here is far below 100.
    EXPECT_EQ(right.yticks.values, (std::vector<double>{0, 100, 200, 300, 400}));
    EXPECT_TRUE(right.yAxisRight);
    EXPECT_TRUE(left.grid);

    // Factors of the length of s are drawn as given; a scalar with one value too.
    Figure g;
    // The cut applies to given factors too: of five values, the three that belong to usable
    // singular values are drawn.
    filfak(g, s, Eigen::VectorXd::Constant(5, 0.25));
    EXPECT_EQ(g.axes[0].all<Line>()[0]->y, (std::vector<double>{0.25, 0.25, 0.25}));
    Figure h;
    filfak(h, Eigen::VectorXd::Constant(1, 3), Eigen::VectorXd::Constant(1, 0.7));
    EXPECT_EQ(h.axes[0].all<Line>()[0]->y, std::vector<double>{0.7});
    // No value above the level: empty curves, no failure.
    Figure e;
    filfak(e, Eigen::VectorXd::Zero(3));
    // The line object must exist even without points, since it is read by its position.
    EXPECT_TRUE(e.axes[0].all<Line>()[0]->y.empty());
}
