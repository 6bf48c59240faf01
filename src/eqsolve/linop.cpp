/*
 * Builds the transpose and the averaging map that go with a parameter matrix, and estimates the
 * memory of the three maps together.
 */
#include "eqsolve/linop.hpp"

namespace veld {

ParamMaps paramMaps(const SpOrScalar& P) {
    ParamMaps m;
    m.P = P;
    if (P.isScalar()) {
        m.PT = SpOrScalar(P.scalar);
        m.PI = SpOrScalar(P.scalar != 0.0 ? 1.0 : 0.0);
        return m;
    }
    SpMat PT = P.mat.transpose();
    Eigen::VectorXd su = Eigen::VectorXd::Zero(P.mat.cols());
    for (int k = 0; k < P.mat.outerSize(); ++k)
        for (SpMat::InnerIterator it(P.mat, k); it; ++it) su(it.col()) += it.value();
    // A column with ones in three cells gets weight 1/3, so PI averages those cells.
    Eigen::VectorXd we = su.unaryExpr([](double s) { return s != 0.0 ? 1.0 / s : 1.0; });
    SpMat PI = we.asDiagonal() * PT;
    // PI has to be built before this move, which empties PT.
    m.PT = SpOrScalar(std::move(PT));
    m.PI = SpOrScalar(std::move(PI));
    return m;
}

double paramMapBytes(Eigen::Index nc, Eigen::Index np, bool params) {
    if (!params) return 0;
    using StorageIndex = SpMat::StorageIndex;
    // P, its transpose and the averaging map, one entry per cell each.
    return 3 * (double(nc) * double(sizeof(double) + sizeof(StorageIndex)) +
                double(nc + np + 2) * sizeof(StorageIndex)) + 8.0 * double(np);
}

}  // namespace veld
