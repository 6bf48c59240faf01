#include "resolution/resmatrix.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <Eigen/LU>
#include <Eigen/QR>
#include <Eigen/SVD>
#include <fmt/printf.h>

#include "base/childprocess.hpp"
#include "base/error.hpp"
#include "base/memory.hpp"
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
    // A square factor with the same normal matrix: the R of a QR of F (in
    // place), padded with zero rows when F has fewer rows than columns.
    MatrixXd R = MatrixXd::Zero(nc, nc);
    {
        MatrixXd Fd(F);
        const Eigen::HouseholderQR<Eigen::Ref<MatrixXd>> qr(Fd);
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
    out.RD.noalias() = d.VD.leftCols(r) * f.asDiagonal() * d.VD.leftCols(r).transpose();
    if (!d.generalised()) {
        out.RM.noalias() = d.VM.leftCols(r) * f.asDiagonal() * d.VM.leftCols(r).transpose();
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
    out.RM = lu.solve(Bt);
    out.RM.transposeInPlace();
    return out;
}

ResolutionMatrices coverageResolution(const MatrixXd& S) {
    const VectorXd cov = S.cwiseAbs().colwise().sum().transpose();
    const VectorXd rows = S.cwiseAbs().rowwise().sum();
    // RD = (S G) S^T E, then RM = (E S G)^T S with S G scaled in place.
    MatrixXd SG = S * cov.cwiseInverse().asDiagonal();
    ResolutionMatrices out;
    out.RD.noalias() = SG * S.transpose();
    out.RD.array().rowwise() *= rows.transpose().array();
    SG.array().colwise() *= rows.array();
    out.RM.noalias() = SG.transpose() * S;
    return out;
}

namespace {

// The matrices that travel from the child: a decomposition as VD, VM, s, sm;
// resolution matrices as RD, RM.
std::vector<MatrixXd> parts(Decomposition&& d) {
    std::vector<MatrixXd> out(4);
    out[0] = std::move(d.VD);
    out[1] = std::move(d.VM);
    out[2] = d.s;
    out[3] = std::move(d.sm);
    return out;
}

std::vector<MatrixXd> parts(ResolutionMatrices&& r) {
    std::vector<MatrixXd> out(2);
    out[0] = std::move(r.RD);
    out[1] = std::move(r.RM);
    return out;
}

Decomposition decomposition(std::vector<MatrixXd>&& p) {
    if (p.size() != 4 || p[2].cols() > 1) throw Error("The decomposition came back incomplete");
    Decomposition d;
    d.VD = std::move(p[0]);
    d.VM = std::move(p[1]);
    d.s = Eigen::Map<const VectorXd>(p[2].data(), p[2].size());
    d.sm = std::move(p[3]);
    return d;
}

ResolutionMatrices resolution(std::vector<MatrixXd>&& p) {
    if (p.size() != 2) throw Error("The resolution matrices came back incomplete");
    ResolutionMatrices r;
    r.RD = std::move(p[0]);
    r.RM = std::move(p[1]);
    return r;
}

}  // namespace

Decomposition svdDecomposition(const MatrixXd& A, Progress& progress) {
    return decomposition(runInChildProcess("Singular value decomposition", progress,
                                           [&] { return parts(svdDecomposition(A)); }));
}

Decomposition gsvdDecomposition(const MatrixXd& A, const Eigen::SparseMatrix<double>& F, Progress& progress) {
    return decomposition(runInChildProcess("Generalized singular value decomposition", progress,
                                           [&] { return parts(gsvdDecomposition(A, F)); }));
}

ResolutionMatrices resolutionMatrices(const Decomposition& d, const VectorXd& f, Progress& progress) {
    return resolution(
        runInChildProcess("Resolution matrices", progress, [&] { return parts(resolutionMatrices(d, f)); }));
}

ResolutionMatrices coverageResolution(const MatrixXd& S, Progress& progress) {
    return resolution(
        runInChildProcess("Coverage resolution", progress, [&] { return parts(coverageResolution(S)); }));
}

double resolutionBytes(Index nd, Index nc, ResolutionKind kind, Index rows) {
    const double d = static_cast<double>(nd), c = static_cast<double>(nc), p = std::min(d, c);
    const double q = std::max(static_cast<double>(rows), 2 * c);
    double doubles = 0;
    switch (kind) {
        case ResolutionKind::Svd:
            // The weighted sensitivity, and the larger of two stages: the
            // decomposition (a copy, its bidiagonal reduction, the vectors
            // twice while they are handed over, its divide-and-conquer work)
            // and the matrices (the vectors, RD, RM and the scaled vectors).
            doubles = d * c + std::max(2 * d * c + 2 * p * (d + c) + 5 * p * p, 2 * p * (d + c) + d * d + c * c);
            break;
        case ResolutionKind::Gsvd:
            // The weighted sensitivity, and the largest stage: the dense
            // constraint with its factor; the GSVD (copies of both, the vectors
            // of both, Q, the factor, its inverse and the pairs); the matrices
            // (the vectors, an LU of X, the right side, RM, RD).
            doubles = d * c + std::max({q * c + c * c, 2 * d * c + 2 * d * d + 12 * c * c,
                                        d * c + 2 * d * d + 4 * c * c});
            break;
        case ResolutionKind::Coverage:
            // A dense copy of the sensitivity, S G, RD and RM.
            doubles = 2 * d * c + c * c + d * d;
            break;
    }
    // Vectors of the lambda sweep and the factors; the working buffers of the
    // products and decompositions.
    return 8 * (doubles + 64 * (d + c)) + 16e6;
}

void checkResolutionMemory(Index nd, Index nc, ResolutionKind kind, Index rows) {
    const std::string subject = fmt::sprintf("The resolution analysis of %d data and %d cells", nd, nc);
    try {
        requireMemory(resolutionBytes(nd, nc, kind, rows), subject);
    } catch (const MemoryShortage& e) {
        throw Error(std::string(e.what()) + ": take a coarser model grid");
    }
}

}  // namespace veld
