#include <gtest/gtest.h>

#include <sys/resource.h>

#include <vector>

#include "base/workteam.hpp"
#include "forward/sourceloads.hpp"

namespace veld::fe {
namespace {

double pageFaults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_minflt + ru.ru_majflt);
}

// A table made anew (other wavenumbers: the ground's contrast changed between
// two forward calculations) fills the memory of the last one instead of
// faulting in new memory; only clear() gives it back.
TEST(PrimaryTable, ATableMadeAnewKeepsTheMemoryOfTheLastUntilCleared) {
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(2001, 0, 1000), z = Eigen::VectorXd::LinSpaced(201, 0, 100);
    std::vector<Source> src;
    for (double sx : {100.0, 300.0, 500.0}) src.push_back(Source{sx, 0, 0, 0.01, 0, 0, 0, 0});
    const auto groups = depthGroups(src);
    auto wavenumbers = [](double scale) {
        std::vector<double> k;
        for (int i = 0; i < 10; ++i) k.push_back(scale * 0.001 * (i + 1));
        return k;
    };
    WorkTeam team(2);
    PrimaryTable t;
    t.prepare(x, z, src, groups, wavenumbers(1), team);
    const double first = t.bytes();
    ASSERT_GT(first, 20e6);
    const double before = pageFaults();
    t.prepare(x, z, src, groups, wavenumbers(2), team);
    const double faulted = 4096 * (pageFaults() - before);
    EXPECT_TRUE(t.holds(src, wavenumbers(2)));
    EXPECT_LT(faulted, 0.1 * first);
    t.clear(true);
    EXPECT_FALSE(t.holds(src, wavenumbers(2)));
    EXPECT_GT(t.bytes(), 0.95 * first);
    t.clear();
    EXPECT_LT(t.bytes(), 1000);
}

}  // namespace
}  // namespace veld::fe
