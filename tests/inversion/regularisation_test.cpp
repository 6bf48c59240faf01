/*
 * Checks the building blocks of the regularisation on grids small enough to work out by hand:
 * first- and second-order smoothness matrices, the matrices that drop or merge cells into
 * parameters, and the choice of the L-curve corner. Cells are numbered along x first and then
 * downwards, so cell (ix, iz) of a grid nx cells wide has index iz * nx + ix, and the expected
 * entries and groups rest on that. Sparse results are copied to dense matrices before single
 * entries are read. The tests share two small helpers and no state.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "inversion/lkurv.hpp"
#include "inversion/pmatrix.hpp"
#include "inversion/smooth.hpp"

using namespace veld;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {
VectorXd vec(std::initializer_list<double> v) {
    VectorXd r(static_cast<Eigen::Index>(v.size()));
    Eigen::Index i = 0;
    for (double x : v) r(i++) = x;
    return r;
}

// Cells of every parameter column of P.
std::vector<std::vector<int>> groupsOf(const Eigen::SparseMatrix<double>& P) {
    // A cell belongs to a group when its entry is nonzero, whatever its weight. Rows are visited
    // upwards, so each group comes out sorted and can be compared with a literal list.
    const MatrixXd Pd(P);
    std::vector<std::vector<int>> g(static_cast<size_t>(Pd.cols()));
    for (int j = 0; j < Pd.cols(); ++j)
        for (int i = 0; i < Pd.rows(); ++i)
            if (Pd(i, j) != 0) g[static_cast<size_t>(j)].push_back(i);
    return g;
}
}  // namespace

TEST(Smooth1st, UnitGridIsGraphLaplacian) {
    const FirstOrderSmoothness s = smooth2d1st(4, 3);
    ASSERT_EQ(s.Cx.rows(), 9);
    ASSERT_EQ(s.Cz.rows(), 8);
    ASSERT_EQ(s.Cx.cols(), 12);
    const MatrixXd Cx(s.Cx), Cz(s.Cz), L(s.L);
    EXPECT_EQ(Cx.cwiseAbs().maxCoeff(), 1.0);
    // Row 5 (0-based) of Cx joins cells (2,1) and (3,1): cells 6 and 7.
    EXPECT_EQ(Cx(5, 6), -1.0);
    EXPECT_EQ(Cx(5, 7), 1.0);
    // Row 5 of Cz joins cell 5 with the one below, 9.
    EXPECT_EQ(Cz(5, 5), -1.0);
    EXPECT_EQ(Cz(5, 9), 1.0);
    // The degree counts the neighbours inside the 4 by 3 grid: 2 for corner cell 0, 3 for edge
    // cell 1, 4 for inner cell 5. A difference row adds 1 to the diagonal of both its cells and -1
    // between them, which is why the rows of L sum to zero.
    for (int c = 0; c < 12; ++c) {
        const int ix = c % 4, iz = c / 4;
        const int deg = (ix > 0) + (ix < 3) + (iz > 0) + (iz < 2);
        EXPECT_EQ(L(c, c), deg) << c;
        EXPECT_NEAR(L.row(c).sum(), 0.0, 1e-14);
    }
}

TEST(Smooth1st, DistanceWeightsNormalisationAndVerticalFactor) {
    // Cell centres lie at x = 0.5, 1.5, 3 and z = 0.5, 2, so the distances are 1 and 1.5 across
    // and 1.5 down. Both directions are scaled by 1.25, the mean horizontal distance, and the
    // entry is the inverse: 1.25 / 1.5 = 1 / 1.2.
    const VectorXd x = vec({0, 1, 2, 4}), z = vec({0, 1, 3});
    const FirstOrderSmoothness s = smooth2d1st(x, z);
    const MatrixXd Cx(s.Cx), Cz(s.Cz);
    EXPECT_NEAR(Cx(0, 1), 1.25, 1e-12);        // d = 1 / 1.25
    EXPECT_NEAR(Cx(1, 2), 1.0 / 1.2, 1e-12);   // d = 1.5 / 1.25
    EXPECT_NEAR(Cz(0, 3), 1.0 / 1.2, 1e-12);   // e = 1.5 / 1.25
    const FirstOrderSmoothness u = smooth2d1st(x, z, true);
    EXPECT_EQ(MatrixXd(u.Cx).cwiseAbs().maxCoeff(), 1.0);
    EXPECT_EQ(MatrixXd(u.Cz).cwiseAbs().maxCoeff(), 1.0);
    // The vertical factor enters Cz as its square root, so that the product Cz' * Cz, and with it
    // L, carries the plain 0.3.
    const FirstOrderSmoothness a = smooth2d1st(x, z, false, 0.3);
    EXPECT_TRUE(MatrixXd(a.Cz).isApprox(std::sqrt(0.3) * Cz));
    EXPECT_TRUE(MatrixXd(a.L).isApprox(MatrixXd(s.Cx.transpose() * s.Cx) + 0.3 * MatrixXd(s.Cz.transpose() * s.Cz)));
    // One layer: no vertical part.
    const FirstOrderSmoothness one = smooth2d1st(x, vec({0, 2}));
    EXPECT_EQ(one.Cz.rows(), 0);
    EXPECT_TRUE(MatrixXd(one.L).isApprox(MatrixXd(one.Cx.transpose() * one.Cx)));
    // One cell column: unit length, only vertical differences.
    const FirstOrderSmoothness col = smooth2d1st(vec({0, 5}), vec({0, 1, 2}));
    EXPECT_EQ(col.Cx.rows(), 0);
    EXPECT_EQ(MatrixXd(col.Cz)(0, 1), 1.0);
}

TEST(Smooth2nd, EdgeVariants) {
    const VectorXd g = vec({0, 1, 2, 3});
    struct Case {
        int rb;
        double az;
        double corner, edge, middle;  // centre entries of cells 0, 1, 4
        bool rowsSumZero;
    };
    // An inner cell has the centre -(1 + az): 0.5 for each horizontal and 0.5 * az for each
    // vertical neighbour. Variant 0 keeps this value at the border. Variant 1 counts just the
    // neighbours that exist, 3 * 0.5 = 1.5 for cell 1, so its rows sum to zero. Variant 2 drops
    // the direction across the border, which leaves 1 for cell 1 and nothing for a corner.
    for (const Case& c : {Case{0, 1, -2, -2, -2, false}, Case{1, 1, -1, -1.5, -2, true},
                          Case{2, 1, 0, -1, -2, false}, Case{0, 2, -3, -3, -3, false}}) {
        const MatrixXd C(smooth2d2nd(g, g, c.rb, false, c.az));
        EXPECT_DOUBLE_EQ(C(0, 0), c.corner) << c.rb;
        EXPECT_DOUBLE_EQ(C(1, 1), c.edge) << c.rb;
        EXPECT_DOUBLE_EQ(C(4, 4), c.middle) << c.rb;
        EXPECT_DOUBLE_EQ(C(4, 1), 0.5 * c.az) << c.rb;  // coupling to the cell above
        EXPECT_DOUBLE_EQ(C(4, 3), 0.5) << c.rb;
        if (c.rowsSumZero) {
            for (int j = 0; j < 9; ++j) EXPECT_NEAR(C.row(j).sum(), 0.0, 1e-14) << j;
        }
    }
    // Free edge cells: corner rows empty, edge cells keep the couplings along their edge.
    const MatrixXd C2(smooth2d2nd(g, g, 2));
    EXPECT_EQ(C2.row(0).cwiseAbs().sum(), 0.0);
    EXPECT_EQ(C2.row(8).cwiseAbs().sum(), 0.0);
    EXPECT_DOUBLE_EQ(C2(1, 0), 0.5);
    EXPECT_DOUBLE_EQ(C2(1, 2), 0.5);
    EXPECT_DOUBLE_EQ(C2(1, 4), 0.0);
    // The default arguments must amount to the same grid of 3 by 3 unit cells.
    EXPECT_TRUE(MatrixXd(smooth2d2nd()).isApprox(MatrixXd(smooth2d2nd(g, g))));
    EXPECT_THROW(smooth2d2nd(vec({0, 1}), g), Error);
}

TEST(ParameterMatrix, CoverageDrop) {
    const VectorXd cov = vec({0.5, 0.4, 0.39, 0, 2});
    // The limit is inclusive: 0.4 stays and 0.39 goes. A limit of 0 keeps even cell 3, which has
    // no coverage.
    EXPECT_EQ(groupsOf(pmincov(cov, 0.4)), (std::vector<std::vector<int>>{{0}, {1}, {4}}));
    EXPECT_EQ(pmincov(cov, 0).cols(), 5);
    MatrixXd S(2, 3);
    S << 1, -0.2, 0, -1, 0.1, 0;
    // Coverage adds absolute values down each column, 1 + 1 = 2 and 0.2 + 0.1 = 0.3, so entries of
    // opposite sign do not cancel. Dense and sparse input must agree.
    EXPECT_TRUE(cellCoverage(S).isApprox(vec({2, 0.3, 0})));
    EXPECT_TRUE(cellCoverage(Eigen::SparseMatrix<double>(S.sparseView())).isApprox(vec({2, 0.3, 0})));
}

TEST(ParameterMatrix, LateralMerging) {
    using G = std::vector<std::vector<int>>;
    const VectorXd x10 = VectorXd::LinSpaced(11, 0, 10);
    // Top layer never merged; a layer of thickness 3 gives groups of 3, the last takes the rest.
    G g = groupsOf(pmatrix2d(x10, vec({0, 5, 8})));
    ASSERT_EQ(g.size(), 13u);
    EXPECT_EQ(g[9], (std::vector<int>{9}));
    EXPECT_EQ(g[10], (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(g[12], (std::vector<int>{16, 17, 18, 19}));

    const VectorXd x9 = VectorXd::LinSpaced(10, 0, 9);
    struct Case {
        double thickness;
        size_t secondLayerParams;
    };
    // The cells are 1 wide, so a thickness of 1.4 merges nothing while 1.5 already gives pairs, 9
    // / 2 = 4 groups. At 9.6 and 12 a group would be wider than the nine cells there are, and the
    // layer stays unmerged.
    for (const Case& c : {Case{1.4, 9}, Case{1.5, 4}, Case{9.6, 9}, Case{12, 9}}) {
        g = groupsOf(pmatrix2d(x9, vec({0, 1, 1 + c.thickness})));
        EXPECT_EQ(g.size() - 9, c.secondLayerParams) << c.thickness;
    }
    g = groupsOf(pmatrix2d(x9, vec({0, 1, 2.5})));
    EXPECT_EQ(g.back(), (std::vector<int>{15, 16, 17}));  // pairs, a triple at the right end
    // Thin layers only: identity.
    EXPECT_EQ(pmatrix2d(x9, vec({0, 1, 2.4, 3.8})).cols(), 27);

    // With coverage, a merged parameter is judged by its mean coverage.
    VectorXd cov = VectorXd::Ones(20);
    cov(13) = 0.0;  // second layer group {13,14,15}: mean 2/3
    cov(16) = 0.2;  // group {16..19}: mean 0.8
    g = groupsOf(pmatrix2d(x10, vec({0, 5, 8}), cov, 0.7));
    // One less than the 13 above: 2/3 lies below the limit of 0.7 and 0.8 above it, although cell
    // 16 would fail on its own.
    EXPECT_EQ(g.size(), 12u);
    EXPECT_EQ(g.back(), (std::vector<int>{16, 17, 18, 19}));
}

TEST(LCurve, CornerAndEndRules) {
    // A sharp bend at the fourth point.
    const VectorXd rho = vec({1, 2, 3, 4, 5, 6, 7}), eta = vec({6, 4, 2, 0.5, 0.4, 0.3, 0.2});
    EXPECT_EQ(lkurv(rho, eta, VectorXd::LinSpaced(7, 1, 7)).value(), 3);
    EXPECT_EQ(lkurv(rho, eta).value(), 3);

    struct Case {
        const char* name;
        VectorXd cc;
        Eigen::Index expected;
    };
    // A maximum at either edge is passed over when there is a local maximum further inside; the
    // edge is taken only when the values inside are monotone.
    const Case cases[] = {
        {"interior peak", vec({1, 1, 3, 2, 1, 1}), 2},
        {"equal maxima, lowest wins", vec({1, 1, 3, 2, 3, 3}), 2},
        {"maximum at the first point, local max inside", vec({5, 5, 1, 2, 1, 1}), 3},
        {"maximum at the last interior point, local max inside", vec({0, 0, 2, 1, 4, 4}), 2},
        {"maximum at the first point, monotone inside", vec({5, 5, 4, 3, 2, 2}), 0},
        {"maximum at the last interior point, monotone inside", vec({1, 1, 2, 3, 4, 4}), 4},
        {"last index stays", vec({1, 1, 2, 3, 4, 5}), 5},
        {"NaN ignored", vec({NAN, NAN, 1, 2, 1, 1}), 3},
    };
    for (const Case& c : cases) {
        const auto mm = lcurvePick(c.cc, c.cc.size());
        ASSERT_TRUE(mm) << c.name;
        EXPECT_EQ(*mm, c.expected) << c.name;
    }
    EXPECT_FALSE(lcurvePick(vec({NAN, NAN, NAN}), 3));
    // Three points have a single interior curvature; with the ends copied from it all three tie,
    // and the lowest index wins.
    EXPECT_EQ(lkurv(vec({1, 2, 3}), vec({3, 1, 0.5})).value(), 0);
    EXPECT_THROW(lkurv(vec({1, 2}), vec({2, 1})), Error);
}

TEST(LCurve, CurvatureSchemes) {
    // Symmetric convex corner: positive, largest at the corner, ends copied.
    const VectorXd x = vec({-3, -2, -1, 0, 1, 2, 3});
    const VectorXd y = x.cwiseAbs();
    const VectorXd k = lcurvature(x, y);
    EXPECT_GT(k(3), 0);
    Eigen::Index imax;
    k.maxCoeff(&imax);
    EXPECT_EQ(imax, 3);
    EXPECT_EQ(k(0), k(1));
    EXPECT_EQ(k(6), k(5));
    // On a circle of radius 2 the parametric schemes give 1/2; scheme 1
    // divides its second derivatives by 4 relative to the usual formula.
    const int n = 40;
    VectorXd cx(n), cy(n);
    for (int i = 0; i < n; ++i) {
        const double t = 0.05 * i;
        cx(i) = 2 * std::cos(t);
        cy(i) = 2 * std::sin(t);
    }
    for (auto [scheme, expected] : {std::pair{1, 0.125}, {2, 0.5}, {3, 0.5}, {4, 0.5}}) {
        const VectorXd c = lcurvature(cx, cy, scheme);
        // Compared in the middle, at t = 1, far from the copied ends; 0.01 leaves room for the
        // finite step of 0.05.
        EXPECT_NEAR(c(n / 2), expected, 0.01) << scheme;
    }
    EXPECT_THROW(lcurvature(x, y, 5), Error);
}
