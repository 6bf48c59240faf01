#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/error.hpp"
#include "data/getkonf.hpp"
#include "forward/zparam.hpp"
#include "support/lines.hpp"

namespace veld {
namespace {

Eigen::VectorXd vec(std::initializer_list<double> v) {
    Eigen::VectorXd r(v.size());
    Eigen::Index i = 0;
    for (double d : v) r(i++) = d;
    return r;
}

// Pole-pole data from electrode 1 to electrodes 2..count+1 (count distinct k).
DataSet polePole(int count) {
    std::vector<std::array<int, 4>> q;
    for (int i = 0; i < count; ++i) q.push_back({1, 0, i + 2, 0});
    return testing::dataSet(testing::electrodeLine(count + 1), q);
}

TEST(Zparam, LogarithmicBoundariesAreShaped) {
    // Raw [0 2 2.99 4.47 6.69 10]: the thick top layer is spread out, then rounded.
    EXPECT_TRUE(zparam(polePole(3), 5, 10).isApprox(vec({0, 1.49, 2.98, 4.5, 6.7, 10})));
    // One layer: the maximum depth itself.
    EXPECT_TRUE(zparam(polePole(3), 1, 25).isApprox(vec({0, 25})));
}

TEST(Zparam, ShapeSpreadsRepeatedDepthsAndLimitsGrowth) {
    EXPECT_TRUE(zparamShape(vec({0, 1, 1, 2, 3})).isApprox(vec({0, 0.5, 1, 1.75, 2.88})));
    // Rounding keeps two or three significant digits, whole metres from 30 m.
    const std::vector<std::pair<double, double>> rounding = {
        {3.456, 3.5}, {2.94, 2.94}, {0.1234, 0.123}, {31.4, 31}, {299.5, 300}, {0.02999, 0.03}};
    for (auto [in, out] : rounding) EXPECT_DOUBLE_EQ(zparamShape(vec({0, in}))(1), out) << in;
}

TEST(Zparam, DefaultLayerCountFollowsDistinctFactors) {
    // 12 distinct factors give 12 layers, 13 give 10.
    EXPECT_EQ(zparam(polePole(12), 0, 50).size(), 13);
    EXPECT_EQ(zparam(polePole(13), 0, 50).size(), 11);
}

TEST(Zparam, SensitivityBoundariesOfOnePolePoleDatum) {
    // c(d) = 1 - AM/sqrt(AM^2 + 4 d^2) with AM = 10 stays below 0.475 up to
    // d = 8.1 m and below 0.95 up to 99.9 m: the last curve depths there are
    // 8.018 and 95.56 m; the growth limit pulls the deeper one up to
    // 8.018 + 1.5 * 8.018, and rounding gives 8 and 20.
    DataSet N = testing::dataSet(testing::electrodeLine(11), {{1, 0, 11, 0}});
    const ZParam zp = zparamCurve(N, 2);
    EXPECT_TRUE(zp.zpar.isApprox(vec({0, 8, 20})));
    ASSERT_GT(zp.curve.size(), 1);
    EXPECT_GE(zp.curve(zp.curve.size() - 1), 0.99);
    EXPECT_LT(zp.curve(zp.curve.size() - 2), 0.99);
    EXPECT_DOUBLE_EQ(zp.depth(0), 0.1);
}

TEST(Zparam, DegenerateDataEndWithAnError) {
    Eigen::MatrixXd coincident = testing::electrodeLine(4);
    coincident.row(1) = coincident.row(0);
    coincident.row(2) = coincident.row(0);
    struct Case {
        const char* name;
        DataSet N;
    };
    DataSet empty;
    empty.elec = testing::electrodeLine(4);
    DataSet absent = testing::dataSet(testing::electrodeLine(4), {{1, 0, 2, 0}});
    absent.a(0) = 0, absent.m(0) = 0;
    Eigen::MatrixXd hair = testing::electrodeLine(4);
    hair(1, 0) = 1e-7;  // electrode 2 at one place with electrode 1
    DataSet beyond = testing::dataSet(testing::electrodeLine(4), {{1, 0, 2, 0}});
    beyond.m(0) = 9;
    const std::vector<Case> cases = {
        {"no data", empty},
        // A, M and N at one spot: the surface sum is Inf - Inf.
        {"coincident electrodes", testing::dataSet(coincident, {{1, 4, 2, 3}})},
        {"A and M at one place", testing::dataSet(hair, {{1, 4, 2, 3}})},
        // M and N symmetric about A, B absent: no signal, infinite k.
        {"zero signal", testing::dataSet(testing::electrodeLine(4), {{1, 0, 2, 0}, {2, 0, 1, 3}})},
        {"all electrodes absent", absent},
        {"electrode number beyond the table", beyond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(zparam(c.N), Error);
    }
}

TEST(Sens1d, RowsSumToOneAndPolePoleFollowsClosedForm) {
    DataSet N = testing::dataSet(testing::electrodeLine(8),
                        {{1, 4, 2, 3}, {1, 0, 2, 0}, {1, 0, 6, 0}, {1, 2, 3, 4}, {1, 8, 4, 5}, {3, 0, 4, 5}});
    const Eigen::VectorXd Z = vec({0, 0.5, 1, 2, 4});
    const Eigen::MatrixXd S = sens1d(Z, N);
    ASSERT_EQ(S.rows(), 6);
    ASSERT_EQ(S.cols(), 5);
    for (Eigen::Index i = 0; i < S.rows(); ++i) EXPECT_NEAR(S.row(i).sum(), 1, 1e-12);
    // Pole-pole AM = 5: the share below depth 4 is AM / sqrt(AM^2 + 4 * 4^2).
    EXPECT_NEAR(S(2, 4), 5 / std::sqrt(25.0 + 64), 1e-12);
    EXPECT_NEAR(S(2, 0), 1 - 5 / std::sqrt(25.0 + 1), 1e-12);

    // One boundary: the half-space alone.
    EXPECT_TRUE(sens1d(vec({0}), N).isApprox(Eigen::MatrixXd::Ones(6, 1)));
    // The first boundary stands for the surface, whatever it holds.
    EXPECT_TRUE(sens1d(vec({3, 0.5, 1, 2, 4}), N).isApprox(S));
}

TEST(Sens1d, NeedsAAndM) {
    DataSet N = testing::dataSet(testing::electrodeLine(4), {{1, 0, 2, 0}});
    N.m(0) = 0;
    EXPECT_THROW(sens1d(vec({0, 1}), N), Error);
}

}  // namespace
}  // namespace veld
