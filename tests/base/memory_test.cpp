#include "base/memory.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/childrun.hpp"

namespace veld {
namespace {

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
    // A freed 30 MB block would raise the allocator's own threshold, so that
    // the next 20 MB came from a heap and stayed there when freed.
    const testing::ChildOutcome r = testing::runInChild(
        [] {
            constexpr std::size_t kMB = 1 << 20;
            // volatile: the blocks are kept, not optimised away.
            char* volatile first = static_cast<char*>(std::malloc(30 * kMB));
            std::memset(first, 1, 30 * kMB);
            std::free(first);
            const double before = addressSpaceBytes();
            char* volatile block = static_cast<char*>(std::malloc(20 * kMB));
            std::memset(block, 1, 20 * kMB);
            void* volatile after = std::malloc(64);  // keeps the heap's top from shrinking
            std::free(block);
            const double left = addressSpaceBytes() - before;
            std::free(after);
            return std::to_string(left);
        },
        3e9);
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_LT(std::stod(r.text), 4e6);
}

// Memory that finished work left in the allocator is not given back after
// every step, but it counts when a stage would not fit without it.
TEST(Memory, WhatFinishedWorkLeftInTheAllocatorCountsWhenAStageNeedsIt) {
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

TEST(Memory, OutOfMemoryAfterAllNamesTheStep) {
    try {
        namingOutOfMemory("The forward calculation", []() -> int { throw std::bad_alloc(); });
        FAIL() << "nothing thrown";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The forward calculation ran out of memory");
    }
    EXPECT_EQ(namingOutOfMemory("x", [] { return 7; }), 7);
}

}  // namespace
}  // namespace veld
