/*
 * Supplies the geometry between data and pixels that drawing relies on. The items give the content
 * bounds, these or explicit settings give the axis limits, plotBox turns position and limits into
 * a pixel box, and dataToPixel and pixelToData convert within it. Automatic limits are not stored
 * but worked out anew on each call, so a box and the conversions using it agree only while the
 * items and settings stay unchanged.
 */
#include "plot/scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veld {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Running extent of points. NaN in x0 marks it as empty, and a point counts only if both its
// coordinates are finite.
struct Bounds {
    double x0 = kNaN, x1 = kNaN, y0 = kNaN, y1 = kNaN;
    void add(double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        if (std::isnan(x0)) {
            x0 = x1 = x;
            y0 = y1 = y;
            return;
        }
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    void add(const std::vector<double>& xs, const std::vector<double>& ys) {
        for (size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) add(xs[i], ys[i]);
    }
    // Grid coordinates are separate lists of different length, so they are combined instead of
    // paired by index.
    void addGrid(const std::vector<double>& xs, const std::vector<double>& ys) {
        for (double x : xs)
            for (double y : ys) add(x, y);
    }
};

// Limits that can be drawn: finite and of positive width.
std::array<double, 2> usable(double a, double b) {
    // Without finite bounds the range is 0 to 1. If b is not above a, a is widened: 5, 5 becomes
    // 4.95 to 5.05 and 0, 0 becomes -1 to 1. The conversions can thus divide by the width.
    if (!std::isfinite(a) || !std::isfinite(b)) return {0, 1};
    if (b > a) return {a, b};
    const double d = a == 0 ? 1 : 0.01 * std::abs(a);
    return {a - d, a + d};
}

}  // namespace

// Clears everything but the colour map and the position, which are set aside first because the
// assignment overwrites them.
void Axes::reset() {
    ColorMap keep = std::move(colormap);
    const auto place = position;
    *this = Axes{};
    colormap = std::move(keep);
    position = place;
}

// Returns x0, x1, y0, y1, all NaN when nothing finite is there. Text items do not count, so a text
// alone does not widen the limits.
std::array<double, 4> Axes::contentBounds() const {
    Bounds b;
    for (const auto& d : items) {
        if (const auto* p = std::get_if<Patch>(&d)) b.add(p->x, p->y);
        else if (const auto* im = std::get_if<CellImage>(&d)) b.addGrid(im->x, im->y);
        else if (const auto* c = std::get_if<FilledContour>(&d)) b.addGrid(c->x, c->y);
        else if (const auto* l = std::get_if<Line>(&d)) b.add(l->x, l->y);
    }
    return {b.x0, b.x1, b.y0, b.y1};
}

// Without a fixed xlim this walks through all items on every call, and dataToPixel calls it for
// each point.
std::array<double, 2> Axes::xLimits() const {
    if (xlim) return usable((*xlim)[0], (*xlim)[1]);
    const auto b = contentBounds();
    return usable(b[0], b[1]);
}

std::array<double, 2> Axes::yLimits() const {
    if (ylim) return usable((*ylim)[0], (*ylim)[1]);
    const auto b = contentBounds();
    return usable(b[2], b[3]);
}

// Fixes the limits at the present content; items added later no longer widen them.
void Axes::tight() {
    const auto b = contentBounds();
    xlim = usable(b[0], b[1]);
    ylim = usable(b[2], b[3]);
}

void Axes::autoTicks() {
    if (xticks.values.empty()) {
        const auto l = xLimits();
        // The qualifier is needed because the member of the same name hides the free function.
        xticks.values = veld::autoTicks(l[0], l[1]);
    }
    if (yticks.values.empty()) {
        const auto l = yLimits();
        yticks.values = veld::autoTicks(l[0], l[1]);
    }
}

Axes& Figure::gca() {
    if (axes.empty()) axes.emplace_back();
    if (current < 0 || current >= static_cast<int>(axes.size())) current = 0;
    return axes[current];
}

std::vector<double> autoTicks(double lo, double hi, int maxTicks) {
    std::vector<double> t;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return t;
    if (hi < lo) std::swap(lo, hi);
    if (hi == lo) return {lo};
    maxTicks = std::max(maxTicks, 2);
    const double range = hi - lo;
    // Steps are 1, 2 or 5 times a power of ten, and the first with few enough ticks wins. For 0 to
    // 97 and at most 6 ticks, p is 10: step 10 gives 10 ticks, step 20 gives 5, so 0, 20, 40, 60,
    // 80.
    double p = std::pow(10.0, std::floor(std::log10(range / maxTicks)));
    double step = p;
    for (int k = 0; k < 40; ++k) {
        bool ok = false;
        for (double f : {1.0, 2.0, 5.0}) {
            step = f * p;
            const double n = std::floor(hi / step + 1e-9) - std::ceil(lo / step - 1e-9) + 1;
            if (n <= maxTicks) {
                ok = true;
                break;
            }
        }
        if (ok) break;
        p *= 10;
    }
    const long first = static_cast<long>(std::ceil(lo / step - 1e-9));
    const long last = static_cast<long>(std::floor(hi / step + 1e-9));
    for (long k = first; k <= last; ++k) {
        // Multiplying avoids the error that repeated adding would build up.
        double v = k * step;
        if (std::abs(v) < step * 1e-9) v = 0;
        t.push_back(v);
    }
    return t;
}

PixelBox plotBox(const Axes& ax, double W, double H) {
    // Positions count from the bottom, pixels from the top. {0.1, 0.2, 0.8, 0.7} on 500 x 400
    // gives x 50, y 40, w 400, h 280; a vertical colour bar then takes 80 off the width.
    PixelBox r{ax.position[0] * W, (1 - ax.position[1] - ax.position[3]) * H, ax.position[2] * W,
               ax.position[3] * H};
    if (ax.colorbar) {
        if (ax.colorbar->horizontal) {
            const double strip = std::min(0.2 * r.h, 0.1 * H + 20);
            r.h -= strip;
        } else {
            const double strip = std::min(0.25 * r.w, 0.1 * W + 30);
            r.w -= strip;
        }
    }
    if (ax.dataAspect && r.w > 0 && r.h > 0) {
        const auto xl = ax.xLimits(), yl = ax.yLimits();
        const double ux = (xl[1] - xl[0]) / (*ax.dataAspect)[0];
        const double uy = (yl[1] - yl[0]) / (*ax.dataAspect)[1];
        if (ux > 0 && uy > 0 && std::isfinite(ux) && std::isfinite(uy)) {
            // The box is shrunk in one direction and centred. Ranges of 100 and 50 at aspect 1:1
            // want a ratio of 2, so 320 x 280 becomes 320 x 160, moved down by 60.
            const double want = ux / uy;  // width / height
            if (r.w / r.h > want) {
                const double w = r.h * want;
                r.x += (r.w - w) / 2;
                r.w = w;
            } else {
                const double h = r.w / want;
                r.y += (r.h - h) / 2;
                r.h = h;
            }
        }
    }
    return r;
}

std::array<double, 2> dataToPixel(const Axes& ax, const PixelBox& box, double x, double y) {
    const auto xl = ax.xLimits(), yl = ax.yLimits();
    double fx = (x - xl[0]) / (xl[1] - xl[0]);
    double fy = (y - yl[0]) / (yl[1] - yl[0]);
    if (ax.xreverse) fx = 1 - fx;
    if (ax.yreverse) fy = 1 - fy;
    // Pixel y grows downwards, hence 1 - fy; yreverse cancels that flip and puts the lowest y on
    // top. Points outside the limits land outside the box.
    return {box.x + fx * box.w, box.y + (1 - fy) * box.h};
}

// Inverse of dataToPixel for the same axes and box; the box must have a non-zero width and height.
std::array<double, 2> pixelToData(const Axes& ax, const PixelBox& box, double px, double py) {
    const auto xl = ax.xLimits(), yl = ax.yLimits();
    double fx = (px - box.x) / box.w;
    double fy = 1 - (py - box.y) / box.h;
    if (ax.xreverse) fx = 1 - fx;
    if (ax.yreverse) fy = 1 - fy;
    return {xl[0] + fx * (xl[1] - xl[0]), yl[0] + fy * (yl[1] - yl[0])};
}

}  // namespace veld
