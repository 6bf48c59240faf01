// Broyden update, bounds of the logarithmic transform, step factors and robust weights.
#include <gtest/gtest.h>

#include <cmath>

#include "inversion/broyden.hpp"
#include "inversion/invstep.hpp"

namespace veld {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

// Brings each storage into one data x cells matrix, so that results can be compared entry by
// entry. The transposed storage has to be turned back.
MatrixXd dense(const Sensitivity& S) {
    if (const auto* d = std::get_if<MatrixXd>(&S)) return *d;
    if (const auto* s = std::get_if<SpMat>(&S)) return MatrixXd(*s);
    return MatrixXd(std::get<TransposedSens>(S).St).transpose();
}

TEST(Broyden, EveryStorageGivesTheSameUpdateAndMeetsTheSecant) {
    // Random entries lie in [-1, 1], so adding 2 keeps them between 1 and 3. With a zero entry the
    // sparse forms would skip an update that the dense form makes, and the three results would
    // differ.
    const MatrixXd S0 = MatrixXd::Random(7, 5) + MatrixXd::Constant(7, 5, 2);  // no zero entry
    const VectorXd dm = VectorXd::Random(5), dd = VectorXd::Random(7);
    std::vector<Sensitivity> all = {S0, SpMat(S0.sparseView()), TransposedSens{SpMat(S0.transpose().sparseView())}};
    for (Sensitivity& S : all) ASSERT_TRUE(broydenUpdate(S, dd, dm));
    const MatrixXd ref = dense(all[0]);
    EXPECT_LT((ref * dm - dd).norm(), 1e-12);  // the updated matrix maps the step onto the change
    for (const Sensitivity& S : all) EXPECT_LT((dense(S) - ref).norm(), 1e-12);
}

TEST(Broyden, SparseKeepsItsPatternAndBadInputsChangeNothing) {
    MatrixXd S0 = MatrixXd::Random(6, 4);
    // sparseView leaves these two zeros out of the pattern. The update may change stored entries
    // only, so both must still read zero afterwards and the number of stored entries must stay the
    // same.
    S0(2, 1) = S0(0, 3) = 0;
    TransposedSens t{SpMat(S0.transpose().sparseView())};
    Sensitivity S = t;
    ASSERT_TRUE(broydenUpdate(S, VectorXd::Random(6), VectorXd::Random(4)));
    const MatrixXd d = dense(S);
    EXPECT_EQ(d(2, 1), 0);
    EXPECT_EQ(d(0, 3), 0);
    EXPECT_EQ(std::get<TransposedSens>(S).St.nonZeros(), t.St.nonZeros());

    MatrixXd D = S0;
    const std::vector<std::pair<VectorXd, VectorXd>> bad = {
        {VectorXd::Random(6), VectorXd::Zero(4)},                           // no step
        {VectorXd::Random(6), VectorXd::Constant(4, std::nan(""))},        // step not finite
        {VectorXd::Random(5), VectorXd::Random(4)},                         // data count
        {VectorXd::Random(6), VectorXd::Random(3)}};                        // cell count
    // Each rejected update has to return false. D is passed through all the cases and compared
    // with S0 at the end, so a change made by any of them would show.
    for (const auto& [dd, dm] : bad) {
        EXPECT_FALSE(broydenUpdate(D, dd, dm));
        Sensitivity T = t;
        EXPECT_FALSE(broydenUpdate(T, dd, dm));
    }
    EXPECT_EQ(D, S0);
}

TEST(LogBounds, BoundsNotOutsideTheValuesAreDropped) {
    struct Case {
        double lbound, ubound, vmin, vmax, L, U;
    };
    // A bound of 0 means none. A lower bound survives only if it is strictly below vmin, an upper
    // one only if it is positive and strictly above vmax; a dropped bound comes back as 0. The
    // bounds are judged separately, and a NaN vmin drops just the lower one.
    const std::vector<Case> cases = {
        {0, 0, 8, 500, 0, 0},          // none asked
        {5, 1000, 8, 500, 5, 1000},    // both outside
        {10, 0, 8, 500, 0, 0},         // a datum of 8 below the lower bound
        {8, 0, 8, 500, 0, 0},          // equality is not outside
        {5, 1000, 8, 1000, 5, 0},      // a cell of 1000 at the upper bound
        {5, 400, 8, 500, 5, 0},
        {-2, 0, 8, 500, -2, 0},
        {5, -1, 8, 500, 5, 0},         // a negative upper bound means none
        {5, 1000, std::nan(""), 500, 0, 1000}};
    for (const Case& c : cases) {
        const LogBounds b = effectiveBounds(c.lbound, c.ubound, c.vmin, c.vmax);
        EXPECT_EQ(b.L, c.L) << c.lbound << " " << c.ubound;
        EXPECT_EQ(b.U, c.U) << c.lbound << " " << c.ubound;
    }
}

TEST(LogBounds, ModelMovesInTheTransformAndStaysInsideTheBounds) {
    MatrixXd M(2, 2);
    M << 20, 50, 100, 400;
    // The vector runs through M column by column, so d(1) = -1 belongs to M(1, 0) = 100. The steps
    // of 30 and -30 push two cells hard against the bounds, which they must approach but not
    // reach.
    const VectorXd d = (VectorXd(4) << 0.5, -1, 30, -30).finished();
    const LogBounds both{10, 500};
    const MatrixXd moved = stepModel(M, d, 1, both);
    EXPECT_TRUE(((moved.array() > 10) && (moved.array() < 500)).all());
    // For p = 20 between 10 and 500 the ratio is 10 / 480, and times e^0.5 it becomes 0.03435.
    // Transformed back, p = 10 + 490 * 0.03435 / 1.03435 = 26.27.
    const double e = 10 * std::exp(0.5) / 480;  // (p - L) / (U - p) e^d
    EXPECT_NEAR(moved(0, 0), 10 + 490 * e / (1 + e), 1e-12);
    // A zero step still goes through the transform and back, so M returns only to within rounding.
    EXPECT_LT((stepModel(M, d, 0, both) - M).norm(), 1e-9);
    // Half a step twice is one step in the transform.
    EXPECT_LT((stepModel(stepModel(M, d, 0.5, both), d, 0.5, both) - moved).norm(), 1e-9 * moved.norm());
    // Lower bound only: L + (p - L) e^(t d).
    EXPECT_NEAR(stepModel(M, d, 1, {10, 0})(0, 0), 10 + 10 * std::exp(0.5), 1e-12);
    // Without logarithms the update adds.
    EXPECT_NEAR(stepModel(M, d, 2, {}, false)(1, 0), 100 - 2, 1e-12);
    // Three changes do not fit four cells.
    EXPECT_THROW(stepModel(M, VectorXd::Zero(3), 1, {}), std::exception);
}

TEST(StepFactor, ParabolaVertexClipping) {
    struct Case {
        double t;
        bool up;
        double want;
    };
    // With up set, t is limited to the range from 0.1 to 1, so a zero or negative vertex still
    // leaves a small step. A value close to the full step is raised to it: 0.95 becomes 1, while
    // 0.9 stays. NaN gives the full step.
    const std::vector<Case> cases = {{0.5, true, 0.5}, {0.95, true, 1},  {1.7, true, 1},  {-0.3, true, 0.1},
                                     {0, true, 0.1},   {0.9, true, 0.9}, {0.5, false, 1}, {-0.4, false, 0.1},
                                     {std::nan(""), true, 1}};
    for (const Case& c : cases) EXPECT_EQ(clipStepFactor(c.t, c.up), c.want) << c.t << " " << c.up;
}

TEST(RobustWeights, ScaledAbsoluteResidualsOfAtLeastOne) {
    struct Case {
        std::vector<double> r, w;
    };
    // sum|r| / sum r^2: (1+1+1+1)/4 = 1; (3+1)/(9+1) = 0.4; (2+2)/8 = 0.5.
    const std::vector<Case> cases = {{{1, -1, 1, -1}, {1, 1, 1, 1}},
                                     {{3, -1}, {1.2, 1}},
                                     {{2, -2}, {1, 1}},
                                     {{0, 0}, {1, 1}}};
    // Each weight is |r| times the ratio above, but at least 1: for residuals 3 and -1 this gives
    // 3 * 0.4 = 1.2, and 0.4 is raised to 1. All-zero residuals would make the ratio 0 / 0, and
    // weights of 1 are expected.
    for (const Case& c : cases) {
        const VectorXd w = robustWeights(Eigen::Map<const VectorXd>(c.r.data(), c.r.size()));
        for (std::size_t i = 0; i < c.w.size(); ++i) EXPECT_NEAR(w(i), c.w[i], 1e-12) << c.r[0];
    }
}

}  // namespace
}  // namespace veld
