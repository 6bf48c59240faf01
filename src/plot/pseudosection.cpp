#include "plot/pseudosection.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <set>
#include <utility>

#include "base/error.hpp"
#include "base/rounding.hpp"
#include "base/stats.hpp"
#include "data/midkonf2d.hpp"
#include "plot/holeviews.hpp"
#include "plot/konflabel.hpp"

namespace veld {

double pseudoBoxWidth(const DataSet& N) {
    const std::vector<double> ux = distinctSorted(N.elec.col(0));
    std::vector<double> gaps;
    for (size_t j = 1; j < ux.size(); ++j) gaps.push_back(ux[j] - ux[j - 1]);
    const double del = median(gaps);
    return del > 0 ? del : 1;
}

Eigen::VectorXi findmess(const DataSet& N, const Eigen::VectorXi& el1, const Eigen::VectorXi& el2) {
    std::set<int> s1(el1.data(), el1.data() + el1.size()), s2(el2.data(), el2.data() + el2.size());
    s1.insert(0);
    s2.insert(0);
    const Eigen::Index nd = N.a.size();
    auto pairIn = [&](const std::set<int>& s, int p, int q) { return s.count(p) && (q == 0 || s.count(q)); };
    std::vector<int> fi;
    for (Eigen::Index i = 0; i < nd; ++i) {
        const int b = N.b.size() == nd ? N.b[i] : 0, n = N.n.size() == nd ? N.n[i] : 0;
        const int a1 = pairIn(s1, N.a[i], b), a2 = pairIn(s2, N.a[i], b);
        const int m1 = pairIn(s1, N.m[i], n), m2 = pairIn(s2, N.m[i], n);
        if ((a1 + a2) * (m1 + m2) > 0 && (a1 + m1) * (a2 + m2) > 0) fi.push_back(static_cast<int>(i) + 1);
    }
    return electrodeVector(fi);
}

namespace {

void checkInput(const DataSet& NN, const Eigen::VectorXd& feld) {
    const Eigen::Index nd = NN.a.size();
    if (feld.size() != nd) throw Error(fmt::format("The pseudosection: {} values given for {} data", feld.size(), nd));
    if (NN.elec.cols() < 2 && NN.elec.rows() > 0) throw Error("The pseudosection: the electrode table needs x and z");
    const Eigen::Index ne = NN.elec.rows();
    for (Eigen::Index i = 0; i < nd; ++i) {
        const int b = NN.b.size() == nd ? NN.b[i] : 0, n = NN.n.size() == nd ? NN.n[i] : 0;
        if (NN.a[i] < 1 || NN.a[i] > ne || NN.m[i] < 1 || NN.m[i] > ne || b < 0 || b > ne || n < 0 || n > ne)
            throw Error(fmt::format("The pseudosection: datum {} names an electrode that is not in the table", i + 1));
    }
}

// MAL's options, or without MAL a logarithmic scale unless a value is
// negative, automatic limits and jet.
PseudoOptions optionsOf(const MalOptions* MAL, const Eigen::VectorXd& feld) {
    PseudoOptions o;
    double fmin = INFINITY;
    for (Eigen::Index i = 0; i < feld.size(); ++i)
        if (!std::isnan(feld[i])) fmin = std::min(fmin, feld[i]);
    std::optional<double> logOpt;
    if (MAL) {
        logOpt = MAL->log;
        if (MAL->clog) logOpt = MAL->clog;
        o.xdir = MAL->xdir.value_or(0);
        o.cmax = MAL->cmax.value_or(1);
        o.cmin = MAL->cmin.value_or(0);
        o.equal = MAL->equal;
        o.canot = MAL->canot;
    }
    if (logOpt) o.clog = *logOpt != 0;
    if (fmin < 0) o.clog = false;
    if (MAL && MAL->cmap)
        o.cmap = *MAL->cmap;
    else
        o.cmap = MAL && fmin < 0 && !o.clog ? 2 : 0;
    o.cauto = MAL ? MAL->cauto.value_or(1) : 1;
    o.cbar = MAL ? MAL->cbar.value_or(1) : 1;
    return o;
}

// The data of the pseudosection and their values.
struct Shown {
    DataSet N;
    Eigen::VectorXd values;
};

// Only the data on the surface electrodes when some electrodes are buried and
// some are not (their electrodes and numbers, all the drawing needs); all data
// otherwise, buried ones drawn at the surface.
Shown surfaceData(const DataSet& Nall, const Eigen::VectorXd& feld, bool anyBuried, bool anySurface) {
    const Eigen::Index nd = Nall.a.size();
    Shown s;
    if (!anyBuried || !anySurface) {
        s.N = Nall;
        if (anyBuried) s.N.elec.col(1).setZero();
        s.values = feld;
        return s;
    }
    std::vector<int> sel;
    for (Eigen::Index e = 0; e < Nall.elec.rows(); ++e)
        if (Nall.elec(e, 1) == 0) sel.push_back(static_cast<int>(e) + 1);
    const Eigen::VectorXi surface = electrodeVector(sel);
    const Eigen::VectorXi fi = findmess(Nall, surface, surface);
    DataSet& N = s.N;
    N.elec = Nall.elec;
    const Eigen::Index n = fi.size();
    for (auto* v : {&N.a, &N.b, &N.m, &N.n}) v->resize(n);
    s.values.resize(n);
    for (Eigen::Index j = 0; j < n; ++j) {
        const int d = fi[j] - 1;
        N.a[j] = Nall.a[d];
        N.b[j] = Nall.b.size() == nd ? Nall.b[d] : 0;
        N.m[j] = Nall.m[d];
        N.n[j] = Nall.n.size() == nd ? Nall.n[d] : 0;
        s.values[j] = feld[d];
    }
    return s;
}

// The values on the colour scale (logarithms on a logarithmic one) and its limits.
struct ColourScale {
    Eigen::VectorXd v;
    double cmin = 0, cmax = 1;
};

// Limits: automatic from the values that can be drawn, or manual; a negative
// lower limit makes them symmetric; an empty range is widened downwards.
ColourScale colourScale(const Eigen::VectorXd& shown, const PseudoOptions& o) {
    ColourScale cs{shown, o.cmin, o.cmax};
    auto range = [](const Eigen::VectorXd& v, auto drawable) {
        double lo = INFINITY, hi = -INFINITY;
        for (Eigen::Index i = 0; i < v.size(); ++i)
            if (drawable(v[i])) {
                lo = std::min(lo, v[i]);
                hi = std::max(hi, v[i]);
            }
        return std::array<double, 2>{lo, hi};
    };
    if (o.cauto != 0) {
        const auto [lo, hi] = range(cs.v, [&](double x) { return std::isfinite(x) && (!o.clog || x > 0); });
        if (lo <= hi) {
            cs.cmin = lo;
            cs.cmax = hi;
        }
    }
    if (cs.cmin < 0) {
        const double m = std::max(std::abs(cs.cmin), std::abs(cs.cmax));
        cs.cmin = -m;
        cs.cmax = m;
    }
    if (o.clog) {
        cs.v = cs.v.array().log10().matrix();
        cs.cmin = std::log10(cs.cmin);
        cs.cmax = std::log10(cs.cmax);
        if (!std::isfinite(cs.cmin) || !std::isfinite(cs.cmax)) {
            // Limits without a logarithm (zero or negative): those of the drawable values.
            const auto [lo, hi] = range(cs.v, [](double x) { return std::isfinite(x); });
            cs.cmin = lo <= hi ? lo : 0;
            cs.cmax = lo <= hi ? hi : 1;
        }
    }
    if (cs.cmin >= cs.cmax) cs.cmin = cs.cmax - 0.01 * std::abs(cs.cmax) - 0.00001;
    return cs;
}

// One rectangle per datum with a place and a value, del wide, coloured by
// the map of the options.
void drawData(Axes& ax, const PseudoSectionResult& res, const ColourScale& cs, double cmap, double del) {
    const int Lwant = ax.colormap.rows() >= 2 ? static_cast<int>(ax.colormap.rows()) : kDefaultMapLength;
    ax.colormap = cmap == 2 ? b2r(Lwant % 2 ? Lwant + 1 : Lwant) : colormapByNumber(cmap, Lwant);
    const int lcm = static_cast<int>(ax.colormap.rows());
    for (Eigen::Index l = 0; l < cs.v.size(); ++l) {
        if (res.kk[l] * res.ii[l] <= 0 || !std::isfinite(cs.v[l])) continue;
        const double xm = res.mids[res.ii[l] - 1], y = res.kk[l];
        const int ci = colorIndex(cs.v[l], cs.cmin, cs.cmax, lcm) - 1;
        Patch p;
        p.x = {xm + del / 2, xm - del / 2, xm - del / 2, xm + del / 2};
        p.y = {y + 0.5, y + 0.5, y - 0.475, y - 0.475};
        p.face = RGB{ax.colormap(ci, 0), ax.colormap(ci, 1), ax.colormap(ci, 2)};
        p.edge = p.face;
        p.userData = static_cast<int>(l) + 1;
        ax.items.push_back(std::move(p));
    }
}

// x over the electrodes (or equal units, fitted), x axis on top, rows down.
void placeAxes(Axes& ax, const DataSet& N, const PseudoOptions& o) {
    const double exmin = N.elec.col(0).minCoeff(), exmax = N.elec.col(0).maxCoeff();
    ax.xlim = std::array<double, 2>{exmin, exmax};
    if (o.equal && *o.equal > 0) {
        ax.dataAspect = std::array<double, 2>{1, 1};
        ax.xlim.reset();
        ax.tight();
    }
    ax.xAxisTop = true;
    ax.yreverse = true;
    ax.xreverse = o.xdir != 0;
}

// Ticks of the scale; on a logarithmic scale of positive values labelled with
// the values (two decimals below 10), otherwise with the rounded ticks.
ColorBar colourBar(const ColourScale& cs, const Eigen::VectorXd& shown, const PseudoOptions& o) {
    ColorBar cb;
    cb.ticks = autoTicks(cs.cmin, cs.cmax);
    double smin = INFINITY;
    for (Eigen::Index i = 0; i < shown.size(); ++i)
        if (!std::isnan(shown[i])) smin = std::min(smin, shown[i]);
    std::vector<double> lv;
    if (smin > 0 && o.clog) {
        for (double t : cb.ticks) {
            const double p = std::pow(10.0, t);
            lv.push_back(t < 1 ? 0.01 * std::round(100 * p) : std::round(p));
        }
    } else {
        for (double t : cb.ticks) lv.push_back(rndig(t));
    }
    cb.labels = num2strcell(lv);
    if (o.canot && cb.labels.size() >= 2) cb.labels[cb.labels.size() - 2] = *o.canot;
    return cb;
}

// Row ticks on whole rows, labelled with their configuration codes.
void rowLabels(Axes& ax, const Eigen::VectorXd& seps) {
    const double nrows = static_cast<double>(seps.size());
    std::vector<double> yt = autoTicks(0.5, nrows + 0.5);
    if (std::any_of(yt.begin(), yt.end(), [](double t) { return t != std::round(t); })) {
        const double lo = std::round(yt.front()), hi = std::floor(yt.back());
        yt.clear();
        for (double t = lo; t <= hi; ++t) yt.push_back(t);
    }
    ax.yticks.values.clear();
    ax.yticks.labels.clear();
    for (double t : yt) {
        if (t < 1 || t > nrows) continue;
        ax.yticks.values.push_back(t);
        ax.yticks.labels.push_back(konfLabel(seps[static_cast<Eigen::Index>(t) - 1]));
    }
}

// Rounded positions, the last but one replaced by the unit.
void columnLabels(Axes& ax) {
    const auto xl = ax.xLimits();
    ax.xticks.values = autoTicks(xl[0], xl[1]);
    ax.xticks.labels.clear();
    for (double t : ax.xticks.values) ax.xticks.labels.push_back(fmt::sprintf("%g", rndig(t)));
    if (ax.xticks.labels.size() >= 2) ax.xticks.labels[ax.xticks.labels.size() - 2] = "x/m";
}

// Electrodes as dots along the top edge.
void electrodeMarks(Axes& ax, const DataSet& N) {
    Line el;
    el.style = Line::Style::None;
    el.marker = Line::Marker::Dot;
    el.markerSize = 1;
    for (Eigen::Index e = 0; e < N.elec.rows(); ++e) {
        el.x.push_back(N.elec(e, 0));
        el.y.push_back(0.5);
    }
    ax.items.push_back(std::move(el));
}

// The pseudosection of data that has data: one row per configuration, one
// column per midpoint, a rectangle one electrode spacing wide per datum.
PseudoSectionResult drawPseudosection(Axes& ax, const Shown& s, const PseudoOptions& o) {
    const DataSet& N = s.N;
    PseudoSectionResult res;
    PseudoPositions pp = midkonf2d(N);
    res.mids = std::move(pp.mids);
    res.seps = std::move(pp.seps);
    res.ii = std::move(pp.ii);
    res.kk = std::move(pp.kk);
    const double del = pseudoBoxWidth(N);

    ax.reset();
    ax.ylim = std::array<double, 2>{0.5, static_cast<double>(res.seps.size()) + 0.5};
    const ColourScale cs = colourScale(s.values, o);
    ax.clim = {cs.cmin, cs.cmax};
    drawData(ax, res, cs, o.cmap, del);
    placeAxes(ax, N, o);
    if (o.cbar != 0) ax.colorbar = colourBar(cs, s.values, o);
    rowLabels(ax, res.seps);
    columnLabels(ax);
    electrodeMarks(ax, N);
    ax.fontSize = 8;
    return res;
}

PseudoSectionResult draw(Axes& ax, FigureSet* views, const DataSet& NN, const Eigen::VectorXd& feldIn,
                         const MalOptions* MAL) {
    const Eigen::VectorXd feld = feldIn.size() ? feldIn : NN.r;
    checkInput(NN, feld);
    const PseudoOptions o = optionsOf(MAL, feld);

    // One common depth counts as the surface.
    DataSet Nall = NN;
    if (Nall.elec.rows() > 0 && distinctSorted(Nall.elec.col(1)).size() == 1) Nall.elec.col(1).setZero();
    bool anyBuried = false, anySurface = false;
    for (Eigen::Index e = 0; e < Nall.elec.rows(); ++e) (Nall.elec(e, 1) != 0 ? anyBuried : anySurface) = true;

    const Shown shown = surfaceData(Nall, feld, anyBuried, anySurface);
    PseudoSectionResult res;
    if (shown.N.a.size() > 0) res = drawPseudosection(ax, shown, o);
    ax.tickLength /= 5;

    // The borehole views take every datum.
    if (views && anyBuried) {
        boreholeViews(*views, Nall, feld, o);
        crossholeView(*views, Nall, feld, o);
    }
    return res;
}

}  // namespace

PseudoSectionResult showdata2d(Axes& ax, FigureSet* views, const DataSet& NN, const Eigen::VectorXd& feld) {
    return draw(ax, views, NN, feld, nullptr);
}

PseudoSectionResult showdata2d(Axes& ax, FigureSet* views, const DataSet& NN, const Eigen::VectorXd& feld,
                               const MalOptions& MAL) {
    return draw(ax, views, NN, feld, &MAL);
}

}  // namespace veld
