/*
 * Computes one normalised back projection of the data and then picks its length by a search over
 * fixed factors. The data are divided by row sums, projected back through the transpose and
 * divided by column sums; powerSums supplies both sums and safeQuotient both divisions. Dense and
 * sparse input differ only in how powerSums walks the entries.
 */
#include "eqsolve/sirt.hpp"

#include <cmath>

#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/message.hpp"

namespace veld {
namespace {

// Row and column sums of |a_ij|^e over the non-zero entries.
void powerSums(const Eigen::MatrixXd& A, double erow, double ecol, Eigen::VectorXd& rows,
               Eigen::VectorXd& cols) {
    rows = Eigen::VectorXd::Zero(A.rows());
    cols = Eigen::VectorXd::Zero(A.cols());
    for (Eigen::Index j = 0; j < A.cols(); ++j)
        for (Eigen::Index i = 0; i < A.rows(); ++i) {
            const double a = std::abs(A(i, j));
            // Without this skip, an exponent of 0 would count zero entries, as pow(0, 0) is 1. A
            // row 3, 0, -4 with erow 2 sums to 25.
            if (a == 0.0) continue;
            rows(i) += std::pow(a, erow);
            cols(j) += std::pow(a, ecol);
        }
}

void powerSums(const SpMat& A, double erow, double ecol, Eigen::VectorXd& rows,
               Eigen::VectorXd& cols) {
    rows = Eigen::VectorXd::Zero(A.rows());
    cols = Eigen::VectorXd::Zero(A.cols());
    for (int k = 0; k < A.outerSize(); ++k)
        for (SpMat::InnerIterator it(A, k); it; ++it) {
            const double a = std::abs(it.value());
            // A sparse matrix may store explicit zeros; skipping them keeps the sums equal to the
            // dense ones.
            if (a == 0.0) continue;
            rows(it.row()) += std::pow(a, erow);
            cols(it.col()) += std::pow(a, ecol);
        }
}

// A zero denominator gives 0 instead of infinity or NaN, which would spread through the following
// product.
Eigen::VectorXd safeQuotient(const Eigen::VectorXd& num, const Eigen::VectorXd& den) {
    Eigen::VectorXd q(num.size());
    for (Eigen::Index i = 0; i < num.size(); ++i) q(i) = den(i) != 0.0 ? num(i) / den(i) : 0.0;
    return q;
}

template <class Mat>
SirtResult run(const Mat& A, const Eigen::VectorXd& b, double alpha) {
    if (b.size() != A.rows())
        throw Error(fmt::sprintf("The SIRT solver: right-hand side has %d values for %d data", b.size(), A.rows()));
    Eigen::VectorXd eps, gamma;
    powerSums(A, 2.0 - alpha, alpha, eps, gamma);
    const Eigen::VectorXd oben = A.transpose() * safeQuotient(b, eps);
    SirtResult res;
    res.dm = safeQuotient(oben, gamma);
    // The forward product is linear in the factor, so one product serves all trial factors.
    const Eigen::VectorXd sdm = A * res.dm;
    double best = 0.0, bestRes = 0.0;
    bool first = true;
    for (double w = 0.1; w < 100.0; w *= 1.1) {
        const double r = (w * sdm - b).norm();
        // The first factor is taken unconditionally, and a later one must be strictly better, so
        // ties keep the smaller factor.
        if (first || r < bestRes) {
            best = w;
            bestRes = r;
            first = false;
        }
    }
    res.factor = best;
    message(fmt::sprintf("SIRT Iterative Step: Weighting Factor = %.1f", best));
    res.dm *= best;
    return res;
}

}  // namespace

SirtResult sirt(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, double alpha) {
    return run(A, b, alpha);
}
SirtResult sirt(const SpMat& A, const Eigen::VectorXd& b, double alpha) { return run(A, b, alpha); }

}  // namespace veld
