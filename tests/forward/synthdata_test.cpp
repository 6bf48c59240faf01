/*
 * Checks how synthetic surveys are laid out, first as bare electrode numbers from
 * surfaceConfigurations, then as whole data sets from synthdata2d with positions, geometric
 * factors and errors. Expected layouts are compared row by row, so a changed order of data fails
 * as surely as a wrong number. Electrode numbers count from 1 and 0 marks an absent electrode,
 * while rows of the position table count from 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "forward/electrodeerr.hpp"
#include "forward/synthdata.hpp"

namespace veld {
namespace {

using Row = std::array<int, 4>;  // A B M N

std::vector<Row> rows(const Quadrupoles& q) {
    std::vector<Row> out;
    for (Eigen::Index i = 0; i < q.size(); ++i) out.push_back({q.a(i), q.b(i), q.m(i), q.n(i)});
    return out;
}

Eigen::VectorXd col(std::initializer_list<double> v) {
    Eigen::VectorXd out(static_cast<Eigen::Index>(v.size()));
    Eigen::Index i = 0;
    for (double x : v) out(i++) = x;
    return out;
}

TEST(SurfaceConfigurations, WennerRunsSeparationBySeparation) {
    const auto r = rows(surfaceConfigurations(10, kWenner, 1, 3));
    std::vector<Row> want;
    for (int n = 1; n <= 3; ++n)
        for (int s = 1; s + 3 * n <= 10; ++s) want.push_back({s, s + 3 * n, s + n, s + 2 * n});
    ASSERT_EQ(want.size(), 12u);  // 7 + 4 + 1
    EXPECT_EQ(r, want);
}

TEST(SurfaceConfigurations, DipolePoleCountsFromTheEndAndDropsAnAbsentN) {
    const auto r = rows(surfaceConfigurations(10, kDipolePole, 1, 1));
    std::vector<Row> want;
    // A runs down from the last electrode with M and N on its lower side. The loop ends with {3,
    // 0, 2, 1}, because A = 2 would put N at 0, the mark for an absent electrode.
    for (int A = 10; A >= 3; --A) want.push_back({A, 0, A - 1, A - 2});
    EXPECT_EQ(r, want);
}

TEST(SurfaceConfigurations, GradientBlockFollowsTheDipoles) {
    // The first three rows are dipole-dipole data of separation 1. In the last three the end
    // electrodes 1 and 6 carry the current while an adjacent pair M, N moves along between them.
    const std::vector<Row> want = {{1, 2, 3, 4}, {2, 3, 4, 5}, {3, 4, 5, 6}, {1, 6, 2, 3}, {1, 6, 3, 4}, {1, 6, 4, 5}};
    EXPECT_EQ(rows(surfaceConfigurations(6, kDipoleGradient, 1, 1)), want);
}

TEST(SurfaceConfigurations, EnlargementGrowsDipoleAndStartStep) {
    const int nel = 40;
    const auto r = rows(surfaceConfigurations(nel, kDipoleDipole, 1, 12, true, 4, 4));
    std::vector<Row> want;
    for (int n = 1; n <= 12; ++n) {
        // Integer division rounds n / 4 up: separations 1 to 4 get a dipole of 1, 5 to 8 one of 2
        // and 9 to 12 one of 3.
        const int d = (n + 3) / 4;
        for (int s = 1; s <= nel; s += d)
            if (s + 2 * d + n <= nel) want.push_back({s, s + d, s + d + n, s + 2 * d + n});
    }
    EXPECT_EQ(r, want);
    // Separation 9 starts at 1, 4, 7 with dipoles of 3.
    const auto first9 = std::find_if(r.begin(), r.end(), [](const Row& q) { return q[2] - q[1] == 9; });
    ASSERT_NE(first9, r.end());
    EXPECT_EQ(*first9, (Row{1, 4, 13, 16}));
    EXPECT_EQ(*(first9 + 1), (Row{4, 7, 16, 19}));
}

TEST(SurfaceConfigurations, EnlargementWithoutEffect) {
    // every = shift = 0 keeps dipole 1 and every start; arrays of fixed geometry ignore it.
    EXPECT_EQ(rows(surfaceConfigurations(12, kDipoleDipole, 1, 5, true, 0, 0)),
              rows(surfaceConfigurations(12, kDipoleDipole, 1, 5)));
    for (int arr : {kWenner, kPolePole, kWennerGamma, kWennerBeta})
        EXPECT_EQ(rows(surfaceConfigurations(12, arr, 1, 3, true, 1, 1)), rows(surfaceConfigurations(12, arr, 1, 3)))
            << arr;
}

SynthSurvey line(int arr, double nel = 12, double spacing = 2) {
    SynthSurvey s;
    s.arr = arr;
    s.nel = nel;
    s.first = -3;
    s.spacing = spacing;
    s.nmin = 2;
    s.nmax = 2;
    return s;
}

TEST(Synthdata2d, ArraysGiveTheirGeometricFactors) {
    using std::numbers::pi;
    // Both must agree with the spacing and the single separation set by line(), since the expected
    // factors are computed from them.
    const double a = 2, n = 2;  // spacing, separation
    struct Case {
        int arr;
        Row first;
        double k;
        Eigen::Index nd;
    };
    // The data count is the 12 electrodes less the span of the array: 12 - 6 for Wenner, 12 - 2
    // for pole-pole, 12 - 4 for dipole-dipole. The gradient array adds the 9 adjacent pairs
    // between electrodes 2 and 11. The sign of k depends on the electrode order, so it is part of
    // what is checked.
    const Case cases[] = {
        {kWenner, {1, 7, 3, 5}, 2 * pi * n * a, 6},
        {kPolePole, {1, 0, 3, 0}, 2 * pi * n * a, 10},
        {kDipoleDipole, {1, 2, 4, 5}, -pi * n * (n + 1) * (n + 2) * a, 8},
        {kWennerGamma, {1, 5, 3, 7}, 3 * pi * n * a, 6},
        {kWennerBeta, {1, 3, 5, 7}, -6 * pi * n * a, 6},
        {kPoleDipole, {1, 0, 3, 4}, 2 * pi * n * (n + 1) * a, 9},
        {kSchlumberger, {1, 6, 3, 4}, pi * n * (n + 1) * a, 7},
        {kDipolePole, {12, 0, 10, 9}, 2 * pi * n * (n + 1) * a, 9},
        {kDipoleGradient, {1, 2, 4, 5}, -pi * n * (n + 1) * (n + 2) * a, 8 + 9},
    };
    for (const Case& c : cases) {
        const DataSet N = synthdata2d(line(c.arr));
        ASSERT_EQ(N.size(), c.nd) << c.arr;
        EXPECT_EQ((Row{N.a(0), N.b(0), N.m(0), N.n(0)}), c.first) << c.arr;
        EXPECT_NEAR(N.k(0), c.k, 1e-9) << c.arr;
        EXPECT_EQ(N.elec.rows(), 12) << c.arr;
        EXPECT_DOUBLE_EQ(N.elec(11, 0), -3 + 11 * 2.0) << c.arr;
        EXPECT_TRUE((N.elec.col(1).array() == 0).all()) << c.arr;
    }
}

TEST(Synthdata2d, SetsLevelErrorsAndOnlyItsOwnFields) {
    SynthSurvey s = line(kWenner);
    s.reslevel = 250;
    s.proz = 2;
    s.umin = 0.5;     // mV
    s.current = 20;   // mA
    const DataSet N = synthdata2d(s);
    EXPECT_TRUE((N.r.array() == 250).all());
    ASSERT_TRUE(N.err.has_value());
    // The relative error is the percentage plus the voltage error over the voltage, which is
    // resistivity times current over |k|. With k = 2 * pi * 2 * 2 = 25.13 this gives 0.02 + 0.0005
    // * 25.13 / 5 = 0.0225.
    for (Eigen::Index j = 0; j < N.size(); ++j)
        EXPECT_NEAR((*N.err)(j), 0.02 + 0.5e-3 * std::abs(N.k(j)) / (250 * 0.02), 1e-12) << j;
    EXPECT_FALSE(N.ip || N.i || N.u || N.rho || N.topo || N.konf);
    EXPECT_TRUE(N.extra.empty());

    s.ip = true;
    s.elvar = 0.05;
    const DataSet P = synthdata2d(s);
    ASSERT_TRUE(P.ip.has_value());
    EXPECT_TRUE((P.ip->array() == 0).all());
    EXPECT_EQ(P.ip->size(), P.size());
    // The position term is added with its full weight.
    EXPECT_TRUE(P.err->isApprox(*N.err + electrodeerr2d(N, 0.05).maxerr, 1e-12));
}

TEST(Synthdata2d, CrossHoleLayoutsHonourBothSpacings) {
    SynthSurvey s;
    s.arr = kSurfaceHole;
    s.nel = 5;
    s.first = 0;
    s.spacing = 2;
    s.bpos = col({3, 8});
    s.bdeps = 10;
    s.bspacing = 1;
    DataSet N = synthdata2d(s);
    ASSERT_EQ(N.elec.rows(), 5 + 2 * 10);
    // Each surface electrode is paired with each one in the holes. Numbers run along the line
    // first, then hole by hole: 1 to 5, 6 to 15 and 16 to 25.
    EXPECT_EQ(N.size(), 2 * 5 * 10);
    EXPECT_DOUBLE_EQ(N.elec(4, 0), 8.0);   // surface at the line spacing
    EXPECT_DOUBLE_EQ(N.elec(5, 1), 1.0);   // first borehole electrode one borehole spacing down
    EXPECT_DOUBLE_EQ(N.elec(14, 1), 10.0);
    EXPECT_DOUBLE_EQ(N.elec(15, 0), 8.0);

    // Current dipoles; the one from x = 2 to 4 measures nothing in the hole at x = 3.
    s.tdip = true;
    N = synthdata2d(s);
    // Four surface dipoles times 20 hole electrodes, less the 10 in the hole halfway between
    // electrodes 2 and 3. Both poles are equally far from that hole, so the voltage cancels and k
    // would be infinite.
    EXPECT_EQ(N.size(), 2 * 4 * 10 - 10);
    EXPECT_EQ(N.a.maxCoeff(), 4);
    EXPECT_TRUE((N.b.array() == N.a.array() + 1).all());
    EXPECT_TRUE(N.k.allFinite());
    EXPECT_FALSE(((N.a.array() == 2) && (N.m.array() <= 15)).any());

    // Between boreholes only: the line plays no part.
    s.arr = kHoleHole;
    s.nel = 0;
    s.tdip = false;
    s.bspacing = 2.5;
    N = synthdata2d(s);
    EXPECT_EQ(N.elec.rows(), 2 * 4);
    // Each hole has electrodes at 2.5, 5, 7.5 and 10 m, and the pairs join one hole to the other.
    EXPECT_EQ(N.size(), 4 * 4);
    EXPECT_DOUBLE_EQ(N.elec.col(1).maxCoeff(), 10.0);
    EXPECT_TRUE(N.k.allFinite());
}

TEST(Synthdata2d, RefusesUnusableSettings) {
    struct Case {
        const char* what;
        SynthSurvey s;
        const char* message;  // start of the error text
    };
    // Takes the survey by value, so a change stays in the returned copy and the base survey can
    // serve the next case.
    auto with = [](SynthSurvey s, auto f) {
        f(s);
        return s;
    };
    SynthSurvey hole;
    hole.arr = kHoleHole;
    hole.bpos = col({0});
    hole.bdeps = 10;
    hole.bspacing = 1;
    const SynthSurvey w = line(kWenner);
    // Wenner at separation 4 needs 13 electrodes and the line has 12, and a hole-hole survey needs
    // two boreholes to form a pair. The last case asks for 90000 * 89999 / 2 data, about 4.05e9.
    const Case cases[] = {
        {"three electrodes for Wenner", with(w, [](auto& s) { s.nel = 3; }), "Number of electrodes"},
        {"fractional count", with(w, [](auto& s) { s.nel = 12.5; }), "Number of electrodes"},
        {"n min above n max", with(w, [](auto& s) { s.nmin = 3; }), "n min (3) must not exceed n max (2)"},
        {"n min zero", with(w, [](auto& s) { s.nmin = 0; }), "n min"},
        {"zero spacing", with(w, [](auto& s) { s.spacing = 0; }), "Spacing"},
        {"negative spacing", with(w, [](auto& s) { s.spacing = -1; }), "Spacing"},
        {"no resistivity", with(w, [](auto& s) { s.reslevel = NAN; }), "Resistivity"},
        {"no current", with(w, [](auto& s) { s.current = 0; }), "Current"},
        {"negative percentage", with(w, [](auto& s) { s.proz = -1; }), "Percentage"},
        {"zero errors", with(w, [](auto& s) { s.proz = 0, s.umin = 0; }), "The error settings give errors"},
        {"separation beyond the line", with(w, [](auto& s) { s.nmin = s.nmax = 4; }), "The settings give no data"},
        {"negative every", with(line(kDipoleDipole), [](auto& s) { s.enlarge = true, s.every = -1; }), "every"},
        {"one borehole", hole, "The settings give no data"},
        {"shallow borehole", with(hole, [](auto& s) { s.bdeps = 0.5; }), "Borehole depth 0.5"},
        {"no borehole", with(hole, [](auto& s) { s.bpos.resize(0); }), "Borehole positions"},
        {"too many data", with(line(kPolePole, 90000), [](auto& s) { s.nmin = 1, s.nmax = 90000; }),
         "The settings give more than"},
    };
    for (const Case& c : cases) {
        try {
            synthdata2d(c.s);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.what << ": " << e.what();
        }
    }
}

TEST(Synthdata2d, SummaryLine) {
    DataSet N = synthdata2d(line(kWenner));
    // A ramp with known ends replaces the computed errors, so the summary must print its smallest
    // and largest value in percent.
    N.err = Eigen::VectorXd::LinSpaced(N.size(), 0.03, 0.052);
    EXPECT_EQ(synthSummary(N), "12elec, 6data, err=3.0%-5.2%");
}

}  // namespace
}  // namespace veld
