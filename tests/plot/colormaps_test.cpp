/*
 * Checks the colour tables, the mapping from a value to a table entry and the automatic tick
 * positions. The tests compare results with worked numbers or with another map, and no state
 * passes between them. Matrix rows count from 0 while colorIndex and scaledIndex count from 1, so
 * index i belongs to row i - 1.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/error.hpp"
#include "plot/colormaps.hpp"
#include "plot/scene.hpp"

using namespace veld;

TEST(B2r, EightRowsMatchTheSquareRootRamps) {
    // With h = 4 as half the row count, the lower ramp is sqrt(k / (h - 1)), here sqrt(1/3) and
    // sqrt(2/3). In the upper half green falls as sqrt(k / h), from sqrt(3/4) to sqrt(1/4), and
    // blue as sqrt(k / (h - 1)).
    const double t[8][3] = {{0.5774, 0.5774, 1}, {0.8165, 0.8165, 1}, {1, 1, 1},           {1, 1, 1},
                            {1, 1, 1},           {1, 0.8660, 1},      {1, 0.7071, 0.8165}, {1, 0.5, 0.5774}};
    const ColorMap c = b2r(8);
    ASSERT_EQ(c.rows(), 8);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(c(i, j), t[i][j], 5e-5) << "row " << i + 1 << " col " << j + 1;
}

TEST(B2r, SixtyFourRowsAndSmallMaps) {
    const ColorMap c = b2r(64);
    for (int r : {30, 31, 32}) EXPECT_TRUE((c.row(r).array() == 1).all()) << r;
    EXPECT_NEAR(c(33, 1), 0.9843, 5e-5);
    EXPECT_NEAR(c(0, 0), 0.1796, 5e-5);
    EXPECT_NEAR(c(63, 1), 0.1768, 5e-5);
    EXPECT_NEAR(c(63, 2), 0.1796, 5e-5);

    // With h = 1 there is no room for a ramp, so both rows are white.
    EXPECT_TRUE((b2r(2).array() == 1).all());
    const ColorMap c4 = b2r(4);
    EXPECT_TRUE((c4.topRows(3).array() == 1).all());
    EXPECT_NEAR(c4(3, 1), 0.7071, 5e-5);
    const ColorMap c6 = b2r(6);
    EXPECT_NEAR(c6(0, 0), 0.7071, 5e-5);
    EXPECT_NEAR(c6(4, 1), 0.8165, 5e-5);
    EXPECT_NEAR(c6(5, 1), 0.5774, 5e-5);
    EXPECT_NEAR(c6(5, 2), 0.7071, 5e-5);

    EXPECT_THROW(b2r(7), Error);
    EXPECT_THROW(b2r(0), Error);
}

TEST(ColorMaps, NamedMapsSpanTheirRanges) {
    const ColorMap j = jet(64);
    EXPECT_NEAR(j(0, 2), 0.5625, 1e-12);  // dark blue
    EXPECT_EQ(j(0, 0), 0);
    EXPECT_NEAR(j(63, 0), 0.5, 1e-12);  // dark red
    EXPECT_EQ(j(63, 2), 0);
    const ColorMap h = hot(64);
    EXPECT_EQ(h(63, 0), 1);
    EXPECT_EQ(h(63, 2), 1);
    EXPECT_EQ(h(0, 1), 0);
    EXPECT_EQ(gray(64)(0, 0), 0);
    EXPECT_EQ(gray(64)(63, 2), 1);
    EXPECT_EQ(cool(64).row(0), Eigen::RowVector3d(0, 1, 1));
    for (const ColorMap& m : {jet(10), hot(10), gray(10), cool(10), jet(5)}) {
        EXPECT_GE(m.minCoeff(), 0);
        EXPECT_LE(m.maxCoeff(), 1);
    }
    EXPECT_EQ(colormapByNumber(2, 8), b2r(8));
    EXPECT_EQ(colormapByNumber(3, 8), hot(8));
    EXPECT_EQ(colormapByNumber(4, 8), gray(8));
    EXPECT_EQ(colormapByNumber(6, 8), cool(8));
    // Number 0 and the unassigned 17 both end at jet.
    EXPECT_EQ(colormapByNumber(0, 8), jet(8));
    EXPECT_EQ(colormapByNumber(17, 8), jet(8));
}

TEST(ColorIndex, RoundsAndClipsToTheMap) {
    struct Case {
        double v;
        int want;
    } cases[] = {{0, 1}, {1, 64}, {-5, 1}, {7, 64}, {0.5, 33}, {1.0 / 128, 2}, {0.999, 64}};
    // The index is round(64 v) + 1, clipped to 1..64: 1/128 gives 0.5, rounded to 1, so entry 2,
    // and 0.999 gives 65, clipped to 64.
    for (const auto& c : cases) EXPECT_EQ(colorIndex(c.v, 0, 1, 64), c.want) << c.v;
    EXPECT_EQ(scaledIndex(0.999, 0, 1, 64), 64);
    EXPECT_EQ(scaledIndex(0.5, 0, 1, 64), 33);
    EXPECT_EQ(scaledIndex(0.49, 0, 1, 64), 32);
}

TEST(Ticks, NiceStepsInsideTheRange) {
    EXPECT_EQ(autoTicks(0, 10), (std::vector<double>{0, 2, 4, 6, 8, 10}));
    const auto f = autoTicks(2, 2.7);
    // The step is 0.2, so the ticks are 2, 2.2, 2.4 and 2.6.
    ASSERT_EQ(f.size(), 4u);
    EXPECT_NEAR(f[1], 2.2, 1e-12);
    const auto t = autoTicks(0.5, 12.5);
    EXPECT_EQ(t, (std::vector<double>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(autoTicks(3, 3), std::vector<double>{3});
    EXPECT_TRUE(autoTicks(0, NAN).empty());
    for (double lo : {-1234.5, 0.0013, 17.0})
        for (double span : {0.01, 3.7, 1e4}) {
            const auto tt = autoTicks(lo, lo + span);
            // An empty list has to stop the test here, because front() and back() are undefined on
            // it.
            ASSERT_FALSE(tt.empty());
            EXPECT_LE(tt.size(), 7u);
            EXPECT_GE(tt.front(), lo - 1e-9 * span);
            EXPECT_LE(tt.back(), lo + span + 1e-9 * span);
        }
}
