/*
 * Tests fuzzy c-means clustering and the helpers around it: the choice of a cluster count from the
 * costs, the step from memberships to one cluster per object, the solution for one change per
 * cluster, and the replacement of values in a matrix. The clustering tests share one small set of
 * log-resistivities whose groups are known. Cluster numbers count from 1, so the column or row
 * that belongs to a cluster is its number less 1.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/error.hpp"
#include "inversion/fcmcluster.hpp"

namespace veld {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// Log-resistivities of three groups (10, 100, 1000 Ohm m with some spread),
// interleaved.
MatrixXd threeGroups() {
    // Object k belongs to group k % 3, and the logarithms lie near 1, 3 and 2 in that order.
    const double rho[] = {10, 1000, 100, 12, 1100, 90, 9, 950, 110, 11, 1050, 105};
    MatrixXd X(12, 1);
    for (int k = 0; k < 12; ++k) X(k, 0) = std::log10(rho[k]);
    return X;
}

TEST(Fcmcluster, ThreeSeparatedGroupsInAFixedOrderOnEveryCall) {
    const MatrixXd X = threeGroups();
    FcmParams p;
    p.c = 3;
    const FcmResult a = fcmcluster(X, p), b = fcmcluster(X, p);
    ASSERT_TRUE(a.converged);
    const HardClusters h = hardClusters(a.f);
    // Objects k, k + 3, k + 6, k + 9 belong together; the groups keep one order.
    const int groupOf[3] = {h.cl(0), h.cl(1), h.cl(2)};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(h.cl(k), groupOf[k % 3]) << k;
    // The numbers follow from the fixed start and not from the size of the resistivities, so a
    // change to the start may swap them without harming the grouping checked above.
    EXPECT_EQ(groupOf[0], 3);  // 10 Ohm m
    EXPECT_EQ(groupOf[1], 2);  // 1000 Ohm m
    EXPECT_EQ(groupOf[2], 1);  // 100 Ohm m
    EXPECT_NEAR(a.v(groupOf[0] - 1, 0), 1, 0.05);
    EXPECT_NEAR(a.v(groupOf[1] - 1, 0), 3, 0.05);
    EXPECT_NEAR(a.v(groupOf[2] - 1, 0), 2, 0.05);
    EXPECT_TRUE((a.f.rowwise().sum().array() - 1).abs().maxCoeff() < 1e-12);
    EXPECT_EQ(a.iter, static_cast<int>(a.cost.size()));
    // Same state every call: bit for bit the same result.
    EXPECT_EQ(a.f, b.f);
    EXPECT_EQ(a.v, b.v);
    EXPECT_EQ(a.cost, b.cost);
}

TEST(Fcmcluster, OneClusterIsTheMeanAfterOnePass) {
    const MatrixXd X = threeGroups();
    FcmParams p;
    p.c = 1;
    const FcmResult r = fcmcluster(X, p);
    // With a single cluster the memberships can be nothing but 1, so the first pass already gives
    // the final centre.
    EXPECT_EQ(r.iter, 1);
    EXPECT_TRUE((r.f.array() == 1).all());
    EXPECT_NEAR(r.v(0, 0), X.mean(), 1e-12);
    EXPECT_NEAR(r.cost.back(), (X.array() - X.mean()).square().sum(), 1e-12);
}

TEST(Fcmcluster, StartPartitionSetsTheClusterCount) {
    const MatrixXd X = threeGroups();
    MatrixXd f0 = MatrixXd::Constant(12, 2, 0.1);
    // Column 0 starts with the 10 Ohm m group and column 1 with the other two; 0.9 and 0.1 make
    // each row sum to 1.
    for (int k = 0; k < 12; ++k) f0(k, X(k, 0) > 1.5 ? 1 : 0) = 0.9;
    FcmParams p;
    p.c = 7;  // the partition decides
    p.partition = f0;
    const FcmResult r = fcmcluster(X, p);
    ASSERT_EQ(r.f.cols(), 2);
    EXPECT_LT(r.v(0, 0), r.v(1, 0));  // the clusters keep the start's order
    EXPECT_EQ(hardClusters(r.f).cl(0), 1);
    p.partition = MatrixXd::Ones(5, 2);
    EXPECT_THROW(fcmcluster(X, p), Error);
}

TEST(Fcmcluster, PassCapStopsWithoutConvergence) {
    FcmParams p;
    p.c = 3;
    p.maxiter = 2;
    const FcmResult r = fcmcluster(threeGroups(), p);
    EXPECT_FALSE(r.converged);
    EXPECT_EQ(r.iter, 2);
    EXPECT_EQ(r.cost.size(), 2u);
}

TEST(Fcmcluster, BadFeaturesAreRefused) {
    MatrixXd X = threeGroups();
    X(3, 0) = std::nan("");
    EXPECT_THROW(fcmcluster(X, FcmParams{}), Error);
    EXPECT_THROW(fcmcluster(MatrixXd(0, 1), FcmParams{}), Error);
}

TEST(ClusterProposal, FirstCountWhoseCurvatureFalls) {
    struct Case {
        const char* name;
        std::vector<double> y;
        std::optional<int> k;
    };
    // Entry 0 is the cost of one cluster, and the curvature at k takes the costs of k - 1, k and k
    // + 1. In the second case it is about 0.01 at 2, 0.30 at 3 and 0.10 at 4, so it first falls at
    // 4. Two costs are too few for a curvature.
    const std::vector<Case> cases = {
        {"negative curvature at two", {10, 9, 2}, 2},
        {"curvature largest at three", {10, 5, 1, 0.8, 0.7}, 4},
        {"too few clusterings", {10, 2}, std::nullopt},
        {"flat costs", {0, 0, 0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(clusterProposal(c.y), c.k) << c.name;
    EXPECT_NEAR(costCurvature({10, 6, 1}, 2), (1 - 12.0 + 10) / std::pow(1 + 81.0 / 4, 1.5), 1e-12);
}

TEST(HardClusters, TiesGoToTheLowestNumber) {
    MatrixXd f(2, 3);
    f << 0.4, 0.4, 0.2, 0.1, 0.3, 0.6;
    const HardClusters h = hardClusters(f);
    EXPECT_EQ(h.cl(0), 1);
    EXPECT_EQ(h.cl(1), 3);
    EXPECT_DOUBLE_EQ(h.mf(1), 0.6);
}

TEST(ClusterUpdate, SolvesFullRankAndStaysFiniteForEqualColumns) {
    MatrixXd A(3, 2);
    A << 1, 0, 0, 1, 1, 1;
    const VectorXd dm(Eigen::Vector2d(0.2, -0.1));
    const ClusterUpdate full = clusterUpdate(A, A * dm);
    EXPECT_EQ(full.rank, 2);
    EXPECT_TRUE(full.dm.isApprox(dm, 1e-12));
    // Two clusters the data cannot tell apart: the change is shared.
    MatrixXd B(3, 2);
    B << 1, 1, 2, 2, 0.5, 0.5;
    // Any two changes that sum to 0.3 fit equally well; the solution of least norm gives 0.15 to
    // both.
    const ClusterUpdate eq = clusterUpdate(B, B.col(0) * 0.3);
    EXPECT_EQ(eq.rank, 1);
    ASSERT_TRUE(eq.dm.allFinite());
    EXPECT_NEAR(eq.dm(0), 0.15, 1e-12);
    EXPECT_NEAR(eq.dm(1), 0.15, 1e-12);
}

TEST(ReplaceValues, EachCellMatchedBeforeAnyReplacement) {
    MatrixXd M(2, 2);
    M << 1, 2, 2, 5;
    // The pairs 1 to 2 and 2 to 3 form a chain. Replacing in turn on the same matrix would carry
    // the 1 on to 3.
    const MatrixXd out = replaceValues(M, Eigen::Vector2d(1, 2), Eigen::Vector2d(2, 3));
    MatrixXd want(2, 2);
    want << 2, 3, 3, 5;
    EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace veld
