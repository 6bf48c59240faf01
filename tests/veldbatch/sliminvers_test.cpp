/*
 * Checks a layered forward calculation against a homogeneous earth, then single inversion steps
 * against the curve they leave on disk. Both inversion tests call sliminvers on seeded random
 * matrices, read rhoeta.mat back and pass its rho and eta to slimlkurv, so the returned lam is
 * compared with a corner recomputed from the same data. The file must be read after the sweep that
 * writes it.
 */
#include <gtest/gtest.h>

#include <Eigen/SVD>

#include <cmath>

#include "matfile/matfile.hpp"
#include "base/message.hpp"
#include "inversion/invers.hpp"
#include "support/files.hpp"
#include "veldbatch/batchfwd.hpp"
#include "veldbatch/slimlkurv.hpp"
#include "veldbatch/sliminvers.hpp"

namespace veld::batch {
namespace {

TEST(BatchForward1d, HomogeneousEarthGivesItsResistivity) {
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(6, 2);
    for (int e = 0; e < 6; ++e) N.elec(e, 0) = 2 * e;
    N.a = Eigen::Vector2i(1, 2);
    // Electrode numbers count from 1, and 0 means the electrode is absent. Row 0 is A, M, N, B at
    // 0, 2, 4, 6, a Wenner array with factor 2*pi*2; row 1 has only A and M, 2 apart, which gives
    // the same factor.
    N.m = Eigen::Vector2i(2, 3);
    N.n = Eigen::Vector2i(3, 0);
    N.b = Eigen::Vector2i(4, 0);
    N.k = Eigen::Vector2d(2 * M_PI * 2, 2 * M_PI * 2);
    Eigen::VectorXd z(3), rho(3);
    z << 0, 1, 3;
    rho << 70, 70, 70;
    const auto R = fwd2d1dBatch(N, rho, z);
    EXPECT_NEAR(R(0), 70, 1e-6);
    EXPECT_NEAR(R(1), 70, 1e-6);
}

// The sweep writes its file to the working folder.
struct SlimFixture : ::testing::Test {
    veld::testing::WorkingFolder folder;
};

TEST_F(SlimFixture, SweepChoosesALambdaAndFixedModeUsesTheGivenOne) {
    LineListSink list(100);
    // The list is declared first so that it outlives the scope that points to it.
    ScopedMessageSink scope(&list);
    // Eigen's Random draws from std::rand, so the seed fixes the matrix and with it the corner
    // compared below.
    std::srand(11);
    const int nx = 6, nz = 4, nd = 30;
    Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(nx + 1, 0, 6), z = Eigen::VectorXd::LinSpaced(nz + 1, 0, 4);
    const Eigen::MatrixXd S = Eigen::MatrixXd::Random(nd, nx * nz).cwiseAbs() * 0.1;
    Eigen::VectorXd mtrue = Eigen::VectorXd::Zero(nx * nz);
    mtrue(8) = 0.5;
    const Eigen::VectorXd dR = S * mtrue;
    const Eigen::VectorXd err = Eigen::VectorXd::Constant(nd, 0.03);

    InvOptions sweep;  // no fields: L-curve over the sweep 1000 .. 0.99
    sweep.weight = 1;
    const auto s = sliminvers(S, dR, sweep, err, Eigen::VectorXd(), x, z);
    EXPECT_EQ(s.dM.size(), nx * nz);
    // The step takes the corner of the normalised L-curve of the sweep it wrote.
    const MatVars file = readMat("rhoeta.mat");
    const Eigen::VectorXd rho = file.get("rho").vector(), eta = file.get("eta").vector(),
                          ak = file.get("ak").vector();
    ASSERT_EQ(ak, sweepLambdas(0));
    const int corner = slimlkurv(rho, eta);
    EXPECT_EQ(s.lam, ak(corner));
    // On this sweep the window's L-curve rule picks another member: the check tells the two apart.
    EXPECT_NE(lcurveChoice(rho, eta, ak), corner);

    InvOptions fixed;
    fixed.auto_ = 2;
    fixed.lam = 5;
    fixed.weight = 1;
    const auto f = sliminvers(S, dR, fixed, err, Eigen::VectorXd(), x, z);
    EXPECT_EQ(f.lam, 5);
    EXPECT_TRUE(f.dM.allFinite());
    // Only cell 8 of mtrue is nonzero, so this requires the step to raise that cell.
    EXPECT_GT(f.dM.dot(mtrue), 0);
}

TEST_F(SlimFixture, TruncatedSvdSweepMeasuresItsMisfitByThePlainSumOfBeta) {
    LineListSink list(100);
    ScopedMessageSink scope(&list);
    std::srand(5);
    const int nd = 24, nc = 30;
    const Eigen::MatrixXd S = Eigen::MatrixXd::Random(nd, nc);
    const Eigen::VectorXd dR = Eigen::VectorXd::Random(nd), err = Eigen::VectorXd::Constant(nd, 0.05);
    InvOptions o;
    o.method = 1;
    o.auto_ = 1;
    const auto step = sliminvers(S, dR, o, err, Eigen::VectorXd(), Eigen::VectorXd(), Eigen::VectorXd());

    // Matrix and data get the same error weight, about 20.5 for a 5 % error.
    const double w = 1 / std::log1p(0.05);
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(w * S, Eigen::ComputeFullU);
    const Eigen::VectorXd beta = svd.matrixU().transpose() * (w * dR);
    const MatVars file = readMat("rhoeta.mat");
    const Eigen::VectorXd rho = file.get("rho").vector(), eta = file.get("eta").vector();
    ASSERT_EQ(rho.size(), nd / 2);
    for (Eigen::Index k = 0; k < rho.size(); ++k) {
        // rho(k) is a tail sum of beta, so neighbouring entries differ by one term and the last
        // entry is its own term. Magnitudes are compared because the sign of a singular vector is
        // arbitrary.
        const double term = k + 1 < rho.size() ? rho(k) - rho(k + 1) : rho(k);
        EXPECT_NEAR(std::abs(term), std::abs(beta(k)), 1e-9) << k;
    }
    // Here lam is a count from 1, while slimlkurv returns a position from 0.
    EXPECT_EQ(step.lam, slimlkurv(rho, eta) + 1);
}

}  // namespace
}  // namespace veld::batch
