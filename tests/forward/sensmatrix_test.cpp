/*
 * Checks that removing data, picking data and multiplying by a model vector give the same result
 * for a dense, a sparse and a transposed sparse sensitivity. Each test fills the three storages
 * from one small matrix and compares through dense(), and the variant index shows that the storage
 * is kept.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "forward/sensmatrix.hpp"

namespace veld {
namespace {

// Brings any storage to data x cells. The explicit return type makes all branches agree and
// evaluates the transpose before its temporary matrix is gone.
Eigen::MatrixXd dense(const Sensitivity& S) {
    return std::visit(
        [](const auto& m) -> Eigen::MatrixXd {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, TransposedSens>) return Eigen::MatrixXd(m.St).transpose();
            else return Eigen::MatrixXd(m);
        },
        S);
}

TEST(Delsensrows, RemovesDataInEveryStorage) {
    Eigen::MatrixXd D(5, 3);
    D << 1, 0, 2, 0, 3, 0, 4, 5, 0, 0, 0, 6, 7, 8, 9;
    Eigen::MatrixXd want(3, 3);
    want << 1, 0, 2, 4, 5, 0, 7, 8, 9;
    // Data numbers count from 1 here: rows 2 and 4 go, and 1, 3 and 5 stay in order.
    const Eigen::VectorXi gone = (Eigen::VectorXi(3) << 4, 2, 4).finished();  // a repeat counts once
    const Sensitivity stores[] = {D, Eigen::SparseMatrix<double>(D.sparseView()),
                                  TransposedSens{Eigen::MatrixXd(D.transpose()).sparseView()}};
    for (const Sensitivity& S : stores) {
        const Sensitivity out = delsensrows(S, gone);
        EXPECT_EQ(out.index(), S.index());
        EXPECT_EQ(sensDataCount(out), 3);
        EXPECT_EQ(sensCellCount(out), 3);
        EXPECT_EQ(dense(out), want) << S.index();
    }
    // With five data, 6 is the first number out of range.
    EXPECT_THROW(delsensrows(stores[0], Eigen::VectorXi::Constant(1, 6)), Error);
}

TEST(SensOfData, SubsetsAndProductsAgreeInEveryStorage) {
    using Eigen::MatrixXd;
    using Eigen::VectorXd;
    MatrixXd D(4, 3);
    D << 1, 0, 2, 0, 3, 0, 4, 5, 0, 0, 0, 6;
    const Eigen::SparseMatrix<double> sp = D.sparseView();
    const Sensitivity stores[] = {D, sp, TransposedSens{Eigen::SparseMatrix<double>(sp.transpose())}};
    const VectorXd p = Eigen::Vector3d(1, -1, 0.5);
    // Indices count from 0 here, unlike in delsensrows; order and repeats are kept, so row 3 comes
    // out twice.
    const std::vector<Eigen::Index> pick = {3, 0, 3};
    MatrixXd want(3, 3);
    want << D.row(3), D.row(0), D.row(3);
    for (const Sensitivity& S : stores) {
        EXPECT_TRUE(sensTimes(S, p).isApprox(D * p)) << S.index();
        const Sensitivity sub = sensOfData(S, pick);
        EXPECT_EQ(sub.index(), S.index());
        EXPECT_EQ(dense(sub), want) << S.index();
        EXPECT_THROW(sensOfData(S, {4}), Error);
        // The vector needs one value per cell, 3 here, not one per datum.
        EXPECT_THROW(sensTimes(S, VectorXd::Ones(4)), Error);
    }
}

}  // namespace
}  // namespace veld
