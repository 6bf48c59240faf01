#include <gtest/gtest.h>

#include <random>

#include "base/error.hpp"
#include "eqsolve/normalop.hpp"

namespace veld {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// A sensitivity-like matrix with a third of its entries zero.
MatrixXd sample(Eigen::Index nd, Eigen::Index nc) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1, 1);
    MatrixXd A(nd, nc);
    for (Eigen::Index j = 0; j < nc; ++j)
        for (Eigen::Index i = 0; i < nd; ++i) A(i, j) = (i + 2 * j) % 3 == 0 ? 0.0 : u(gen) * std::exp(-0.02 * j);
    return A;
}

// Every storage and thread count gives q = D A v and w = A^T D q as the plain
// products do, for one vector and for a block, with per-datum and common
// weights; the wide matrix is walked in place in several row blocks per
// slab, with a cell count that is not a multiple of four, and copied turned
// in tiles with a part tile at both edges.
TEST(NormalProduct, OnePassMatchesThePlainProducts) {
    for (const auto& [nd, nc] : {std::pair<Eigen::Index, Eigen::Index>{333, 170}, {333, 5001}}) {
        SCOPED_TRACE(std::to_string(nd) + " x " + std::to_string(nc));
        const MatrixXd A = sample(nd, nc);
        const SpMat As = A.sparseView();
        const MatrixXd At = A.transpose();
        const SpMat Ats = As.transpose();
        std::mt19937 gen(3);
        std::uniform_real_distribution<double> u(0.5, 2);
        VectorXd perDatum(nd);
        for (Eigen::Index i = 0; i < nd; ++i) perDatum(i) = u(gen);
        const MatrixXd V = MatrixXd::Random(nc, 4);

        for (const VectorXd& D : {perDatum, VectorXd(VectorXd::Constant(1, 1.7))}) {
            const VectorXd d = D.size() == 1 ? VectorXd::Constant(nd, D(0)) : D;
            const MatrixXd Qref = d.asDiagonal() * (A * V);
            const MatrixXd Wref = A.transpose() * (d.asDiagonal() * Qref);
            for (unsigned threads : {1u, 3u, 16u}) {
                std::vector<std::pair<const char*, NormalProduct>> ops;
                ops.emplace_back("dense", NormalProduct(A, D, threads));
                ops.emplace_back("dense in place", NormalProduct::inPlace(A, D, threads));
                ops.emplace_back("dense transposed", NormalProduct::transposed(At, D, threads));
                ops.emplace_back("sparse", NormalProduct(As, D, threads));
                ops.emplace_back("sparse transposed", NormalProduct::transposed(Ats, D, threads));
                for (auto& [name, op] : ops) {
                    SCOPED_TRACE(std::string(name) + ", threads " + std::to_string(threads));
                    ASSERT_EQ(op.data(), nd);
                    ASSERT_EQ(op.cells(), nc);
                    MatrixXd Q, W;
                    op.apply(V, Q, W);
                    EXPECT_LE((Q - Qref).norm(), 1e-13 * Qref.norm());
                    EXPECT_LE((W - Wref).norm(), 1e-13 * Wref.norm());
                    VectorXd q, w;
                    op.apply(VectorXd(V.col(2)), q, w);
                    EXPECT_LE((q - Qref.col(2)).norm(), 1e-13 * Qref.col(2).norm());
                    EXPECT_LE((w - Wref.col(2)).norm(), 1e-13 * Wref.col(2).norm());
                }
            }
        }
    }
}

// The slabs and their summation order do not depend on the team's size.
TEST(NormalProduct, SameResultForAnyNumberOfThreads) {
    const MatrixXd A = sample(1000, 300);
    const VectorXd D = VectorXd::LinSpaced(1000, 0.5, 3);
    const VectorXd v = VectorXd::LinSpaced(300, -1, 1);
    VectorXd q1, w1, q8, w8;
    NormalProduct(A, D, 1).apply(v, q1, w1);
    NormalProduct(A, D, 8).apply(v, q8, w8);
    EXPECT_EQ(q1, q8);
    EXPECT_EQ(w1, w8);
    NormalProduct::inPlace(A, D, 1).apply(v, q1, w1);
    NormalProduct::inPlace(A, D, 8).apply(v, q8, w8);
    EXPECT_EQ(q1, q8);
    EXPECT_EQ(w1, w8);
}

TEST(NormalProduct, SizesAreChecked) {
    const MatrixXd A = sample(20, 10);
    EXPECT_THROW(NormalProduct(A, VectorXd::Ones(19)), Error);
    NormalProduct op(A, VectorXd::Ones(1));
    VectorXd q, w;
    EXPECT_THROW(op.apply(VectorXd::Ones(11), q, w), Error);
}

}  // namespace
}  // namespace veld
