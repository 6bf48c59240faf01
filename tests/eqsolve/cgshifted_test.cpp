/*
 * Checks cgshifted, which solves (A^T A + a I) x = A^T y for a whole list of shifts a in one run
 * and returns one column of X per shift. The reference is a direct factorization or, where A is
 * simple enough, a solution worked out by hand. The remaining tests pin down how a run ends:
 * converged, out of Krylov directions, stopped by the step cap, or never started. Apart from the
 * fallback case, shift lists run from largest to smallest.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "support/random.hpp"

#include "base/error.hpp"
#include "eqsolve/cgshifted.hpp"

using namespace veld;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

namespace {

using veld::testing::randomMatrix;

// Forms the damped normal matrix explicitly and factorizes it; a positive shift a keeps it
// positive definite even when A lacks full column rank.
VectorXd direct(const MatrixXd& A, const VectorXd& y, double a) {
    const MatrixXd N = A.transpose() * A + a * MatrixXd::Identity(A.cols(), A.cols());
    return N.ldlt().solve(A.transpose() * y);
}

VectorXd vec(std::initializer_list<double> v) {
    VectorXd r(static_cast<Eigen::Index>(v.size()));
    Eigen::Index i = 0;
    for (double x : v) r(i++) = x;
    return r;
}

}  // namespace

// Every shift's column is the direct solution of its damped normal equations,
// whatever the storage of A.
TEST(CgShifted, ColumnsSolveTheDampedNormalEquations) {
    const MatrixXd A = randomMatrix(40, 15, 3);
    const VectorXd y = randomMatrix(40, 1, 4).col(0);
    const VectorXd alpha = vec({10, 2, 0.5, 0.1, 0.02});
    const SpMat As = A.sparseView();
    const Sensitivity stored = TransposedSens{SpMat(As.transpose())};
    const CgShiftedResult results[] = {cgshifted(A, y, alpha), cgshifted(As, y, alpha),
                                       cgshifted(stored, y, alpha)};
    for (const CgShiftedResult& r : results) {
        ASSERT_EQ(r.X.rows(), 15);
        ASSERT_EQ(r.X.cols(), alpha.size());
        EXPECT_GT(r.iter, 0);
        EXPECT_FALSE(r.capped);
        for (Eigen::Index k = 0; k < alpha.size(); ++k) {
            const VectorXd ref = direct(A, y, alpha(k));
            // The solution is iterative, so it only has to agree with the reference to a relative
            // 1e-6. rho and eta are held to 1e-12 because they are compared with norms of the
            // returned column itself, not of the reference.
            EXPECT_LT((r.X.col(k) - ref).norm(), 1e-6 * ref.norm()) << "shift " << alpha(k);
            EXPECT_NEAR(r.rho(k), (A * r.X.col(k) - y).norm(), 1e-12);
            EXPECT_NEAR(r.eta(k), r.X.col(k).norm(), 1e-12);
        }
    }
}

// Larger shifts are easier: the frozen systems met the threshold on the
// normal-equation residual.
TEST(CgShifted, FrozenSystemsMeetTheResidualThreshold) {
    const MatrixXd A = randomMatrix(30, 20, 11);
    const VectorXd y = randomMatrix(30, 1, 12).col(0);
    const VectorXd alpha = vec({1, 0.1, 0.01, 0.001});
    const CgShiftedResult r = cgshifted(A, y, alpha);
    const double maxss = 1e-8 * (A.transpose() * y).norm();
    // The bound stops before the last column, so 1, 0.1 and 0.01 are checked and the smallest
    // shift, 0.001, is left out.
    for (Eigen::Index k = 0; k + 1 < alpha.size(); ++k) {
        const VectorXd res = A.transpose() * (y - A * r.X.col(k)) - alpha(k) * r.X.col(k);
        EXPECT_LT(res.norm(), 100 * maxss) << "shift " << alpha(k);
    }
}

TEST(CgShifted, SingleShiftTakesNoStep) {
    const MatrixXd A = randomMatrix(10, 4, 5);
    const VectorXd y = randomMatrix(10, 1, 6).col(0);
    // In the second list the leading -1 discards the whole list, so the valid 0.5 is not used
    // either.
    for (const VectorXd& alpha : {vec({0.3}), vec({-1, 0.5}), VectorXd()}) {
        const CgShiftedResult r = cgshifted(A, y, alpha);
        ASSERT_EQ(r.X.cols(), 1);  // a first shift <= 0 or none: the single shift 0.15
        EXPECT_EQ(r.iter, 0);
        EXPECT_TRUE(r.X.isZero(0));
        // With x = 0 the misfit is y itself.
        EXPECT_DOUBLE_EQ(r.rho(0), y.norm());
        EXPECT_EQ(r.eta(0), 0);
    }
}

// A zero Lanczos step (the Krylov space is exhausted) ends the run with the
// exact solutions instead of dividing by zero.
TEST(CgShifted, ZeroLanczosStepEndsCleanly) {
    MatrixXd A = MatrixXd::Zero(5, 3);
    A.diagonal() << 2, 3, 5;
    VectorXd y = VectorXd::Zero(5);
    y(0) = 1;
    const VectorXd alpha = vec({1, 0.1, 0.01});
    const CgShiftedResult r = cgshifted(A, y, alpha);
    EXPECT_TRUE(r.exhausted);
    EXPECT_EQ(r.iter, 1);
    ASSERT_TRUE(r.X.allFinite());
    for (Eigen::Index k = 0; k < alpha.size(); ++k) {
        // A^T A is diag(4, 9, 25) and A^T y is (2, 0, 0), already an eigenvector, so one step
        // spans the whole Krylov space. Shift 1 gives 2 / 5 = 0.4.
        EXPECT_NEAR(r.X(0, k), 2 / (4 + alpha(k)), 1e-14);
        EXPECT_EQ(r.X.col(k).tail(2).norm(), 0);
    }

    // A^T y = 0: nothing to solve, zero solutions, no step.
    const VectorXd y0 = VectorXd::Unit(5, 4);
    // Rows 3 and 4 of A are zero, so a datum in the last row reaches no unknown and the full
    // misfit of 1 remains.
    const CgShiftedResult z = cgshifted(A, y0, alpha);
    EXPECT_EQ(z.iter, 0);
    EXPECT_TRUE(z.X.isZero(0));
    EXPECT_DOUBLE_EQ(z.rho(2), 1.0);
}

TEST(CgShifted, IterationCapKeepsTheIterates) {
    const MatrixXd A = randomMatrix(30, 20, 21);
    const VectorXd y = randomMatrix(30, 1, 22).col(0);
    const CgShiftedResult r = cgshifted(A, y, vec({1e-2, 1e-4, 1e-6, 1e-8}), 3);
    EXPECT_TRUE(r.capped);
    EXPECT_EQ(r.iter, 3);
    EXPECT_TRUE(r.X.allFinite());
    // A capped run must still return usable columns: each has already moved away from the zero
    // start.
    EXPECT_GT(r.eta.minCoeff(), 0);
}

TEST(CgShifted, MismatchedRightHandSideIsAnError) {
    // A has four rows but y only three entries.
    EXPECT_THROW(cgshifted(MatrixXd(MatrixXd::Ones(4, 2)), VectorXd::Ones(3), vec({1, 0.5})), Error);
}
