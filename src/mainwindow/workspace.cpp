/*
 * Guards the commands against missing or mismatched state and reads the sensitivity whatever its
 * storage. Access to the data runs through one check that throws when nothing is there to work on;
 * the model and response checks throw in the same way. The sensitivity is a variant of a dense
 * matrix, a sparse matrix or a record with the transposed sparse matrix St, and the functions that
 * sum it or take a row choose their branch by type at compile time.
 */
#include "mainwindow/workspace.hpp"

#include <fmt/printf.h>

#include <cmath>
#include <type_traits>
#include <variant>

#include "base/error.hpp"

namespace veld::gui {

namespace {

// The data set a command works on: loaded and holding data.
template <class D>
D& present(D* N) {
    if (!N) throw Error("No data set loaded: read a data file first");
    if (N->r.size() == 0 || N->a.size() == 0) throw Error("The data set holds no data: read a data file first");
    return *N;
}

}  // namespace

// The optional becomes a pointer, null when unset, so that the const and the non-const accessor
// share one check.
DataSet& Workspace::data() { return present(N ? &*N : nullptr); }

const DataSet& Workspace::data() const { return present(N ? &*N : nullptr); }

void requireModel(const Workspace& ws) {
    if (!ws.hasModel()) throw Error("No model yet: read a data file first");
}

void requireResponse(const Workspace& ws) {
    const DataSet& N = ws.data();
    if (ws.Mod.R.size() != N.r.size())
        throw Error(fmt::sprintf("The model response has %d values for %d data: compute the response first",
                                 ws.Mod.R.size(), N.r.size()));
}

Eigen::MatrixXd onModelGrid(const Eigen::VectorXd& v, const Model& Mod) {
    // The map below reads nx*nz values from v and relies on M having that size. It is
    // column-major: with nx = 3, v(4) lands in cell (1,1).
    if (v.size() != Mod.M.size()) throw Error("The values do not fit the model grid");
    return Eigen::Map<const Eigen::MatrixXd>(v.data(), Mod.nx(), Mod.nz());
}

bool validErrors(const DataSet& N) {
    if (!N.err || N.err->size() != N.r.size() || N.err->size() == 0) return false;
    // Written as "not greater than 0" so that NaN is refused too; the second test refuses
    // infinity.
    for (Eigen::Index j = 0; j < N.err->size(); ++j)
        if (!((*N.err)(j) > 0) || !std::isfinite((*N.err)(j))) return false;
    return true;
}

bool sensFits(const Sensitivity& S, Eigen::Index nd, Eigen::Index nc) {
    return nd > 0 && nc > 0 && sensDataCount(S) == nd && sensCellCount(S) == nc;
}

Eigen::MatrixXd coverage(const Sensitivity& S, Eigen::Index nx, Eigen::Index nz) {
    const Eigen::Index nc = nx * nz;
    Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(nx, nz);
    if (nc == 0 || sensCellCount(S) != nc) return cov;
    Eigen::VectorXd c = Eigen::VectorXd::Zero(nc);
    std::visit([&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Eigen::MatrixXd>) {
            c = m.cwiseAbs().colwise().sum().transpose();
        } else if constexpr (std::is_same_v<T, Eigen::SparseMatrix<double>>) {
            for (Eigen::Index j = 0; j < m.outerSize(); ++j)
                for (Eigen::SparseMatrix<double>::InnerIterator it(m, j); it; ++it) c(it.col()) += std::abs(it.value());
        } else {
            // St holds the cells as rows, so here the row index picks the sum.
            for (Eigen::Index j = 0; j < m.St.outerSize(); ++j)
                for (Eigen::SparseMatrix<double>::InnerIterator it(m.St, j); it; ++it) c(it.row()) += std::abs(it.value());
        }
    }, S);
    return Eigen::Map<Eigen::MatrixXd>(c.data(), nx, nz);
}

Eigen::VectorXd sensRow(const Sensitivity& S, Eigen::Index l) {
    if (l < 0 || l >= sensDataCount(S)) throw Error("Sensitivity: datum number out of range");
    // The declared return type makes each branch yield a VectorXd, since std::visit needs one
    // common type.
    return std::visit([&](const auto& m) -> Eigen::VectorXd {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Eigen::MatrixXd>) return m.row(l).transpose();
        else if constexpr (std::is_same_v<T, Eigen::SparseMatrix<double>>) return Eigen::VectorXd(m.row(l).transpose());
        else return Eigen::VectorXd(m.St.col(l));
    }, S);
}

}  // namespace veld::gui
