/*
 * Splits a long electrode line into overlapping windows and extracts the data of each.
 * planRollAlong first scans all data for the longest span, which fixes the window length, then
 * walks along the line collecting data and grid boundaries per window. windowData relies on that
 * plan: its renumbering holds only for data wholly inside the window.
 */
#include "inversion/rollalong.hpp"

#include <fmt/printf.h>

#include <algorithm>

#include "base/error.hpp"

namespace veld {

using Eigen::Index;

RollPlan planRollAlong(const DataSet& N, const Eigen::VectorXd& x) {
    const Index nd = N.a.size();
    if (N.b.size() != nd || N.m.size() != nd || N.n.size() != nd)
        throw Error("Roll-along: the electrode columns a, b, m, n differ in length");
    if (x.size() < 2) throw Error("Roll-along: the model grid has no cells");
    const int ne = static_cast<int>(N.elec.rows());
    RollPlan plan;
    std::vector<int> lo(static_cast<std::size_t>(nd)), hi(static_cast<std::size_t>(nd));
    // Stays -1 until a datum with all its electrodes is found, which is what the later check
    // tests.
    int span = -1;
    for (Index l = 0; l < nd; ++l) {
        const int e[4] = {N.a(l), N.b(l), N.m(l), N.n(l)};
        const auto [mn, mx] = std::minmax_element(e, e + 4);
        if (*mn < 0 || *mx > ne) throw Error(fmt::sprintf("Roll-along: datum %d names electrode %d of %d", l + 1, *mn < 0 ? *mn : *mx, ne));
        lo[l] = *mn;
        hi[l] = *mx;
        if (*mn == 0) {
            ++plan.remote;
            continue;
        }
        span = std::max(span, *mx - *mn);
    }
    if (span < 0) throw Error("Roll-along: no datum with all its electrodes on the line");
    // Always even, so half a window is a whole number. As that half is span + 1 electrodes, every
    // complete datum fits into at least one window; those in an overlap appear in several.
    plan.length = 2 * (span + 1);
    const Index nb = x.size();
    int lastPrev = 0;
    for (int l = 0; lastPrev < ne; ++l) {
        RollWindow w;
        w.first = l * plan.length / 2 + 1;
        w.last = std::min(w.first + plan.length - 1, ne);
        // With 50 electrodes and length 20 the windows are 1-20, 11-30 and 21-50: the third would
        // end at 40 and leave only 10.
        if (ne - w.last < 15) w.last = ne;
        for (Index d = 0; d < nd; ++d)
            if (lo[d] > 0 && lo[d] >= w.first && hi[d] <= w.last) w.data.push_back(d);
        const double xl = N.elec(w.first - 1, 0), xr = N.elec(w.last - 1, 0);
        Index left = -1, right = -1;
        for (Index i = 0; i < nb; ++i) {
            if (x(i) < xl) left = i;
            if (right < 0 && x(i) > xr) right = i;
        }
        // Adds two boundaries of margin on each side beyond the nearest one outside the
        // electrodes, cut off at the grid ends.
        w.gstart = std::max<Index>(left - 2, 0);
        w.gend = right < 0 ? nb - 1 : std::min(right + 2, nb - 1);
        lastPrev = w.last;
        plan.windows.push_back(std::move(w));
    }
    return plan;
}

DataSet windowData(const DataSet& N, const RollWindow& w) {
    DataSet W;
    W.elec = N.elec.middleRows(w.first - 1, w.last - w.first + 1);
    const Index n = static_cast<Index>(w.data.size());
    W.a.resize(n);
    W.b.resize(n);
    W.m.resize(n);
    W.n.resize(n);
    W.r.resize(n);
    // Geometric factors and errors are carried over only when they have one value per datum.
    const bool hasK = N.k.size() == N.a.size(), hasErr = N.err && N.err->size() == N.a.size();
    if (hasK) W.k.resize(n);
    if (hasErr) W.err = Eigen::VectorXd(n);
    for (Index q = 0; q < n; ++q) {
        const Index l = w.data[static_cast<std::size_t>(q)];
        // In a window starting at 11, electrode 14 becomes 4, matching its row in W.elec.
        W.a(q) = N.a(l) - w.first + 1;
        W.b(q) = N.b(l) - w.first + 1;
        W.m(q) = N.m(l) - w.first + 1;
        W.n(q) = N.n(l) - w.first + 1;
        W.r(q) = N.r(l);
        if (hasK) W.k(q) = N.k(l);
        if (hasErr) (*W.err)(q) = (*N.err)(l);
    }
    return W;
}

}  // namespace veld
