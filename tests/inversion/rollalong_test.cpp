/*
 * Checks how a long line is cut into overlapping electrode windows for a roll-along inversion, and
 * how the data of one window are extracted. planRollAlong gives each window an electrode range,
 * its data indices and its part of the grid; windowData then turns one such window into a data set
 * of its own. Electrode numbers count from 1, data and grid indices from 0.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "inversion/rollalong.hpp"
#include "support/lines.hpp"

namespace veld {
namespace {

using Eigen::VectorXd;

// Wenner data up to separation amax with errors.
DataSet wennerLine(int ne, int amax) {
    DataSet N = testing::wennerLine(ne, amax);
    N.err = VectorXd::Constant(N.a.size(), 0.03);
    return N;
}

// Boundaries 1 apart from -2 to ne + 1, that is two beyond the first electrode at x = 0 and two
// beyond the last at ne - 1.
VectorXd grid(int ne) { return VectorXd::LinSpaced(ne + 4, -2, ne + 1); }

TEST(PlanRollAlong, HundredElectrodesInHalfOverlappingWindows) {
    const DataSet N = wennerLine(100, 3);  // largest span 9 electrodes
    const RollPlan plan = planRollAlong(N, grid(100));
    EXPECT_EQ(plan.length, 20);
    EXPECT_EQ(plan.remote, 0);
    // A datum covers at most 3 * 3 + 1 = 10 electrodes; a window is twice that and advances by
    // half its length. Neighbours therefore share 10 electrodes and no datum is cut by both. The
    // last window is extended to 100 instead of leaving a further one.
    const std::vector<std::pair<int, int>> want = {{1, 20},  {11, 30}, {21, 40}, {31, 50},
                                                   {41, 60}, {51, 70}, {61, 80}, {71, 100}};
    ASSERT_EQ(plan.windows.size(), want.size());
    std::vector<int> covered(static_cast<std::size_t>(N.a.size()), 0);
    for (std::size_t w = 0; w < want.size(); ++w) {
        const RollWindow& win = plan.windows[w];
        EXPECT_EQ(win.first, want[w].first) << w;
        EXPECT_EQ(win.last, want[w].second) << w;
        for (Eigen::Index l : win.data) {
            ++covered[static_cast<std::size_t>(l)];
            EXPECT_GE(std::min({N.a(l), N.m(l), N.n(l), N.b(l)}), win.first);
            EXPECT_LE(std::max({N.a(l), N.m(l), N.n(l), N.b(l)}), win.last);
        }
    }
    for (int c : covered) EXPECT_GE(c, 1);
    // Grid part: two boundaries beyond the nearest ones outside the electrodes.
    const VectorXd x = grid(100);
    EXPECT_EQ(plan.windows[0].gstart, 0);           // x = -2, none further left
    EXPECT_DOUBLE_EQ(x(plan.windows[1].gend), 32);   // right of electrode 30 at x = 29: 30, then two more
    EXPECT_DOUBLE_EQ(x(plan.windows[1].gstart), 7);  // left of x = 10: 9, then two less
    EXPECT_EQ(plan.windows.back().gend, x.size() - 1);
}

TEST(PlanRollAlong, ShortLineIsOneWindow) {
    const DataSet N = wennerLine(12, 3);
    const RollPlan plan = planRollAlong(N, grid(12));
    ASSERT_EQ(plan.windows.size(), 1u);
    EXPECT_EQ(plan.windows[0].first, 1);
    EXPECT_EQ(plan.windows[0].last, 12);
    EXPECT_EQ(plan.windows[0].data.size(), static_cast<std::size_t>(N.a.size()));
}

TEST(PlanRollAlong, RemoteElectrodesAreCountedAndLeftOut) {
    DataSet N = wennerLine(60, 2);
    N.b(0) = 0;  // a pole-dipole datum with its current at infinity
    N.b(5) = 0;
    const RollPlan plan = planRollAlong(N, grid(60));
    EXPECT_EQ(plan.remote, 2);
    // The span at a = 2 is 6, so a datum covers 7 electrodes and a window 14.
    EXPECT_EQ(plan.length, 14);  // from the data with all four electrodes
    for (const RollWindow& w : plan.windows)
        for (Eigen::Index l : w.data) EXPECT_TRUE(l != 0 && l != 5);
    // With every datum remote there is nothing left to derive a window length from.
    N.b.setZero();
    EXPECT_THROW(planRollAlong(N, grid(60)), Error);
}

TEST(WindowData, RenumbersFromTheWindowsFirstElectrode) {
    const DataSet N = wennerLine(100, 3);
    const RollPlan plan = planRollAlong(N, grid(100));
    // This window covers electrodes 21 to 40, so number 21 becomes 1 and number 25 becomes 5.
    const RollWindow& w = plan.windows[2];
    const DataSet W = windowData(N, w);
    EXPECT_EQ(W.elec.rows(), w.last - w.first + 1);
    EXPECT_DOUBLE_EQ(W.elec(0, 0), N.elec(w.first - 1, 0));
    const Eigen::Index l = w.data.front();
    EXPECT_EQ(W.a(0), N.a(l) - w.first + 1);
    EXPECT_EQ(W.n(0), N.n(l) - w.first + 1);
    EXPECT_DOUBLE_EQ(W.r(0), N.r(l));
    EXPECT_DOUBLE_EQ((*W.err)(0), (*N.err)(l));
    EXPECT_EQ(W.r.size(), static_cast<Eigen::Index>(w.data.size()));
}

}  // namespace
}  // namespace veld
