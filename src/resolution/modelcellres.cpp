/*
 * Solves for one cell's resolution by conjugate gradients, touching the sensitivity only through
 * products with vectors. SensOps hides the storage layout and LeftInverse maps cell values to
 * parameters. The solver starts from the chosen cell's unit vector and carries the weighted data
 * residual z, from which each new gradient r and search direction p follow.
 */
#include "resolution/modelcellres.hpp"

#include <cmath>

#include <Eigen/SparseCholesky>
#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/message.hpp"
#include "eqsolve/cglscdp.hpp"

namespace veld {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// S v (cells to data) and S^T w (data to cells) in the stored layout.
struct SensOps {
    const Sensitivity& S;
    VectorXd fwd(const VectorXd& v) const {
        return std::visit([&](const auto& m) -> VectorXd {
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, TransposedSens>) return m.St.transpose() * v;
            else return m * v;
        }, S);
    }
    VectorXd adj(const VectorXd& w) const {
        return std::visit([&](const auto& m) -> VectorXd {
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, TransposedSens>) return m.St * w;
            else return m.transpose() * w;
        }, S);
    }
    // Cell n is a row of St in the transposed layout and a column in the others.
    VectorXd column(Index n) const {
        return std::visit([&](const auto& m) -> VectorXd {
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, TransposedSens>) return m.St.row(n).transpose();
            else return m.col(n);
        }, S);
    }
};

// The least-squares left inverse of P: PI v = (P^T P)^-1 P^T v.
class LeftInverse {
public:
    explicit LeftInverse(const SpOrScalar& P) : P_(P) {
        if (P.isScalar()) {
            if (P.scalar == 0) throw Error("The cell resolution: the parameter matrix is zero");
            return;
        }
        const SpMat PtP = SpMat(P.mat.transpose()) * P.mat;
        ldlt_.compute(PtP);
        // Independent columns make P^T P positive definite, so a pivot at or below zero means the
        // left inverse does not exist.
        if (ldlt_.info() != Eigen::Success || (ldlt_.vectorD().array() <= 0).any())
            throw Error("The cell resolution: the parameter matrix has dependent columns");
    }
    VectorXd operator*(const VectorXd& v) const {
        if (P_.isScalar()) return v / P_.scalar;
        return ldlt_.solve(VectorXd(P_.mat.transpose() * v));
    }

private:
    // Held by reference, so P must outlive this object.
    const SpOrScalar& P_;
    Eigen::SimplicialLDLT<SpMat> ldlt_;
};

}  // namespace

double cellResolutionBytes(Index nd, Index nc) {
    // For 1000 data and 10000 cells this is 1,344,000 + 6,400,000 = 7,744,000 bytes.
    return 8 * (16 * double(nc) + 8 * double(nd)) + 640 * double(nc);
}

VectorXd modelcellres(const Sensitivity& S, double lam, Index n, const SpOrScalar& L, const VectorXd& D,
                      const SpOrScalar& P, int maxiter) {
    const char* who = "The cell resolution";
    const Index nd = sensDataCount(S), m = sensCellCount(S);
    checkRegMatrix(who, L, m);
    checkWeights(who, D, nd);
    checkParamMatrix(who, P, m);
    if (n < 0 || n >= m) throw Error(fmt::sprintf("%s: cell %d is not one of the %d cells", who, n + 1, m));

    const SensOps ops{S};
    const LeftInverse PI(P);
    // Gradient of the regularised objective in parameters, for the weighted
    // data residual z.
    auto residual = [&](const VectorXd& z, const VectorXd& x) -> VectorXd {
        VectorXd g = P.isScalar() ? VectorXd(P.scalar * ops.adj(applyWeights(D, z)))
                                  : VectorXd(P.mat.transpose() * ops.adj(applyWeights(D, z)));
        if (lam != 0) g -= lam * (PI * (L * VectorXd(P * x)));
        return g;
    };

    const VectorXd b = ops.column(n);
    VectorXd x = PI * VectorXd(VectorXd::Unit(m, n));
    // With P = 1 the start reproduces column n exactly, so z is zero and the first gradient comes
    // from the regularisation alone. If lam is 0 too, the loop never runs and the unit vector is
    // returned.
    VectorXd z = applyWeights(D, VectorXd(b - ops.fwd(P * x)));
    VectorXd r = residual(z, x);
    VectorXd p = r;
    double normr2 = r.squaredNorm();
    // Relative to the start and on squared norms, so the gradient norm itself has to fall to a
    // hundredth.
    const double abbr = 1e-4 * normr2;
    int j = 0;
    while (normr2 > abbr) {
        if (j >= maxiter) {
            message(fmt::sprintf("%s: no convergence after %d iterations", who, j));
            break;
        }
        const VectorXd Pp = P * p;
        const VectorXd q = applyWeights(D, ops.fwd(Pp));
        double denom = q.squaredNorm();
        if (lam != 0) denom += lam * Pp.dot(L * Pp);
        // The negated test also catches NaN, before the division below can spread it into x.
        if (!(denom > 0) || !std::isfinite(denom)) {
            message(fmt::sprintf("%s stopped after %d iterations: zero step denominator", who, j));
            break;
        }
        ++j;
        const double alpha = normr2 / denom;
        x += alpha * p;
        // q is already D S P p, so z is updated without another forward product; each pass needs
        // one product with S and one with its transpose.
        z -= alpha * q;
        r = residual(z, x);
        const double old = normr2;
        normr2 = r.squaredNorm();
        // The ratio of new to old squared norm keeps part of the previous direction, so old must
        // be saved before normr2 is overwritten.
        p = r + (normr2 / old) * p;
    }
    // Stopping early also ends here, with the last iterate as the result.
    return x;
}

}  // namespace veld
