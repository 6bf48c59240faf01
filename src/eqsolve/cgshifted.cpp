/*
 * Solves damped normal equations for several shifts with one product by A and one by A^T per step,
 * however many shifts there are. run drives a Lanczos recurrence in u, v and beta, and the shifts
 * still open update their columns of X and P from those shared values. Shifts are retired from the
 * front, so alpha must come largest first. Plain and Stored offer run the same two products for
 * either storage order.
 */
#include "eqsolve/cgshifted.hpp"

#include <cmath>

#include <fmt/printf.h>

#include "base/error.hpp"

namespace veld {

double cgshiftedBytes(Eigen::Index nd, Eigen::Index nc, Eigen::Index K) {
    return 8 * (2 * double(nc) * double(K) + 4 * double(nc) + 6 * double(nd) + 8 * double(K));
}

namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

// A v and A^T u for a matrix stored data x cells.
template <class Mat>
struct Plain {
    const Mat& A;
    Index rows() const { return A.rows(); }
    Index cols() const { return A.cols(); }
    VectorXd mul(const VectorXd& v) const { return A * v; }
    VectorXd mulT(const VectorXd& u) const { return A.transpose() * u; }
};

// The same for a matrix stored cells x data.
struct Stored {
    const SpMat& At;
    Index rows() const { return At.cols(); }
    Index cols() const { return At.rows(); }
    VectorXd mul(const VectorXd& v) const { return At.transpose() * v; }
    VectorXd mulT(const VectorXd& u) const { return At * u; }
};

template <class Op>
CgShiftedResult run(const Op& A, const VectorXd& y, VectorXd alpha, int maxiter, Progress& progress) {
    if (y.size() != A.rows())
        throw Error(
            fmt::sprintf("The shifted-CG sweep: right-hand side has %d values for %d data", y.size(), A.rows()));
    if (alpha.size() == 0 || !(alpha(0) > 0)) alpha = VectorXd::Constant(1, 0.15);
    const Index n = A.cols(), K = alpha.size(), kmax = K - 1;

    CgShiftedResult res;
    res.X = MatrixXd::Zero(n, K);
    MatrixXd& X = res.X;

    VectorXd vv = A.mulT(y);
    double beta = vv.norm();
    // The threshold is relative to |A^T y|, the residual of the normal equations at x = 0, from
    // which each ss starts.
    const double maxss = 1e-8 * beta;
    if (beta > 0 && std::isfinite(beta) && kmax > 0) {
        VectorXd v = vv / beta;
        VectorXd u = y / beta;
        VectorXd uold = VectorXd::Zero(y.size());
        MatrixXd P = vv.replicate(1, K);
        VectorXd gg = VectorXd::Ones(K), ww = VectorXd::Zero(K), ss = VectorXd::Constant(K, beta);

        Index kmin = 0;
        progress.start("Shifted CG Inversion...");
        progress.update(0);
        while (kmin < kmax) {
            progress.checkpoint();
            if (res.iter >= maxiter) {
                res.capped = true;
                break;
            }
            ++res.iter;
            const VectorXd q = A.mul(v);
            // v = A^T u holds at each step and |v| = 1, so delta is v^T A^T A v, and A^T uu below
            // equals A^T A v - delta v - beta vold: the three-term Lanczos step, with no need to
            // keep the previous v.
            const double delta = q.squaredNorm();
            const VectorXd uu = q - delta * u - beta * uold;
            vv = A.mulT(uu);
            beta = vv.norm();
            // A zero step: the Krylov space is exhausted. This step's update
            // of the iterates is the last one and leaves no residual.
            const bool last = !(beta > 0) || !std::isfinite(beta);
            if (!last) {
                v = vv / beta;
                uold = u;
                u = uu / beta;
            }
            for (Index k = kmin; k < K; ++k) {
                const double d = alpha(k) + delta;
                // ww is 0 at first, so gg starts as 1 / (alpha + delta). With delta = 1 and a new
                // beta of 0.5, alpha = 1 gives gg = 0.5 and multiplies ss by -0.25; alpha = 3
                // gives 0.25 and -0.125, so the larger shift converges faster.
                gg(k) = 1.0 / (d - ww(k) / gg(k));
                X.col(k) += gg(k) * P.col(k);
                if (last) continue;
                ww(k) = (beta * gg(k)) * (beta * gg(k));
                ss(k) = -beta * gg(k) * ss(k);
                // R(:,k) = ss(k) v, folded into the new direction.
                P.col(k) = ss(k) * v + ww(k) * P.col(k);
            }
            if (last) {
                res.exhausted = true;
                break;
            }
            const Index old = kmin;
            kmin = 0;
            // Searching from the back, the last shift under the threshold retires those before it
            // as well: with columns 0 and 2 of 5 under it, kmin becomes 3 and column 1 is no
            // longer updated either.
            for (Index k = K; k >= 1; --k)
                if (std::abs(ss(k - 1)) < maxss) {
                    kmin = k;
                    break;
                }
            if (kmin <= old) kmin = old;
            else progress.update(static_cast<double>(kmin) / static_cast<double>(kmax));
        }
        progress.close();
    }

    res.rho.resize(K);
    res.eta.resize(K);
    for (Index k = 0; k < K; ++k) {
        // ss tracks the residual of the damped normal equations, not |A x - y|, so rho takes one
        // more product per shift.
        res.rho(k) = (A.mul(X.col(k)) - y).norm();
        res.eta(k) = X.col(k).norm();
    }
    return res;
}

}  // namespace

CgShiftedResult cgshifted(const MatrixXd& A, const VectorXd& y, const VectorXd& alpha, int maxiter,
                          Progress& progress) {
    return run(Plain<MatrixXd>{A}, y, alpha, maxiter, progress);
}
CgShiftedResult cgshifted(const SpMat& A, const VectorXd& y, const VectorXd& alpha, int maxiter,
                          Progress& progress) {
    return run(Plain<SpMat>{A}, y, alpha, maxiter, progress);
}
CgShiftedResult cgshifted(const Sensitivity& A, const VectorXd& y, const VectorXd& alpha, int maxiter,
                          Progress& progress) {
    if (const auto* d = std::get_if<MatrixXd>(&A)) return run(Plain<MatrixXd>{*d}, y, alpha, maxiter, progress);
    if (const auto* s = std::get_if<SpMat>(&A)) return run(Plain<SpMat>{*s}, y, alpha, maxiter, progress);
    // TransposedSens is what remains; for another alternative std::get would throw
    // std::bad_variant_access.
    return run(Stored{std::get<TransposedSens>(A).St}, y, alpha, maxiter, progress);
}

}  // namespace veld
