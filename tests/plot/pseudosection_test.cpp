#include <gtest/gtest.h>

#include <cmath>

#include "base/error.hpp"
#include "plot/konflabel.hpp"
#include "plot/pseudosection.hpp"

using namespace veld;

namespace {

// Wenner data on a surface line of ne electrodes at spacing 1 m: every
// separation s = 1, 2, ... that fits, every position.
DataSet wenner(int ne, double depth = 0) {
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(ne, 2);
    for (int i = 0; i < ne; ++i) {
        N.elec(i, 0) = i;
        N.elec(i, 1) = depth;
    }
    std::vector<std::array<int, 4>> d;
    for (int s = 1; 3 * s < ne; ++s)
        for (int a = 1; a + 3 * s <= ne; ++a) d.push_back({a, a + 3 * s, a + s, a + 2 * s});
    const auto nd = static_cast<Eigen::Index>(d.size());
    N.a.resize(nd);
    N.b.resize(nd);
    N.m.resize(nd);
    N.n.resize(nd);
    N.r.resize(nd);
    N.k.resize(nd);
    for (Eigen::Index i = 0; i < nd; ++i) {
        N.a[i] = d[i][0];
        N.b[i] = d[i][1];
        N.m[i] = d[i][2];
        N.n[i] = d[i][3];
        N.r[i] = 100 + i;
        N.k[i] = 2 * M_PI * (d[i][2] - d[i][0]);
    }
    return N;
}

void addDatum(DataSet& N, int a, int b, int m, int n, double r) {
    const Eigen::Index k = N.a.size();
    for (auto* v : {&N.a, &N.b, &N.m, &N.n}) v->conservativeResize(k + 1);
    N.r.conservativeResize(k + 1);
    N.k.conservativeResize(k + 1);
    N.a[k] = a;
    N.b[k] = b;
    N.m[k] = m;
    N.n[k] = n;
    N.r[k] = r;
    N.k[k] = 1;
}

std::vector<const Patch*> patches(const Axes& ax) { return ax.all<Patch>(); }

}  // namespace

TEST(KonfLabel, DecodesConfigurationCodes) {
    struct Case {
        double code;
        const char* label;
    } cases[] = {{2, "pp2"},         {10001, "pd1"},    {20003, "dp3"},   {30001, "ws1"},   {30005, "we5"},
                 {30102, "we2-2"},   {40304, "sl4-4"},  {50203, "dd3-3"}, {50100, "dd2-0"}, {70003, "g+3"},
                 {70302, "gr4+2"},   {80102, "gr2-2"},  {30002.5, "we2.5"}, {9999, "cc"},   {60001, "dd1"}};
    for (const auto& c : cases) EXPECT_EQ(konfLabel(c.code), c.label) << c.code;
}

TEST(FindMess, DataBetweenTwoElectrodeSets) {
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(6, 2);
    addDatum(N, 1, 2, 3, 4, 1);  // all in set 1
    addDatum(N, 1, 2, 5, 6, 1);  // current in set 1, potential in set 2
    addDatum(N, 5, 0, 1, 0, 1);  // poles: one in each set
    addDatum(N, 1, 5, 3, 4, 1);  // current pair split between the sets
    addDatum(N, 5, 6, 5, 0, 1);  // all in set 2
    Eigen::VectorXi s1(4), s2(2);
    s1 << 1, 2, 3, 4;
    s2 << 5, 6;
    EXPECT_EQ(findmess(N, s1, s2), (Eigen::VectorXi(2) << 2, 3).finished());
    EXPECT_EQ(findmess(N, s1, s1), (Eigen::VectorXi(1) << 1).finished());
}

TEST(ShowData2d, RowsColumnsAndLabelsOfASurfaceLine) {
    const DataSet N = wenner(13);
    Axes ax;
    const auto r = showdata2d(ax, nullptr, N);
    ASSERT_EQ(r.seps.size(), 4);
    EXPECT_EQ(r.seps[0], 30001);
    EXPECT_EQ(r.ii.size(), N.size());
    EXPECT_EQ(patches(ax).size(), static_cast<size_t>(N.size()));
    // Labels decode the codes of the tick rows.
    ASSERT_FALSE(ax.yticks.values.empty());
    for (size_t i = 0; i < ax.yticks.values.size(); ++i) {
        const int t = static_cast<int>(ax.yticks.values[i]);
        EXPECT_EQ(ax.yticks.labels[i], konfLabel(r.seps[t - 1]));
    }
    EXPECT_EQ(ax.yticks.labels[0], "ws1");
    EXPECT_EQ((*ax.ylim)[0], 0.5);
    EXPECT_EQ((*ax.ylim)[1], 4.5);
    EXPECT_EQ(ax.xticks.labels[ax.xticks.labels.size() - 2], "x/m");
    EXPECT_TRUE(ax.yreverse);
    EXPECT_TRUE(ax.xAxisTop);
    // Rectangle of datum 1: one spacing wide, 0.975 rows high around its row.
    const Patch* p = patches(ax)[0];
    EXPECT_EQ(p->userData, 1);
    const double xm = r.mids[r.ii[0] - 1];
    EXPECT_EQ(p->x, (std::vector<double>{xm + 0.5, xm - 0.5, xm - 0.5, xm + 0.5}));
    EXPECT_EQ(p->y, (std::vector<double>{1.5, 1.5, 1 - 0.475, 1 - 0.475}));
    // Without options: log scale of the values, jet.
    EXPECT_NEAR(ax.clim[0], 2, 1e-12);
    EXPECT_NEAR(ax.clim[1], std::log10(N.r.maxCoeff()), 1e-12);
    EXPECT_EQ(ax.colormap, jet(64));
    EXPECT_EQ(ax.tickLength, Axes{}.tickLength / 5);
}

TEST(ShowData2d, ColourScales) {
    const DataSet N = wenner(10);
    const Eigen::Index nd = N.size();
    // A negative value: linear, symmetric, blue-white-red when no map is given.
    Eigen::VectorXd mis = Eigen::VectorXd::LinSpaced(nd, -3, 5);
    MalOptions mal;
    mal.clog = 1;
    Axes a1;
    showdata2d(a1, nullptr, N, mis, mal);
    EXPECT_EQ(a1.clim[0], -5);
    EXPECT_EQ(a1.clim[1], 5);
    EXPECT_EQ(a1.colormap, b2r(64));
    // Without options the map stays jet even then.
    Axes a2;
    showdata2d(a2, nullptr, N, mis);
    EXPECT_EQ(a2.colormap, jet(64));

    // All equal: the last colour everywhere.
    Axes a3;
    showdata2d(a3, nullptr, N, Eigen::VectorXd::Constant(nd, 100));
    EXPECT_EQ(a3.clim[1], 2);
    EXPECT_NEAR(a3.clim[0], 1.97999, 1e-12);
    for (const Patch* p : patches(a3)) EXPECT_EQ(p->face, (RGB{a3.colormap(63, 0), a3.colormap(63, 1), a3.colormap(63, 2)}));

    // NaN: not drawn, not in the limits. Zero on a log scale: the same.
    Eigen::VectorXd v = Eigen::VectorXd::LinSpaced(nd, 10, 1000);
    v[0] = std::nan("");
    v[1] = 0;
    Axes a4;
    showdata2d(a4, nullptr, N, v);
    EXPECT_EQ(patches(a4).size(), static_cast<size_t>(nd - 2));
    EXPECT_NEAR(a4.clim[0], std::log10(v[2]), 1e-12);

    // Manual limits, colour bar labels with the annotation.
    MalOptions man;
    man.cauto = 0;
    man.cmin = 10;
    man.cmax = 1000;
    man.canot = "Ohm*m";
    Axes a5;
    showdata2d(a5, nullptr, N, Eigen::VectorXd::LinSpaced(nd, 10, 1000), man);
    EXPECT_EQ(a5.clim[0], 1);
    EXPECT_EQ(a5.clim[1], 3);
    ASSERT_TRUE(a5.colorbar);
    const auto& lab = a5.colorbar->labels;
    ASSERT_GE(lab.size(), 3u);
    EXPECT_EQ(lab[lab.size() - 2], "Ohm*m");
    EXPECT_EQ(lab[0], "10");
    EXPECT_EQ(lab.back(), "1000");
    // Below 10 the labels keep two decimals.
    MalOptions small = man;
    small.cmin = 0.5;
    small.cmax = 50;
    small.canot.reset();
    Axes a6;
    showdata2d(a6, nullptr, N, Eigen::VectorXd::LinSpaced(nd, 1, 40), small);
    ASSERT_GE(a6.colorbar->ticks.size(), 2u);
    ASSERT_EQ(a6.colorbar->ticks[1], 0.5);
    EXPECT_EQ(a6.colorbar->labels[1], "3.16");

    EXPECT_THROW(showdata2d(a6, nullptr, N, Eigen::VectorXd::Ones(nd - 1)), Error);
}

TEST(ShowData2d, CommonDepthCountsAsSurfaceAndNoDataDrawsNothing) {
    const DataSet N = wenner(10, 1.5);
    Axes ax;
    FigureSet views;
    const auto r = showdata2d(ax, &views, N);
    EXPECT_EQ(patches(ax).size(), static_cast<size_t>(N.size()));
    EXPECT_TRUE(views.figures.empty());
    EXPECT_EQ(r.seps.size(), 3);

    DataSet empty = wenner(3);
    Axes e;
    e.title = "kept";
    const auto re = showdata2d(e, &views, empty);
    EXPECT_EQ(re.mids.size(), 0);
    EXPECT_EQ(e.title, "kept");  // not reset
}

TEST(ShowData2d, BoreholeAndCrossHoleViews) {
    // Surface electrodes 1..5 at x = 0..40, boreholes at x = 0 (3 depths), 20 (2 depths), 40 (2 depths).
    DataSet N;
    N.elec.resize(12, 2);
    N.elec << 0, 0, 10, 0, 20, 0, 30, 0, 40, 0,  //
        0, 2, 0, 4, 0, 6,                        // hole 1: electrodes 6, 7, 8
        20, 3, 20, 5,                            // hole 2: 9, 10
        40, 1, 40, 2;                            // hole 3: 11, 12
    addDatum(N, 1, 2, 3, 4, 100);                // surface only
    addDatum(N, 2, 3, 4, 5, 110);
    // Surface to hole 1: A on the surface, M in the hole; every surface column filled.
    for (int a = 1; a <= 5; ++a) addDatum(N, a, 0, 6 + (a % 3), 0, 10.0 * a);
    // Surface to hole 2 and 3.
    for (int a = 1; a <= 5; ++a) addDatum(N, a, 0, 9 + a % 2, 0, 5.0 * a);
    for (int a = 1; a <= 5; ++a) addDatum(N, a, 0, 11 + a % 2, 0, 2.0 * a);
    // Between hole 1 and 2.
    addDatum(N, 6, 0, 9, 0, 7);
    addDatum(N, 8, 0, 10, 0, 9);
    // Between hole 2 and 3: not shown.
    addDatum(N, 9, 0, 11, 0, 1000);

    Axes ax;
    FigureSet views;
    views.figure(1);
    const auto r = showdata2d(ax, &views, N);
    EXPECT_EQ(patches(ax).size(), 2u);  // only the surface data
    ASSERT_TRUE(views.has(11) && views.has(12) && views.has(13) && views.has(10));
    EXPECT_EQ(views.figures[11].name, "Borehole 1");
    EXPECT_FALSE(views.figures[11].numberTitle);
    EXPECT_EQ(views.figures[10].name, "Cross-borehole ");
    EXPECT_FALSE(views.figures[10].menuBar);
    EXPECT_EQ(views.current, 10);

    const Axes& b1 = views.figures[11].axes.at(0);
    EXPECT_EQ(b1.title, "Surface hole for borehole x=0");
    const CellImage* g1 = b1.all<CellImage>().at(0);
    ASSERT_EQ(g1->values.rows(), 3);
    ASSERT_EQ(g1->values.cols(), 5);
    // Datum with A at x = 10 (column 2) and M = electrode 6 + 2 % 3 = 8 (depth 6, row 3): value 20, log scale.
    EXPECT_NEAR(g1->values(2, 1), std::log10(20.0), 1e-12);
    EXPECT_TRUE(std::isnan(g1->values(0, 1)));

    const Axes& cx = views.figures[10].axes.at(0);
    EXPECT_EQ(cx.title, "Cross-borehole 1-2");
    EXPECT_EQ(cx.xlabel, "z1 in m");
    EXPECT_EQ(cx.ylabel, "z2 in m");
    ASSERT_TRUE(cx.colorbar);
    EXPECT_FALSE(cx.colorbar->horizontal);
    const CellImage* gx = cx.all<CellImage>().at(0);
    // Depths at the x of each hole, the surface electrode there included.
    ASSERT_EQ(gx->values.rows(), 3);  // 0, 3, 5 at x = 20
    ASSERT_EQ(gx->values.cols(), 4);  // 0, 2, 4, 6 at x = 0
    EXPECT_NEAR(gx->values(1, 1), std::log10(7.0), 1e-12);
    EXPECT_NEAR(gx->values(2, 3), std::log10(9.0), 1e-12);
    EXPECT_EQ(r.seps.size(), 1);

    // Manual limits reach every view.
    MalOptions man;
    man.cauto = 0;
    man.cmin = 10;
    man.cmax = 1000;
    FigureSet v2;
    Axes a2;
    showdata2d(a2, &v2, N, {}, man);
    for (int f : {10, 11, 12, 13}) {
        EXPECT_EQ(v2.figures[f].axes.at(0).clim[0], 1) << f;
        EXPECT_EQ(v2.figures[f].axes.at(0).clim[1], 3) << f;
    }

    // Bar labels: a manual upper limit below 10 keeps two decimals in a
    // borehole view; the cross-hole view goes by its largest value (18) alone.
    MalOptions low = man;
    low.cmin = 1;
    low.cmax = 5;
    FigureSet v3;
    showdata2d(a2, &v3, N, 2 * N.r, low);
    ASSERT_TRUE(v3.figures[11].axes.at(0).colorbar && v3.figures[10].axes.at(0).colorbar);
    EXPECT_EQ(v3.figures[11].axes.at(0).colorbar->labels.at(1), "1.26");
    EXPECT_TRUE(v3.figures[11].axes.at(0).colorbar->horizontal);
    EXPECT_EQ(v3.figures[10].axes.at(0).colorbar->labels.at(1), "1");
}

TEST(ShowData2d, BoreholeWithoutSurfaceDataGetsNoView) {
    DataSet N = wenner(6);
    N.elec.conservativeResize(8, 2);
    N.elec.row(6) << 2, 3;
    N.elec.row(7) << 2, 6;
    addDatum(N, 7, 0, 8, 0, 50);  // inside the hole only
    FigureSet views;
    Axes ax;
    showdata2d(ax, &views, N);
    EXPECT_TRUE(views.figures.empty());
}

namespace {

// Panels of one figure (the comparison windows) are placed before they are drawn.
TEST(ShowData2d, KeepsThePlacementOfItsAxes) {
    Axes ax;
    ax.position = {0.13, 0.4096, 0.775, 0.2157};
    showdata2d(ax, nullptr, wenner(10));
    EXPECT_EQ(ax.position, (std::array<double, 4>{0.13, 0.4096, 0.775, 0.2157}));
    EXPECT_FALSE(ax.items.empty());
}

}  // namespace
