/*
 * Checks that the weight option selects the right regularisation matrix C and that the F returned
 * with a matrix satisfies F' * F = C. The expected matrices are built directly from the smoothness
 * functions and from the column sums of the sensitivity S. A second test decouples two
 * neighbouring cells and then removes the coverage of one cell.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "inversion/regularisation.hpp"
#include "inversion/smooth.hpp"

using namespace veld;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

namespace {

// A scalar C stands for that multiple of the identity, so it is expanded to n by n before it can
// be compared entry by entry.
MatrixXd dense(const SpOrScalar& C, Eigen::Index n) {
    return C.isScalar() ? MatrixXd(C.scalar * MatrixXd::Identity(n, n)) : MatrixXd(C.mat);
}

}  // namespace

// Every weight value gives a matrix and a factor of it; 3 is second-order
// smoothness and 5 the coverage, as in the inversion step.
TEST(Regularisation, EveryWeightHasAFactorOfItsMatrix) {
    const VectorXd x = VectorXd::LinSpaced(6, 0, 10), z = (VectorXd(4) << 0, 1, 2.5, 4.5).finished();
    const Eigen::Index nc = 5 * 3;
    MatrixXd S = MatrixXd::Constant(4, nc, 0.5);
    // Gives cell 3 a coverage of 2 + 3 * 0.5 = 3.5 against 2 elsewhere, so weight 5 cannot pass
    // with a constant diagonal.
    S(0, 3) = 2;
    struct Case {
        double weight;
        MatrixXd expected;  // C, empty: the identity
    };
    const SpMat D2 = smooth2d2nd(x, z, 1, true, 0.3);
    const VectorXd cov = S.cwiseAbs().colwise().sum().transpose();
    const std::vector<Case> cases = {
        {0, MatrixXd()},
        {1, MatrixXd(smooth2d1st(x, z, true, 0.3).L)},
        {2, MatrixXd(SpMat(smooth2d2nd(x, z, 0, true, 0.3).transpose()) * smooth2d2nd(x, z, 0, true, 0.3))},
        {3, MatrixXd(SpMat(D2.transpose()) * D2)},
        {5, MatrixXd(cov.cwiseInverse().asDiagonal())},
        {7, MatrixXd()},
    };
    InvOptions INV;
    INV.rbzfak = 0.3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        INV.weight = c.weight;
        const Regularisation reg = regularisation(INV, x, z, S);
        if (c.expected.size() == 0) {
            ASSERT_TRUE(reg.C.isScalar());
            EXPECT_EQ(reg.C.scalar, 1.0);
            continue;
        }
        EXPECT_LT((dense(reg.C, nc) - c.expected).cwiseAbs().maxCoeff(), 1e-12);
        const MatrixXd F(reg.F);
        EXPECT_LT((F.transpose() * F - c.expected).cwiseAbs().maxCoeff(), 1e-12);
    }
}

// Decoupled neighbours leave the matrix and its factor alike.
TEST(Regularisation, DecouplingAndCoverageErrors) {
    const VectorXd x = VectorXd::LinSpaced(4, 0, 3), z = VectorXd::LinSpaced(3, 0, 2);
    const MatrixXd S = MatrixXd::Ones(2, 6);
    InvOptions INV;
    INV.weight = 1;
    CellConstraints cc;
    cc.XX = MatrixXd::Zero(2, 2);
    // Row 0 is the boundary between the first two columns and column 1 the second layer; with
    // three cells per layer this separates cells 3 and 4 but leaves cells 0 and 1 coupled.
    cc.XX(0, 1) = 1;
    const Regularisation reg = regularisation(INV, x, z, S, cc);
    const MatrixXd C(reg.C.mat), F(reg.F);
    EXPECT_LT((F.transpose() * F - C).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_EQ(C(3, 4), 0.0);  // cells (0,1) and (1,1) no longer coupled
    EXPECT_NE(C(0, 1), 0.0);
    MatrixXd S0 = S;
    // Weight 5 divides by the coverage, so a cell with none must raise an error.
    S0.col(2).setZero();
    INV.weight = 5;
    EXPECT_THROW(regularisation(INV, x, z, S0), Error);
}
