#include <random>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/message.hpp"
#include "inversion/smooth.hpp"
#include "resolution/modelcellres.hpp"

using namespace veld;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

namespace {

class ModelCellResTest : public ::testing::Test {
protected:
    static constexpr int nx = 4, nz = 3, cells = nx * nz, nd = 20;
    MatrixXd S = MatrixXd(nd, cells);
    VectorXd D = VectorXd(nd);
    SpMat L = smooth2d1st(nx, nz).L;

    void SetUp() override {
        std::mt19937 gen(5);
        std::uniform_real_distribution<double> u(0, 1);
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < nd; ++i) S(i, j) = u(gen) * std::exp(-0.7 * (j / nx));
        for (int i = 0; i < nd; ++i) D(i) = 1 / std::log1p(0.01 + 0.04 * u(gen));
    }

    // The dense resolution matrix (S^T D^2 S + lam L)^-1 S^T D^2 S.
    MatrixXd resolution(double lam) const {
        const MatrixXd G = S.transpose() * D.cwiseAbs2().asDiagonal() * S;
        return (G + lam * MatrixXd(L)).lu().solve(G);
    }
};

}  // namespace

// Each result is the matching column of the dense resolution matrix, with the
// sensitivity stored in any layout.
TEST_F(ModelCellResTest, EqualsColumnOfDenseResolutionMatrix) {
    const SpMat Ssp = S.sparseView();
    const Sensitivity layouts[] = {S, Ssp, TransposedSens{SpMat(Ssp.transpose())}};
    const MatrixXd G = S.transpose() * D.cwiseAbs2().asDiagonal() * S;
    for (double lam : {30.0, 3000.0}) {
        const MatrixXd R = resolution(lam);
        const MatrixXd N = G + lam * MatrixXd(L);
        const double lmin = Eigen::SelfAdjointEigenSolver<MatrixXd>(N).eigenvalues().minCoeff();
        for (const Sensitivity& s : layouts)
            for (Eigen::Index n = 0; n < cells; ++n) {
                const VectorXd x = modelcellres(s, lam, n, L, D);
                ASSERT_EQ(x.size(), cells);
                // The iteration stops at 1 % of the start residual lam L e_n.
                const double r0 = lam * (L * VectorXd::Unit(cells, n)).norm();
                EXPECT_LE((N * x - G.col(n)).norm(), 1e-2 * r0) << "lam " << lam << " cell " << n;
                // ... which bounds the distance to the column by |N^-1| times that.
                EXPECT_LE((x - R.col(n)).norm(), 1e-2 * r0 / lmin) << "lam " << lam << " cell " << n;
                EXPECT_LT((x - R.col(n)).norm(), 0.1 * (VectorXd::Unit(cells, n) - R.col(n)).norm());
            }
    }
}

// Without regularisation, or for a cell the regularisation does not touch,
// the start (the unit change itself) is already the answer.
TEST_F(ModelCellResTest, UnregularisedCellIsPerfectlyResolved) {
    SpMat Lz = L;
    for (int k = 0; k < Lz.outerSize(); ++k)
        for (SpMat::InnerIterator it(Lz, k); it; ++it)
            if (it.row() == 5 || it.col() == 5) it.valueRef() = 0;
    struct Case { double lam; const SpMat* L; Eigen::Index n; };
    for (const Case c : {Case{0.0, &L, 3}, Case{100.0, &Lz, 5}}) {
        const VectorXd x = modelcellres(S, c.lam, c.n, *c.L, D);
        EXPECT_EQ(x, VectorXd(VectorXd::Unit(cells, c.n))) << c.n;
    }
}

// Scalar weights and a scalar L: the damped resolution of S itself.
TEST_F(ModelCellResTest, ScalarOperandsActAsMultiplesOfTheIdentity) {
    const double lam = 0.2;
    const MatrixXd G = S.transpose() * S;
    const MatrixXd R = (G + lam * MatrixXd::Identity(cells, cells)).ldlt().solve(G);
    const VectorXd x = modelcellres(S, lam, 7);
    EXPECT_LE(((G + lam * MatrixXd::Identity(cells, cells)) * x - G.col(7)).norm(), 1e-2 * lam);
    EXPECT_LT((x - R.col(7)).norm(), 1e-2 * R.col(7).norm());
}

TEST_F(ModelCellResTest, IterationCapEndsWithAMessage) {
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    const VectorXd x = modelcellres(S, 30.0, 4, L, D, 1.0, 1);
    EXPECT_TRUE(x.allFinite());
    ASSERT_EQ(sink.lines().size(), 1u);
    EXPECT_EQ(sink.lines()[0], "The cell resolution: no convergence after 1 iterations");
}

TEST_F(ModelCellResTest, BadOperandsAreErrors) {
    const SpMat Lbad = smooth2d1st(3, 3).L;
    SpMat Pbad(cells - 1, 2);
    EXPECT_THROW(modelcellres(S, 1, cells, L, D), Error);
    EXPECT_THROW(modelcellres(S, 1, -1, L, D), Error);
    EXPECT_THROW(modelcellres(S, 1, 0, Lbad, D), Error);
    EXPECT_THROW(modelcellres(S, 1, 0, L, VectorXd::Ones(3)), Error);
    EXPECT_THROW(modelcellres(S, 1, 0, L, D, Pbad), Error);
}
