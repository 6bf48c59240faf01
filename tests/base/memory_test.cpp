#include "base/memory.hpp"

#include <gtest/gtest.h>

#include <fmt/printf.h>
#include <malloc.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/childrun.hpp"

namespace veld {
namespace {

// Frees a block of 30 MB, then one of 20 MB: the address space the second
// leaves with the process (its heap's top kept from shrinking).
double keptOfAFreedBlock() {
    constexpr std::size_t kMB = 1 << 20;
    // volatile: the blocks are kept, not optimised away.
    char* volatile first = static_cast<char*>(std::malloc(30 * kMB));
    std::memset(first, 1, 30 * kMB);
    std::free(first);
    const double before = addressSpaceBytes();
    char* volatile block = static_cast<char*>(std::malloc(20 * kMB));
    std::memset(block, 1, 20 * kMB);
    void* volatile after = std::malloc(64);
    std::free(block);
    const double left = addressSpaceBytes() - before;
    std::free(after);
    return left;
}

TEST(Memory, ByteTextReadsAsAPersonWouldSayIt) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0 B"},           {512, "512 B"},          {35e3, "35 kB"},         {350e6, "350 MB"},
        {6.1e9, "6.1 GB"},    {2.94e9, "2.9 GB"},      {12.4e9, "12 GB"},       {3e15, "3.0 PB"},
        {999.6e6, "1.0 GB"},  {999.4e6, "999 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(byteText(bytes), text) << bytes;
}

TEST(Memory, ARefusalPrintsFiguresThatDifferDifferently) {
    struct Case {
        double need, available;
        const char* text;
    };
    const Case cases[] = {
        {6.1e9, 2.94e9, "x would need 6.1 GB; 2.9 GB are available"},
        {1.34e9, 1.31e9, "x would need 1.34 GB; 1.31 GB are available"},
        {1.3004e9, 1.3e9, "x would need 1.3004 GB; 1.3000 GB are available"},
        {12.4e9, 12.2e9, "x would need 12.4 GB; 12.2 GB are available"},
        {350.4e6, 350.1e6, "x would need 350.4 MB; 350.1 MB are available"},
        {1.0004e9, 999.6e6, "x would need 1.0004 GB; 0.9996 GB are available"},
        {513, 512.2, "x would need 513 B; 512 B are available"},
        {2.4e6, 1.6e6, "x would need 2.4 MB; 1.6 MB are available"},
    };
    for (const Case& c : cases) EXPECT_STREQ(MemoryShortage("x", c.need, c.available).what(), c.text) << c.need;
}

TEST(Memory, CapsNestAndTheSmallestHolds) {
    // More than this machine has: a cap stands for the machine's memory.
    MemoryCap plenty(1e12);
    EXPECT_GT(memoryAvailable(), 0.99e12);
    {
        MemoryCap outer(1e9);
        EXPECT_LE(memoryAvailable(), 1e9);
        {
            MemoryCap inner(2e9);  // larger: the outer one still holds
            EXPECT_LE(memoryAvailable(), 1e9);
            MemoryCap innermost(1e6);
            EXPECT_LE(memoryAvailable(), 1e6);
            EXPECT_GT(memoryAvailable(), 0.5e6);
        }
        EXPECT_LE(memoryAvailable(), 1e9);
        EXPECT_GT(memoryAvailable(), 0.99e9);
    }
    EXPECT_GT(memoryAvailable(), 0.99e12);
}

TEST(Memory, ACapIsSpentByWhatTheProcessTakesAfterIt) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's allocator serves this build: it keeps what is freed for a while";
    MemoryCap cap(100e6);
    EXPECT_GT(memoryAvailable(), 95e6);
    std::vector<char> taken(std::size_t(60e6), 1);
    EXPECT_LT(memoryAvailable(), 45e6);
    EXPECT_GT(memoryAvailable(), 30e6);
    taken = {};
    taken.shrink_to_fit();
    EXPECT_GT(memoryAvailable(), 90e6);
}

// Memory freed before a cap but kept by the allocator is not counted as
// spent under it: handed back later, it would hide what the stage took since.
TEST(Memory, MemoryFreedBeforeACapMakesNoRoomUnderIt) {
    const testing::ChildOutcome r = testing::runInChild([] {
        std::vector<char*> blocks;
        for (int b = 0; b < 400; ++b) {  // 100 kB each: from the heap, not straight from the system
            blocks.push_back(static_cast<char*>(std::malloc(100000)));
            std::memset(blocks.back(), 1, 100000);
        }
        void* volatile above = std::malloc(64);  // keeps the freed blocks from the heap's top
        for (char* b : blocks) std::free(b);
        MemoryCap cap(100e6);
        std::vector<char> taken(std::size_t(40e6), 1);
        releaseMemory();  // as a stage that would not fit otherwise does
        const double left = memoryAvailable();
        std::free(above);
        return std::to_string(left);
    });
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_LT(std::stod(r.text), 65e6);
}

TEST(Memory, ARefusalNamesTheStageAndBothFigures) {
    MemoryCap cap(2.9e9);
    EXPECT_NO_THROW(requireMemory(2e9, "the forward grid"));
    try {
        requireMemory(6.1e9, "the forward grid of 318733 cells");
        FAIL() << "not refused";
    } catch (const MemoryShortage& e) {
        EXPECT_STREQ(e.what(), "the forward grid of 318733 cells would need 6.1 GB; 2.9 GB are available");
        EXPECT_EQ(e.need(), 6.1e9);
        EXPECT_NEAR(e.available(), 2.9e9, 1e7);
    }
    // A figure that is not a number never fits.
    EXPECT_THROW(requireMemory(std::numeric_limits<double>::quiet_NaN(), "x"), MemoryShortage);
    EXPECT_THROW(requireMemory(std::numeric_limits<double>::infinity(), "x"), MemoryShortage);
}

TEST(Memory, TheAddressSpaceLimitBoundsWhatIsAvailable) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's allocator serves this build: it reserves more address space than any limit set here";
    // Under a 1.5 GB limit the figure is what the limit leaves beside the
    // address space the child already holds: less than the limit, not nothing.
    // (Under a cap larger than the limit, whatever memory the machine has.)
    const testing::ChildOutcome r = testing::runInChild(
        [] {
            MemoryCap plenty(1e12);
            return std::to_string(memoryAvailable());
        },
        1.5e9);
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.text;
    const double avail = std::stod(r.text);
    EXPECT_LT(avail, 1.5e9);
    EXPECT_GT(avail, 1e9);
    // And it is what can really be taken: three quarters of it can be.
    const testing::ChildOutcome take = testing::runInChild(
        [] {
            MemoryCap plenty(1e12);
            const std::size_t n = std::size_t(0.75 * memoryAvailable());
            std::unique_ptr<char[]> block(new char[n]);
            return std::to_string(n);
        },
        1.5e9);
    EXPECT_EQ(take.status, 0) << take.text;
}

// Under an address-space limit (the child settles its process as a program
// does), memory the allocator keeps still counts against the limit.
TEST(Memory, UnderAnAddressSpaceLimitTwoHeapsServeAllThreads) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's allocator serves this build: it reserves more address space than any limit set here";
    // Eight threads that each allocate hold their stacks and, without the
    // limit on heaps, a heap of 64 MB reserved each.
    const testing::ChildOutcome r = testing::runInChild(
        [] {
            constexpr int kThreads = 8;
            std::mutex m;
            std::condition_variable cv;
            int ready = 0;
            bool go = false;
            const double before = addressSpaceBytes();
            double during = 0;
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&] {
                    void* volatile p = std::malloc(64);  // volatile: kept, not optimised away
                    std::unique_lock<std::mutex> lock(m);
                    ++ready;
                    cv.notify_all();
                    cv.wait(lock, [&] { return go; });
                    std::free(p);
                });
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return ready == kThreads; });
                during = addressSpaceBytes();
                go = true;
            }
            cv.notify_all();
            for (auto& t : threads) t.join();
            return std::to_string(during - before);
        },
        3e9);
    ASSERT_EQ(r.status, 0) << r.text;
    rlimit stack{};
    getrlimit(RLIMIT_STACK, &stack);
    const double stackBytes =
        stack.rlim_cur == RLIM_INFINITY ? 8.0 * 1024 * 1024 : std::min(double(stack.rlim_cur), 64.0 * 1024 * 1024);
    // The stacks and one heap beside the main one, with room to spare.
    EXPECT_LT(std::stod(r.text), 8 * stackBytes + 100e6);
}

TEST(Memory, UnderAnAddressSpaceLimitALargeFreedBlockGoesBack) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's allocator serves this build: it reserves more address space than any limit set here";
    // A freed 30 MB block would raise the allocator's own threshold, so that
    // the next 20 MB came from a heap and stayed there when freed.
    const testing::ChildOutcome r = testing::runInChild(
        [] {
            return std::to_string(keptOfAFreedBlock());
        },
        3e9);
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_LT(std::stod(r.text), 4e6);
}

// The heap that worker threads share under an address-space limit is counted
// until a thread other than the first has allocated, and then it holds the
// address space counted. Seen in the test program started anew, in which no
// other thread has allocated yet.
TEST(Memory, TheHeapWorkerThreadsShareCountsUntilOneOfThemAllocates) {
    if (!testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: the C library's heaps this test counts serve no "
                        "thread";
    if (!testing::runningAnew()) {
        const testing::ChildOutcome r =
            testing::runTestAnew("Memory.TheHeapWorkerThreadsShareCountsUntilOneOfThemAllocates");
        EXPECT_EQ(r.status, 0) << r.text;
        return;
    }
    rlimit lim{};
    getrlimit(RLIMIT_AS, &lim);
    const rlimit unlimited{RLIM_INFINITY, lim.rlim_max};
    if (lim.rlim_max == RLIM_INFINITY) {
        ASSERT_EQ(setrlimit(RLIMIT_AS, &unlimited), 0);
        EXPECT_EQ(sharedHeapBytes(), 0);
    }
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? rlim_t(3e9) : lim.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lim), 0);
    settleProcess();
    const double counted = sharedHeapBytes();
    EXPECT_EQ(counted, 64.0 * 1024 * 1024);
    const double before = addressSpaceBytes();
    std::thread([] {
        void* volatile p = std::malloc(64);  // volatile: kept, not optimised away
        std::free(p);
    }).join();
    EXPECT_GE(addressSpaceBytes() - before, 0.9 * counted);
    EXPECT_EQ(sharedHeapBytes(), 0);
}

// Without an address-space limit the allocator keeps its own thresholds and
// heaps, which spare a repeated calculation faulting its memory in again: a
// large block freed stays with the process for the next one, and threads
// that allocate at once each have a heap of their own. Seen in the test
// program started anew, which settles itself as a program does: the
// allocator's settings hold for the whole process.
TEST(Memory, WithoutAnAddressSpaceLimitTheAllocatorKeepsItsOwnThresholdsAndHeaps) {
    if (!testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: the C library's thresholds and heaps this test "
                        "looks at serve no allocation";
    if (!testing::runningAnew()) {
        rlimit lim{};
        getrlimit(RLIMIT_AS, &lim);
        if (lim.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "this test program runs under an address-space limit";
        const testing::ChildOutcome r =
            testing::runTestAnew("Memory.WithoutAnAddressSpaceLimitTheAllocatorKeepsItsOwnThresholdsAndHeaps");
        EXPECT_EQ(r.status, 0) << r.text;
        return;
    }
    rlimit lim{};
    getrlimit(RLIMIT_AS, &lim);
    lim.rlim_cur = RLIM_INFINITY;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lim), 0);
    settleProcess();
    ASSERT_GT(memoryAvailable(), 0);  // the first look settles the allocator too

    // As Memory.UnderAnAddressSpaceLimitALargeFreedBlockGoesBack, without the
    // limit: the freed 30 MB block raises the allocator's threshold, and the
    // 20 MB block comes from a heap and stays there when freed.
    EXPECT_GT(keptOfAFreedBlock(), 15e6);

    // Four threads that allocate at once: four heaps beside the main one.
    constexpr int kThreads = 4;
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    bool go = false;
    std::string info;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            void* volatile p = std::malloc(64);
            std::unique_lock<std::mutex> lock(m);
            ++ready;
            cv.notify_all();
            cv.wait(lock, [&] { return go; });
            std::free(p);
        });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return ready == kThreads; });
        char* text = nullptr;
        std::size_t size = 0;
        if (std::FILE* f = open_memstream(&text, &size)) {
            malloc_info(0, f);
            std::fclose(f);
            info.assign(text, size);
            std::free(text);
        }
        go = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    int heaps = 0;
    for (std::size_t at = 0; (at = info.find("<heap nr=", at)) != std::string::npos; ++at) ++heaps;
    EXPECT_GE(heaps, 1 + kThreads);
}

// Memory that finished work left in the allocator is not given back after
// every step, but it counts when a stage would not fit without it.
TEST(Memory, WhatFinishedWorkLeftInTheAllocatorCountsWhenAStageNeedsIt) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's allocator serves this build: it keeps what is freed for a while";
    const testing::ChildOutcome r = testing::runInChild([] {
        releaseMemory();  // free pages of the parent's heap would hide what is taken here
        MemoryCap cap(300e6);
        std::vector<char*> blocks;
        for (int b = 0; b < 1000; ++b) {  // 100 kB each: from the heap, not straight from the system
            blocks.push_back(static_cast<char*>(std::malloc(100000)));
            std::memset(blocks.back(), 1, 100000);
        }
        // Every tenth block stays, so that what is freed lies between them
        // and not at the heap's top, which the allocator would return itself.
        for (int b = 0; b < 1000; ++b)
            if (b % 10 != 9) std::free(blocks[b]);
        const double left = memoryAvailable();
        const double forAStage = memoryAvailableFor(250e6);
        requireMemory(250e6, "a stage");
        for (int b = 9; b < 1000; b += 10) std::free(blocks[b]);
        return std::to_string(left) + " " + std::to_string(forAStage);
    });
    ASSERT_EQ(r.status, 0) << r.text;
    double left = 0, forAStage = 0;
    ASSERT_EQ(std::sscanf(r.text.c_str(), "%lf %lf", &left, &forAStage), 2);
    EXPECT_LT(left, 230e6);
    EXPECT_GT(forAStage, 270e6);
}

// A figure as byteText prints it, in bytes; NaN when text is none.
double bytesOf(const std::string& text) {
    double v = 0;
    char unit[4] = {};
    if (std::sscanf(text.c_str(), "%lf %3s", &v, unit) != 2) return std::nan("");
    const std::string u = unit;
    const double scale = u == "B" ? 1 : u == "kB" ? 1e3 : u == "MB" ? 1e6 : u == "GB" ? 1e9 : std::nan("");
    return v * scale;
}

TEST(Memory, OutOfMemoryAfterAllNamesTheStepAndItsFigures) {
    try {
        namingOutOfMemory("The forward calculation", []() -> int { throw std::bad_alloc(); });
        FAIL() << "nothing thrown";
    } catch (const Error& e) {
        // With or without an address-space limit on the test program.
        static const std::regex text(
            R"(The forward calculation ran out of memory: [0-9.]+ [kMG]?B in use(, [0-9.]+ [kMG]?B available| of [0-9.]+ [kMG]?B allowed))");
        EXPECT_TRUE(std::regex_match(e.what(), text)) << e.what();
    }
    EXPECT_EQ(namingOutOfMemory("x", [] { return 7; }), 7);
}

TEST(Memory, RunningOutUnderALimitNamesTheMostTheStepHeldAndTheLimit) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's allocator serves this build: it reserves more address space than any limit set here";
    // The step holds `held` bytes and then asks for more than the limit
    // leaves; before it, the process held `earlier` bytes for a while. What
    // the step held counts, not what is left once it has ended, nor an
    // earlier peak.
    struct Case {
        const char* what;
        double earlier, held;
    };
    const Case cases[] = {{"the step held 300 MB", 0, 300e6}, {"an earlier peak of 400 MB", 400e6, 0}};
    const double limit = addressSpaceBytes() + 600e6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testing::ChildOutcome r = testing::runInChild(
            [&] {
                const double before = addressSpaceBytes();
                if (c.earlier > 0) {
                    std::vector<char> once(std::size_t(c.earlier), 1);
                }
                try {
                    namingOutOfMemory("The forward calculation", [&] {
                        std::vector<char> kept(std::size_t(c.held), 1);
                        std::vector<char> more(std::size_t(1e9), 1);
                        return kept[0] + more[0];
                    });
                    return std::string("nothing thrown");
                } catch (const Error& e) {
                    return fmt::sprintf("%.0f|%s", before, e.what());
                }
            },
            limit);
        ASSERT_EQ(r.status, 0) << r.text;
        const std::size_t bar = r.text.find('|');
        ASSERT_NE(bar, std::string::npos) << r.text;
        const double before = std::stod(r.text.substr(0, bar));
        const std::string what = r.text.substr(bar + 1);
        const std::string head = "The forward calculation ran out of memory: ";
        ASSERT_EQ(what.substr(0, head.size()), head) << what;
        const std::size_t of = what.find(" in use of ");
        ASSERT_NE(of, std::string::npos) << what;
        const double inUse = bytesOf(what.substr(head.size()));
        EXPECT_EQ(what.substr(of + 11), byteText(limit, inUse) + " allowed") << what;
        EXPECT_GE(inUse, 0.95 * (before + c.held)) << what;
        EXPECT_LE(inUse, before + c.held + 100e6) << what;
    }
}

}  // namespace
}  // namespace veld
