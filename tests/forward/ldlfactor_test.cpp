// The fill-reducing order on a thread of its own: what a stop leaves running,
// and an order whose thread cannot start.
#include "forward/ldlfactor.hpp"

#include <SuiteSparse_config.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/memory.hpp"
#include "forward/femsystem.hpp"
#include "support/childrun.hpp"

using namespace veld;

namespace {

int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A stop asked for once the order has started: its first look says go on.
std::function<bool()> stopOnceStarted() {
    auto looks = std::make_shared<int>(0);
    return [looks] { return ++*looks > 1; };
}

}  // namespace

TEST(FillReducingOrder, StopsInARowLeaveOneOrderRunningThatServesTheNextCallOnItsPattern) {
    // Of 1000x1000 nodes the order takes seconds; the stops come at once.
    const fe::Pattern a = fe::ninePointPattern(1000, 1000), b = fe::ninePointPattern(999, 1000);
    releaseMemory();
    const int before = threadCount();
    const double resident = residentBytes();
    // Four stops on one pattern, two on another in between.
    for (const fe::Pattern* pat : {&a, &a, &b, &a, &b, &a}) {
        EXPECT_THROW(fe::fillReducingOrder(pat->p, pat->i, stopOnceStarted()), fe::Stopped);
        EXPECT_LE(threadCount(), before + 1);
    }
    // What is left running holds one order's memory, and says so.
    const double held = fe::runningOrderBytes();
    EXPECT_GT(held, 0);
    EXPECT_LT(residentBytes() - resident, held);
    // The next call on its pattern takes its result: the order found anew.
    const std::vector<int> taken = fe::fillReducingOrder(a.p, a.i);
    EXPECT_EQ(fe::runningOrderBytes(), 0);
    EXPECT_EQ(taken, fe::fillReducingOrder(a.p, a.i));
    // One left running on a pattern is waited for by a call on another,
    // which finds its own.
    EXPECT_THROW(fe::fillReducingOrder(a.p, a.i, stopOnceStarted()), fe::Stopped);
    std::vector<int> ofB = fe::fillReducingOrder(b.p, b.i);
    EXPECT_EQ(fe::runningOrderBytes(), 0);
    std::sort(ofB.begin(), ofB.end());
    for (std::size_t k = 0; k < ofB.size(); ++k) ASSERT_EQ(ofB[k], int(k));
    EXPECT_EQ(ofB.size() + 1, b.p.size());
}

TEST(FillReducingOrder, WithoutRoomForItsThreadTheOrderIsFoundOnTheCallersThread) {
    const fe::Pattern pat = fe::ninePointPattern(40, 30);
    const std::vector<int> expected = fe::fillReducingOrder(pat.p, pat.i);
    // Less room than one more thread's stack, and every stack left by the
    // threads before taken.
    const veld::testing::ChildOutcome r = veld::testing::runInChild(
        [&] {
            const veld::testing::ThreadRoomTaken full;
            const std::vector<int> found = fe::fillReducingOrder(pat.p, pat.i, [] { return false; });
            return std::string(found == expected ? "the same order" : "another order");
        },
        addressSpaceBytes() + 0.5 * threadBytes());
    ASSERT_TRUE(r.exited) << r.text;
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.text, "the same order");
}

TEST(FillReducingOrder, MemoryRunningOutInTheLibraryIsAnAllocationFailure) {
    // Every allocation of the library fails (in a child, so that no other
    // test sees it): that is std::bad_alloc, which the stages name with
    // their figures, not a failed analysis.
    const fe::Pattern a = fe::ninePointPattern(60, 60);
    const veld::testing::ChildOutcome r = veld::testing::runInChild([&] {
        SuiteSparse_config.malloc_func = [](std::size_t) -> void* { return nullptr; };
        SuiteSparse_config.calloc_func = [](std::size_t, std::size_t) -> void* { return nullptr; };
        fe::fillReducingOrder(a.p, a.i);
        return std::string("ordered");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2) << r.text;
}
