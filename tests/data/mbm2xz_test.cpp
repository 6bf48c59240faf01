#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/error.hpp"
#include "data/mbm2xz.hpp"

namespace veld {
namespace {

Eigen::MatrixXd rows(std::initializer_list<std::initializer_list<double>> r) {
    Eigen::MatrixXd m(static_cast<Eigen::Index>(r.size()), static_cast<Eigen::Index>(r.begin()->size()));
    Eigen::Index i = 0;
    for (const auto& row : r) {
        Eigen::Index j = 0;
        for (double v : row) m(i, j++) = v;
        ++i;
    }
    return m;
}

Eigen::VectorXd vec(std::initializer_list<double> v) {
    Eigen::VectorXd out(static_cast<Eigen::Index>(v.size()));
    Eigen::Index i = 0;
    for (double x : v) out(i++) = x;
    return out;
}

TEST(Mbm2xz, FlatTopographyKeepsTapeDistances) {
    testing::internal::CaptureStdout();
    const Eigen::MatrixXd xz = mbm2xz(vec({0, 1, 3}), rows({{-5, 2}, {10, 2}}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "min/max electrode distance are 1.00/2.00m\n");
    ASSERT_EQ(xz.rows(), 3);
    ASSERT_EQ(xz.cols(), 2);
    EXPECT_TRUE(xz.col(0).isApprox(vec({0, 1, 3})));
    EXPECT_TRUE((xz.col(1).array() == 2.0).all());
}

TEST(Mbm2xz, TapeStepProjectsOntoHorizontal) {
    // Tape topography rising 1 m per 2 m of tape: each 2 m step spans sqrt(3) m in x.
    testing::internal::CaptureStdout();
    const Eigen::MatrixXd xz = mbm2xz(vec({0, 2, 4}), rows({{0, 0}, {4, 2}}));
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(xz(1, 0), std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(xz(2, 0), 2 * std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(xz(2, 1), 2.0, 1e-12);
}

TEST(Mbm2xz, XzTopographyOnSlope) {
    // Slope of 45 degrees from (0,0) to (10,10): its tape length is 10*sqrt(2).
    const Eigen::MatrixXd topo = rows({{0, 0}, {10, 10}});
    const double L = 10 * std::sqrt(2.0);
    testing::internal::CaptureStdout();
    const Eigen::MatrixXd xz = mbm2xz(vec({0, L / 2, L}), topo, true);
    // Tape distances match x at the second point: electrodes there and at the start.
    const Eigen::MatrixXd xz2 = mbm2xz(vec({10 - L, 10}), topo, true, 2);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(xz.isApprox(rows({{0, 0}, {5, 5}, {10, 10}}), 1e-12));
    EXPECT_NEAR(xz2(0, 0), 0.0, 1e-12);
    EXPECT_NEAR(xz2(0, 1), 0.0, 1e-12);
    EXPECT_NEAR(xz2(1, 0), 10.0, 1e-12);
    EXPECT_NEAR(xz2(1, 1), 10.0, 1e-12);
}

TEST(Mbm2xz, ExtrapolatesAndAcceptsDecreasingTape) {
    testing::internal::CaptureStdout();
    const Eigen::MatrixXd xz = mbm2xz(vec({-10, 20, 15}), rows({{0, 0}, {10, 1}}));
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(xz(0, 1), -1.0, 1e-12);
    EXPECT_NEAR(xz(1, 1), 2.0, 1e-12);
    EXPECT_NEAR(xz(2, 1), 1.5, 1e-12);
    // Each step adds its positive horizontal projection, also the step back.
    EXPECT_NEAR(xz(1, 0), -10 + std::sqrt(900.0 - 9.0), 1e-12);
    EXPECT_GT(xz(2, 0), xz(1, 0));
}

TEST(Mbm2xz, VerticalStepIsNotAnError) {
    // A vertical cliff of x/z topography: tape step equals the height step.
    testing::internal::CaptureStdout();
    const Eigen::MatrixXd xz = mbm2xz(vec({0, 1, 2}), rows({{0, 0}, {1, 0}, {1, 1}, {3, 1}}), true);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(xz(1, 0), 1.0, 1e-12);
    EXPECT_NEAR(xz(2, 0), 1.0, 1e-7);
    EXPECT_NEAR(xz(2, 1), 1.0, 1e-12);
}

TEST(Mbm2xz, StepShorterThanHeightIsAnErrorNamingTheElectrode) {
    // 1 m of tape across 5 m of height.
    try {
        mbm2xz(vec({0, 0.5, 1.5}), rows({{0, 0}, {1, 0}, {2, 5}}));
        FAIL() << "no error";
    } catch (const Error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("Electrode 3"), std::string::npos) << what;
        EXPECT_NE(what.find("1.50"), std::string::npos) << what;
    }
}

TEST(Mbm2xz, RejectsUnusableInput) {
    EXPECT_THROW(mbm2xz(vec({0, 1}), rows({{0, 0}})), Error);
    EXPECT_THROW(mbm2xz(vec({0, 1}), rows({{0, 0}, {0, 1}})), Error);
    EXPECT_THROW(mbm2xz(vec({0, 1}), rows({{0, 0}, {5, 1}}), true, 3), Error);
    EXPECT_THROW(mbm2xz(vec({0, NAN}), rows({{0, 0}, {5, 1}})), Error);
}

}  // namespace
}  // namespace veld
