// The inversion step within the memory the process may use, and a stop
// asked for while its solver iterates.
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/memory.hpp"
#include "base/message.hpp"
#include "inversion/invers.hpp"
#include "inversion/invshifted.hpp"
#include "support/childrun.hpp"
#include "support/random.hpp"

namespace veld {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

using veld::testing::randomMatrix;

// A long line's grid: nx columns of 1 m, nz layers.
InversContext grid(Index nx, Index nz) {
    InversContext ctx;
    ctx.x = VectorXd::LinSpaced(nx + 1, 0.0, double(nx));
    ctx.z = VectorXd::LinSpaced(nz + 1, 0.0, double(nz));
    ctx.sweepFile.clear();
    return ctx;
}

InvOptions options(double method, double autoMode, double lam, double weight, double redu = 0) {
    InvOptions o;
    o.method = method;
    o.auto_ = autoMode;
    o.lam = lam;
    o.weight = weight;
    o.redu = redu;
    o.silent = 1;
    o.maxiter = 40;
    return o;
}

// Holds the estimate of inversBytes against the memory a run really takes. Peak resident memory is
// a high-water mark that does not fall within a process, so each case runs in a child of its own
// and an earlier, larger case cannot hide the growth of a later one.
TEST(InversMemory, TheEstimateMeetsThePeakOfEachMethod) {
    if (!testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: its redzones, shadow and the freed memory it "
                        "holds back count as resident";
    const Index nd = 114;
    struct Case {
        const char* what;
        Index nx, nz;
        InvOptions INV;
        bool transposed;
        double least = 0.7;  // share of the estimate the run takes at least
    };
    const std::vector<Case> cases = {
        {"CGLS over 32 lambdas, first-order smoothness", 2000, 10, options(0, 1, 0, 1), false},
        {"CGLS over 32 lambdas, merged cells, second order", 2000, 10, options(0, 1, 0, 2, 2), false},
        {"CGLS over 17 lambdas, stored transposed", 2000, 10, options(0, 1, 30, 1), true},
        {"CGLS at a fixed lambda", 5000, 10, options(0, 2, 30, 1), false},
        {"truncated SVD", 300, 10, options(1, 1, 0, 0), false},
        {"SIRT", 5000, 10, options(2, 2, 0, 0), false},
        // Room for 100 iterations; the random matrix converges sooner.
        {"CGLS keeping every iteration", 5000, 10, options(3, 1, 0, 0), false, 0.3},
    };
    // A machine with room for every run here, whatever this one has
    // available: the plan estimated is the plan the run takes.
    const MemoryCap machine(1e9);
    for (const Case& c : cases) {
        const Index nc = c.nx * c.nz;
        const MatrixXd A = randomMatrix(nd, nc, 3, 0.0, 1.0);
        Sensitivity S;
        // Covers the second form a sensitivity can take, sparse and transposed, with the same
        // values as the dense one.
        if (c.transposed) S = TransposedSens{SpMat(A.transpose().sparseView())};
        else S = A;
        const VectorXd dR = randomMatrix(nd, 1, 4, -0.1, 0.1).col(0);
        const InversContext ctx = grid(c.nx, c.nz);
        const double estimate = inversBytes(S, c.INV, ctx);
        const testing::ChildOutcome r = testing::runInChild([&] {
            LineListSink sink;
            ScopedMessageSink scope(&sink);
            // The baseline must be taken before the step allocates, because the growth is the
            // child's peak less this figure.
            const testing::FreshHeaps fresh;
            const InversResult res = invers(S, dR, c.INV, VectorXd::Constant(nd, 0.03), {}, ctx);
            // The child hands its baseline and the number of cells back as text, which the parent
            // parses below.
            return fmt::sprintf("%.0f %d", fresh.resident(), int(res.dM.size()));
        });
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.text;
        std::istringstream in(r.text);
        double before = 0;
        int cells = 0;
        in >> before >> cells;
        ASSERT_EQ(cells, nc) << c.what;
        const double grown = r.peakBytes - before;
        // The estimate is bounded from both sides. One too low would let a run start that does not
        // fit, and one too high would refuse a run that does. For an estimate of 100 MB and a
        // least share of 0.7, the growth must lie between 70 and 104 MB.
        EXPECT_LT(grown, estimate + 4e6) << c.what << ": estimate " << byteText(estimate);
        EXPECT_GT(grown, c.least * estimate) << c.what << ": grew by " << byteText(grown);
    }
}

TEST(InversMemory, RefusedNamingTheStepUnderASmallAddressSpace) {
    // 200 000 cells under a line of 114 data: the matrix fits, the step's
    // blocks and copies do not.
    const Index nd = 114, nx = 20000, nz = 10;
    // At 8 bytes a value this matrix takes 114 * 200000 * 8 bytes, about 182 MB, and it exists
    // before the child's limit is set.
    const MatrixXd A = MatrixXd::Constant(nd, nx * nz, 0.5);
    const Sensitivity S = A;
    const VectorXd dR = VectorXd::Constant(nd, 0.01);
    const InversContext ctx = grid(nx, nz);
    struct Case {
        const char* what;
        InvOptions INV;
        std::string subject;
    };
    const std::vector<Case> cases = {
        {"sweep", options(0, 1, 0, 1), "the inversion step (CGLS over 32 lambdas) of 114 data x 200000 cells"},
        {"truncated SVD", options(1, 1, 0, 0), "the inversion step (truncated SVD) of 114 data x 200000 cells"},
        {"kept iterations", options(3, 1, 0, 0),
         "the inversion step (CGLS keeping 100 iterations) of 114 data x 200000 cells"},
    };
    for (const Case& c : cases) {
        // The limit is the address space in use now, with the matrix already in it, plus 150 MB.
        // That is less than one more copy of the matrix, so the step must refuse with a message
        // that names it. If it ran through, the text would be "solved" and the checks below would
        // fail.
        const testing::ChildOutcome r = testing::runInChild(
            [&] {
                LineListSink sink;
                ScopedMessageSink scope(&sink);
                invers(S, dR, c.INV, VectorXd::Constant(nd, 0.03), {}, ctx);
                return std::string("solved");
            },
            veld::addressSpaceBytes() + 150e6);
        ASSERT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.text;
        EXPECT_EQ(r.text.rfind(c.subject + " would need ", 0), 0u) << r.text;
        EXPECT_NE(r.text.find(" are available"), std::string::npos) << r.text;
    }
}

TEST(InversMemory, TheTruncatedSvdKeepsOnlyTheVectorsItUsesWhenAllDoNotFit) {
    if (!testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: its redzones, shadow and the freed memory it "
                        "holds back count as resident";
    // 400 cells under 40 data: all right singular vectors take 1.3 MB more
    // than those the truncation can use, room for what the process faults in
    // before the step counts (some 40 kB; 120 cells left 85 kB for it).
    const Index nd = 40, nx = 100, nz = 4;
    const MatrixXd A = randomMatrix(nd, nx * nz, 5, 0.0, 1.0);
    const VectorXd dR = randomMatrix(nd, 1, 6, -0.1, 0.1).col(0);
    const InversContext ctx = grid(nx, nz);
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    // One run has its truncation given by lam = 12, the other leaves the choice to the step. Both
    // must come out alike with and without the full set of vectors.
    for (const InvOptions& INV : {options(1, 2, 12, 0), options(1, 1, 0, 0)}) {
        const InversResult all = invers(A, dR, INV, VectorXd::Constant(nd, 0.03), {}, ctx);
        const double full = inversBytes(A, INV, ctx);
        // One byte below the full estimate is enough to change the plan. The cap is local to the
        // loop body, so the next pass again computes its reference result and its full estimate
        // without it.
        MemoryCap cap(full - 1);  // every right singular vector no longer fits
        const double thin = inversBytes(A, INV, ctx);
        // The saving must be at least the vectors left out: 8 * 400 * (400 - 40) = 1152000 bytes.
        EXPECT_LT(thin, full - 8.0 * double(nx * nz) * double(nx * nz - nd));
        const InversResult some = invers(A, dR, INV, VectorXd::Constant(nd, 0.03), {}, ctx);
        EXPECT_EQ(some.lam, all.lam);
        // The two plans take different numerical paths, so the models are compared up to rounding
        // and not bit for bit.
        EXPECT_LT((some.dM - all.dM).norm(), 1e-10 * all.dM.norm());
    }
}

TEST(InversMemory, TheTruncatedSvdWithoutRoomForAllVectorsTakesOnlyWhatItKeeps) {
    if (!testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: its redzones, shadow and the freed memory it "
                        "holds back count as resident";
    // 3000 cells under 40 data: all right singular vectors take 72 MB, those
    // the truncation can use 1 MB.
    const Index nd = 40, nx = 300, nz = 10, nc = nx * nz;
    const MatrixXd A = randomMatrix(nd, nc, 7, 0.0, 1.0);
    const VectorXd dR = randomMatrix(nd, 1, 8, -0.1, 0.1).col(0);
    const InversContext ctx = grid(nx, nz);
    for (const InvOptions& INV : {options(1, 2, 12, 0), options(1, 1, 0, 0)}) {
        const double full = inversBytes(A, INV, ctx);
        const testing::ChildOutcome r = testing::runInChild([&] {
            LineListSink sink;
            ScopedMessageSink scope(&sink);
            // Memory freed earlier but still held by the process would count in the baseline and
            // could be used again unseen, which would make the growth look too small.
            releaseMemory();
            MemoryCap cap(full - 1);
            const double thin = inversBytes(A, INV, ctx);
            // Read after the estimate and just before the step, so that what the estimate itself
            // touches is not counted as growth.
            const double before = veld::residentBytes();
            invers(A, dR, INV, VectorXd::Constant(nd, 0.03), {}, ctx);
            return fmt::sprintf("%.0f %.0f", before, thin);
        });
        ASSERT_EQ(r.status, 0) << r.text;
        std::istringstream in(r.text);
        double before = 0, thin = 0;
        in >> before >> thin;
        const double grown = r.peakBytes - before;
        EXPECT_LT(grown, thin + 4e6) << "estimate " << byteText(thin);
        // This bound does not depend on the estimate: half of the 72 MB that all vectors take is
        // 36 MB. It fails if the full set is ever built, even if the estimate were wrong in the
        // same way.
        EXPECT_LT(grown, 8.0 * double(nc) * double(nc) / 2) << "grew by " << byteText(grown);
    }
}

// Counts the points where the solver may stop and presses Cancel at the
// pressAt-th (0: never), as a user would while the solver runs.
class CountingProgress : public StoppableProgress {
public:
    explicit CountingProgress(int pressAt = 0) : pressAt_(pressAt) {}
    // Atomic, so that the count stays right if checkpoints are reached from several threads.
    std::atomic<int> checks{0};
    void checkpoint() override {
        // The count is raised before the comparison, so the first checkpoint is number 1 and a
        // pressAt of 0 never matches. The request goes in before the base class is called, so the
        // same checkpoint can already throw WorkCancelled.
        if (++checks == pressAt_) requestCancel();
        StoppableProgress::checkpoint();
    }

private:
    const int pressAt_;
};

TEST(InversMemory, ACancelEndsTheSolverBetweenIterations) {
    const Index nd = 114, nx = 300, nz = 10;
    // Rows of falling weight: an ill-posed problem that takes the solvers
    // many iterations.
    MatrixXd A = randomMatrix(nd, nx * nz, 3, -1.0, 1.0);
    // The weights fall tenfold every 20 rows, from 1 in the first row to about 2e-6 in the last.
    for (Index i = 0; i < nd; ++i) A.row(i) *= std::pow(10.0, -double(i) / 20);
    const VectorXd dR = randomMatrix(nd, 1, 4, -0.1, 0.1).col(0);
    const VectorXd err = VectorXd::Constant(nd, 0.03);
    // Not const, because the cases put their own progress object into it. That object lives for
    // one pass of the loop below, so each case must set the pointer before it calls the solver.
    InversContext ctx = grid(nx, nz);
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    struct Case {
        const char* what;
        std::function<int(Progress&)> solve;  // the iterations of a run to its end
    };
    const std::vector<Case> cases = {
        {"CGLS over a sweep",
         [&](Progress& p) {
             ctx.progress = &p;
             invers(A, dR, options(0, 1, 0, 1), err, {}, ctx);
             return 0;
         }},
        {"CGLS at a fixed lambda",
         [&](Progress& p) {
             ctx.progress = &p;
             invers(A, dR, options(0, 2, 0, 1), err, {}, ctx);
             return 0;
         }},
        {"CGLS keeping every iteration",
         [&](Progress& p) {
             ctx.progress = &p;
             invers(A, dR, options(3, 1, 0, 0), err, {}, ctx);
             return 0;
         }},
        {"shifted CG",
         [&](Progress& p) {
             InvShiftedContext sc;
             sc.sweepFile.clear();
             sc.progress = &p;
             sc.maxiter = 300;
             InvOptions INV;
             INV.auto_ = 1;
             // This solver has a context of its own, so its progress pointer is set there and not
             // in ctx.
             invshifted(Sensitivity(A), dR, 100, 1e-6, 0.5, INV, sc);
             return 0;
         }},
    };
    for (const Case& c : cases) {
        // How many points a run to its end passes.
        CountingProgress free;
        {
            ProgressScope step(free, "Inversion step");
            c.solve(free);
        }
        const int all = free.checks;
        // Makes sure that the third checkpoint lies well before the end of a full run. Otherwise a
        // cancel there would not show that the solver stops early.
        ASSERT_GT(all, 8) << c.what;

        CountingProgress p(3);
        bool stopped = false;
        try {
            // The scope stands inside the try block, so it is closed by the exception before the
            // handler runs; the check of active() below relies on that.
            ProgressScope step(p, "Inversion step");
            c.solve(p);
        } catch (const WorkCancelled&) {
            stopped = true;
        }
        EXPECT_TRUE(stopped) << c.what;
        // Exactly 3 means that the solver passed no further checkpoint after the cancel.
        EXPECT_EQ(p.checks, 3) << c.what;
        EXPECT_FALSE(p.active()) << c.what;
    }
}

}  // namespace
}  // namespace veld
