/*
 * Solves the damped system by conjugate gradients, using the matrix only in products with it and
 * its transpose. Both public overloads forward to one template, so dense and sparse matrices take
 * the same steps. The loop carries the solution x, the data residual z and the direction p; each
 * pass moves x and z along p, then builds the next direction from the new gradient.
 */
#include "eqsolve/regcgls.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/message.hpp"

namespace veld {

// Sizes become double before they are multiplied, so large ones cannot overflow an integer. For nd
// 100 and nc 1000 the vectors take 50400 bytes; history with jmax 10 adds 160800.
double regcglsBytes(Eigen::Index nd, Eigen::Index nc, int jmax, bool history) {
    const double vectors = 8 * (6 * double(nc) + 3 * double(nd));
    if (!history) return vectors;
    // Each kept iterate: its values and the vector's own allocation.
    return vectors + double(std::max(jmax, 0)) * (2 * 8 * double(nc) + 64 + 16);
}

namespace {

template <class Mat>
RegCglsResult run(const Mat& A, const Eigen::VectorXd& b, double lambda, double acc, int jmax,
                  const Eigen::VectorXd& x0, bool history, Progress& progress) {
    const Eigen::Index n = A.cols();
    if (b.size() != A.rows())
        throw Error(
            fmt::sprintf("The regularised CGLS solver: right-hand side has %d values for %d rows", b.size(), A.rows()));
    RegCglsResult res;
    if (x0.size() == 0) res.x = Eigen::VectorXd::Zero(n);
    else if (x0.size() == n) res.x = x0;
    else
        throw Error(
            fmt::sprintf("The regularised CGLS solver: start vector has %d values for %d columns", x0.size(), n));
    Eigen::VectorXd& x = res.x;
    Eigen::VectorXd z = b - A * x;
    Eigen::VectorXd p = A.transpose() * z - lambda * x;
    double normr2 = p.squaredNorm();
    // From here acc is an absolute bound on the squared gradient norm, relative to the start
    // vector: 1e-6 asks for a norm 1000 times smaller. A zero start gradient skips the loop.
    acc *= normr2;
    std::vector<Eigen::VectorXd> cols;
    std::vector<double> rhos, etas;
    while (res.j < jmax && normr2 > acc) {
        progress.checkpoint();
        const Eigen::VectorXd q = A * p;
        const double denom = q.squaredNorm() + lambda * p.squaredNorm();
        // The negated comparison also catches NaN. Leaving before the count and the updates keeps
        // x, z and j at the last complete iteration.
        if (!(denom > 0.0) || !std::isfinite(denom)) {
            res.stopped = true;
            message(fmt::sprintf("regcgls stopped after %d iterations: zero step denominator", res.j));
            break;
        }
        ++res.j;
        const double alpha = normr2 / denom;
        x += alpha * p;
        z -= alpha * q;
        // Needs x and z already updated, since the damped gradient combines both.
        const Eigen::VectorXd r = A.transpose() * z - lambda * x;
        const double old = normr2;
        normr2 = r.squaredNorm();
        p = r + (normr2 / old) * p;
        if (history) {
            cols.push_back(x);
            rhos.push_back(z.norm());
            etas.push_back(x.norm());
        }
    }
    res.rho = z.norm();
    res.eta = x.norm();
    if (history) {
        const auto J = static_cast<Eigen::Index>(cols.size());
        res.X.resize(n, J);
        res.rhoHist.resize(J);
        res.etaHist.resize(J);
        for (Eigen::Index i = 0; i < J; ++i) {
            res.X.col(i) = cols[i];
            res.rhoHist(i) = rhos[i];
            res.etaHist(i) = etas[i];
        }
    }
    return res;
}

}  // namespace

RegCglsResult regcgls(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, double lambda,
                      double acc, int jmax, const Eigen::VectorXd& x0, bool history, Progress& progress) {
    return run(A, b, lambda, acc, jmax, x0, history, progress);
}
RegCglsResult regcgls(const SpMat& A, const Eigen::VectorXd& b, double lambda, double acc,
                      int jmax, const Eigen::VectorXd& x0, bool history, Progress& progress) {
    return run(A, b, lambda, acc, jmax, x0, history, progress);
}

}  // namespace veld
