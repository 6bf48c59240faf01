// The sensitivity within the memory the process may use, and a stop asked
// for while it runs.
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/memory.hpp"
#include "base/message.hpp"
#include "forward/sensitivity.hpp"
#include "support/childrun.hpp"
#include "support/lines.hpp"

namespace veld {
namespace {

using testing::Quad;

// 21 electrodes 2 m apart, Wenner a = 1..6 and dipole-dipole n = 1..3 (114
// data); electrode 8 moved to farX when that is not 0, as a typing slip would.
DataSet line21(double farX = 0) {
    Eigen::MatrixXd elec = testing::electrodeLine(21, 2.0);
    if (farX != 0) elec(7, 0) = farX;
    std::vector<Quad> q;
    for (int a = 1; a <= 6; ++a)
        for (int i = 1; i + 3 * a <= 21; ++i) q.push_back({i, i + 3 * a, i + a, i + 2 * a});
    for (int n = 1; n <= 3; ++n)
        for (int i = 1; i + n + 2 <= 21; ++i) q.push_back({i, i + 1, i + 1 + n, i + 2 + n});
    return testing::dataSet(elec, q);
}

// A kernel that costs nothing: the memory of a run does not depend on the
// values, and one cell in twenty stays above the sparse threshold.
void cheapKernel(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::Vector2d& p1,
                 const Eigen::Vector2d& p2, double* out) {
    const Eigen::Index nc = (x.size() - 1) * (z.size() - 1);
    for (Eigen::Index c = 0; c < nc; ++c) out[c] = (c % 20 == 0 ? 1.0 : 1e-9) * (1 + 1e-3 * (p1(0) - p2(0)));
}

SensRowOptions cheap(std::size_t budget = SensRowOptions{}.memoryBudget) {
    SensRowOptions o;
    o.kernel = cheapKernel;
    o.memoryBudget = budget;
    return o;
}

InvOptions silentDense() {
    InvOptions o;
    o.silent = 1;
    return o;
}

Eigen::VectorXd layers11() { return Eigen::VectorXd::LinSpaced(12, 0.0, 22.0); }

TEST(SensitivityMemory, TheEstimateMeetsThePeakOfTheRun) {
    if (!testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: its redzones, shadow and the freed memory it "
                        "holds back count as resident";
    struct Case {
        const char* what;
        double farX;
        Eigen::Index nx;
        std::size_t budget;
        double spsens;
    };
    const std::vector<Case> cases = {
        {"far electrode, dense", 5000, 5010, SensRowOptions{}.memoryBudget, 0},
        {"wider, dense", 20000, 20010, SensRowOptions{}.memoryBudget, 0},
        {"no kernels ahead", 5000, 5010, 0, 0},
        {"sparse", 20000, 20010, SensRowOptions{}.memoryBudget, 1e-3},
    };
    for (const Case& c : cases) {
        const DataSet N = line21(c.farX);
        const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(c.nx + 1, -5.0, c.farX + 5.0);
        const Eigen::VectorXd z = layers11();
        InvOptions INV = silentDense();
        if (c.spsens > 0) INV.spsens = c.spsens;
        const double estimate = sensitivityBytes(x, z, N, INV, cheap(c.budget));
        // A machine with room for the run and a GB more (every thread's
        // stack), whatever this one has available: the run takes all it plans.
        const MemoryCap machine(estimate + 1e9);
        const testing::ChildOutcome r = testing::runInChild([&] {
            LineListSink sink;
            ScopedMessageSink scope(&sink);
            const testing::FreshHeaps fresh;
            const Sensitivity S = calcsens2d(x, z, N, INV, noProgress(), cheap(c.budget));
            return fmt::sprintf("%.0f %d", fresh.resident(), int(sensDataCount(S)));
        });
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.text;
        std::istringstream in(r.text);
        double before = 0;
        int nd = 0;
        in >> before >> nd;
        ASSERT_EQ(nd, 114) << c.what;
        // The estimate is an upper bound that the run comes close to: within
        // 15 % and the few MB of the libraries' own first use.
        const double grown = r.peakBytes - before;
        EXPECT_LT(grown, estimate + 4e6) << c.what << ": estimate " << byteText(estimate);
        EXPECT_GT(grown, 0.85 * estimate) << c.what << ": grew by " << byteText(grown);
    }
}

TEST(SensitivityMemory, UnderASmallAddressSpaceRefusedNamingTheStageOrRunWithLess) {
    struct Case {
        const char* what;
        double farX;       // one electrode this far out
        Eigen::Index nx;   // columns under the line
        double room;       // address space the child may add
        std::string text;  // how the refusal begins; empty: computed
    };
    const std::vector<Case> cases = {
        // The matrix alone would need 1 GB.
        {"refused", 100000, 100000, 600e6, "the sensitivity of 114 data x 1100000 cells would need 1.0 GB; "},
        // 300 MB of matrix leave no room for the kernels kept for later data.
        {"fewer kernels and threads", 30000, 30000, 340e6, ""},
    };
    for (const Case& c : cases) {
        const DataSet N = line21(c.farX);
        const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(c.nx + 1, -5.0, c.farX + 5.0);
        const Eigen::VectorXd z = layers11();
        // The limit bounds the child, not the machine: a machine with twice
        // the room, whatever this one has available.
        const MemoryCap machine(2 * c.room);
        const testing::ChildOutcome r = testing::runInChild(
            [&] {
                LineListSink sink;
                ScopedMessageSink scope(&sink);
                const Sensitivity S = calcsens2d(x, z, N, silentDense(), noProgress(), cheap());
                return fmt::sprintf("%d x %d", int(sensDataCount(S)), int(sensCellCount(S)));
            },
            veld::addressSpaceBytes() + c.room);
        ASSERT_TRUE(r.exited) << c.what;
        if (c.text.empty()) {
            EXPECT_EQ(r.status, 0) << c.what << ": " << r.text;
            EXPECT_EQ(r.text, fmt::sprintf("114 x %d", int(c.nx * 11))) << c.what;
        } else {
            EXPECT_EQ(r.status, 1) << c.what << ": " << r.text;
            EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << r.text;
            EXPECT_NE(r.text.find(" are available"), std::string::npos) << r.text;
        }
    }
}

TEST(SensitivityMemory, FewerKernelsAheadBeforeARefusal) {
    const DataSet N = line21(5000);
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(2001, -5.0, 5005.0);
    const Eigen::VectorXd z = layers11();
    const Eigen::Index nc = 2000 * 11;
    const double matrix = 114.0 * double(nc) * 8;
    const Eigen::MatrixXd ref = std::get<Eigen::MatrixXd>(calcsens2d(x, z, N, silentDense(), noProgress(), cheap()));

    SensRowOptions own = cheap(0);
    own.keep = false;
    const double full = sensitivityRowsBytes(x, z, N, cheap()), kept = sensitivityRowsBytes(x, z, N, cheap(0)),
                 least = sensitivityRowsBytes(x, z, N, own);
    // Room halfway between two of them: more than the memory the steps
    // before the run take under a sanitizer's allocator.
    ASSERT_LT(kept + 4e6, full);
    ASSERT_LT(least + 4e6, kept);
    struct Step {
        const char* what;
        double cap;
        bool keep;
    };
    for (const Step& st : {Step{"fewer kernels ahead", matrix + (kept + full) / 2, true},
                           Step{"no kernel kept for later data", matrix + (least + kept) / 2, false}}) {
        MemoryCap cap(st.cap);
        const SensRowOptions fitted = fitSensitivityRows(x, z, N, matrix, cheap());
        EXPECT_LT(fitted.memoryBudget, cheap().memoryBudget) << st.what;
        EXPECT_EQ(fitted.keep, st.keep) << st.what;
        EXPECT_LE(matrix + sensitivityRowsBytes(x, z, N, fitted), st.cap) << st.what;
        EXPECT_EQ(std::get<Eigen::MatrixXd>(calcsens2d(x, z, N, silentDense(), noProgress(), cheap())), ref) << st.what;
    }
    // With room for a number of kernels ahead and 50 kB more, the run takes
    // as many or fewer, as the memory it finds allows, and is not refused:
    // that look and the refusal's are one (the resident memory grows between
    // two looks under a sanitizer, or where another thread allocates).
    double last = 0;
    for (std::size_t budget = cheap().memoryBudget; budget > 0; budget /= 2) {
        const double room = matrix + sensitivityRowsBytes(x, z, N, cheap(budget)) + 50e3;
        if (room == last) continue;
        last = room;
        MemoryCap cap(room);
        EXPECT_EQ(std::get<Eigen::MatrixXd>(calcsens2d(x, z, N, silentDense(), noProgress(), cheap())), ref)
            << budget << " bytes of kernels ahead";
    }
    {
        MemoryCap cap(matrix + least - 1e5);
        try {
            calcsens2d(x, z, N, silentDense(), noProgress(), cheap());
            FAIL() << "not refused";
        } catch (const MemoryShortage& e) {
            EXPECT_EQ(e.subject(), "the sensitivity of 114 data x 22000 cells");
            EXPECT_NEAR(e.need(), matrix + least, 1.0);
        }
    }
}

// The look that fits the run decides its refusal: between that look and a
// second one the process makes the plan of the least need (a pole pair for
// every term of every datum: some 150 bytes a datum, the 73 of the plan it
// had given back), and a second look would find less. The line's 114 data
// 1500 times over, its pairs kept to the last time: room for the least need
// and 105 bytes a datum, more than the plan the fit has made when it looks
// takes (5 MB to spare), less than the plan of the least need (8 MB short).
TEST(SensitivityMemory, TheLookThatFitsTheRunDecidesItsRefusal) {
    const DataSet one = line21(5000);
    std::vector<Quad> q;
    for (int k = 0; k < 1500; ++k)
        for (Eigen::Index l = 0; l < one.a.size(); ++l) q.push_back({one.a(l), one.b(l), one.m(l), one.n(l)});
    const DataSet N = testing::dataSet(one.elec, q);
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(8001, -5.0, 5005.0);
    const Eigen::VectorXd z = layers11();
    SensRowOptions own = cheap(0);
    own.keep = false;
    const double nd = double(N.a.size()), least = sensitivityRowsBytes(x, z, N, own);
    ASSERT_LT(least + 10e6, sensitivityRowsBytes(x, z, N, cheap(0)));
    MemoryCap cap(least + 105 * nd);
    const SensRowOptions fitted = fitSensitivityRows(x, z, N, 0, cheap());
    EXPECT_FALSE(fitted.keep);
    EXPECT_EQ(fitted.memoryBudget, 0u);
}

TEST(SensitivityMemory, RunningOutAfterAllNamesTheStep) {
    const DataSet N = line21();
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(61, -5.0, 45.0);
    SensRowOptions o;
    o.kernel = [](const Eigen::VectorXd&, const Eigen::VectorXd&, const Eigen::Vector2d&, const Eigen::Vector2d&,
                  double*) { throw std::bad_alloc(); };
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    for (const InvOptions& INV : {silentDense(), [] {
             InvOptions sparse;
             sparse.spsens = 1e-3;
             return sparse;
         }()}) {
        try {
            calcsens2d(x, layers11(), N, INV, noProgress(), o);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            static const std::regex text(
                R"(The sensitivity integration ran out of memory: [0-9.]+ [kMG]?B in use(, [0-9.]+ [kMG]?B available| of [0-9.]+ [kMG]?B allowed))");
            EXPECT_TRUE(std::regex_match(e.what(), text)) << e.what();
        }
    }
}

// Counts the kernel calls and presses Cancel inside the call that makes
// `pressAt` of them, as a user would while that kernel is computed.
struct CancellingKernel {
    CancellingKernel(StoppableProgress& p, int pressAt) : progress(p), pressAt(pressAt) {}
    StoppableProgress& progress;
    const int pressAt;
    std::atomic<int> calls{0};
    SensRowOptions options(std::size_t budget, unsigned threads) {
        SensRowOptions o;
        o.threads = threads;
        o.memoryBudget = budget;
        o.kernel = [this](const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::Vector2d& p1,
                          const Eigen::Vector2d& p2, double* out) {
            cheapKernel(x, z, p1, p2, out);
            if (++calls == pressAt) progress.requestCancel();
        };
        return o;
    }
};

TEST(SensitivityMemory, ACancelEndsTheRunBetweenRowsAndInsideTheKernelsAhead) {
    const DataSet N = line21();
    const Eigen::Index nd = N.a.size();
    struct Case {
        const char* what;
        std::size_t budget;  // kernels computed ahead
        unsigned threads;
        Eigen::Index nx, nz;
    };
    const std::vector<Case> cases = {
        {"rows, each with the kernels it needs", 0, 1, 60, 11},
        {"all kernels ahead on two threads", std::size_t(1) << 30, 2, 60, 11},
        {"pieces of one long kernel", 0, 1, 1000, 300},
    };
    for (const Case& c : cases) {
        const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(c.nx + 1, -5.0, 45.0);
        const Eigen::VectorXd z = Eigen::VectorXd::LinSpaced(c.nz + 1, 0.0, 20.0);
        StoppableProgress p;
        CancellingKernel kern(p, 3);
        Eigen::Index rows = 0;
        try {
            ProgressScope scope(p, "Sensitivity integration");
            sensitivityRows(x, z, N, [&](Eigen::Index, const double*) { ++rows; }, kern.options(c.budget, c.threads), p);
            ADD_FAILURE() << c.what << ": ran to its end";
        } catch (const WorkCancelled& e) {
            EXPECT_EQ(e.where(), "Sensitivity integration") << c.what;
        }
        EXPECT_LT(rows, nd) << c.what;
        // No kernel starts after the Cancel; each other thread may finish the one it is in.
        EXPECT_LE(kern.calls, 3 + int(c.threads) - 1) << c.what;
    }
}

TEST(SensitivityMemory, TheWindowsRunStopsAtACancel) {
    const DataSet N = line21();
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(61, -5.0, 45.0);
    StoppableProgress p;
    CancellingKernel kern(p, 3);
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    EXPECT_THROW(calcsens2d(x, layers11(), N, InvOptions{}, p, kern.options(0, 1)), WorkCancelled);
    EXPECT_EQ(kern.calls, 3);
    EXPECT_FALSE(p.active());
}

}  // namespace
}  // namespace veld
