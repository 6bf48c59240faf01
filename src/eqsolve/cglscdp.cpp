/*
 * Solves weighted, regularised least-squares problems by conjugate gradients, iterating in
 * parameters and returning cell values. The public overloads take a dense or sparse sensitivity,
 * stored as is or transposed, and pass it to cglsData or cglsTransposed. These wrap the products
 * with the matrix into small functions and a NormalProduct, so that cglsCore holds the one
 * iteration and does not need to know the storage. Sizes are checked before the iteration starts,
 * and a mismatch throws.
 */
#include "eqsolve/cglscdp.hpp"

#include <chrono>
#include <cmath>

#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/message.hpp"
#include "eqsolve/normalop.hpp"

namespace veld {

// A single weight is valid for any number of data; otherwise there must be one per datum.
void checkWeights(const char* who, const Eigen::VectorXd& D, Eigen::Index m) {
    if (D.size() != 1 && D.size() != m)
        throw Error(fmt::sprintf("%s: %d data weights for %d data", who, D.size(), m));
}

// A scalar fits any model size, so only a real matrix is checked.
void checkRegMatrix(const char* who, const SpOrScalar& C, Eigen::Index n) {
    if (!C.isScalar() && (C.mat.rows() != n || C.mat.cols() != n))
        throw Error(fmt::sprintf("%s: regularisation matrix is %dx%d, expected %dx%d", who,
                                 C.mat.rows(), C.mat.cols(), n, n));
}

// Only the rows are tied to the cells; the columns are the parameters, whose number is free.
void checkParamMatrix(const char* who, const SpOrScalar& P, Eigen::Index n) {
    if (!P.isScalar() && P.mat.rows() != n)
        throw Error(fmt::sprintf("%s: parameter matrix has %d rows for %d cells", who,
                                 P.mat.rows(), n));
}

Eigen::VectorXd cellVector(const char* who, const char* name, const Eigen::VectorXd& v,
                           Eigen::Index n) {
    // An empty vector or a single 0 is shorthand for zeros in each cell. A single nonzero value is
    // not spread over the cells but refused, unless there is just one cell.
    if (v.size() == 0 || (v.size() == 1 && n != 1 && v(0) == 0.0)) return Eigen::VectorXd::Zero(n);
    if (v.size() != n)
        throw Error(fmt::sprintf("%s: %s has %d values for %d cells", who, name, v.size(), n));
    return v;
}

double cglscdpBytes(const SensShape& A, Eigen::Index np, bool params) {
    const double nc = double(A.nc), nd = double(A.nd);
    // Cell vectors: start, offset, parameters mapped, the product, the
    // regularisation terms and the result; data vectors: residual and product.
    const double vectors = 8 * (10 * nc + 4 * double(np) + 3 * nd);
    return vectors + paramMapBytes(A.nc, np, params) +
           NormalProduct::workBytes(A.nd, A.nc, A.sparse, A.nonZeros, A.transposed, 1);
}

namespace {

// fwd(v): sensitivity times a cell vector (data values); adj(w): the data part
// of the gradient in parameters, for the weighted residual w = D z; proj(c):
// a cell vector of that gradient in parameters. fwd and adj give the start;
// each iteration reads the sensitivity once, through op (q = D A v together
// with A^T D q), and carries the data part of the gradient along.
template <class Fwd, class Adj, class Proj>
CglsResult cglsCore(const char* who, Eigen::Index m, Eigen::Index n, Fwd fwd, Adj adj, Proj proj, NormalProduct& op,
                    const Eigen::VectorXd& b, double lam, const SpOrScalar& C,
                    const Eigen::VectorXd& D, const ParamMaps& pm, const Eigen::VectorXd& dxIn,
                    const Eigen::VectorXd& x0In, int maxiter, bool silent, Progress& progress) {
    if (b.size() != m)
        throw Error(fmt::sprintf("%s: right-hand side has %d values for %d data", who, b.size(), m));
    checkWeights(who, D, m);
    checkRegMatrix(who, C, n);
    checkParamMatrix(who, pm.P, n);
    const Eigen::VectorXd dx = cellVector(who, "the model offset", dxIn, n);
    const Eigen::VectorXd x0 = cellVector(who, "the start model", x0In, n);

    Eigen::VectorXd y = pm.PI * x0;
    // z is the weighted residual D (b - A P y). The next line applies D again, since the gradient
    // of the weighted misfit contains the weights twice.
    Eigen::VectorXd z = applyWeights(D, Eigen::VectorXd(b - fwd(pm.P * y)));
    Eigen::VectorXd g = adj(applyWeights(D, z));  // data part of the gradient
    Eigen::VectorXd r = g;
    const double acc = 1e-7;
    // The limit is taken from the data gradient before the regularisation is subtracted. It
    // applies to squared norms, so the gradient norm must fall to about 3.2e-4 of that start
    // value.
    const double abbr = acc * r.squaredNorm();
    if (lam != 0.0) r -= lam * (pm.PI * Eigen::VectorXd(C * Eigen::VectorXd(x0 + dx)));
    Eigen::VectorXd p = r;
    double normr2 = r.squaredNorm();

    CglsResult res;
    if (!silent) progress.start("CGLS CDP");
    double shown = 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    Eigen::VectorXd q, w;
    while (normr2 > abbr && res.iterations < maxiter) {
        progress.checkpoint();
        Eigen::VectorXd Pp = pm.P * p;
        op.apply(Pp, q, w);
        // The curvature along p: the data part is the squared norm of q, and the regularisation
        // adds lam times Pp . C Pp.
        double denom = q.squaredNorm();
        if (lam != 0.0) denom += lam * Pp.dot(C * Pp);
        // The negated test catches NaN as well as zero and negative values, before the division. y
        // still holds the last completed step, and the count excludes this one.
        if (!(denom > 0.0) || !std::isfinite(denom)) {
            res.stopped = true;
            message(fmt::sprintf("%s stopped after %d iterations: zero step denominator", who,
                                 res.iterations));
            break;
        }
        ++res.iterations;
        const double alpha = normr2 / denom;
        y += alpha * p;
        z -= alpha * q;
        g -= alpha * proj(w);
        // The gradient is rebuilt from the carried data part and the regularisation at the new y,
        // so g must be updated first and must stay free of regularisation.
        r = g;
        if (lam != 0.0) r -= lam * (pm.PI * Eigen::VectorXd(C * Eigen::VectorXd(pm.P * y + dx)));
        // The old norm is kept because the next direction needs the ratio of new to old; p then
        // mixes the new gradient with the former direction.
        const double old = normr2;
        normr2 = r.squaredNorm();
        p = r + (normr2 / old) * p;
        if (!silent && abbr > 0.0) {
            // Progress on a logarithmic scale: 0 when normr2 is 1e7 times abbr, 0.5 at 10^3.5
            // times and 1 at abbr. A normr2 of 0 gives infinity, which the min below turns into 1.
            // Steps of 0.05 or less are not shown.
            const double f = 1.0 + std::log10(normr2 / abbr) / std::log10(acc);
            if (f > shown + 0.05) {
                progress.update(std::min(f, 1.0));
                shown = f;
            }
        }
    }
    if (!silent) progress.close();
    // Back from parameters to cells. This also holds when no iteration ran; the result is then the
    // start model after its way through the parameters.
    res.x = pm.P * y;
    if (!silent) {
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        message(fmt::sprintf("Solved weighted normal equations in %.1fs, %d iterations,lam=%.1f",
                             secs, res.iterations, lam));
    }
    return res;
}

template <class Mat>
CglsResult cglsData(const Mat& A, const Eigen::VectorXd& b, double lam, const SpOrScalar& C,
                    const Eigen::VectorXd& D, const SpOrScalar& P, const Eigen::VectorXd& dx,
                    const Eigen::VectorXd& x0, int maxiter, bool silent, Progress& progress) {
    const ParamMaps pm = paramMaps(P);
    // Checked here although cglsCore checks again, because NormalProduct is built with D before
    // cglsCore is called.
    checkWeights("The CGLS solver", D, A.rows());
    auto fwd = [&](const Eigen::VectorXd& v) -> Eigen::VectorXd { return A * v; };
    auto adj = [&](const Eigen::VectorXd& w) -> Eigen::VectorXd {
        return pm.PT * Eigen::VectorXd(A.transpose() * w);
    };
    auto proj = [&](const Eigen::VectorXd& c) -> Eigen::VectorXd { return pm.PT * c; };
    NormalProduct op(A, D);
    return cglsCore("The CGLS solver", A.rows(), A.cols(), fwd, adj, proj, op, b, lam, C, D, pm, dx, x0, maxiter,
                    silent, progress);
}

// At has cells as rows and data as columns, so the sizes passed on are swapped and the forward
// product uses its transpose. Gradients go to parameters through PI here, where cglsData uses PT.
template <class Mat>
CglsResult cglsTransposed(const Mat& At, const Eigen::VectorXd& b, double lam,
                          const SpOrScalar& C, const Eigen::VectorXd& D, const SpOrScalar& P,
                          const Eigen::VectorXd& dx, const Eigen::VectorXd& x0, int maxiter,
                          bool silent, Progress& progress) {
    const ParamMaps pm = paramMaps(P);
    checkWeights("The CGLS solver", D, At.cols());
    auto fwd = [&](const Eigen::VectorXd& v) -> Eigen::VectorXd { return At.transpose() * v; };
    auto adj = [&](const Eigen::VectorXd& w) -> Eigen::VectorXd {
        return pm.PI * Eigen::VectorXd(At * w);
    };
    auto proj = [&](const Eigen::VectorXd& c) -> Eigen::VectorXd { return pm.PI * c; };
    NormalProduct op = NormalProduct::transposed(At, D);
    return cglsCore("The CGLS solver", At.cols(), At.rows(), fwd, adj, proj, op, b, lam, C, D, pm, dx, x0, maxiter,
                    silent, progress);
}

}  // namespace

// A has one row per datum and one column per cell; b and D belong to the data, dx, x0 and the
// result to the cells.
CglsResult cglscdp(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, double lam,
                   const SpOrScalar& C, const Eigen::VectorXd& D, const SpOrScalar& P,
                   const Eigen::VectorXd& dx, const Eigen::VectorXd& x0, int maxiter, bool silent,
                   Progress& progress) {
    return cglsData(A, b, lam, C, D, P, dx, x0, maxiter, silent, progress);
}
CglsResult cglscdp(const SpMat& A, const Eigen::VectorXd& b, double lam, const SpOrScalar& C,
                   const Eigen::VectorXd& D, const SpOrScalar& P, const Eigen::VectorXd& dx,
                   const Eigen::VectorXd& x0, int maxiter, bool silent, Progress& progress) {
    return cglsData(A, b, lam, C, D, P, dx, x0, maxiter, silent, progress);
}
// Takes the sensitivity already transposed, which spares the caller from turning it back; the
// other arguments mean the same as in cglscdp.
CglsResult cglscdpt(const Eigen::MatrixXd& At, const Eigen::VectorXd& b, double lam,
                    const SpOrScalar& C, const Eigen::VectorXd& D, const SpOrScalar& P,
                    const Eigen::VectorXd& dx, const Eigen::VectorXd& x0, int maxiter, bool silent,
                    Progress& progress) {
    return cglsTransposed(At, b, lam, C, D, P, dx, x0, maxiter, silent, progress);
}
CglsResult cglscdpt(const SpMat& At, const Eigen::VectorXd& b, double lam, const SpOrScalar& C,
                    const Eigen::VectorXd& D, const SpOrScalar& P, const Eigen::VectorXd& dx,
                    const Eigen::VectorXd& x0, int maxiter, bool silent, Progress& progress) {
    return cglsTransposed(At, b, lam, C, D, P, dx, x0, maxiter, silent, progress);
}

}  // namespace veld
