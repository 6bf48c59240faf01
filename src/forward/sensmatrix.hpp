#pragma once
// The sensitivity matrix S. Its storage is part of its type: a matrix stored
// transposed (one row per cell, one column per datum) is a TransposedSens, so
// no consumer has to guess the layout from the dimensions.
#include <type_traits>
#include <variant>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

namespace veld {

// Sparse sensitivity stored cells x data.
struct TransposedSens {
    Eigen::SparseMatrix<double> St;
};

// Dense data x cells, sparse data x cells, or sparse stored transposed.
using Sensitivity = std::variant<Eigen::MatrixXd, Eigen::SparseMatrix<double>, TransposedSens>;

inline Eigen::Index sensDataCount(const Sensitivity& S) {
    return std::visit([](const auto& m) {
        if constexpr (std::is_same_v<std::decay_t<decltype(m)>, TransposedSens>) return m.St.cols();
        else return m.rows();
    }, S);
}

inline Eigen::Index sensCellCount(const Sensitivity& S) {
    return std::visit([](const auto& m) {
        if constexpr (std::is_same_v<std::decay_t<decltype(m)>, TransposedSens>) return m.St.rows();
        else return m.cols();
    }, S);
}

// S without the data at the given 1-based positions (a position listed twice
// is removed once), in the same storage. Throws veld::Error for a position
// outside 1..sensDataCount(S).
Sensitivity delsensrows(const Sensitivity& S, const Eigen::Ref<const Eigen::VectorXi>& positions);

// The sensitivity of the data at the given 0-based positions, in that order
// and in the same storage. Throws veld::Error for a position outside S.
Sensitivity sensOfData(const Sensitivity& S, const std::vector<Eigen::Index>& data);

// S p: one value per datum for a cell vector p.
Eigen::VectorXd sensTimes(const Sensitivity& S, const Eigen::VectorXd& p);

}  // namespace veld
