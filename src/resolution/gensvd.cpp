#include "resolution/gensvd.hpp"

#include <lapacke.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

#include "base/error.hpp"

namespace veld {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;

// Column-major copy, as LAPACK wants it.
std::vector<double> colMajor(const MatrixXd& M) { return std::vector<double>(M.data(), M.data() + M.size()); }

// Places the columns `used[i]` of Q at positions pos[i] and fills the other
// positions with the remaining columns, keeping Q's columns orthonormal.
MatrixXd arrange(const MatrixXd& Q, const std::vector<Index>& colOfPos, Index cols) {
    MatrixXd out(Q.rows(), cols);
    std::vector<bool> taken(Q.cols(), false);
    for (Index i = 0; i < cols; ++i)
        if (colOfPos[i] >= 0) taken[colOfPos[i]] = true;
    Index next = 0;
    for (Index i = 0; i < cols; ++i) {
        Index c = colOfPos[i];
        if (c < 0) {
            while (next < Q.cols() && taken[next]) ++next;
            if (next >= Q.cols()) {
                out.col(i).setZero();
                continue;
            }
            c = next;
            taken[c] = true;
        }
        out.col(i) = Q.col(c);
    }
    return out;
}

}  // namespace

GsvdResult gensvd(const MatrixXd& A, const MatrixXd& C) {
    const Index d = A.rows(), m = A.cols(), q = C.rows();
    if (C.cols() != m)
        throw Error("The generalized singular value decomposition: A and C must have the same number of columns");
    if (q < m)
        throw Error(
            "The generalized singular value decomposition: the constraint matrix needs at least as many rows as "
            "columns");
    if (m == 0) throw Error("The generalized singular value decomposition: empty matrices");

    // The taller matrix goes first, so that its pairs lie on the main diagonal.
    const bool swap = d < m;
    const MatrixXd& F = swap ? C : A;
    const MatrixXd& G = swap ? A : C;
    const lapack_int mf = static_cast<lapack_int>(F.rows()), n = static_cast<lapack_int>(m),
                     pg = static_cast<lapack_int>(G.rows());
    std::vector<double> fa = colMajor(F), ga = colMajor(G);
    std::vector<double> alpha(n), beta(n);
    MatrixXd UF(mf, mf), UG(pg, pg), Q(n, n);
    std::vector<lapack_int> iwork(n);
    lapack_int k = 0, l = 0;
    const lapack_int info = LAPACKE_dggsvd3(LAPACK_COL_MAJOR, 'U', 'V', 'Q', mf, n, pg, &k, &l, fa.data(),
                                            std::max<lapack_int>(1, mf), ga.data(), std::max<lapack_int>(1, pg),
                                            alpha.data(), beta.data(), UF.data(), std::max<lapack_int>(1, mf),
                                            UG.data(), std::max<lapack_int>(1, pg), Q.data(), n, iwork.data());
    if (info != 0) throw Error("The generalized singular value decomposition: the decomposition did not converge");
    if (k + l != n)
        throw Error("The generalized singular value decomposition: the stacked matrix of A and C is rank deficient");

    // F = UF * SigmaF * [R] Q^T with R upper triangular (n x n) in F's array.
    Eigen::Map<MatrixXd> Fout(fa.data(), mf, n);
    const MatrixXd R = Fout.topLeftCorner(n, n).triangularView<Eigen::Upper>();
    const MatrixXd Xraw = Q * R.triangularView<Eigen::Upper>().solve(MatrixXd::Identity(n, n));

    // Pair j: F factor alpha_j with F vector j; G factor beta_j with G vector j - k (j >= k).
    struct Pair {
        double sa, sc;     // factors of A and C
        Index va, vc;      // vector columns in UA and UC, -1 for none
        Index x;           // column of Xraw
    };
    std::vector<Pair> pairs(n);
    for (lapack_int j = 0; j < n; ++j) {
        const double fF = alpha[j], fG = beta[j];
        const Index vF = j;
        const Index vG = j >= k ? j - k : -1;
        if (swap)
            pairs[j] = {fG, fF, vG, vF, j};
        else
            pairs[j] = {fF, fG, vF, vG, j};
    }
    auto ratio = [](const Pair& p) {
        return p.sc == 0 ? std::numeric_limits<double>::infinity() : p.sa / p.sc;
    };
    std::stable_sort(pairs.begin(), pairs.end(), [&](const Pair& a, const Pair& b) {
        return swap ? ratio(a) > ratio(b) : ratio(a) < ratio(b);
    });

    const MatrixXd& UA = swap ? UG : UF;
    const MatrixXd& UC = swap ? UF : UG;
    const Index p = std::min(d, m);
    const Index ucols = swap ? d : m;

    GsvdResult res;
    res.X.resize(m, m);
    std::vector<Index> aCols(ucols, -1), cCols(q, -1);
    res.SigmaA = MatrixXd::Zero(ucols, m);
    res.SigmaC = MatrixXd::Zero(q, m);
    for (Index i = 0; i < m; ++i) {
        const Pair& pr = pairs[i];
        res.X.col(i) = Xraw.col(pr.x);
        if (i < ucols && pr.va >= 0 && pr.sa != 0) {
            aCols[i] = pr.va;
            res.SigmaA(i, i) = pr.sa;
        }
        if (pr.vc >= 0 && pr.sc != 0) {
            cCols[i] = pr.vc;
            res.SigmaC(i, i) = pr.sc;
        }
    }
    res.U = arrange(UA, aCols, ucols);
    res.V = arrange(UC, cCols, q);
    res.sm.resize(p, 2);
    for (Index i = 0; i < p; ++i) {
        res.sm(i, 0) = pairs[i].sa;
        res.sm(i, 1) = pairs[i].sc;
    }
    return res;
}

}  // namespace veld
