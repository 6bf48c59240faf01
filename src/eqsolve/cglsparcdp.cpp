/*
 * Solves regularised weighted least squares for a list of lambdas by conjugate gradients, one
 * column per lambda. The columns share one starting gradient, then each carries its own iterate X,
 * weighted residual Z, data gradient G and direction P. An iteration maps the running directions
 * to cells, sends them through NormalProduct as one block, steps each column and renews its
 * direction. Columns that converge or stall leave the block while the rest go on. At the end X is
 * mapped to cells and the two norms are formed.
 */
#include "eqsolve/cglsparcdp.hpp"

#include <chrono>
#include <cmath>
#include <vector>

#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/message.hpp"
#include "eqsolve/cglscdp.hpp"
#include "eqsolve/normalop.hpp"

namespace veld {

// np must be the cell count when params is false, because X, P and G then have one row per cell.
// For nc = np = 1000, nd = 100 and K = 10, blocks is 8 * 10 * 6200 = 496000 bytes.
double cglsparcdpBytes(const SensShape& A, Eigen::Index np, bool params, Eigen::Index K) {
    const double nc = double(A.nc), nd = double(A.nd), k = double(np), cols = double(K);
    // X, P, G (parameters), Vrun, Wrun and the result (cells), Z and Qrun (data).
    const double blocks = 8 * cols * (3 * k + 3 * nc + 2 * nd);
    const double vectors = 8 * (4 * nc + 3 * k + 2 * nd + 8 * cols);
    return blocks + vectors + paramMapBytes(A.nc, np, params) +
           NormalProduct::workBytes(A.nd, A.nc, A.sparse, A.nonZeros, A.transposed, K);
}

namespace {

template <class Mat>
ParallelCglsResult parallelCgls(const Mat& A, const Eigen::VectorXd& b, const SpOrScalar& L,
                                const Eigen::VectorXd& D, const SpOrScalar& PP,
                                const Eigen::VectorXd& lambda, int maxiter, Progress& progress) {
    const char* who = "The lambda sweep";
    const Eigen::Index m = A.rows(), n = A.cols(), K = lambda.size();
    if (K == 0) throw Error("The lambda sweep: no lambda given");
    if (b.size() != m)
        throw Error(fmt::sprintf("%s: right-hand side has %d values for %d data", who, b.size(), m));
    checkWeights(who, D, m);
    checkRegMatrix(who, L, n);
    checkParamMatrix(who, PP, n);
    const ParamMaps pm = paramMaps(PP);
    const Eigen::Index k = pm.params(n);

    // Data part of the gradient in parameters, for a block of weighted residuals.
    auto adj = [&](const Eigen::MatrixXd& Z) -> Eigen::MatrixXd {
        return pm.PT * Eigen::MatrixXd(A.transpose() * applyWeights(D, Z));
    };

    Eigen::MatrixXd X = Eigen::MatrixXd::Zero(k, K);
    const Eigen::VectorXd z0 = applyWeights(D, b);
    Eigen::MatrixXd Z = z0.replicate(1, K);
    const Eigen::VectorXd r0 = adj(Eigen::MatrixXd(z0));
    Eigen::MatrixXd P = r0.replicate(1, K);
    // Data part of each gradient, carried along; one pass over A per iteration
    // gives Q = D A PP P and A^T D Q for the columns still running.
    Eigen::MatrixXd G = P;
    // op may keep a pointer to A, so A has to outlive it. Built once, any rearranged copy of A
    // serves all iterations.
    NormalProduct op(A, D);
    Eigen::MatrixXd Vrun, Qrun, Wrun;
    std::vector<Eigen::Index> running;
    Eigen::VectorXd normr2 = Eigen::VectorXd::Constant(K, r0.squaredNorm());
    const double acc = 1e-7;
    // The threshold is on squared norms: a drop by 1e-7 means the gradient norm fell to about
    // 3.2e-4 of its start. For b = 0 it is 0, no column is active, and the loop ends after one
    // pass with an empty block.
    const double abbr = acc * normr2(0);
    std::vector<bool> stalled(K, false);
    // A finished column is no longer updated, so its normr2 stays put and it cannot become active
    // again.
    auto active = [&](Eigen::Index j) { return !stalled[j] && normr2(j) > abbr; };

    ParallelCglsResult res;
    double shown = 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    progress.start("CG Least Squares Parallel CD...");
    Eigen::Index kmin = 0;
    while (kmin < K && res.iterations < maxiter) {
        progress.checkpoint();
        ++res.iterations;
        running.clear();
        for (Eigen::Index j = 0; j < K; ++j)
            if (active(j)) running.push_back(j);
        Vrun.resize(n, static_cast<Eigen::Index>(running.size()));
        for (size_t i = 0; i < running.size(); ++i) Vrun.col(static_cast<Eigen::Index>(i)) = pm.P * Eigen::VectorXd(P.col(running[i]));
        op.apply(Vrun, Qrun, Wrun);
        const Eigen::VectorXd normr2old = normr2;
        std::vector<Eigen::Index> fik;
        for (size_t i = 0; i < running.size(); ++i) {
            const Eigen::Index j = running[i];
            const auto col = static_cast<Eigen::Index>(i);
            const Eigen::VectorXd Pp = Vrun.col(col);
            double denom = Qrun.col(col).squaredNorm();
            if (lambda(j) != 0.0) denom += Pp.dot(L * Pp) * lambda(j);
            // The negated comparison also catches NaN. The column keeps its last iterate, as
            // dividing by such a value would spoil X, Z and G.
            if (!(denom > 0.0) || !std::isfinite(denom)) {
                stalled[j] = true;
                message(fmt::sprintf("%s: lambda %g stopped after %d iterations: zero step "
                                     "denominator", who, lambda(j), res.iterations - 1));
                continue;
            }
            const double alpha = normr2(j) / denom;
            X.col(j) += alpha * P.col(j);
            // Q is D A PP p, so these two updates keep Z = D (b - A PP x) and G = PP^T A^T D Z
            // without another pass over A.
            Z.col(j) -= alpha * Qrun.col(col);
            G.col(j) -= alpha * (pm.PT * Eigen::VectorXd(Wrun.col(col)));
            fik.push_back(j);
        }
        if (!fik.empty()) {
            for (size_t i = 0; i < fik.size(); ++i) {
                const Eigen::Index j = fik[i];
                // The regularisation part is formed afresh from the new X and taken off a copy; G
                // must stay the pure data part for the next update.
                Eigen::VectorXd r = G.col(j);
                if (lambda(j) != 0.0)
                    r -= (pm.PI * Eigen::VectorXd(L * Eigen::VectorXd(pm.P * Eigen::VectorXd(X.col(j))))) *
                         lambda(j);
                normr2(j) = r.squaredNorm();
                // A running column had normr2 above abbr before its step, so this divides by a
                // positive number.
                P.col(j) = r + (normr2(j) / normr2old(j)) * P.col(j);
            }
        }
        kmin = 0;
        while (kmin < K && !active(kmin)) ++kmin;
        if (abbr > 0.0) {
            // Progress follows the last lambda on a log scale: the starting ratio of 1e7 gives 1 +
            // 7 / -7 = 0, and a ratio of 1, at the threshold, gives 1.
            const double f = 1.0 + std::log10(normr2(K - 1) / abbr) / std::log10(acc);
            if (f > shown + 0.05) {
                progress.update(std::min(f, 1.0));
                shown = f;
            }
        }
    }
    progress.close();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    message(fmt::sprintf("Solved parallel weighted normal equations in %.1fs, %d iterations,%d lambdas",
                         secs, res.iterations, K));
    if (kmin < K) {
        Eigen::Index open = 0;
        for (Eigen::Index j = 0; j < K; ++j) open += active(j) ? 1 : 0;
        message(fmt::sprintf("%s: iteration limit %d reached with %d of %d lambdas unconverged",
                             who, maxiter, open, K));
    }

    res.X = pm.P * X;
    res.rho.resize(K);
    res.eta.resize(K);
    for (Eigen::Index j = 0; j < K; ++j) {
        res.rho(j) = Z.col(j).norm();
        const Eigen::VectorXd x = res.X.col(j);
        // Rounding can make x^T L x slightly negative, which would turn the root into NaN.
        res.eta(j) = std::sqrt(std::max(0.0, x.dot(L * x)));
    }
    return res;
}

}  // namespace

ParallelCglsResult cglsparcdp(const Eigen::MatrixXd& A, const Eigen::VectorXd& b,
                              const SpOrScalar& L, const Eigen::VectorXd& D,
                              const SpOrScalar& PP, const Eigen::VectorXd& lambda, int maxiter,
                              Progress& progress) {
    return parallelCgls(A, b, L, D, PP, lambda, maxiter, progress);
}
ParallelCglsResult cglsparcdp(const SpMat& A, const Eigen::VectorXd& b, const SpOrScalar& L,
                              const Eigen::VectorXd& D, const SpOrScalar& PP,
                              const Eigen::VectorXd& lambda, int maxiter, Progress& progress) {
    return parallelCgls(A, b, L, D, PP, lambda, maxiter, progress);
}

}  // namespace veld
