/*
 * Checks the depth weights from eindsens and the layer values from eindinv, one per entry of z, on
 * synthetic Wenner lines. Each test alters the line's data or electrodes as its case needs, then
 * compares with a result known beforehand. Bad geometry must end in an exception that names the
 * datum.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/lines.hpp"
#include "veldbatch/eindinv.hpp"

namespace veld::batch {
namespace {

TEST(Eindsens, RowsSumToOneAndPolePoleWorks) {
    DataSet N = veld::testing::wennerLine(12, 3, 2.0, 50);
    Eigen::VectorXd z(4);
    z << 0, 1, 3, 6;
    auto S = eindsens(z, N);
    for (Eigen::Index i = 0; i < S.rows(); ++i) EXPECT_NEAR(S.row(i).sum(), 1, 1e-12);
    // Electrode numbers start at 1, so 0 in b and n leaves each datum with only a and m.
    N.b.setZero();
    N.n.setZero();
    S = eindsens(z, N);
    for (Eigen::Index i = 0; i < S.rows(); ++i) EXPECT_NEAR(S.row(i).sum(), 1, 1e-12);
    EXPECT_GT(S(0, 0), 0);
}

TEST(Eindinv, HomogeneousDataGiveHomogeneousLayers) {
    DataSet N = veld::testing::wennerLine(20, 5, 2.0, 100);
    Eigen::VectorXd z(5);
    z << 0, 1, 2.5, 5, 9;
    const auto Bg = eindinv(N, z);
    ASSERT_EQ(Bg.size(), 5);
    for (Eigen::Index i = 0; i < 5; ++i) EXPECT_EQ(Bg(i), 100);
}

TEST(Eindinv, OneFactorGivesItsMedianEverywhere) {
    DataSet N = veld::testing::wennerLine(20, 1, 2.0, 0);
    for (Eigen::Index i = 0; i < N.r.size(); ++i) N.r(i) = 40 + i;  // median 48 for 17 data... rounded
    Eigen::VectorXd z(3);
    z << 0, 2, 5;
    const auto Bg = eindinv(N, z);
    std::vector<double> r(N.r.data(), N.r.data() + N.r.size());
    std::sort(r.begin(), r.end());
    const double med = r.size() % 2 ? r[r.size() / 2] : 0.5 * (r[r.size() / 2 - 1] + r[r.size() / 2]);
    // The median is rounded to a whole number, so exact comparison holds.
    for (Eigen::Index i = 0; i < 3; ++i) EXPECT_EQ(Bg(i), std::round(med));
}

TEST(Eindinv, ADatumWithElectrodesAtOnePlaceIsNamedAsTheDataNumberIt) {
    // Electrode 7 at one place with electrode 1: the current electrodes of
    // datum 10, the first Wenner datum of twice the spacing.
    DataSet N = veld::testing::wennerLine(12, 3, 2.0, 50);
    // Row 6 is electrode 7. The 1e-7 offset shows that nearly equal positions count as coincident
    // too.
    N.elec(6, 0) = 1e-7;
    Eigen::VectorXd z(3);
    z << 0, 2, 5;
    try {
        eindinv(N, z);
        ADD_FAILURE() << "taken";
    } catch (const std::exception& e) {
        // Only the start of the message is compared.
        EXPECT_EQ(std::string(e.what()).rfind("datum 10 (A=1, B=7, M=3, N=5) has coincident electrodes A and B", 0),
                  0u)
            << e.what();
    }
}

TEST(Eindinv, ResistiveAtDepthIsSeen) {
    DataSet N = veld::testing::wennerLine(24, 7, 2.0, 0);
    // Apparent resistivity rising with spacing: deeper layers more resistive.
    for (Eigen::Index i = 0; i < N.r.size(); ++i) N.r(i) = 20 * std::pow(N.k(i) / N.k(0), 0.6);
    Eigen::VectorXd z(5);
    z << 0, 1, 3, 6, 10;
    const auto Bg = eindinv(N, z);
    EXPECT_GT(Bg(4), Bg(0));
}

}  // namespace
}  // namespace veld::batch
