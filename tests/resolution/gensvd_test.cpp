/*
 * Checks gensvd on small random matrices through properties any correct result must have, not
 * through stored numbers. The factors have to rebuild A X and C X, and the ratios have to come in
 * an order that depends on whether A has at least as many rows as columns. With an identity
 * constraint the ratios are compared with Eigen's own singular values.
 */
#include <gtest/gtest.h>

#include "resolution/gensvd.hpp"

namespace veld {
namespace {

// Has 1.5 on the diagonal and -1 just above it; for m = 3 the rows are (1.5, -1, 0), (0, 1.5, -1)
// and (0, 0, 1.5). Being triangular with no zero on the diagonal, it is invertible for every m.
Eigen::MatrixXd firstDifferences(Eigen::Index m) {
    Eigen::MatrixXd C = Eigen::MatrixXd::Identity(m, m) * 1.5;
    for (Eigen::Index i = 0; i + 1 < m; ++i) C(i, i + 1) = -1;
    return C;
}

void expectInvariants(const Eigen::MatrixXd& A, const Eigen::MatrixXd& C, const GsvdResult& g) {
    const double tol = 1e-9 * (1 + A.norm() + C.norm());
    EXPECT_LT((A * g.X - g.U * g.SigmaA).norm(), tol);
    EXPECT_LT((C * g.X - g.V * g.SigmaC).norm(), tol);
    for (Eigen::Index i = 0; i < g.sm.rows(); ++i)
        EXPECT_NEAR(g.sm(i, 0) * g.sm(i, 0) + g.sm(i, 1) * g.sm(i, 1), 1, 1e-12);
    EXPECT_LT((g.U.transpose() * g.U - Eigen::MatrixXd::Identity(g.U.cols(), g.U.cols())).norm(), 1e-10);
    EXPECT_LT((g.V.transpose() * g.V - Eigen::MatrixXd::Identity(g.V.cols(), g.V.cols())).norm(), 1e-10);
}

TEST(Gensvd, TallAndWideShapesKeepInvariantsAndOrder) {
    struct Case {
        Eigen::Index d, m;
    };
    for (const Case c : {Case{9, 5}, Case{5, 5}, Case{4, 9}}) {
        // Eigen's Random draws from std::rand, so a fixed seed makes the matrices repeatable.
        std::srand(7);
        const Eigen::MatrixXd A = Eigen::MatrixXd::Random(c.d, c.m);
        const Eigen::MatrixXd C = firstDifferences(c.m);
        const auto g = gensvd(A, C);
        SCOPED_TRACE(testing::Message() << c.d << "x" << c.m);
        ASSERT_EQ(g.sm.rows(), std::min(c.d, c.m));
        ASSERT_EQ(g.X.rows(), c.m);
        ASSERT_EQ(g.U.rows(), c.d);
        EXPECT_EQ(g.U.cols(), c.d < c.m ? c.d : c.m);
        expectInvariants(A, C, g);
        const auto r = g.ratios();
        for (Eigen::Index i = 1; i < r.size(); ++i) {
            if (c.d >= c.m)
                EXPECT_LE(r(i - 1), r(i) * (1 + 1e-12));
            else
                EXPECT_GE(r(i - 1) * (1 + 1e-12), r(i));
        }
        // A random 4 x 9 matrix practically always has rank 4, so none of the four values may be
        // zero.
        if (c.d < c.m) {
            for (Eigen::Index i = 0; i < g.sm.rows(); ++i) EXPECT_GT(g.sm(i, 0), 0);
        }
    }
}

TEST(Gensvd, IdentityConstraintGivesPlainSingularValues) {
    for (auto [d, m] : {std::pair<Eigen::Index, Eigen::Index>{8, 5}, {3, 6}}) {
        std::srand(3);
        const Eigen::MatrixXd A = Eigen::MatrixXd::Random(d, m);
        const auto g = gensvd(A, Eigen::MatrixXd::Identity(m, m));
        Eigen::VectorXd sv = Eigen::JacobiSVD<Eigen::MatrixXd>(A).singularValues();  // descending
        const auto r = g.ratios();
        ASSERT_EQ(r.size(), sv.size());
        for (Eigen::Index i = 0; i < r.size(); ++i) {
            // JacobiSVD sorts downwards, but the ratios rise when d >= m. For 8 x 5, i = 0 is
            // compared with sv(4), the smallest; for 3 x 6 it is compared with sv(0), the largest.
            const double expected = d >= m ? sv(sv.size() - 1 - i) : sv(i);
            EXPECT_NEAR(r(i), expected, 1e-10);
        }
    }
}

TEST(Gensvd, MismatchedShapesAreErrors) {
    EXPECT_THROW(gensvd(Eigen::MatrixXd::Ones(3, 4), Eigen::MatrixXd::Identity(3, 3)), std::runtime_error);
    // Here the column counts agree, but C has two rows for four columns, which is refused as well.
    EXPECT_THROW(gensvd(Eigen::MatrixXd::Ones(3, 4), Eigen::MatrixXd::Ones(2, 4)), std::runtime_error);
}

}  // namespace
}  // namespace veld
