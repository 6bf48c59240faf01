// A team of threads that the system cannot start in full.
#include "base/workteam.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/memory.hpp"
#include "support/childrun.hpp"

namespace veld {
namespace {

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
