/*
 * Checks percentiles, medians, sorted distinct values and short number texts against fixed
 * results. The percentile tests share the sample 1 to 100, so an expected value follows from its
 * bin number. Empty input differs by helper: interperc throws, median gives NaN and distinctSorted
 * an empty list.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/error.hpp"
#include "base/stats.hpp"

namespace veld {
namespace {

Eigen::VectorXd oneToHundred() { return Eigen::VectorXd::LinSpaced(100, 1, 100); }

TEST(Interperc, BinCentresOfTheCumulativeHistogram) {
    const auto r = interperc(oneToHundred());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NEAR(r[0], 6.445, 1e-12);
    EXPECT_NEAR(r[1], 95.545, 1e-12);

    struct Case {
        double p, expected;
    };
    // The range 1 to 100 splits into 100 bins of width 0.99 with one value each, so bin k has its
    // centre at 1 + 0.99 * (k - 0.5). The first bin whose cumulative percentage exceeds p gives
    // the result: p = 5 passes over bin 5 and takes bin 6, 6.445.
    const Case cases[] = {
        {4.999, 1 + 0.99 * 4.5},  // bin 5 already exceeds it
        {5, 1 + 0.99 * 5.5},      // strict: exactly C(5) selects bin 6
        {0, 1},      {-3, 1},     // minimum
        {100, 100},  {120, 100},  // maximum
        {99.5, 100 - 0.99 * 0.5},
    };
    for (const auto& c : cases) EXPECT_NEAR(interperc(oneToHundred(), {c.p})[0], c.expected, 1e-12) << c.p;
}

TEST(Interperc, EqualValuesShapesAndOutputs) {
    // Equal values leave the histogram no width, yet each percentile must be that value.
    Eigen::Matrix2d same = Eigen::Matrix2d::Constant(3.5);
    EXPECT_EQ(interperc(same, {0, 5, 50, 100}), (std::vector<double>{3.5, 3.5, 3.5, 3.5}));

    // every element of a matrix counts; NaN does not
    Eigen::MatrixXd m(2, 50);
    for (int k = 0; k < 100; ++k) m(k % 2, k / 2) = k + 1;
    Eigen::VectorXd withNan(101);
    withNan << oneToHundred(), std::nan("");
    EXPECT_EQ(interperc(m), interperc(oneToHundred()));
    EXPECT_EQ(interperc(withNan), interperc(oneToHundred()));

    EXPECT_THROW(interperc(Eigen::VectorXd()), Error);
}

TEST(Median, MiddleValueOrMeanOfTheMiddleTwo) {
    struct Case {
        std::vector<double> v;
        double expected;
    };
    const Case cases[] = {
        {{3, 1, 2}, 2},       {{4, 1, 3, 2}, 2.5}, {{5}, 5},         {{9, 9, 1, 1}, 5},
        {{2, 2, 9, 1}, 2},    {{-4, 10, -6}, -4},  {{0.1, 0.3}, 0.2},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(median(c.v), c.expected) << c.v.size();
        // The map views the vector's own memory, so both calls get the same numbers.
        EXPECT_DOUBLE_EQ(median(Eigen::Map<const Eigen::VectorXd>(c.v.data(), Eigen::Index(c.v.size()))), c.expected);
    }
    EXPECT_TRUE(std::isnan(median(std::vector<double>{})));
    EXPECT_EQ(distinctSorted(Eigen::Vector4d(3, 1, 3, -0.5)), (std::vector<double>{-0.5, 1, 3}));
    EXPECT_TRUE(distinctSorted(Eigen::VectorXd()).empty());
}

TEST(Int2hum, PrefixTexts) {
    struct Case {
        double nn;
        const char* text;
    };
    // A prefix sets in only above 1000, and rounding does not move it on: 999700 stays 1000k.
    // Beyond T the number just grows.
    const Case cases[] = {
        {1234, "1.2k"},   {15000, "15.0k"}, {25000, "25k"},   {123456, "123k"},   {999700, "1000k"},
        {1000, "1000"},   {1000.4, "1.0k"}, {12, "12.0"},     {3e9, "3.0G"},      {2e12, "2.0T"},
        {1, "1.0"},       {0.5, "500m"},    {0.05, "50.0m"},  {2e-5, "20.0\xC2\xB5"}, {3e-12, "3.0p"},
        {0, "0"},         {-1234, "-1.2k"}, {5e15, "5000T"},  {1e-15, "1e-15"},
    };
    for (const auto& c : cases) EXPECT_EQ(int2hum(c.nn), c.text) << c.nn;
}

}  // namespace
}  // namespace veld
