// The thread team: every item of every loop runs once and every loop
// returns, on a team that runs loops of changing sizes one after another;
// a team that the system cannot start in full; a loop asked for inside one
// of its own items or by a second thread is refused and harms no loop.
#include "base/workteam.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/memory.hpp"
#include "support/childrun.hpp"

namespace veld {
namespace {

// Runs `loops` loops on a team of 4 with the sizes size(loop) (at most
// kMostItems) in a child process and says what went wrong first: an item
// that ran other than once, an item still running after its loop returned,
// or a loop that stopped returning (the child's own thread watches the
// count of loops and gives up when it has not moved for a long while; no
// time is asserted otherwise). "" when all went well.
constexpr std::uint32_t kMostItems = 16;
constexpr long kStressLoops = 2000000;

template <class Size>
std::string stress(long loops, Size size) {
    const testing::ChildOutcome r = testing::runInChild([loops, size] {
        struct State {
            WorkTeam team{4};
            std::array<std::atomic<int>, kMostItems> ran{};
            std::atomic<int> inside{0};
            std::atomic<long> loopsDone{0};
            std::atomic<bool> over{false};
            std::string fault;
        };
        // Left to the child's end when a loop hangs: nothing may wait for it.
        auto* s = new State;
        std::thread runner([s, loops, size] {
            const std::function<void(std::uint32_t)> item = [s](std::uint32_t i) {
                ++s->inside;
                ++s->ran[i];
                --s->inside;
            };
            for (long l = 0; l < loops && s->fault.empty(); ++l) {
                const std::uint32_t n = size(l);
                for (auto& c : s->ran) c = 0;
                s->team.forEach(n, item);
                if (s->inside != 0) s->fault = "an item still ran after loop " + std::to_string(l) + " returned";
                for (std::uint32_t i = 0; i < kMostItems && s->fault.empty(); ++i)
                    if (s->ran[i] != (i < n ? 1 : 0))
                        s->fault = "loop " + std::to_string(l) + " of " + std::to_string(n) + " items ran item " +
                                   std::to_string(i) + " " + std::to_string(s->ran[i].load()) + " times";
                ++s->loopsDone;
            }
            s->over = true;
        });
        long seen = -1;
        auto lastMove = std::chrono::steady_clock::now();
        while (!s->over) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const long now = s->loopsDone;
            if (now != seen) {
                seen = now;
                lastMove = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastMove > std::chrono::seconds(20)) {
                runner.detach();
                return "loop " + std::to_string(now) + " did not return";
            }
        }
        runner.join();
        std::string fault = s->fault;
        delete s;
        return fault;
    });
    if (!r.exited || r.status != 0) return "the child ended abnormally: " + r.text;
    return r.text;
}

TEST(WorkTeam, EveryItemRunsOnceAndEveryLoopReturnsWhileLoopSizesChange) {
    struct Case {
        const char* name;
        std::uint32_t (*size)(long);
    };
    const Case cases[] = {
        {"1, 4, 1, 4, ...", [](long l) -> std::uint32_t { return l % 2 == 0 ? 1 : 4; }},
        {"1, 2, 3, 4, 5, 1, ...", [](long l) -> std::uint32_t { return std::uint32_t(l % 5) + 1; }},
        {"random from 1 to 16", [](long l) -> std::uint32_t {
             return std::uint32_t(std::minstd_rand(std::uint32_t(l) + 1)() % kMostItems) + 1;
         }},
    };
    for (const Case& c : cases) EXPECT_EQ(stress(kStressLoops, c.size), "") << c.name;
}

TEST(WorkTeam, WithoutRoomForEveryStackTheTeamIsSmallerAndDoesTheSameWork) {
    // Room for about three stacks beside what the child holds.
    const testing::ChildOutcome r = testing::runInChild(
        [] {
            WorkTeam team(16);
            std::atomic<int> done{0};
            team.forEach(1000, [&](std::uint32_t) { ++done; });
            return std::to_string(team.size()) + " " + std::to_string(done.load());
        },
        veld::addressSpaceBytes() + 3.5 * threadBytes());
    ASSERT_TRUE(r.exited) << r.text;
    ASSERT_EQ(r.status, 0) << r.text;
    const std::size_t gap = r.text.find(' ');
    ASSERT_NE(gap, std::string::npos) << r.text;
    EXPECT_LT(std::stoi(r.text.substr(0, gap)), 16);
    EXPECT_EQ(r.text.substr(gap + 1), "1000");
}

// Runs work on a thread of its own in a child process and brings back what
// it returned or threw, or "did not return" when it has not ended after a
// long while (a hang; no time is asserted otherwise).
std::string watched(const std::function<std::string()>& work) {
    const testing::ChildOutcome r = testing::runInChild([work] {
        struct Shared {
            std::mutex mutex;
            std::condition_variable over;
            bool ended = false;
            std::string said;
        };
        // Left to the child's end when the work hangs: nothing may wait for it.
        auto* s = new Shared;
        std::thread([s, work] {
            std::string said;
            try {
                said = work();
            } catch (const std::exception& e) {
                said = std::string("threw: ") + e.what();
            }
            std::lock_guard<std::mutex> lock(s->mutex);
            s->said = said;
            s->ended = true;
            s->over.notify_all();
        }).detach();
        std::unique_lock<std::mutex> lock(s->mutex);
        if (!s->over.wait_for(lock, std::chrono::seconds(60), [s] { return s->ended; }))
            return std::string("did not return");
        return s->said;
    });
    if (!r.exited || r.status != 0) return "the child ended abnormally: " + r.text;
    return r.text;
}

// "" when every item of a loop of n on the team ran once.
std::string wholeLoop(WorkTeam& team, std::uint32_t n) {
    std::vector<std::atomic<int>> ran(n);
    team.forEach(n, [&](std::uint32_t i) { ++ran[i]; });
    for (std::uint32_t i = 0; i < n; ++i)
        if (ran[i] != 1)
            return "a later loop ran item " + std::to_string(i) + " " + std::to_string(ran[i].load()) + " times";
    return "";
}

TEST(WorkTeam, ALoopAskedForInsideOneOfItsOwnItemsIsRefusedAndTheOuterLoopRunsWhole) {
    // Every outer item asks for an inner loop on the same team: on a team of
    // 4 from the caller's thread and from the team's own threads alike, and
    // also through a loop of a second team of one between them.
    const struct {
        unsigned threads;
        std::uint32_t outer;
        bool throughAnother;
    } cases[] = {{1, 2, false}, {1, 3, false}, {4, 3, false}, {4, 16, false}, {4, 16, true}};
    for (const auto& c : cases) {
        const std::string said = watched([c] {
            WorkTeam team(c.threads);
            std::vector<std::atomic<int>> ran(c.outer);
            std::atomic<int> innerRan{0};
            const std::function<void(std::uint32_t)> inner = [&](std::uint32_t) { ++innerRan; };
            std::string refusal;
            try {
                team.forEach(c.outer, [&](std::uint32_t i) {
                    ++ran[i];
                    if (!c.throughAnother) return team.forEach(1, inner);
                    WorkTeam between(1);
                    between.forEach(1, [&](std::uint32_t) { team.forEach(1, inner); });
                });
            } catch (const std::logic_error& e) {
                refusal = e.what();
            }
            for (std::uint32_t i = 0; i < c.outer; ++i)
                if (ran[i] != 1)
                    return "ran outer item " + std::to_string(i) + " " + std::to_string(ran[i].load()) + " times";
            if (innerRan != 0) return std::string("ran an inner loop's item");
            if (refusal.find("inside one of its own items") == std::string::npos)
                return "refused with \"" + refusal + "\"";
            // The team is whole again.
            return wholeLoop(team, 5);
        });
        EXPECT_EQ(said, "") << c.threads << " threads, " << c.outer << " outer items"
                            << (c.throughAnother ? ", through another team" : "");
    }
}

TEST(WorkTeam, ALoopAskedForByAnotherThreadWhileOneRunsIsRefused) {
    // The first caller's item 0 waits until the second caller's call has
    // come back, so that the second asks while the first loop runs.
    for (const unsigned threads : {1u, 4u}) {
        const std::string said = watched([threads] {
            WorkTeam team(threads);
            std::mutex mutex;
            std::condition_variable changed;
            bool running = false, asked = false;
            std::array<std::atomic<int>, 3> ran{};
            std::atomic<int> secondRan{0};
            std::thread first([&] {
                team.forEach(3, [&](std::uint32_t i) {
                    ++ran[i];
                    if (i != 0) return;
                    std::unique_lock<std::mutex> lock(mutex);
                    running = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return asked; });
                });
            });
            std::string refusal = "not refused";
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return running; });
            }
            try {
                team.forEach(2, [&](std::uint32_t) { ++secondRan; });
            } catch (const std::logic_error& e) {
                refusal = e.what();
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                asked = true;
                changed.notify_all();
            }
            first.join();
            if (refusal.find("while another thread's loop ran") == std::string::npos)
                return "the second call: " + refusal;
            if (secondRan != 0) return std::string("the refused loop ran an item");
            for (std::uint32_t i = 0; i < 3; ++i)
                if (ran[i] != 1)
                    return "the first loop ran item " + std::to_string(i) + " " + std::to_string(ran[i].load()) +
                           " times";
            return wholeLoop(team, 5);
        });
        EXPECT_EQ(said, "") << threads << " threads";
    }
}

TEST(WorkTeam, ThreadsThatAskForLoopsAtOnceGetWholeLoopsOrRefusalsAndEveryCallReturns) {
    // Three threads ask for loops of 1 to 8 items on one team, many times
    // each. A loop that is let run runs each of its items once and only its
    // own; a refused one runs none; every call returns.
    constexpr int kCallers = 3;
    constexpr long kLoops = 100000;
    constexpr std::uint32_t kMost = 8;
    const std::string said = watched([] {
        WorkTeam team(4);
        struct Caller {
            std::array<std::atomic<int>, kMost> ran{};
            std::string fault;
        };
        std::array<Caller, kCallers> callers;
        std::vector<std::thread> threads;
        for (int t = 0; t < kCallers; ++t)
            threads.emplace_back([&team, &callers, t] {
                Caller& me = callers[std::size_t(t)];
                const std::function<void(std::uint32_t)> item = [&me](std::uint32_t i) { ++me.ran[i]; };
                for (long l = 0; l < kLoops && me.fault.empty(); ++l) {
                    const std::uint32_t n = std::uint32_t((l * 7 + t) % kMost) + 1;
                    for (auto& r : me.ran) r = 0;
                    bool let = true;
                    try {
                        team.forEach(n, item);
                    } catch (const std::logic_error& e) {
                        let = false;
                        if (std::string(e.what()).find("while another thread's loop ran") == std::string::npos)
                            me.fault = std::string("refused with \"") + e.what() + "\"";
                    }
                    for (std::uint32_t i = 0; i < kMost && me.fault.empty(); ++i)
                        if (me.ran[i] != (let && i < n ? 1 : 0))
                            me.fault = std::string(let ? "a loop" : "a refused loop") + " of " + std::to_string(n) +
                                       " items ran item " + std::to_string(i) + " " +
                                       std::to_string(me.ran[i].load()) + " times";
                }
            });
        for (std::thread& t : threads) t.join();
        for (const Caller& c : callers)
            if (!c.fault.empty()) return c.fault;
        return wholeLoop(team, 5);
    });
    EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace veld
