/*
 * Groups objects by fuzzy c-means and offers the steps around it: a cluster number from a list of
 * costs, hard assignments, a least-squares update and the exchange of values. fcmcluster starts
 * from a given partition or from random centres, then alternates between centres and memberships
 * until the partition settles or the passes run out. The random start is seeded afresh in each
 * call, so equal input gives equal clusters.
 */
#include "inversion/fcmcluster.hpp"

#include <fmt/printf.h>

#include <cmath>
#include <random>

#include "base/error.hpp"

namespace veld {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Uniform numbers in [0, 1) with 53 random bits, the same on every platform.
double uniform53(std::mt19937& g) {
    // Two draws give 27 high and 26 low bits. The largest result is (2^53 - 1) / 2^53, so 1 is
    // never reached.
    const double a = static_cast<double>(g() >> 5), b = static_cast<double>(g() >> 6);
    return (a * 67108864.0 + b) / 9007199254740992.0;
}

// Squared distances of every object (row of X) to every centre (row of v).
MatrixXd squaredDistances(const MatrixXd& X, const MatrixXd& v) {
    MatrixXd d(X.rows(), v.rows());
    for (Index j = 0; j < v.rows(); ++j) d.col(j) = (X.rowwise() - v.row(j)).rowwise().squaredNorm();
    return d;
}

// Memberships from squared distances.
MatrixXd memberships(const MatrixXd& d, double m) {
    // The small offset keeps an object lying exactly on a centre from dividing by zero; it gets
    // nearly full membership there. For m = 2, squared distances 1 and 3 give weights 1 and 1/3,
    // hence memberships 0.75 and 0.25.
    MatrixXd w = (d.array() + 1e-10).pow(-1.0 / (m - 1));
    const VectorXd s = w.rowwise().sum();
    for (Index k = 0; k < w.rows(); ++k) w.row(k) /= s(k);
    return w;
}

// Centres as the membership-weighted means.
MatrixXd centres(const MatrixXd& X, const MatrixXd& f, double m) {
    const MatrixXd fm = f.array().pow(m);
    MatrixXd v = fm.transpose() * X;
    const VectorXd s = fm.colwise().sum();
    for (Index j = 0; j < v.rows(); ++j) v.row(j) /= s(j);
    return v;
}

}  // namespace

FcmResult fcmcluster(const MatrixXd& X, const FcmParams& p) {
    if (X.rows() < 1 || X.cols() < 1) throw Error("The cluster postiteration: no objects to cluster");
    if (!X.allFinite()) throw Error("The cluster postiteration: the features hold values that are not finite numbers");
    if (!(p.m > 1))
        throw Error(fmt::sprintf("The cluster postiteration: the fuzziness exponent must exceed 1, not %g", p.m));
    if (p.maxiter < 1) throw Error("The cluster postiteration: needs at least one pass");
    const Index N = X.rows(), n = X.cols();
    std::mt19937 gen(0);
    MatrixXd f0;
    if (p.partition.size() > 0) {
        if (p.partition.rows() != N)
            throw Error(fmt::sprintf("The cluster postiteration: the start partition has %d rows for %d objects",
                                     p.partition.rows(), N));
        // A given partition also sets the number of clusters; p.c is not read then.
        f0 = p.partition;
    } else {
        if (p.c < 1) throw Error(fmt::sprintf("The cluster postiteration: %d clusters", p.c));
        const Index c = p.c;
        const Eigen::RowVectorXd mm = X.colwise().mean();
        const Eigen::RowVectorXd aa = (X.rowwise() - mm).cwiseAbs().colwise().maxCoeff();
        MatrixXd v(c, n);
        // Each start centre lies within the largest deviation from the mean, feature by feature.
        // The loop order fixes which random number goes where, so swapping the loops changes the
        // start.
        for (Index l = 0; l < n; ++l)
            for (Index j = 0; j < c; ++j) v(j, l) = mm(l) + 2 * aa(l) * (uniform53(gen) - 0.5);
        f0 = memberships(squaredDistances(X, v), p.m);
    }
    const Index c = f0.cols();
    FcmResult res;
    MatrixXd f = MatrixXd::Zero(N, c);
    // With f zero at first, the test compares the largest start membership with p.e. Later it
    // looks at the largest rise only; as rows sum to 1, any fall comes with rises elsewhere in the
    // row.
    while ((f0 - f).maxCoeff() > p.e) {
        if (res.iter == p.maxiter) {
            res.converged = false;
            break;
        }
        ++res.iter;
        f = f0;
        res.v = centres(X, f, p.m);
        const MatrixXd d = squaredDistances(X, res.v);
        res.d = d.cwiseSqrt();
        // Uses the memberships that produced these centres, not the new ones computed next, and
        // weights with f itself rather than its power m.
        res.cost.push_back(f.cwiseProduct(d).sum());
        f0 = memberships(d, p.m);
    }
    res.f = f0;
    return res;
}

double costCurvature(const std::vector<double>& y, std::size_t j) {
    if (j < 2 || j >= y.size())
        throw Error(fmt::sprintf("The cluster postiteration: no neighbours at %d of %d", j, y.size()));
    const double a = y[j - 2], b = y[j - 1], c = y[j];
    // Curvature at the middle value y[j - 1] for unit spacing, with (c - a) / 2 as the slope. The
    // values 10, 4, 3 give 5 / 13.25^1.5, about 0.10.
    return (c - 2 * b + a) / std::pow(1 + (c - a) * (c - a) / 4, 1.5);
}

std::optional<int> clusterProposal(const std::vector<double>& y) {
    double before = 0;
    for (std::size_t j = 2; j < y.size(); ++j) {
        const double k = costCurvature(y, j);
        // Stops at the first drop in curvature, one entry after the triple with the peak. For 10,
        // 4, 3, 2.8, 2.7 the curvatures are about 0.10, 0.50 and 0.10, so the result is 4. A
        // negative first curvature returns 2 at once, and fewer than three values give no
        // proposal.
        if (k < before) return static_cast<int>(j);
        before = k;
    }
    return std::nullopt;
}

HardClusters hardClusters(const MatrixXd& f) {
    HardClusters h;
    h.cl.resize(f.rows());
    h.mf.resize(f.rows());
    for (Index k = 0; k < f.rows(); ++k) {
        Index j = 0;
        h.mf(k) = f.row(k).maxCoeff(&j);  // the first maximum
        h.cl(k) = static_cast<int>(j) + 1;
    }
    return h;
}

ClusterUpdate clusterUpdate(const MatrixXd& A, const VectorXd& dR) {
    if (A.rows() != dR.size())
        throw Error(fmt::sprintf("The cluster postiteration: %d rows for %d data", A.rows(), dR.size()));
    if (!A.allFinite() || !dR.allFinite())
        throw Error("The cluster postiteration: responses that are not finite numbers");
    // This decomposition also copes with dependent columns: among all least-squares solutions it
    // yields the one of smallest norm.
    Eigen::CompleteOrthogonalDecomposition<MatrixXd> cod(A);
    ClusterUpdate u;
    u.rank = cod.rank();
    u.dm = cod.solve(dR);
    return u;
}

MatrixXd replaceValues(const MatrixXd& M, const VectorXd& values, const VectorXd& newValues) {
    if (values.size() != newValues.size()) throw Error("The cluster postiteration: value lists of different length");
    MatrixXd out = M;
    // Compares with M, not with out, so exchanging 1 for 2 and 2 for 1 works without replacing a
    // value twice. Matches must be exact, and the first of duplicate values wins.
    for (Index c = 0; c < M.size(); ++c)
        for (Index i = 0; i < values.size(); ++i)
            if (M(c) == values(i)) {
                out(c) = newValues(i);
                break;
            }
    return out;
}

}  // namespace veld
