#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/error.hpp"
#include "forward/electrodeerr.hpp"

namespace veld {
namespace {

// Five surface electrodes at 0..4; electrode 5 is used by no datum.
// Datum 1: Wenner A1 M2 N3 B4; datum 2: pole-pole A2 M4.
DataSet smallSet() {
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(5, 2);
    for (int i = 0; i < 5; ++i) N.elec(i, 0) = i;
    N.a.resize(2), N.b.resize(2), N.m.resize(2), N.n.resize(2);
    N.a << 1, 2;
    N.b << 4, 0;
    N.m << 2, 4;
    N.n << 3, 0;
    N.r = Eigen::VectorXd::Constant(2, 100);
    return N;
}

// Surface factor 2 pi / (1/AM - 1/AN - 1/BM + 1/BN) from x positions.
double k4(double a, double b, double m, double n) {
    return 2 * std::numbers::pi / (1 / std::abs(a - m) - 1 / std::abs(a - n) - 1 / std::abs(b - m) + 1 / std::abs(b - n));
}
double k2(double a, double m) { return 2 * std::numbers::pi * std::abs(a - m); }

TEST(ElectrodeErr, RelativeFactorChangesPerElectrode) {
    const double dx = 0.05;
    const ElectrodeErr r = electrodeerr2d(smallSet(), dx, 3);
    ASSERT_EQ(r.E.rows(), 5);
    ASSERT_EQ(r.E.cols(), 2);
    const Eigen::MatrixXd Et = r.E;  // electrodes x data

    const double kw = k4(0, 3, 1, 2), kp = k2(1, 3);
    Eigen::MatrixXd expect = Eigen::MatrixXd::Zero(5, 2);
    expect(0, 0) = k4(dx, 3, 1, 2) / kw - 1;
    expect(1, 0) = k4(0, 3, 1 + dx, 2) / kw - 1;
    expect(2, 0) = k4(0, 3, 1, 2 + dx) / kw - 1;
    expect(3, 0) = k4(0, 3 + dx, 1, 2) / kw - 1;
    expect(1, 1) = k2(1 + dx, 3) / kp - 1;
    expect(3, 1) = k2(1, 3 + dx) / kp - 1;
    EXPECT_TRUE(Et.isApprox(expect, 1e-9)) << Et;
    // Unused electrodes and unused pairs stay unstored.
    EXPECT_EQ(r.E.nonZeros(), 6);

    EXPECT_TRUE(r.maxerr.isApprox(expect.cwiseAbs().colwise().sum().transpose(), 1e-9));
    const Eigen::MatrixXd A = r.A;
    EXPECT_TRUE(A.isApprox(expect.transpose() * expect, 1e-9));
}

TEST(ElectrodeErr, OutputsAndDegenerateSteps) {
    const ElectrodeErr one = electrodeerr2d(smallSet(), 0.01, 1);
    EXPECT_EQ(one.A.nonZeros(), 0);
    EXPECT_EQ(one.E.size(), 0);
    EXPECT_EQ(one.maxerr.size(), 2);

    const ElectrodeErr zero = electrodeerr2d(smallSet(), 0, 3);
    EXPECT_TRUE((zero.maxerr.array() == 0).all());
    EXPECT_EQ(zero.E.nonZeros(), 0);
}

TEST(ElectrodeErr, RingLayoutAndMissingElectrodes) {
    // Electrodes around a tunnel, numbered round it: the single ring factor
    // stands for every datum and no position error changes it.
    DataSet ring = smallSet();
    ring.elec.resize(8, 2);
    for (int i = 0; i < 8; ++i) {
        const double t = 2 * std::numbers::pi * i / 8;
        ring.elec(i, 0) = 10 * std::cos(t);
        ring.elec(i, 1) = 20 + 10 * std::sin(t);
    }
    const ElectrodeErr r = electrodeerr2d(ring, 0.01, 3);
    EXPECT_TRUE((r.maxerr.array() == 0).all());
    EXPECT_EQ(r.E.nonZeros(), 0);

    DataSet none = smallSet();
    none.elec.resize(0, 2);
    try {
        electrodeerr2d(none);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "No electrodes present!");
    }
}

}  // namespace
}  // namespace veld
