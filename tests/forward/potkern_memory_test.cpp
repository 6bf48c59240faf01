// The forward calculation's memory: its estimate against what it takes, the
// worker threads it starts within what is available, what it keeps after a
// call, the memory calls one after another reuse and a refusal under an
// address-space limit.
#include <SuiteSparse_config.h>
#include <gtest/gtest.h>

#include <fmt/printf.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <mutex>
#include <vector>

#include "base/memory.hpp"
#include "forward/femsystem.hpp"
#include "forward/ldlfactor.hpp"
#include "forward/potkern.hpp"
#include "support/childrun.hpp"

using namespace veld;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// A forward grid of cols columns of 1 m and rows layers growing from 0.5 m,
// conductivities that change from cell to cell, electrodes every `step` m
// from x=1, and one more at `far` when far > 0.
struct Case {
    VectorXd x, z, sx, sz;
    MatrixXd sigma;
};

// This process's page faults so far.
double pageFaults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_minflt + ru.ru_majflt);
}

Case lineCase(int cols, int rows, double step, double far = 0) {
    Case c;
    c.x = VectorXd::LinSpaced(cols + 1, 0, cols);
    c.z.resize(rows + 1);
    c.z[0] = 0;
    for (int k = 1; k <= rows; ++k) c.z[k] = c.z[k - 1] + 0.5 * std::pow(1.2, k - 1);
    c.sigma.resize(rows, cols);
    for (int j = 0; j < cols; ++j)
        for (int k = 0; k < rows; ++k) c.sigma(k, j) = 0.01 * (1 + 0.5 * std::sin(j / 4.0 + k));
    std::vector<double> e;
    for (double v = 1; v < std::min<double>(cols, 41); v += step) e.push_back(v);
    if (far > 0) e.push_back(far);
    c.sx = Eigen::Map<VectorXd>(e.data(), Eigen::Index(e.size()));
    c.sz = VectorXd::Zero(c.sx.size());
    return c;
}

}  // namespace

TEST(PotkernMemory, TheEstimateCoversWhatACallTakes) {
    if (!veld::testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: its redzones, shadow and the freed memory it "
                        "holds back count as resident";
    // A plain line, and one whose last electrode lies 2 km off (a wide mesh),
    // on one and on four threads. The estimate may exceed what a call takes
    // by half and a few MB (it counts the threads' stacks and the worst
    // orders), never fall short of it by more than a tenth.
    struct Run {
        const char* name;
        Case c;
        int threads;
    };
    const Run runs[] = {{"plain, 1 thread", lineCase(60, 14, 2), 1},
                        {"plain, 4 threads", lineCase(60, 14, 2), 4},
                        {"far, 1 thread", lineCase(2000, 14, 2, 1990), 1},
                        {"far, 4 threads", lineCase(2000, 14, 2, 1990), 4}};
    for (const Run& r : runs) {
        PotkernSettings s;
        s.threads = r.threads;
        const double estimate = potkernBytes(r.c.x, r.c.z, r.c.sigma, r.c.sx, r.c.sz, r.c.sx, r.c.sz, s, r.threads);
        const veld::testing::ChildOutcome out = veld::testing::runInChild([&] {
            const veld::testing::FreshHeaps fresh;
            PotkernCache cache;
            potkern(r.c.x, r.c.z, r.c.sigma, r.c.sx, r.c.sz, r.c.sx, r.c.sz, s, &cache);
            return fmt::sprintf("%.0f", fresh.resident());
        });
        ASSERT_EQ(out.status, 0) << r.name << ": " << out.text;
        const double taken = out.peakBytes - std::stod(out.text);
        EXPECT_GE(estimate, 0.9 * taken) << r.name << ": estimate " << estimate << ", taken " << taken;
        EXPECT_LE(estimate, 1.5 * taken + 40e6) << r.name << ": estimate " << estimate << ", taken " << taken;
        std::printf("%s: estimate %.1f MB, taken %.1f MB\n", r.name, estimate / 1e6, taken / 1e6);
    }
}

TEST(PotkernMemory, FewerWorkersWhenMemoryIsShortAndARefusalWhenNotOneFits) {
    if (!veld::testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: its redzones, shadow and the freed memory it "
                        "holds back count as resident";
    const Case c = lineCase(2000, 14, 2, 1990);
    PotkernSettings s;
    s.threads = 4;
    const double one = potkernBytes(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s, 1);
    const double four = potkernBytes(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s, 4);
    ASSERT_GT(four, 1.5 * one);
    const MatrixXd plenty = potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s);
    // Room for one worker, not for four: the same potentials within that room.
    const veld::testing::ChildOutcome fewer = veld::testing::runInChild([&] {
        const double before = veld::residentBytes();
        MemoryCap cap(1.2 * one);
        PotkernCache cache;
        const MatrixXd phi = potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s, &cache);
        MatrixXd a = phi, b = plenty;  // the points on their sources are +Inf in both
        a.diagonal().setZero();
        b.diagonal().setZero();
        return fmt::sprintf("%.0f %.17g", before, (a - b).cwiseAbs().maxCoeff() / b.cwiseAbs().maxCoeff());
    });
    ASSERT_EQ(fewer.status, 0) << fewer.text;
    double before = 0, deviation = 1;
    ASSERT_EQ(std::sscanf(fewer.text.c_str(), "%lf %lf", &before, &deviation), 2);
    EXPECT_LT(fewer.peakBytes - before, 1.2 * one);
    EXPECT_LT(deviation, 1e-12);
    // Not room for one: refused before the factors are allocated.
    MemoryCap cap(0.5 * one);
    try {
        potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s);
        FAIL() << "not refused";
    } catch (const MemoryShortage& e) {
        EXPECT_EQ(std::string(e.subject()).rfind("the forward calculation on an element mesh of ", 0), 0u)
            << e.what();
        EXPECT_GT(e.need(), 0.5 * one);
    }
}

TEST(PotkernMemory, AnOrderThatAStopLeftRunningIsCountedUntilItEnds) {
    const Case c = lineCase(60, 14, 2);
    PotkernSettings s;
    s.threads = 1;
    const double need = potkernBytes(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s, 1);
    // An order of 1000x1000 nodes, left running by a stop.
    const fe::Pattern big = fe::ninePointPattern(1000, 1000);
    int looks = 0;
    EXPECT_THROW(fe::fillReducingOrder(big.p, big.i, [&] { return ++looks > 1; }), fe::Stopped);
    const double held = fe::runningOrderBytes();
    ASSERT_GT(held, 0);
    // Room for the small calculation, not for it and the order.
    {
        MemoryCap cap(need + 0.5 * held);
        PotkernCache cache;
        EXPECT_THROW(potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s, &cache), MemoryShortage);
    }
    // Once its result is taken the order has ended.
    fe::fillReducingOrder(big.p, big.i);
    EXPECT_EQ(fe::runningOrderBytes(), 0);
    MemoryCap cap(need + 0.5 * held);
    PotkernCache cache;
    EXPECT_NO_THROW(potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s, &cache));
}

TEST(PotkernMemory, AnAddressSpaceLimitIsARefusalNotAnAllocationFailure) {
    // A line with an electrode 20 km off under a limit of what the process
    // holds and 200 MB more.
    const Case c = lineCase(20000, 14, 2, 19990);
    const veld::testing::ChildOutcome out = veld::testing::runInChild(
        [&] {
            potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz);
            return std::string("computed");
        },
        veld::addressSpaceBytes() + 200e6);
    EXPECT_EQ(out.status, 1) << out.text;
    EXPECT_NE(out.text.find("would need"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("are available"), std::string::npos) << out.text;
}

TEST(PotkernMemory, TheBoundThatSparesTheCountCoversIt) {
    struct Shape {
        const char* name;
        Case c;
    };
    const Shape shapes[] = {
        {"line", lineCase(60, 14, 2)},
        {"far electrode", lineCase(2000, 14, 2, 1990)},
        {"shallow grid", lineCase(80, 2, 1)},
        {"close electrodes", lineCase(30, 20, 0.05)},
    };
    for (Shape k : shapes) {
        // Neighbouring cells a jump apart everywhere: the finest mesh.
        for (Eigen::Index j = 0; j < k.c.sigma.cols(); ++j)
            for (Eigen::Index i = 0; i < k.c.sigma.rows(); ++i) k.c.sigma(i, j) = 0.01 * std::pow(3.0, (i + 2 * j) % 3);
        const Case& c = k.c;
        const double counted = potkernMeshBytes(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz);
        const double bound = potkernMeshBytes(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, {}, HUGE_VAL);
        EXPECT_GE(bound, counted) << k.name;
        // Where the bound does not fit, the count is made.
        EXPECT_EQ(potkernMeshBytes(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, {}, 0.99 * bound), counted) << k.name;
    }
}

TEST(PotkernMemory, MemoryRunningOutWhileTheNeedIsCountedNamesTheCountAndItsFigures) {
    // Every allocation of the order's library fails (in a child, so that no
    // other test sees it).
    const Case c = lineCase(60, 14, 2);
    const veld::testing::ChildOutcome out = veld::testing::runInChild([&] {
        SuiteSparse_config.malloc_func = [](std::size_t) -> void* { return nullptr; };
        SuiteSparse_config.calloc_func = [](std::size_t, std::size_t) -> void* { return nullptr; };
        return fmt::sprintf("%.0f", potkernMeshBytes(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz));
    });
    EXPECT_EQ(out.status, 1) << out.text;
    const std::string head = "Counting the forward calculation's need ran out of memory: ";
    EXPECT_EQ(out.text.substr(0, head.size()), head) << out.text;
    EXPECT_NE(out.text.find(" in use"), std::string::npos) << out.text;
}

TEST(PotkernMemory, WhatACallKeepsStaysWithinItsShare) {
    if (!veld::testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: its redzones, shadow and the freed memory it "
                        "holds back count as resident";
    const Case c = lineCase(2000, 14, 2, 1990);
    PotkernSettings s;
    // A machine on which the cache may keep its most, whatever this one has
    // available (the calls in the children below see it too).
    const MemoryCap machine(kPotkernCacheMost / kPotkernCacheShare);
    // What a call keeps on one worker and on four: the system, the table and
    // the workers' factors; the process holds that and little more (the
    // allocator keeps up to 8 MB at the top of every thread's heap).
    auto kept = [&](int threads) {
        s.threads = threads;
        const veld::testing::ChildOutcome out = veld::testing::runInChild([&] {
            const double before = veld::residentBytes();
            PotkernCache cache;
            potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s, &cache);
            return fmt::sprintf("%.0f %.0f", veld::residentBytes() - before, cache.bytes());
        });
        EXPECT_EQ(out.status, 0) << out.text;
        double held = 0, bytes = 0;
        EXPECT_EQ(std::sscanf(out.text.c_str(), "%lf %lf", &held, &bytes), 2);
        EXPECT_LT(held, bytes + threads * 8e6 + 10e6) << threads << " threads: held " << held << ", kept " << bytes;
        return bytes;
    };
    const double one = kept(1), four = kept(4);
    ASSERT_GT(four, one);
    s.threads = 4;
    PotkernCache cache;
    // A quarter of what is available holds the system but not the workers:
    // their memory goes back. (Which workers solve a wavenumber, and hold its
    // solves, depends on the threads' timing; the system does not.)
    {
        MemoryCap cap(2 * four);
        potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s, &cache);
    }
    const double system = cache.bytes(), worker = one - system;
    EXPECT_GT(system, 0);
    EXPECT_LT(system, one);
    // Not even the system: nothing stays. Twice the system leaves room for
    // the call on one worker, and a quarter of it is less than the system.
    {
        MemoryCap cap(2 * system);
        potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s, &cache);
    }
    EXPECT_EQ(cache.bytes(), 0);
    // With room all of it stays and serves the next call: the system and
    // four workers, of which at least one holds its solves.
    potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s, &cache);
    EXPECT_GT(cache.bytes(), system + 3 * worker);
    EXPECT_LE(cache.bytes(), system + 4 * worker);
}

// Calculations on one mesh, one after another (the model changed between
// them as an inversion's steps change it, its contrast kept), reuse the
// memory the last one freed: once the mesh's system is built they fault in a
// few pages each, not the pages they work in.
TEST(PotkernMemory, RepeatedCallsOnOneMeshReuseTheirMemory) {
    if (!veld::testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: it holds freed memory back from reuse for a while";
    const Case c = lineCase(400, 30, 1);
    PotkernSettings s;
    s.threads = 2;
    // A machine on which the cache may keep its most, whatever this one has
    // available.
    const MemoryCap machine(kPotkernCacheMost / kPotkernCacheShare);
    const veld::testing::ChildOutcome out = veld::testing::runInChild([&] {
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);  // a fault is one page, whatever the system's setting
        PotkernCache cache;
        auto call = [&](int i) {
            const MatrixXd sigma = (1 + 0.1 * i) * c.sigma;
            potkern(c.x, c.z, sigma, c.sx, c.sz, c.sx, c.sz, s, &cache);
        };
        call(0);
        call(1);
        const double bytes = cache.bytes();
        constexpr int kCalls = 4;
        const double before = pageFaults();
        for (int i = 2; i < 2 + kCalls; ++i) call(i);
        return fmt::sprintf("%.0f %.0f", (pageFaults() - before) / kCalls, bytes);
    });
    ASSERT_EQ(out.status, 0) << out.text;
    double faults = 0, kept = 0;
    ASSERT_EQ(std::sscanf(out.text.c_str(), "%lf %lf", &faults, &kept), 2);
    ASSERT_GT(kept, 0);  // the mesh's system stays for the next call
    // 10 faults a call here; 840 when every call gives its memory back.
    std::printf("%.0f page faults a call, %.1f MB kept between calls\n", faults, kept / 1e6);
    EXPECT_LT(faults, 200);
}

namespace {

// A progress that asks for a stop at its n-th look (0: never), from
// whichever thread looks, and that records the fractions it hears.
class StopAt : public Progress {
public:
    explicit StopAt(int look = 0) : stopAt_(look) {}
    bool cancelled() const override { return ++looks_ >= stopAt_ && stopAt_ > 0; }
    void update(double f) override {
        std::lock_guard<std::mutex> lock(mutex_);
        heard.push_back(f);
    }
    std::vector<double> heard;

private:
    int stopAt_;
    mutable std::atomic<int> looks_{0};
    std::mutex mutex_;
};

}  // namespace

TEST(PotkernMemory, AStopEndsTheCalculationInsideItAndSaysHowFarItCame) {
    const Case c = lineCase(20000, 14, 2, 19990);
    PotkernSettings s;
    s.threads = 4;
    // The looks below are counted on four workers: a machine with room for
    // them, whatever this one has available.
    const MemoryCap machine(kPotkernCacheMost / kPotkernCacheShare);
    // Asked before it starts: it ends at its first look.
    {
        StopAt first(1);
        s.progress = &first;
        EXPECT_THROW(potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s), WorkCancelled);
    }
    // Asked while it runs. On this mesh (341 479 nodes, 16 wavenumbers) the
    // calculation looks twice before the order, every 50 ms while it runs
    // (about 8 times), then every 4096 columns or rows: renumbering up to
    // about look 94, the factor's pattern to about 263, the points' paths to
    // about 283; every worker factorises its first wavenumber in about 85
    // looks more. A slower order only moves these later.
    const struct {
        int look;
        const char* stage;
    } stages[] = {{3, "the order"}, {50, "the renumbering"}, {200, "the factor's pattern"},
                  {350, "the first factorisations"}};
    for (const auto& st : stages) {
        StopAt progress(st.look);
        s.progress = &progress;
        try {
            potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s);
            ADD_FAILURE() << "ran to its end";
        } catch (const WorkCancelled& e) {
            const std::string said = e.what();
            EXPECT_EQ(said.rfind("Cancelled during Forward calculation (", 0), 0u) << said;
            EXPECT_EQ(said.find("(0% done)"), std::string::npos) << said << ", stopped during " << st.stage;
        }
    }
    // Let run, it says how far it came, step by step, to the end.
    const Case small = lineCase(60, 14, 2);
    StopAt heard;
    s.progress = &heard;
    potkern(small.x, small.z, small.sigma, small.sx, small.sz, small.sx, small.sz, s);
    ASSERT_GE(heard.heard.size(), 3u);
    EXPECT_TRUE(std::is_sorted(heard.heard.begin(), heard.heard.end()));
    EXPECT_GT(heard.heard.front(), 0);
    EXPECT_EQ(heard.heard.back(), 1);
}

TEST(PotkernMemory, AStopInACallOnAMeshAlreadyBuiltSaysHowFarItCame) {
    const Case c = lineCase(2000, 14, 2, 1990);
    PotkernSettings s;
    s.threads = 4;
    PotkernCache cache;
    potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s, &cache);
    ASSERT_GT(cache.bytes(), 0) << "the mesh's system was not kept";
    // A call on the kept system builds nothing: it looks once before each
    // worker's first wavenumber, then every 4096 rows of its factorisation.
    // Stopped at its first look, early in the first factorisations or later,
    // it says how far it came.
    for (const int look : {1, 5, 30}) {
        StopAt progress(look);
        s.progress = &progress;
        try {
            potkern(c.x, c.z, c.sigma, c.sx, c.sz, c.sx, c.sz, s, &cache);
            ADD_FAILURE() << "ran to its end";
        } catch (const WorkCancelled& e) {
            const std::string said = e.what();
            int percent = -1;
            EXPECT_EQ(std::sscanf(said.c_str(), "Cancelled during Forward calculation (%d%% done)", &percent), 1)
                << said;
            EXPECT_GT(percent, 0) << said << ", stopped at look " << look;
            EXPECT_LT(percent, 100) << said << ", stopped at look " << look;
        }
    }
}
