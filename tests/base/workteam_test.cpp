// The thread team: every item of every loop runs once and every loop
// returns, on a team that runs loops of changing sizes one after another;
// a team that the system cannot start in full.
#include "base/workteam.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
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

}  // namespace
}  // namespace veld
