#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/error.hpp"
#include "forward/fwd2d1d.hpp"
#include "forward/hankel801.hpp"

namespace veld {
namespace {

constexpr double pi = std::numbers::pi;

Eigen::VectorXd vec(std::initializer_list<double> v) {
    Eigen::VectorXd r(v.size());
    Eigen::Index i = 0;
    for (double d : v) r(i++) = d;
    return r;
}

// One datum over surface electrodes at the given x positions (1-based rows, 0 absent).
DataSet datum(std::vector<double> xs, int a, int b, int m, int n, double k) {
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(Eigen::Index(xs.size()), 2);
    for (std::size_t i = 0; i < xs.size(); ++i) N.elec(Eigen::Index(i), 0) = xs[i];
    N.a = Eigen::VectorXi::Constant(1, a);
    N.b = Eigen::VectorXi::Constant(1, b);
    N.m = Eigen::VectorXi::Constant(1, m);
    N.n = Eigen::VectorXi::Constant(1, n);
    N.k = Eigen::VectorXd::Constant(1, k);
    N.r = Eigen::VectorXd::Constant(1, 1);
    return N;
}

DataSet wenner(double a) { return datum({0, a, 2 * a, 3 * a}, 1, 4, 2, 3, 2 * pi * a); }

TEST(HankelFilter, PublishedRows) {
    struct Row {
        int k;
        double x, w;
    };
    const std::vector<Row> rows = {{0, 8.917099801327442e-14, 2.103562053838982e-29},
                                   {1, 9.854919374005225e-14, -1.264469361608894e-14},
                                   {2, 1.0891370292130841e-13, 4.615731256788567e-14},
                                   {300, 0.9529236036780429, 0.07485762155329997},
                                   {329, 17.31857209921834, -0.2458450827258603},
                                   {330, 19.13998222665243, 0.3433559314076636},
                                   {400, 20989.539161478522, 4.287852503112911e-06},
                                   {800, 4.940628276310861e+21, 9.095360729014628e-11}};
    for (const Row& r : rows) {
        EXPECT_NEAR(hankel801Base[r.k], r.x, 1e-13 * r.x) << r.k;
        EXPECT_NEAR(hankel801J0[r.k], r.w, 1e-13 * std::abs(r.w)) << r.k;
    }
    double sum = 0;
    int negative = 0;
    for (int k = 0; k < 801; ++k) {
        sum += hankel801J0[k];
        negative += hankel801J0[k] < 0;
        EXPECT_NEAR(hankel801Base[k], 8.917099801327442e-14 * std::exp(0.1 * k), 6e-14 * hankel801Base[k]);
    }
    EXPECT_NEAR(sum, 1, 1e-12);
    EXPECT_EQ(negative, 256);
}

TEST(HankelFilter, TransformOfExponentialMatchesLipschitz) {
    // (1/r) sum w_k exp(-x_k h / r) = 1/sqrt(r^2 + h^2).
    for (double h : {0.5, 1.0, 5.0})
        for (double r : {0.1, 0.3, 1.0, 7.0, 50.0, 300.0, 1000.0}) {
            double s = 0;
            for (int k = 0; k < 801; ++k) s += hankel801J0[k] * std::exp(-hankel801Base[k] / r * h);
            const double exact = 1 / std::sqrt(r * r + h * h);
            EXPECT_NEAR(s / r, exact, 2e-9 * exact) << "h " << h << " r " << r;
        }
}

TEST(Fwd2d1d, LayeredEarthValues) {
    struct Case {
        const char* name;
        DataSet N;
        Eigen::VectorXd rho, z;
        double R, tol;
    };
    const std::vector<Case> cases = {
        {"Wenner 5 m, two layers", wenner(5), vec({100, 10}), vec({0, 5}), 73.39, 0.005},
        {"Wenner 5 m, three layers", wenner(5), vec({100, 10, 100}), vec({0, 5, 10}), 75.15, 0.005},
        {"pole-pole 5 m", datum({0, 5, 10}, 1, 0, 2, 0, 2 * pi * 5), vec({100, 10}), vec({0, 5}), 48.04, 0.005},
        {"pole-pole 10 m", datum({0, 5, 10}, 1, 0, 3, 0, 2 * pi * 10), vec({100, 10}), vec({0, 5}), 22.69, 0.005},
        {"short spacing sees the top", wenner(0.5), vec({100, 10}), vec({0, 5}), 99.94, 0.005},
        {"long spacing sees the half-space", wenner(500), vec({100, 10}), vec({0, 5}), 10.002, 0.0005},
        {"equal layers", wenner(3), vec({40, 40, 40}), vec({0, 1, 2}), 40, 1e-9},
        {"one resistivity", wenner(3), vec({40}), vec({0, 1, 2}), 40, 1e-12},
        {"extra boundaries ignored", wenner(5), vec({100, 10}), vec({0, 5, 7, 9}), 73.39, 0.005},
    };
    for (const Case& c : cases) {
        const Eigen::VectorXd R = fwd2d1d(c.N, c.rho, c.z);
        ASSERT_EQ(R.size(), 1);
        EXPECT_NEAR(R(0), c.R, c.tol) << c.name;
    }
}

TEST(Fwd2d1d, OffsetTableRule) {
    Eigen::MatrixXd e = Eigen::MatrixXd::Zero(4, 2);
    e.col(0) << 0, 5, 10, 15;
    // 15 is an exact multiple of 5 and is still raised by one step.
    EXPECT_TRUE(fwd2d1dOffsets(e).isApprox(vec({5, 10, 15, 20})));
    e.col(0) << 0, 2, 5, 13;
    EXPECT_TRUE(fwd2d1dOffsets(e).isApprox(Eigen::VectorXd::LinSpaced(7, 2, 14)));
    // Depth enters the distances: 3-4-5 triangle.
    e.col(0) << 0, 3, 3, 3;
    e.col(1) << 0, 0, 4, 4;
    EXPECT_TRUE(fwd2d1dOffsets(e).isApprox(vec({3, 6})));
    EXPECT_EQ(fwd2d1dOffsets(Eigen::MatrixXd::Zero(3, 2)).size(), 0);
}

TEST(Fwd2d1d, OffsetTableInterpolatesBetweenMultiples) {
    // Electrodes at 0, 5, 10, 15: the table is 5, 10, 15, 20 m. A datum at an
    // offset between two entries takes the straight line between them.
    DataSet N = datum({0, 5, 10, 15}, 1, 0, 2, 0, 1);
    const Eigen::VectorXd rho = vec({100, 10}), z = vec({0, 5});
    const Eigen::VectorXd pot = pot1d(vec({5, 10, 15, 20}), rho, z.tail(1));
    N.m(0) = 4;  // 15 m, a table entry
    EXPECT_NEAR(fwd2d1d(N, rho, z)(0), pot(2) + 100, 1e-12);

    // M 6 m deep at x = 7.5 (farther than 5 m from every electrode, so the
    // table stays): its horizontal offset lies between the 5 and 10 m entries.
    DataSet B = datum({0, 5, 10, 15, 7.5}, 1, 0, 5, 0, 1);
    B.elec(4, 1) = 6;
    EXPECT_NEAR(fwd2d1d(B, rho, z)(0), 0.5 * (pot(0) + pot(1)) + 100, 1e-12);
    // An offset shorter than the smallest electrode distance has no value.
    B.elec(4, 0) = 0.2;
    EXPECT_TRUE(std::isnan(fwd2d1d(B, rho, z)(0)));
}

TEST(Fwd2d1d, ElectrodesCloserThanTheTableCanServeTakeTheOffsetsOfTheData) {
    // Wenner data on a 1 m line: the table of 1 m multiples is exact at their offsets.
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(41, 2);
    for (Eigen::Index e = 0; e < 41; ++e) N.elec(e, 0) = double(e);
    std::vector<std::array<int, 4>> abmn;
    for (int a = 1; 3 * a <= 40; a += 3)
        for (int e = 1; e + 3 * a <= 41; e += 5) abmn.push_back({e, e + 3 * a, e + a, e + 2 * a});
    const auto nd = Eigen::Index(abmn.size());
    for (auto* v : {&N.a, &N.b, &N.m, &N.n}) v->resize(nd);
    N.k.resize(nd);
    N.r = Eigen::VectorXd::Ones(nd);
    for (Eigen::Index i = 0; i < nd; ++i) {
        const auto [a, b, m, n] = abmn[std::size_t(i)];
        N.a(i) = a, N.b(i) = b, N.m(i) = m, N.n(i) = n;
        N.k(i) = 2 * pi * (m - a);
    }
    const Eigen::VectorXd rho = vec({100, 10, 300}), z = vec({0, 2, 8});
    const Eigen::VectorXd regular = fwd2d1d(N, rho, z);

    // An electrode 1 um beside the first, used by no datum: a table of 1 um
    // multiples up to 40 m would hold 4e7 offsets.
    DataSet C = N;
    C.elec.conservativeResize(42, 2);
    C.elec.row(41) << 1e-6, 0;
    const Eigen::VectorXd close = fwd2d1d(C, rho, z);
    ASSERT_EQ(close.size(), nd);
    for (Eigen::Index i = 0; i < nd; ++i) EXPECT_NEAR(close(i), regular(i), 1e-9 * regular(i)) << i;
}

TEST(Fwd2d1d, IrregularElectrodesBeyondTheTableTakeTheExactOffsets) {
    // Two electrodes 1 cm apart on a line 1 km long would need a table of
    // 100051 offsets; the others lie between its entries, where the table's
    // straight lines miss the potential. Taken at the data's own offsets, each
    // value is the potential there.
    const std::vector<double> xs = {0, 0.01, 3.3371, 7.9123, 1000.5};
    const Eigen::VectorXd rho = vec({100, 10, 300}), z = vec({0, 0.7, 4}), thk = z.tail(2) - z.head(2);
    struct Case {
        int a, b, m, n;
    };
    const std::vector<Case> cases = {{3, 0, 4, 0}, {1, 0, 3, 0}, {2, 4, 3, 0}, {1, 5, 3, 4}, {3, 2, 4, 5}};
    for (const Case& c : cases) {
        DataSet N = datum(xs, c.a, c.b, c.m, c.n, 1);
        const Eigen::VectorXd R = fwd2d1d(N, rho, z);
        auto pot = [&](int p, int q) {
            return pot1d(vec({std::abs(xs[std::size_t(p - 1)] - xs[std::size_t(q - 1)])}), rho, thk)(0);
        };
        double v = pot(c.a, c.m);
        if (c.n) v -= pot(c.a, c.n);
        if (c.b) v -= pot(c.b, c.m);
        if (c.b && c.n) v += pot(c.b, c.n);
        EXPECT_NEAR(R(0) - rho(0), v, 1e-10 * std::abs(v)) << c.a << c.b << c.m << c.n;
    }
}

TEST(Fwd2d1d, KernelIsTheTopLayerTransform) {
    // Two layers: T1 = rho1 (1 + p e) / (1 - p e), p = (rho2 - rho1)/(rho2 + rho1).
    const double r1 = 100, r2 = 10, h = 5;
    const Eigen::VectorXd lam = vec({0.01, 0.1, 1});
    const Eigen::VectorXd a = kern1d(lam, vec({r1, r2}), vec({h}));
    const double p = (r2 - r1) / (r2 + r1);
    for (Eigen::Index i = 0; i < lam.size(); ++i) {
        const double e = std::exp(-2 * lam(i) * h);
        const double T1 = r1 * (1 + p * e) / (1 - p * e);
        EXPECT_NEAR(2 * a(i), (T1 - r1) / (2 * pi), 1e-12);
    }
}

TEST(Fwd2d1d, RejectsTooFewBoundaries) {
    EXPECT_THROW(fwd2d1d(wenner(1), vec({100}), vec({0})), Error);
    EXPECT_THROW(fwd2d1d(wenner(1), vec({100, 10, 5}), vec({0, 5})), Error);
}

}  // namespace
}  // namespace veld
