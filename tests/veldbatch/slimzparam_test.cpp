#include <gtest/gtest.h>

#include <string>

#include "support/lines.hpp"
#include "veldbatch/slimlkurv.hpp"
#include "veldbatch/slimzparam.hpp"

namespace veld::batch {
namespace {

TEST(Slimzparam, LogSpacedToMaximumDepthIsSmoothedAndRounded) {
    const auto z = slimzparam(veld::testing::wennerLine(20, 3), 4, 20);
    ASSERT_EQ(z.size(), 5);
    const double expect[] = {0, 4, 7.9, 12.6, 19.6};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(z(i), expect[i], 1e-12) << i;
}

TEST(Slimzparam, SensitivityLevelsGiveIncreasingBoundaries) {
    const auto z = slimzparam(veld::testing::wennerLine(32, 8));
    ASSERT_GE(z.size(), 5);
    EXPECT_EQ(z(0), 0);
    for (Eigen::Index i = 1; i < z.size(); ++i) EXPECT_GT(z(i), z(i - 1));
    // Thicknesses never shrink with depth and grow by at most 1.5 (before rounding).
    for (Eigen::Index i = 2; i < z.size(); ++i) {
        EXPECT_LE(z(i) - z(i - 1), 1.5 * (z(i - 1) - z(i - 2)) * 1.05 + 0.01);
    }
}

TEST(Slimzparam, EqualFactorsGiveOneLayer) {
    DataSet N = veld::testing::wennerLine(20, 1);
    const auto z = slimzparam(N);
    EXPECT_EQ(z.size(), 2);
}

TEST(Slimzparam, DegenerateGeometryEndsWithAnError) {
    DataSet N = veld::testing::wennerLine(10, 1);
    N.elec.col(0).setZero();  // every electrode in one spot
    EXPECT_THROW(slimzparam(N), std::runtime_error);
    DataSet M = veld::testing::wennerLine(10, 1);
    M.a(0) = 99;
    EXPECT_THROW(slimzparam(M), std::runtime_error);
    // Electrode 2 at one place with electrode 1: the first datum's A and M.
    DataSet hair = veld::testing::wennerLine(10, 1);
    hair.elec(1, 0) = 1e-7;
    try {
        slimzparam(hair);
        ADD_FAILURE() << "taken";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("datum 1 (A=1, B=4, M=2, N=3) has coincident electrodes A and M: ", 0),
                  0u)
            << e.what();
    }
}

TEST(Slimzparam, RoundingTable) {
    const std::pair<double, double> cases[] = {{0.1234, 0.123}, {2.567, 2.57}, {4.567, 4.6}, {45.67, 46}};
    for (auto [in, out] : cases) EXPECT_DOUBLE_EQ(roundDepth(in), out) << in;
}

TEST(Slimlkurv, CornerAndEndRules) {
    // A clean L: the corner is at the knee.
    Eigen::VectorXd rho(6), eta(6);
    rho << 10, 5, 2, 1.2, 1.1, 1.05;
    eta << 0.1, 0.2, 0.4, 2, 5, 10;
    const int k = slimlkurv(rho, eta);
    EXPECT_GE(k, 2);
    EXPECT_LE(k, 3);
    // Three points: equal curvatures, first maximum, no inner maximum: position 0.
    Eigen::VectorXd r3(3), e3(3);
    r3 << 3, 2, 1;
    e3 << 1, 2, 4;
    EXPECT_EQ(slimlkurv(r3, e3), 0);
    // Two candidates: the smallest misfit.
    Eigen::VectorXd r2(2), e2(2);
    r2 << 3, 1;
    e2 << 1, 2;
    EXPECT_EQ(slimlkurv(r2, e2), 1);
}

}  // namespace
}  // namespace veld::batch
