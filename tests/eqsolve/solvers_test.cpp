/*
 * Checks the iterative least-squares solvers on small random systems whose solution can also be
 * had from a dense factorisation. problem() builds one weighted, smoothed system, params() builds
 * the matrix that maps parameters to cells, and the first tests compare cglscdp with Eigen's
 * solution of the same equations. After that cglscdp serves as the reference for the transposed,
 * sparse and many-lambda solvers, while regcgls and sirt are checked on their own. Tests that look
 * at messages put a LineListSink in place through ScopedMessageSink before the first solve.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "support/random.hpp"

#include "base/error.hpp"
#include "base/message.hpp"
#include "eqsolve/cglscdp.hpp"
#include "eqsolve/cglsparcdp.hpp"
#include "eqsolve/regcgls.hpp"
#include "eqsolve/sirt.hpp"

using namespace veld;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

using veld::testing::randomMatrix;

VectorXd randomVector(int n, unsigned seed) { return randomMatrix(n, 1, seed).col(0); }

// First-difference smoothness in normal form on a line of n cells, plus a
// small damping so that it is positive definite.
SpMat smoothness(int n) {
    // Row i takes x(i+1) - x(i), one row for each pair of neighbours, so n must be at least 1.
    MatrixXd L = MatrixXd::Zero(n - 1, n);
    for (int i = 0; i + 1 < n; ++i) {
        L(i, i) = -1;
        L(i, i + 1) = 1;
    }
    // L^T L alone maps a constant vector to zero; the damping lifts that eigenvalue to 0.01. For n
    // = 3 the diagonal is 1.01, 2.01, 1.01 and the entries beside it are -1.
    MatrixXd C = L.transpose() * L + 0.01 * MatrixXd::Identity(n, n);
    return C.sparseView();
}

// 0/1 parameter matrix from a list of cell groups (cells not listed are dropped).
SpMat params(int n, const std::vector<std::vector<int>>& groups) {
    // Rows are cells and columns are groups, so P y gives each cell the value of its group. {{0,
    // 1}, {2}} with n = 4 gives the rows (1,0), (1,0), (0,1), (0,0); the empty last row makes cell
    // 3 come out as 0. Cell numbers must lie in 0 to n - 1.
    MatrixXd P = MatrixXd::Zero(n, static_cast<int>(groups.size()));
    for (size_t j = 0; j < groups.size(); ++j)
        for (int c : groups[j]) P(c, static_cast<int>(j)) = 1;
    return P.sparseView();
}

// For m data and n cells, A is m x n, b and D have m entries, dx has n, and C is n x n.
struct Problem {
    MatrixXd A;
    VectorXd b, D, dx;
    SpMat C;
};

Problem problem(int m, int n) {
    Problem p;
    p.A = randomMatrix(m, n, 1);
    p.b = randomVector(m, 2);
    // The shift by 0.5 keeps each weight at 0.5 or more, so no datum drops out of the fit.
    p.D = (randomVector(m, 3).array().abs() + 0.5).matrix();
    p.dx = randomVector(n, 4);
    p.C = smoothness(n);
    return p;
}

}  // namespace

TEST(Cgls, MatchesDenseNormalEquationsWithWeightsParametersAndOffset) {
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    const int m = 30, n = 12;
    const Problem pr = problem(m, n);
    const double lam = 0.7;
    // Cells 3 and 8 dropped, the others each their own parameter.
    std::vector<std::vector<int>> groups;
    for (int c = 0; c < n; ++c)
        if (c != 3 && c != 8) groups.push_back({c});
    const SpMat P = params(n, groups);
    const MatrixXd Pd(P);
    // D scales the residual itself, so its square enters the normal equations.
    const MatrixXd W = pr.D.array().square().matrix().asDiagonal();
    const MatrixXd Cd(pr.C);
    // Minimiser of |D(b - A P y)|^2 + lam (P y + dx)^T C (P y + dx).
    const MatrixXd N = Pd.transpose() * (pr.A.transpose() * W * pr.A + lam * Cd) * Pd;
    // Setting the gradient with respect to y to zero moves the constant part of the penalty, lam C
    // dx, to the right-hand side, hence the minus sign.
    const VectorXd rhs = Pd.transpose() * (pr.A.transpose() * W * pr.b - lam * Cd * pr.dx);
    // The system is solved for the ten parameters and Pd spreads them back over twelve cells, with
    // zeros in cells 3 and 8.
    const VectorXd expected = Pd * N.ldlt().solve(rhs);

    const CglsResult r = cglscdp(pr.A, pr.b, lam, pr.C, pr.D, P, pr.dx, VectorXd(), 1000, false);
    // A squared reduction of 1e-7 is about 3.2e-4 in the norm, so a tighter bound than 1e-3 could
    // fail for a correct solver.
    EXPECT_LT((r.x - expected).norm(), 1e-3 * expected.norm());  // stop at |r|^2 = 1e-7 |g0|^2
    // Exact equality is right here: the row of P for a dropped cell is empty, so nothing is ever
    // added to its zero.
    EXPECT_EQ(r.x(3), 0.0);
    EXPECT_EQ(r.x(8), 0.0);
    ASSERT_FALSE(sink.lines().empty());
    EXPECT_NE(sink.lines().back().find("Solved weighted normal equations in"), std::string::npos);
    EXPECT_NE(sink.lines().back().find(",lam=0.7"), std::string::npos);

    // A vector of weights gives the same as a scalar weight of equal values.
    const CglsResult s1 = cglscdp(pr.A, pr.b, lam, pr.C, VectorXd::Constant(m, 2.0), 1.0, {}, {}, 1000, true);
    // The single weight has length 1 although there are 30 data; that length is accepted as a
    // scalar, and the 1.0 after it takes the place of a parameter matrix.
    const CglsResult s2 = cglscdp(pr.A, pr.b, lam, pr.C, VectorXd::Constant(1, 2.0), 1.0, {}, {}, 1000, true);
    EXPECT_LT((s1.x - s2.x).norm(), 1e-10 * s1.x.norm());
}

// With cells merged, the data gradient is summed over the cells of a parameter but the penalty
// gradient is averaged. The reference must therefore be built from this equation and not from the
// minimiser used in the test above.
TEST(Cgls, MergedParametersSolveTheirAveragedStationaryEquation) {
    const int m = 30, n = 12;
    const Problem pr = problem(m, n);
    const double lam = 0.3;
    const SpMat P = params(n, {{0, 1, 2}, {3}, {4, 5}, {6}, {7}, {8, 9, 10, 11}});
    const MatrixXd Pd(P);
    VectorXd su = Pd.colwise().sum().transpose();
    // su holds the group sizes 3, 1, 2, 1, 1, 4, so the first row of PI is 1/3 at cells 0 to 2. As
    // the groups do not overlap, PI P is the identity.
    const MatrixXd PI = su.cwiseInverse().asDiagonal() * Pd.transpose();
    const MatrixXd W = pr.D.array().square().matrix().asDiagonal();
    const MatrixXd Cd(pr.C);
    // P^T A^T W (b - A P y) = lam PI C (P y + dx)
    const MatrixXd N = Pd.transpose() * pr.A.transpose() * W * pr.A * Pd + lam * PI * Cd * Pd;
    const VectorXd rhs = Pd.transpose() * pr.A.transpose() * W * pr.b - lam * PI * Cd * pr.dx;
    // Dividing rows by unequal group sizes makes N unsymmetric, so LDLT would not do and LU is
    // used.
    const VectorXd y = N.lu().solve(rhs);
    const CglsResult r = cglscdp(pr.A, pr.b, lam, pr.C, pr.D, P, pr.dx, {}, 1000, true);
    EXPECT_LT((r.x - Pd * y).norm(), 1e-3 * y.norm());
    // Every cell of a parameter moves alike.
    EXPECT_DOUBLE_EQ(r.x(0), r.x(2));
    EXPECT_DOUBLE_EQ(r.x(8), r.x(11));
}

TEST(Cgls, TransposedStorageGivesTheSameSolution) {
    const int m = 25, n = 10;
    const Problem pr = problem(m, n);
    const SpMat P = params(n, {{0}, {1}, {2}, {4}, {5}, {6}, {7}, {9}});
    const VectorXd x0 = randomVector(n, 9);
    // Zero switches the penalty off, 3.0 makes it strong; both ends must agree between the storage
    // forms.
    for (double lam : {0.0, 0.05, 3.0}) {
        const CglsResult a = cglscdp(pr.A, pr.b, lam, pr.C, pr.D, P, pr.dx, x0, 1000, true);
        const MatrixXd At = pr.A.transpose();
        const CglsResult t = cglscdpt(At, pr.b, lam, pr.C, pr.D, P, pr.dx, x0, 1000, true);
        const SpMat Ats = At.sparseView();
        const CglsResult ts = cglscdpt(Ats, pr.b, lam, pr.C, pr.D, P, pr.dx, x0, 1000, true);
        const SpMat As = pr.A.sparseView();
        const CglsResult as = cglscdp(As, pr.b, lam, pr.C, pr.D, P, pr.dx, x0, 1000, true);
        // The dense pair must even take the same number of steps. The bounds of 1e-9 below are far
        // tighter than the stopping rule, so they compare the iterates and not just two roughly
        // converged answers.
        EXPECT_EQ(a.iterations, t.iterations) << lam;
        EXPECT_LT((a.x - t.x).norm(), 1e-9 * (1 + a.x.norm())) << lam;
        EXPECT_LT((a.x - ts.x).norm(), 1e-9 * (1 + a.x.norm())) << lam;
        EXPECT_LT((a.x - as.x).norm(), 1e-9 * (1 + a.x.norm())) << lam;
    }
}

TEST(Cgls, StartAndCapCases) {
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    const int m = 8, n = 5;
    const MatrixXd A = randomMatrix(m, n, 5);
    // Zero data, zero start and offset: nothing to do.
    CglsResult r = cglscdp(A, VectorXd::Zero(m), 1.0);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_TRUE(r.x.isZero());
    EXPECT_NE(sink.lines().back().find(", 0 iterations,"), std::string::npos);

    // No iteration allowed: the result is P (PI x0).
    const VectorXd x0 = randomVector(n, 6);
    const SpMat P = params(n, {{0, 1}, {2}, {3, 4}});
    // The data are not zero, so only the cap of 0 keeps the solver from moving. The start is
    // averaged per group and spread again: cells 0 and 1 both get the mean of x0(0) and x0(1).
    r = cglscdp(A, randomVector(m, 7), 1.0, 1.0, VectorXd::Ones(1), P, {}, x0, 0, true);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_NEAR(r.x(0), 0.5 * (x0(0) + x0(1)), 1e-14);
    EXPECT_NEAR(r.x(1), r.x(0), 1e-14);
    EXPECT_NEAR(r.x(2), x0(2), 1e-14);

    // The cap is respected.
    r = cglscdp(A, randomVector(m, 7), 0.0, 1.0, VectorXd::Ones(1), 1.0, {}, {}, 2, true);
    EXPECT_EQ(r.iterations, 2);

    // Mis-sized operands are rejected.
    EXPECT_THROW(cglscdp(A, VectorXd::Zero(m + 1), 1.0), Error);
    EXPECT_THROW(cglscdp(A, VectorXd::Zero(m), 1.0, SpMat(n + 1, n + 1)), Error);
    EXPECT_THROW(cglscdp(A, VectorXd::Zero(m), 1.0, 1.0, VectorXd::Ones(m - 1)), Error);
    // A is 8 x 5, so read as cells x data it has 5 data against 8 values in b. A square A would
    // not show the mix-up.
    EXPECT_THROW(cglscdpt(A, VectorXd::Zero(m), 1.0), Error);  // A is data x cells here
}

TEST(Cgls, ZeroDenominatorStopsWithFiniteIterate) {
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    // With lam = -1 the step denominator |Ap|^2 + lam |p|^2 is 0 at the start.
    const MatrixXd A = MatrixXd::Ones(1, 1);
    // From a zero start the first direction is A^T b = 1, so |Ap|^2 = 1 and the denominator is 1 -
    // 1 = 0. Dividing by it would give an infinite step; the solver has to stop before the update.
    const CglsResult r = cglscdp(A, VectorXd::Ones(1), -1.0);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_TRUE(r.x.allFinite());
    ASSERT_GE(sink.lines().size(), 2u);
    EXPECT_NE(sink.lines()[0].find("zero step denominator"), std::string::npos);
}

TEST(ParallelCgls, ColumnsMatchSingleSolves) {
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    const int m = 30, n = 12;
    const Problem pr = problem(m, n);
    const SpMat P = params(n, {{0, 1}, {2}, {3}, {4, 5, 6}, {7}, {8}, {10}, {11}});
    VectorXd lam(5);
    // Column k of X belongs to lam(k), in the order given here. The final 0 covers the solve
    // without penalty.
    lam << 100, 10, 1, 0.1, 0.0;
    const SpMat As = pr.A.sparseView();
    const ParallelCglsResult par = cglsparcdp(pr.A, pr.b, pr.C, pr.D, P, lam);
    const ParallelCglsResult spar = cglsparcdp(As, pr.b, pr.C, pr.D, P, lam);
    ASSERT_EQ(par.X.cols(), 5);
    EXPECT_NE(sink.lines()[0].find(",5 lambdas"), std::string::npos);
    // Here W is D itself, not its square as in the Cgls tests, because rho is the norm of the
    // weighted residual.
    const MatrixXd W = pr.D.asDiagonal();
    for (int k = 0; k < 5; ++k) {
        const CglsResult one = cglscdp(pr.A, pr.b, lam(k), pr.C, pr.D, P, {}, {}, 1000, true);
        EXPECT_LT((par.X.col(k) - one.x).norm(), 1e-8 * (1 + one.x.norm())) << k;
        EXPECT_LT((spar.X.col(k) - one.x).norm(), 1e-8 * (1 + one.x.norm())) << k;
        const VectorXd x = par.X.col(k);
        EXPECT_NEAR(par.rho(k), (W * (pr.b - pr.A * x)).norm(), 1e-8);
        // eta leaves lambda out: it is the root of x^T C x, which is real because C is positive
        // definite.
        EXPECT_NEAR(par.eta(k), std::sqrt(x.dot(pr.C * x)), 1e-8);
    }
    EXPECT_GE(par.iterations, 1);
}

TEST(ParallelCgls, ZeroDataAndIterationCap) {
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    const MatrixXd A = randomMatrix(10, 6, 11);
    VectorXd lam(3);
    lam << 1, 0.1, 0.01;
    ParallelCglsResult r = cglsparcdp(A, VectorXd::Zero(10), 1.0, VectorXd::Ones(1), 1.0, lam);
    // Zero data count one iteration here, whereas cglscdp reports 0 for the same case.
    EXPECT_EQ(r.iterations, 1);
    EXPECT_TRUE(r.X.isZero());
    EXPECT_TRUE(r.rho.isZero());
    EXPECT_TRUE(r.eta.isZero());

    // Assigning a fresh sink empties the lines in place; the address handed to scope stays the
    // same, so later messages still arrive here.
    sink = LineListSink();
    r = cglsparcdp(A, randomVector(10, 12), 1.0, VectorXd::Ones(1), 1.0, lam, 2);
    EXPECT_EQ(r.iterations, 2);
    EXPECT_TRUE(r.X.allFinite());
    EXPECT_NE(sink.lines().back().find("iteration limit 2 reached"), std::string::npos);
    EXPECT_THROW(cglsparcdp(A, VectorXd::Zero(10), 1.0, VectorXd::Ones(1), 1.0, VectorXd()), Error);
}

TEST(RegCgls, SolvesDampedSystemAndKeepsHistory) {
    const MatrixXd A = randomMatrix(20, 8, 21);
    const VectorXd b = randomVector(20, 22);
    const double lam = 0.1;
    const VectorXd expected =
        (A.transpose() * A + lam * MatrixXd::Identity(8, 8)).ldlt().solve(A.transpose() * b);
    // With 8 unknowns, 100 steps and a tolerance of 1e-14 let the solver converge fully, which the
    // bound of 1e-8 needs.
    const RegCglsResult plain = regcgls(A, b, lam, 1e-14, 100);
    EXPECT_LT((plain.x - expected).norm(), 1e-8 * expected.norm());

    const RegCglsResult h = regcgls(A, b, lam, 1e-6, 5, {}, true);
    ASSERT_EQ(h.j, 5);
    ASSERT_EQ(h.X.cols(), 5);
    // History column i holds the iterate after i + 1 steps, so column 4 is the final x of five
    // steps and column 2 matches a run of three.
    EXPECT_TRUE(h.X.col(4).isApprox(h.x));
    EXPECT_DOUBLE_EQ(h.rhoHist(4), h.rho);
    EXPECT_DOUBLE_EQ(h.etaHist(4), h.eta);
    // The iteration after i steps does not depend on how many follow.
    const RegCglsResult three = regcgls(A, b, lam, 1e-6, 3);
    EXPECT_TRUE(h.X.col(2).isApprox(three.x));
    // The residual falls with the iterations.
    for (int i = 1; i < 5; ++i) EXPECT_LE(h.rhoHist(i), h.rhoHist(i - 1) + 1e-12);

    const RegCglsResult none = regcgls(A, b, lam, 1e-6, 0, {}, true);
    EXPECT_EQ(none.j, 0);
    EXPECT_EQ(none.X.cols(), 0);
    // Without a step x is still zero, and the residual is b itself.
    EXPECT_NEAR(none.rho, b.norm(), 1e-12);
    const RegCglsResult zero = regcgls(A, VectorXd::Zero(20), lam);
    EXPECT_EQ(zero.j, 0);
}

TEST(Sirt, FactorSearch) {
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    // Identity: the unscaled step fits exactly; 1 is not in the list, 0.985 is closest.
    const MatrixXd I = MatrixXd::Identity(3, 3);
    VectorXd b(3);
    b << 1, -2, 0.5;
    SirtResult r = sirt(I, b);
    // The factors tried are 0.1 * 1.1^k. k = 24 gives 0.985 and k = 25 gives 1.083, so 24 is
    // nearer to 1; the message rounds it to 1.0.
    EXPECT_NEAR(r.factor, 0.1 * std::pow(1.1, 24), 1e-12);
    EXPECT_EQ(sink.lines().back(), "SIRT Iterative Step: Weighting Factor = 1.0");

    // A residual that needs more than the largest factor takes the end of the list.
    // Rows (1, t) and (1, -t) predict t/(1+t) of the residual (1, -1).
    MatrixXd A(2, 2);
    A << 1, 1e-3, 1, -1e-3;
    VectorXd b2(2);
    b2 << 1, -1;
    r = sirt(A, b2);
    // With t = 0.001 the best factor is (1 + t) / t = 1001, but the list ends at k = 72 with about
    // 95.6.
    EXPECT_NEAR(r.factor, 0.1 * std::pow(1.1, 72), 1e-9);

    // No data: zero update at the first factor.
    r = sirt(I, VectorXd::Zero(3));
    // With a zero update each factor fits equally well, and the first one is kept.
    EXPECT_DOUBLE_EQ(r.factor, 0.1);
    EXPECT_TRUE(r.dm.isZero());
}

TEST(Sirt, ZeroRowsAndColumnsStayFinite) {
    MatrixXd A = randomMatrix(5, 4, 31);
    A.row(2).setZero();
    A.col(1).setZero();
    const VectorXd b = randomVector(5, 32);
    for (const SirtResult& r : {sirt(A, b), sirt(SpMat(A.sparseView()), b)}) {
        EXPECT_TRUE(r.dm.allFinite());
        EXPECT_EQ(r.dm(1), 0.0);
    }
    // Matches the normalised back-projection on the remaining entries.
    const SirtResult r = sirt(A, b);
    VectorXd eps = A.cwiseAbs().rowwise().sum();
    VectorXd gam = A.cwiseAbs().colwise().sum().transpose();
    VectorXd w = b;
    w(2) = 0;
    // Row 2 sums to zero, so 0 / 0 would give NaN; the floor turns it into 0 / 1e-300 = 0.
    w.array() /= eps.array().max(1e-300);
    VectorXd dm = A.transpose() * w;
    dm(1) = 0;
    for (int j : {0, 2, 3}) dm(j) /= gam(j);
    // The reference takes the factor from the result, so this checks the direction of the update
    // and not the search.
    EXPECT_LT((r.dm - r.factor * dm).norm(), 1e-12);
}
