#include "resolution/resmatrix.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <Eigen/LU>
#include <Eigen/QR>
#include <Eigen/SVD>
#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/stats.hpp"
#include "resolution/gensvd.hpp"

namespace veld {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

Decomposition svdDecomposition(const MatrixXd& A) {
    if (A.size() == 0) throw Error("SVD of an empty matrix");
    Eigen::BDCSVD<MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
    if (svd.info() != Eigen::Success) throw Error("The singular value decomposition did not converge");
    Decomposition d;
    d.VD = svd.matrixU();
    d.VM = svd.matrixV();
    d.s = svd.singularValues();
    return d;
}

Decomposition gsvdDecomposition(const MatrixXd& A, const Eigen::SparseMatrix<double>& F) {
    const Index nc = A.cols();
    if (F.cols() != nc)
        throw Error(fmt::sprintf("The constraint matrix has %d columns for %d cells", F.cols(), nc));
    // A square factor with the same normal matrix: the R of a QR of F, padded
    // with zero rows when F has fewer rows than columns.
    MatrixXd R = MatrixXd::Zero(nc, nc);
    {
        Eigen::HouseholderQR<MatrixXd> qr{MatrixXd(F)};
        const Index k = std::min<Index>(F.rows(), nc);
        R.topRows(k) = qr.matrixQR().topRows(k).triangularView<Eigen::Upper>();
    }
    GsvdResult g = gensvd(A, R);
    Decomposition d;
    d.VD = std::move(g.U);
    d.VM = std::move(g.X);
    d.sm = std::move(g.sm);
    d.s = d.sm.col(0).cwiseQuotient(d.sm.col(1));
    return d;
}

VectorXd filterFactors(const Decomposition& d, Index r, double lam) {
    if (r < 0 || r > d.s.size())
        throw Error(fmt::sprintf("%d components asked for, %d exist", r, d.s.size()));
    VectorXd f(r);
    for (Index i = 0; i < r; ++i) {
        if (d.generalised()) {
            const double c2 = d.sm(i, 0) * d.sm(i, 0), m2 = d.sm(i, 1) * d.sm(i, 1);
            f(i) = c2 / (c2 + lam * m2);
        } else {
            const double s2 = d.s(i) * d.s(i);
            f(i) = s2 / (s2 + lam);
        }
    }
    return f;
}

ResolutionMatrices resolutionMatrices(const Decomposition& d, const VectorXd& f) {
    const Index r = f.size();
    if (r > d.VD.cols() || r > d.VM.cols())
        throw Error(fmt::sprintf("%d filter factors for %d components", r, std::min(d.VD.cols(), d.VM.cols())));
    ResolutionMatrices out;
    out.RD = d.VD.leftCols(r) * f.asDiagonal() * d.VD.leftCols(r).transpose();
    if (!d.generalised()) {
        out.RM = d.VM.leftCols(r) * f.asDiagonal() * d.VM.leftCols(r).transpose();
        return out;
    }
    // RM = VM diag(f, 0 ...) VM^-1, as the solution of VM^T RM^T = (VM diag(f, 0 ...))^T.
    const Index m = d.VM.rows();
    if (d.VM.cols() != m) throw Error("The model-space matrix of the GSVD is not square");
    Eigen::PartialPivLU<MatrixXd> lu(d.VM.transpose());
    if (!(lu.matrixLU().diagonal().cwiseAbs().minCoeff() > 0))
        throw Error("The model-space matrix of the GSVD is singular");
    MatrixXd Bt = MatrixXd::Zero(m, m);
    Bt.topRows(r) = f.asDiagonal() * d.VM.leftCols(r).transpose();
    out.RM = lu.solve(Bt).transpose();
    return out;
}

ResolutionMatrices coverageResolution(const MatrixXd& S) {
    const VectorXd cov = S.cwiseAbs().colwise().sum().transpose();
    const VectorXd rows = S.cwiseAbs().rowwise().sum();
    const MatrixXd SG = S * cov.cwiseInverse().asDiagonal();
    ResolutionMatrices out;
    out.RM = SG.transpose() * rows.asDiagonal() * S;
    out.RD = SG * S.transpose() * rows.asDiagonal();
    return out;
}

double resolutionBytes(Index nd, Index nc, ResolutionKind kind) {
    const double d = static_cast<double>(nd), c = static_cast<double>(nc), p = std::min(d, c);
    double doubles = 0;
    switch (kind) {
        case ResolutionKind::Svd: doubles = 2 * d * c + 2 * p * (d + c) + d * d + c * c; break;
        case ResolutionKind::Gsvd: doubles = 3 * d * c + 12 * c * c + 2 * d * d; break;
        case ResolutionKind::Coverage: doubles = 3 * d * c + c * c + 2 * d * d; break;
    }
    return 8 * doubles;
}

double resolutionBudget() {
    double budget = 2.0 * 1024 * 1024 * 1024;
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        std::istringstream ss(line.substr(13));
        double kb = 0;
        if (ss >> kb && kb > 0) budget = std::min(budget, kb * 1024);
        break;
    }
    return budget;
}

void checkResolutionMemory(Index nd, Index nc, ResolutionKind kind, double budget) {
    const double need = resolutionBytes(nd, nc, kind);
    if (need > budget)
        throw Error(fmt::sprintf("The resolution analysis of %d data and %d cells needs about %sB of memory, "
                                 "more than the %sB it may use: take a coarser model grid",
                                 nd, nc, int2hum(need), int2hum(budget)));
}

}  // namespace veld
