#pragma once
// Operands of the equation solvers that may stand for a multiple of the
// identity: the regularisation matrix C, the parameter matrix P and the data
// weights D.
#include <Eigen/Dense>
#include <Eigen/SparseCore>

namespace veld {

using SpMat = Eigen::SparseMatrix<double>;

// A sparse matrix, or (while mat is empty) the scalar multiple of the identity.
struct SpOrScalar {
    SpMat mat;
    double scalar = 1.0;

    SpOrScalar() = default;
    SpOrScalar(double s) : scalar(s) {}  // NOLINT: a scalar stands for s*I
    SpOrScalar(SpMat m) : mat(std::move(m)) {}  // NOLINT

    bool isScalar() const { return mat.rows() == 0 && mat.cols() == 0; }

    Eigen::MatrixXd operator*(const Eigen::MatrixXd& v) const {
        if (isScalar()) return scalar * v;
        return mat * v;
    }
    Eigen::VectorXd operator*(const Eigen::VectorXd& v) const {
        if (isScalar()) return scalar * v;
        return mat * v;
    }
};

// Diagonal data weights: one per datum, or a single value for all.
inline Eigen::VectorXd applyWeights(const Eigen::VectorXd& D, const Eigen::VectorXd& v) {
    if (D.size() == 1) return D(0) * v;
    return D.cwiseProduct(v);
}
inline Eigen::MatrixXd applyWeights(const Eigen::VectorXd& D, const Eigen::MatrixXd& v) {
    if (D.size() == 1) return D(0) * v;
    return D.asDiagonal() * v;
}

// The averaging map PI = diag(1/column sums of P) * P^T of a parameter matrix
// (weight 1 for a column that sums to zero). A scalar P gives a scalar PI.
struct ParamMaps {
    SpOrScalar P;
    SpOrScalar PT;  // P^T
    SpOrScalar PI;
    Eigen::Index params(Eigen::Index cells) const { return P.isScalar() ? cells : P.mat.cols(); }
};
ParamMaps paramMaps(const SpOrScalar& P);

// The sensitivity a solver works on, as its memory estimates need it: nd data
// x nc cells, sparse with nonZeros stored entries or dense, stored
// transposed (cells x data) or not.
struct SensShape {
    Eigen::Index nd = 0, nc = 0;
    bool sparse = false;
    double nonZeros = 0;
    bool transposed = false;
};

// Bytes of the maps of a parameter matrix of nc cells and np parameters
// (none for the identity).
double paramMapBytes(Eigen::Index nc, Eigen::Index np, bool params);

}  // namespace veld
