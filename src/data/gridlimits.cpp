/*
 * Counts the cells a grid along a line would need and turns a count that is too large into an
 * error that names its cause. gridCellCount works in doubles and passes a count it cannot accept
 * to refuseGridSize, which takes the first half of its message from gridSpreadCause. That function
 * prefers the electrode found by outlyingElectrode and otherwise reports the spread against the
 * step.
 */
#include "data/gridlimits.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/stats.hpp"

namespace veld {

std::optional<OutlyingElectrode> outlyingElectrode(const Eigen::Ref<const Eigen::VectorXd>& pos) {
    const Eigen::Index ne = pos.size();
    std::vector<std::pair<double, Eigen::Index>> sorted;
    for (Eigen::Index i = 0; i < ne; ++i) sorted.emplace_back(pos(i), i);
    std::sort(sorted.begin(), sorted.end());
    // Infinity marks a position with no distinct neighbour. Electrodes sharing a position are
    // skipped in both searches below, so a gap of zero never enters the median; if all of them
    // coincide, the result is nullopt.
    std::vector<double> nearest(sorted.size(), std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        for (std::size_t j = i; j-- > 0;)
            if (sorted[i].first - sorted[j].first > 0) {
                nearest[i] = std::min(nearest[i], sorted[i].first - sorted[j].first);
                break;
            }
        for (std::size_t j = i + 1; j < sorted.size(); ++j)
            if (sorted[j].first - sorted[i].first > 0) {
                nearest[i] = std::min(nearest[i], sorted[j].first - sorted[i].first);
                break;
            }
    }
    std::vector<double> finiteNearest;
    std::size_t far = 0;
    for (std::size_t i = 0; i < nearest.size(); ++i) {
        if (!std::isfinite(nearest[i])) continue;
        finiteNearest.push_back(nearest[i]);
        // The first test moves far off a start entry that is still infinite. On equal gaps the
        // lower position wins, because only a strictly larger gap replaces it.
        if (!std::isfinite(nearest[far]) || nearest[i] > nearest[far]) far = i;
    }
    // Positions 0, 1, 2, 3 and 500 have nearest gaps 1, 1, 1, 1 and 497 with median 1, so 497 >
    // 100 names the last one. Two electrodes alone share one gap, which is also the median, and
    // are never reported.
    if (finiteNearest.empty() || !(nearest[far] > 100 * median(finiteNearest))) return std::nullopt;
    return OutlyingElectrode{sorted[far].second, sorted[far].first, nearest[far]};
}

std::string outlyingText(const OutlyingElectrode& o, const char* axis) {
    return fmt::sprintf("electrode %d at %s=%g m lies %g m from its neighbour", static_cast<int>(o.row + 1), axis,
                        o.at, o.gap);
}

std::string gridSpreadCause(const Eigen::Ref<const Eigen::VectorXd>& pos, double lo, double step, const char* axis,
                            const char* stepName) {
    // An electrode far from the others, or a step too small for the spread.
    if (const auto o = outlyingElectrode(pos)) return outlyingText(*o, axis);
    return fmt::sprintf("the electrodes span %g m in %s with a %s of %g m", pos.size() == 0 ? 0.0 : pos.maxCoeff() - lo,
                        axis, stepName, step);
}

void refuseGridSize(const Eigen::Ref<const Eigen::VectorXd>& pos, double lo, double step, double cells,
                    Eigen::Index limit, const char* axis, const char* what, const char* grid, const char* stepName) {
    const std::string need = std::isfinite(cells) ? fmt::sprintf("%.0f", cells) : std::string("infinitely many");
    throw Error(fmt::sprintf("%s: %s would need %s %s (at most %d)", gridSpreadCause(pos, lo, step, axis, stepName),
                             grid, need, what, static_cast<int>(limit)));
}

Eigen::Index gridCellCount(const Eigen::Ref<const Eigen::VectorXd>& pos, double step, double extra, Eigen::Index limit,
                           const char* axis, const char* what, std::optional<double> from) {
    if (pos.size() == 0) throw Error("No electrodes present!");
    if (!pos.allFinite()) throw Error(fmt::sprintf("An electrode %s position is not finite", axis));
    const double lo = from ? *from : pos.minCoeff(), hi = pos.maxCoeff();
    // The 1e-10 keeps a quotient just below a whole number, such as 0.3/0.1, from losing a cell.
    // Positions 0 to 10 with step 1 and extra 2 give 14.
    const double cells = std::floor((hi - lo) / step + 2 * extra + 1e-10);
    // A zero or negative step and an infinite or NaN count all fail here, so the cast sees only
    // values within limit. A from above the largest position can make the count negative, which
    // becomes 0.
    if (step > 0 && std::isfinite(cells) && cells <= double(limit)) return static_cast<Eigen::Index>(std::max(cells, 0.0));
    refuseGridSize(pos, lo, step, cells, limit, axis, what);
}

}  // namespace veld
