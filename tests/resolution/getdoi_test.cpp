#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/message.hpp"
#include "resolution/getdoi.hpp"

using namespace veld;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// Each datum senses the column of cells below its position, with a depth
// profile that fades faster for short spreads; every row sums to 1, as
// d ln rhoa / d ln rho over the cells does. The top layer is well resolved,
// the bottom one hardly at all; the last cell no datum sees.
class GetDoiTest : public ::testing::Test {
protected:
    static constexpr int nx = 4, nz = 6, cells = nx * nz, spreads = 3, nd = nx * spreads;
    MatrixXd S = MatrixXd::Zero(nd, cells);
    VectorXd Rhoa = VectorXd(nd);
    InversContext ctx;
    LineListSink sink{1000};
    ScopedMessageSink scope{&sink};

    void SetUp() override {
        const double depth[spreads] = {0.3, 0.6, 1.2};
        for (int i = 0; i < nd; ++i) {
            const int col = i % nx;
            VectorXd w(nz);
            for (int k = 0; k < nz; ++k) w(k) = std::exp(-k / depth[i / nx]);
            if (col == nx - 1) w(nz - 1) = 0;
            w /= w.sum();
            for (int k = 0; k < nz; ++k) S(i, col + k * nx) = w(k);
        }
        std::mt19937 gen(17);
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 0; i < nd; ++i) Rhoa(i) = 100 * std::exp(0.3 * (u(gen) - 0.5));
        ctx.x = VectorXd::LinSpaced(nx + 1, 0, nx);
        ctx.z = VectorXd::LinSpaced(nz + 1, 0, 3);
        ctx.sweepFile.clear();
    }
};

}  // namespace

TEST_F(GetDoiTest, NearZeroWhereResolvedNearOneWhereNot) {
    const VectorXd erg = getdoi(Rhoa, S, 100, 1.05, std::nullopt, 0.01, ctx);
    ASSERT_EQ(erg.size(), cells);
    for (int i = 0; i < nx; ++i) {
        EXPECT_LT(erg(i), 0.1) << "top cell " << i;
        EXPECT_GT(erg(i + (nz - 1) * nx), 0.9) << "bottom cell " << i;
    }
    EXPECT_DOUBLE_EQ(erg(cells - 1), 1.0);  // no datum sees it
    // The index grows with depth, layer by layer.
    const Eigen::Map<const MatrixXd> grid(erg.data(), nx, nz);
    for (int k = 1; k < nz; ++k) EXPECT_GT(grid.col(k).mean(), grid.col(k - 1).mean()) << "layer " << k;
}

// The caller's options reach the steps: smoothness over the grid spreads the
// data's hold on the top into the cell no datum sees, which then drops below 1.
TEST_F(GetDoiTest, CallerOptionsAreUsed) {
    InvOptions INV;
    INV.auto_ = 1;
    INV.weight = 1;
    INV.method = 3;  // replaced by the CGLS sweep
    const VectorXd erg = getdoi(Rhoa, S, 100, 1.05, INV, 0.01, ctx);
    EXPECT_LT(erg(cells - 1), 0.999);
    EXPECT_LT(erg(0), 0.1);
}

TEST_F(GetDoiTest, FactorBelowOneGivesNonPositiveValues) {
    const VectorXd erg = getdoi(Rhoa, S, 100, 0.9, std::nullopt, 0.01, ctx);
    EXPECT_LE(erg.maxCoeff(), 0.0);
    EXPECT_DOUBLE_EQ(erg(cells - 1), -1.0);
}

TEST_F(GetDoiTest, NonPositiveResistivitiesAreErrors) {
    EXPECT_THROW(getdoi(Rhoa, S, 0, 1.05, std::nullopt, 0.01, ctx), Error);
    Rhoa(3) = -5;
    EXPECT_THROW(getdoi(Rhoa, S, 100, 1.05, std::nullopt, 0.01, ctx), Error);
}
