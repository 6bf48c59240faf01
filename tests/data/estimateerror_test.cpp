/*
 * Checks the error estimate for measured data: a relative part given in percent plus a voltage
 * error divided by the size of the voltage. The voltage is the measured one if there is one per
 * datum; otherwise it is worked out from resistivity, factor and current. The variant that takes a
 * random generator also returns data with noise of that size and writes one message about it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "base/error.hpp"
#include "base/message.hpp"
#include "data/estimateerror.hpp"

namespace veld {
namespace {

DataSet threeData() {
    DataSet N;
    N.r = Eigen::Vector3d(100, 50, 200);
    N.k = Eigen::Vector3d(10, -20, 1000);
    return N;
}

TEST(Estimateerror, VoltageFromResistivityFactorAndCurrent) {
    const DataSet N = threeData();
    // U = r/|k| * I: 1 V, 0.25 V, 0.02 V at 0.1 A.
    const Eigen::VectorXd err = estimateerror(N);
    ASSERT_EQ(err.size(), 3);
    EXPECT_DOUBLE_EQ(err[0], 0.03 + 1e-4 / 1.0);
    EXPECT_DOUBLE_EQ(err[1], 0.03 + 1e-4 / 0.25);  // a negative factor counts by its size
    EXPECT_DOUBLE_EQ(err[2], 0.03 + 1e-4 / 0.02);
    // At 1 A the third voltage is 200/1000 * 1 = 0.2 V, and 5 percent gives the 0.05.
    EXPECT_DOUBLE_EQ(estimateerror(N, 5, 1e-3, 1.0)[2], 0.05 + 1e-3 / 0.2);
    EXPECT_TRUE(estimateerror(N, 0, 0).isZero());
}

TEST(Estimateerror, MeasuredVoltagesAndCurrents) {
    DataSet N = threeData();
    N.u = Eigen::Vector3d(0.001, -0.01, 0.0);
    const Eigen::VectorXd err = estimateerror(N, 3, 1e-4, 123.0);  // current ignored
    // 0.03 + 1e-4/0.001 = 0.13. The third voltage is 0, and its error comes out infinite rather
    // than failing.
    EXPECT_DOUBLE_EQ(err[0], 0.13);
    EXPECT_DOUBLE_EQ(err[1], 0.04);
    EXPECT_EQ(err[2], std::numeric_limits<double>::infinity());

    // Voltages of another length do not count; per-datum currents do.
    DataSet M = threeData();
    M.u = Eigen::VectorXd::Constant(1, 0.001);
    M.i = Eigen::Vector3d(1.0, 0.5, 0.01);
    const Eigen::VectorXd e2 = estimateerror(M);
    EXPECT_DOUBLE_EQ(e2[0], 0.03 + 1e-4 / 10.0);
    EXPECT_DOUBLE_EQ(e2[1], 0.03 + 1e-4 / 1.25);
    EXPECT_DOUBLE_EQ(e2[2], 0.03 + 1e-4 / 0.002);

    // One current for the whole set does not replace the given one.
    M.i = Eigen::VectorXd::Constant(1, 1.0);
    EXPECT_DOUBLE_EQ(estimateerror(M, 3, 1e-4, 0.5)[0], 0.03 + 1e-4 / 5.0);
}

TEST(Estimateerror, RingFactorStandsForEveryDatum) {
    DataSet N;
    N.r = Eigen::Vector2d(2.0, 4.0);  // resistances of a closed layout
    N.k = Eigen::VectorXd::Ones(1);
    const Eigen::VectorXd err = estimateerror(N, 3, 1e-4, 0.1);
    ASSERT_EQ(err.size(), 2);
    EXPECT_DOUBLE_EQ(err[1], 0.03 + 1e-4 / 0.4);

    // Three factors for two data fit neither one per datum nor one for all.
    N.k = Eigen::Vector3d(1, 2, 3);
    EXPECT_THROW(estimateerror(N), Error);
}

TEST(Estimateerror, NoiseOfTheErrorsSize) {
    DataSet N;
    // With 4000 values the mean scatters by about 0.05/sqrt(4000) = 0.0008, well inside the
    // tolerance of 0.005.
    const int nd = 4000;
    N.r = Eigen::VectorXd::Constant(nd, 100);
    N.k = Eigen::VectorXd::Constant(nd, 10);
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    std::mt19937_64 rng(42);
    // With no voltage error the estimate is 0.05 for each datum, so the scatter has one known size
    // to compare with.
    const NoisyData d = estimateerror(N, 5, 0, 0.1, rng);
    EXPECT_TRUE(d.err.isApproxToConstant(0.05));
    const Eigen::ArrayXd rel = d.out.array() / 100 - 1;
    const double sd = std::sqrt(rel.square().mean());
    EXPECT_NEAR(sd, 0.05, 0.005);
    EXPECT_NEAR(rel.mean(), 0.0, 0.005);

    ASSERT_EQ(sink.lines().size(), 1u);
    std::smatch m;
    const std::string& line = sink.lines()[0];
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(Error min=(\d+\.\d)% max=(\d+\.\d)% mean=(\d+\.\d)%)")))
        << line;
    // The message has one decimal, so rounding alone may shift a figure by 0.05.
    EXPECT_NEAR(std::stod(m[3]), 100 * rel.abs().mean(), 0.051);
    EXPECT_NEAR(std::stod(m[2]), 100 * rel.abs().maxCoeff(), 0.051);

    // Only the noisy variant writes a message.
    estimateerror(N);
    EXPECT_EQ(sink.lines().size(), 1u);
}

}  // namespace
}  // namespace veld
