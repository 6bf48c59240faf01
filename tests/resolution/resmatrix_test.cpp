#include <random>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "support/childrun.hpp"
#include "inversion/smooth.hpp"
#include "resolution/resmatrix.hpp"

using namespace veld;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

namespace {

MatrixXd randomSens(int nd, int nc, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, 1);
    MatrixXd A(nd, nc);
    for (int j = 0; j < nc; ++j)
        for (int i = 0; i < nd; ++i) A(i, j) = u(gen) * std::exp(-0.5 * (j / 4));
    return A;
}

// The regularised resolution matrices of min |A m - d|^2 + lam |F m|^2, directly.
struct Direct {
    MatrixXd RM, RD;
};
Direct direct(const MatrixXd& A, const MatrixXd& FtF, double lam) {
    const MatrixXd G = A.transpose() * A;
    const Eigen::PartialPivLU<MatrixXd> lu(G + lam * FtF);
    return {lu.solve(G), A * lu.solve(MatrixXd(A.transpose()))};
}

}  // namespace

// SVD (identity constraint) and GSVD (smoothness factor, or a factor with
// fewer rows than cells) give the regularised resolution matrices, for more
// data than cells and for fewer.
TEST(ResolutionMatrices, EqualTheRegularisedInverse) {
    struct Case {
        int nd;
        bool gsvd;
        bool shortFactor;
    };
    const int nx = 4, nz = 3, nc = nx * nz;
    const SpMat Fsmooth = [&] {
        const FirstOrderSmoothness s = smooth2d1st(nx, nz);
        MatrixXd F(s.Cx.rows() + s.Cz.rows(), nc);
        F << MatrixXd(s.Cx), MatrixXd(s.Cz);
        return SpMat(F.sparseView());
    }();
    const SpMat Fshort = SpMat(MatrixXd(smooth2d1st(nx, nz).Cx).topRows(5).sparseView());
    for (const Case c : {Case{20, false, false}, Case{7, false, false}, Case{20, true, false},
                         Case{7, true, false}, Case{20, true, true}}) {
        SCOPED_TRACE(::testing::Message() << "nd " << c.nd << " gsvd " << c.gsvd << " short " << c.shortFactor);
        const MatrixXd A = randomSens(c.nd, nc, 3);
        const SpMat& F = c.shortFactor ? Fshort : Fsmooth;
        const double lam = 0.3;
        const Decomposition d = c.gsvd ? gsvdDecomposition(A, F) : svdDecomposition(A);
        EXPECT_EQ(d.generalised(), c.gsvd);
        Eigen::Index r = 0;
        for (Eigen::Index i = 0; i < d.s.size(); ++i)
            if (d.s(i) != 0) r = i + 1;
        const VectorXd f = filterFactors(d, r, lam);
        EXPECT_GE(f.minCoeff(), 0.0);
        EXPECT_LE(f.maxCoeff(), 1.0);
        const ResolutionMatrices R = resolutionMatrices(d, f);
        const Direct ref = direct(A, c.gsvd ? MatrixXd(MatrixXd(F).transpose() * MatrixXd(F)) : MatrixXd::Identity(nc, nc), lam);
        EXPECT_LT((R.RM - ref.RM).cwiseAbs().maxCoeff(), 1e-8);
        EXPECT_LT((R.RD - ref.RD).cwiseAbs().maxCoeff(), 1e-8);
        EXPECT_NEAR(R.RM.trace(), f.sum(), 1e-8);
        EXPECT_NEAR(R.RD.trace(), f.sum(), 1e-8);
    }
}

// A component the constraint does not see (mu = 0) passes whole, not as NaN.
TEST(ResolutionMatrices, UnconstrainedComponentHasFactorOne) {
    const MatrixXd A = randomSens(20, 12, 4);
    const SpMat F = SpMat(MatrixXd(smooth2d1st(4, 3).Cx).sparseView());  // constants are free
    const Decomposition d = gsvdDecomposition(A, F);
    const VectorXd f = filterFactors(d, d.s.size(), 10);
    EXPECT_TRUE(f.allFinite());
    EXPECT_TRUE(std::isinf(d.s.maxCoeff()));
    EXPECT_DOUBLE_EQ(f.maxCoeff(), 1.0);
}

TEST(ResolutionMatrices, CoverageOperators) {
    const MatrixXd S = randomSens(6, 5, 7) - MatrixXd::Constant(6, 5, 0.2);
    const ResolutionMatrices R = coverageResolution(S);
    const VectorXd g = S.cwiseAbs().colwise().sum().transpose().cwiseInverse();
    const VectorXd e = S.cwiseAbs().rowwise().sum();
    const MatrixXd G = g.asDiagonal(), E = e.asDiagonal();
    EXPECT_LT((R.RM - (S * G).transpose() * E * S).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((R.RD - S * G * S.transpose() * E).cwiseAbs().maxCoeff(), 1e-12);
}

// Computed in a child process, the decompositions and the matrices are those
// computed here, to rounding, with more data than cells and fewer; errors come
// back with their text.
TEST(ResolutionMatrices, InAChildProcessTheSameToRounding) {
    const int nx = 6, nz = 4, nc = nx * nz;
    const FirstOrderSmoothness sm = smooth2d1st(nx, nz);
    MatrixXd Fd(sm.Cx.rows() + sm.Cz.rows(), nc);
    Fd << MatrixXd(sm.Cx), MatrixXd(sm.Cz);
    const SpMat F = Fd.sparseView();
    auto near = [](const MatrixXd& a, const MatrixXd& b) {
        if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
        return a.size() == 0 || (a - b).cwiseAbs().maxCoeff() <= 1e-12 * std::max(1.0, a.cwiseAbs().maxCoeff());
    };
    for (int nd : {40, 15}) {
        SCOPED_TRACE(nd);
        const MatrixXd A = randomSens(nd, nc, 9);
        for (bool gsvd : {false, true}) {
            SCOPED_TRACE(gsvd ? "gsvd" : "svd");
            const Decomposition here = gsvd ? gsvdDecomposition(A, F) : svdDecomposition(A);
            const Decomposition there = gsvd ? gsvdDecomposition(A, F, noProgress()) : svdDecomposition(A, noProgress());
            EXPECT_TRUE(near(there.VD, here.VD));
            EXPECT_TRUE(near(there.VM, here.VM));
            EXPECT_TRUE(near(there.s, here.s));
            EXPECT_TRUE(near(there.sm, here.sm));
            EXPECT_EQ(there.generalised(), gsvd);
            const VectorXd f = filterFactors(here, here.s.size(), 0.5);
            const ResolutionMatrices r = resolutionMatrices(here, f), q = resolutionMatrices(here, f, noProgress());
            EXPECT_TRUE(near(q.RD, r.RD));
            EXPECT_TRUE(near(q.RM, r.RM));
        }
        const ResolutionMatrices c = coverageResolution(A), d = coverageResolution(A, noProgress());
        EXPECT_TRUE(near(d.RD, c.RD));
        EXPECT_TRUE(near(d.RM, c.RM));
    }
    try {
        gsvdDecomposition(randomSens(10, 5, 1), F, noProgress());
        FAIL() << "not refused";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The constraint matrix has 24 columns for 5 cells");
    }
}

// The analysis is refused when its estimate exceeds what the process may
// still allocate, with the sizes, both figures and the remedy.
TEST(ResolutionMemory, RefusesBeyondWhatIsAvailable) {
    // The square matrices dominate: cells^2 and data^2; a constraint with more
    // rows costs more.
    EXPECT_GT(resolutionBytes(10, 20000, ResolutionKind::Svd), 8.0 * 20000 * 20000);
    EXPECT_GT(resolutionBytes(20000, 10, ResolutionKind::Svd), 8.0 * 20000 * 20000);
    EXPECT_GT(resolutionBytes(10, 2000, ResolutionKind::Gsvd), resolutionBytes(10, 2000, ResolutionKind::Svd));
    EXPECT_GT(resolutionBytes(10, 2000, ResolutionKind::Gsvd, 40000), resolutionBytes(10, 2000, ResolutionKind::Gsvd));
    if (!veld::testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: it reserves more address space than any limit "
                        "set here, and its shadow counts against the cap";
    {
        MemoryCap cap(1e9);
        EXPECT_NO_THROW(checkResolutionMemory(500, 2000, ResolutionKind::Gsvd, 4000));
        try {
            checkResolutionMemory(500, 20000, ResolutionKind::Svd);
            FAIL() << "not refused";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), fmt::format("The resolution analysis of 500 data and 20000 cells would need {}; "
                                               "1.0 GB are available: take a coarser model grid",
                                               byteText(resolutionBytes(500, 20000, ResolutionKind::Svd)))
                                       .c_str());
        }
        // What fits the machine but not the cap is refused.
        EXPECT_THROW(checkResolutionMemory(100, 12000, ResolutionKind::Coverage), Error);
    }
    // The address-space limit counts: under 1 GB an analysis of 1.2 GB is
    // refused however much memory the machine has.
    const veld::testing::ChildOutcome r = veld::testing::runInChild(
        [] {
            checkResolutionMemory(200, 12000, ResolutionKind::Svd);
            return std::string("accepted");
        },
        1e9);
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_NE(r.text.find("The resolution analysis of 200 data and 12000 cells would need "), std::string::npos)
        << r.text;
}
