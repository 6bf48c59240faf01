/*
 * Turns a grid of cell-centre values into a picture in the axes: cell edges, display values,
 * colour limits, ticks and colour bar. On a logarithmic scale the limits and bar ticks are
 * exponents, while the bar labels are turned back into values. drawGridView runs the steps, and
 * the limits it works out serve both the cells and the bar, so the two agree.
 */
#include <algorithm>
#include <cmath>

#include "base/rounding.hpp"
#include "plot/drawutil.hpp"
#include "plot/holeviews.hpp"

namespace veld {
namespace {

// Cell edges around centres (half-way between neighbours, half a step outside).
std::vector<double> edgesOf(const std::vector<double>& c) {
    std::vector<double> e;
    if (c.empty()) return e;
    // A lone centre has no neighbour to take a step from, so its cell gets unit width.
    if (c.size() == 1) return {c[0] - 0.5, c[0] + 0.5};
    // Centres 1, 2, 4 give edges 0.5, 1.5, 3, 5: one more edge than centres.
    e.push_back(c[0] - (c[1] - c[0]) / 2);
    for (size_t i = 0; i + 1 < c.size(); ++i) e.push_back((c[i] + c[i + 1]) / 2);
    e.push_back(c.back() + (c.back() - c[c.size() - 2]) / 2);
    return e;
}

// Manual limits when they make a range, otherwise those of the values; an
// empty range is widened by 1 %.
std::array<double, 2> colourLimits(const std::vector<double>& fin, const PseudoOptions& o) {
    double lo = 0, hi = 1;
    if (o.cauto == 0) {
        // Manual limits are in value units. On a log scale a cmin of 0 becomes minus infinity,
        // fails the finite test below and leaves the choice to the data.
        lo = o.clog ? std::log10(o.cmin) : o.cmin;
        hi = o.clog ? std::log10(o.cmax) : o.cmax;
    }
    if ((o.cauto != 0 || !(std::isfinite(lo) && std::isfinite(hi) && lo < hi)) && !fin.empty()) {
        lo = *std::min_element(fin.begin(), fin.end());
        hi = *std::max_element(fin.begin(), fin.end());
    }
    // If all values are 100 on a log scale, 2 to 2 becomes 1.98 to 2.02; around zero a fixed 0.01
    // is used, as 1 % of zero adds nothing.
    if (!(hi > lo)) {
        const double d = lo != 0 ? 0.01 * std::abs(lo) : 0.01;
        lo -= d;
        hi += d;
    }
    return {lo, hi};
}

// Colour bar over [lo, hi]; on a logarithmic scale labelled with the values,
// whole or with two decimals as the style says.
ColorBar colourBar(double lo, double hi, const GridView& g, const PseudoOptions& o, const GridViewStyle& style) {
    ColorBar cb;
    cb.horizontal = style.barBelow;
    cb.ticks = autoTicks(lo, hi);
    cb.labels = num2strcell(cb.ticks);
    if (!o.clog) return cb;
    // Taken from the values themselves, not their logarithms; without any value it stays minus
    // infinity, which selects two decimals.
    double gmax = -INFINITY;
    for (Eigen::Index i = 0; i < g.data.size(); ++i)
        if (!std::isnan(g.data(i))) gmax = std::max(gmax, g.data(i));
    const bool twoDecimals = style.decimals == BarDecimals::BelowTenOrManualBelow
                                 ? (gmax < 10 || (o.cauto == 0 && o.cmax < 10))
                                 : !(gmax > 10);
    std::vector<double> v;
    for (double t : cb.ticks) {
        const double p = std::pow(10.0, t);
        // Tick 0.5 stands for 3.162 and is labelled 3.16 or 3.
        v.push_back(twoDecimals ? 0.01 * std::round(100 * p) : std::round(p));
    }
    cb.labels = num2strcell(v);
    return cb;
}

}  // namespace

void drawGridView(Axes& ax, const GridView& g, const PseudoOptions& o, const GridViewStyle& style) {
    ax.reset();
    CellImage im;
    im.x = edgesOf(g.cols);
    im.y = edgesOf(g.rows);
    im.values = g.data;
    if (o.clog) im.values = im.values.array().log10().matrix();
    // Logarithms of zero or negative values are not finite; as NaN they count as cells without a
    // value.
    for (Eigen::Index i = 0; i < im.values.size(); ++i)
        if (!std::isfinite(im.values(i))) im.values(i) = std::nan("");
    im.shading = CellImage::Shading::Flat;
    // Has to come before im is moved into the axes, since it reads im.values.
    const auto [lo, hi] = colourLimits(drawutil::finiteValues(im.values), o);
    ax.clim = {lo, hi};
    ax.items.push_back(std::move(im));
    ax.dataAspect = std::array<double, 2>{1, 1};
    ax.tight();
    ax.yreverse = true;
    ax.autoTicks();
    ax.xticks.labels = num2strcell(ax.xticks.values);
    ax.yticks.labels = num2strcell(ax.yticks.values);
    ax.colorbar = colourBar(lo, hi, g, o, style);
}

}  // namespace veld
