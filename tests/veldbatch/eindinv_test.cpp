#include <gtest/gtest.h>

#include "veldbatch/eindinv.hpp"

namespace veld::batch {
namespace {

DataSet wennerLine(int n, int smax, double r) {
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(n, 2);
    for (int e = 0; e < n; ++e) N.elec(e, 0) = 2.0 * e;
    std::vector<int> a, b, m, nn;
    std::vector<double> k;
    for (int s = 1; s <= smax; ++s)
        for (int e = 1; e + 3 * s <= n; ++e) {
            a.push_back(e), m.push_back(e + s), nn.push_back(e + 2 * s), b.push_back(e + 3 * s);
            k.push_back(2 * M_PI * 2.0 * s);
        }
    N.a = Eigen::Map<Eigen::VectorXi>(a.data(), a.size());
    N.b = Eigen::Map<Eigen::VectorXi>(b.data(), b.size());
    N.m = Eigen::Map<Eigen::VectorXi>(m.data(), m.size());
    N.n = Eigen::Map<Eigen::VectorXi>(nn.data(), nn.size());
    N.k = Eigen::Map<Eigen::VectorXd>(k.data(), k.size());
    N.r = Eigen::VectorXd::Constant(a.size(), r);
    return N;
}

TEST(Eindsens, RowsSumToOneAndPolePoleWorks) {
    DataSet N = wennerLine(12, 3, 50);
    Eigen::VectorXd z(4);
    z << 0, 1, 3, 6;
    auto S = eindsens(z, N);
    for (Eigen::Index i = 0; i < S.rows(); ++i) EXPECT_NEAR(S.row(i).sum(), 1, 1e-12);
    N.b.setZero();
    N.n.setZero();
    S = eindsens(z, N);
    for (Eigen::Index i = 0; i < S.rows(); ++i) EXPECT_NEAR(S.row(i).sum(), 1, 1e-12);
    EXPECT_GT(S(0, 0), 0);
}

TEST(Eindinv, HomogeneousDataGiveHomogeneousLayers) {
    DataSet N = wennerLine(20, 5, 100);
    Eigen::VectorXd z(5);
    z << 0, 1, 2.5, 5, 9;
    const auto Bg = eindinv(N, z);
    ASSERT_EQ(Bg.size(), 5);
    for (Eigen::Index i = 0; i < 5; ++i) EXPECT_EQ(Bg(i), 100);
}

TEST(Eindinv, OneFactorGivesItsMedianEverywhere) {
    DataSet N = wennerLine(20, 1, 0);
    for (Eigen::Index i = 0; i < N.r.size(); ++i) N.r(i) = 40 + i;  // median 48 for 17 data... rounded
    Eigen::VectorXd z(3);
    z << 0, 2, 5;
    const auto Bg = eindinv(N, z);
    std::vector<double> r(N.r.data(), N.r.data() + N.r.size());
    std::sort(r.begin(), r.end());
    const double med = r.size() % 2 ? r[r.size() / 2] : 0.5 * (r[r.size() / 2 - 1] + r[r.size() / 2]);
    for (Eigen::Index i = 0; i < 3; ++i) EXPECT_EQ(Bg(i), std::round(med));
}

TEST(Eindinv, ResistiveAtDepthIsSeen) {
    DataSet N = wennerLine(24, 7, 0);
    // Apparent resistivity rising with spacing: deeper layers more resistive.
    for (Eigen::Index i = 0; i < N.r.size(); ++i) N.r(i) = 20 * std::pow(N.k(i) / N.k(0), 0.6);
    Eigen::VectorXd z(5);
    z << 0, 1, 3, 6, 10;
    const auto Bg = eindinv(N, z);
    EXPECT_GT(Bg(4), Bg(0));
}

}  // namespace
}  // namespace veld::batch
