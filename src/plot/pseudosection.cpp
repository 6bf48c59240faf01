#include "plot/pseudosection.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <set>

#include "base/error.hpp"
#include "data/midkonf2d.hpp"
#include "plot/drawutil.hpp"
#include "base/rounding.hpp"
#include "base/stats.hpp"

namespace veld {

using namespace drawutil;

std::string konfLabel(double c) {
    if (c == 9999) return "cc";
    if (c == 30001) return "ws1";
    static const std::string letters = "pppddpweslddddgr";
    const double st = 2 * std::trunc(c / 10000) + 1;
    std::string s = st >= 1 && st < 16 ? letters.substr(static_cast<size_t>(st) - 1, 2) : "gr";
    const double r = c - std::floor(c / 10000) * 10000;
    const double f = std::trunc(r / 100 + 1);
    if (f > 1) s += fmt::sprintf("%g", f) + "-";
    if (st == 15) s.back() = '+';
    s += fmt::sprintf("%g", r - std::floor(r / 100) * 100);
    return s;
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
    return Eigen::Map<Eigen::VectorXi>(fi.data(), static_cast<Eigen::Index>(fi.size()));
}

namespace {

struct Opts {
    bool clog = true;
    double cauto = 1, cmin = 0, cmax = 1, cmap = 0, xdir = 0, cbar = 1;
    std::optional<double> equal;
    std::optional<std::string> canot;
};

int positionOf(const std::vector<double>& v, double x) {
    auto it = std::find(v.begin(), v.end(), x);
    return it == v.end() ? 0 : static_cast<int>(it - v.begin()) + 1;
}

// Cell edges around centres (half-way between neighbours, half a step outside).
std::vector<double> edgesOf(const std::vector<double>& c) {
    std::vector<double> e;
    if (c.empty()) return e;
    if (c.size() == 1) return {c[0] - 0.5, c[0] + 0.5};
    e.push_back(c[0] - (c[1] - c[0]) / 2);
    for (size_t i = 0; i + 1 < c.size(); ++i) e.push_back((c[i] + c[i + 1]) / 2);
    e.push_back(c.back() + (c.back() - c[c.size() - 2]) / 2);
    return e;
}

// Labels padded to five characters, the first five replaced by the unit text.
void unitLabel(AxisTicks& t, const char* unit) {
    if (t.labels.size() < 2) return;
    std::string& s = t.labels[t.labels.size() - 2];
    if (s.size() < 5) s.resize(5, ' ');
    s.replace(0, 5, unit);
}

struct GridView {
    std::vector<double> cols, rows;  // centres across and down
    Eigen::MatrixXd data;            // rows x cols, NaN: no value
};

void drawGridView(Axes& ax, const GridView& g, const Opts& o, bool horizontalBar, bool boreholeRule) {
    ax.reset();
    CellImage im;
    im.x = edgesOf(g.cols);
    im.y = edgesOf(g.rows);
    im.values = g.data;
    if (o.clog) im.values = im.values.array().log10().matrix();
    for (Eigen::Index i = 0; i < im.values.size(); ++i)
        if (!std::isfinite(im.values(i))) im.values(i) = std::nan("");
    im.shading = CellImage::Shading::Flat;
    const std::vector<double> fin = finiteValues(im.values);
    double lo = 0, hi = 1;
    if (o.cauto == 0) {
        lo = o.clog ? std::log10(o.cmin) : o.cmin;
        hi = o.clog ? std::log10(o.cmax) : o.cmax;
    }
    if ((o.cauto != 0 || !(std::isfinite(lo) && std::isfinite(hi) && lo < hi)) && !fin.empty()) {
        lo = *std::min_element(fin.begin(), fin.end());
        hi = *std::max_element(fin.begin(), fin.end());
    }
    if (!(hi > lo)) {
        const double d = lo != 0 ? 0.01 * std::abs(lo) : 0.01;
        lo -= d;
        hi += d;
    }
    ax.clim = {lo, hi};
    ax.items.push_back(std::move(im));
    ax.dataAspect = std::array<double, 2>{1, 1};
    ax.tight();
    ax.yreverse = true;
    ax.autoTicks();
    ax.xticks.labels = num2strcell(ax.xticks.values);
    ax.yticks.labels = num2strcell(ax.yticks.values);
    ColorBar cb;
    cb.horizontal = horizontalBar;
    cb.ticks = autoTicks(lo, hi);
    cb.labels = num2strcell(cb.ticks);
    if (o.clog) {
        double gmax = -INFINITY;
        for (Eigen::Index i = 0; i < g.data.size(); ++i)
            if (!std::isnan(g.data(i))) gmax = std::max(gmax, g.data(i));
        const bool twoDecimals = boreholeRule ? (gmax < 10 || (o.cauto == 0 && o.cmax < 10)) : !(gmax > 10);
        std::vector<double> v;
        for (double t : cb.ticks) {
            const double p = std::pow(10.0, t);
            v.push_back(twoDecimals ? 0.01 * std::round(100 * p) : std::round(p));
        }
        cb.labels = num2strcell(v);
    }
    ax.colorbar = cb;
}

void boreholeViews(FigureSet& views, const DataSet& N, const Eigen::VectorXd& feld, const Opts& o) {
    const Eigen::Index ne = N.elec.rows();
    std::vector<int> el0v;
    std::vector<double> bhx;
    for (Eigen::Index e = 0; e < ne; ++e) {
        if (N.elec(e, 1) == 0)
            el0v.push_back(static_cast<int>(e) + 1);
        else if (N.elec(e, 1) > 0)
            bhx.push_back(N.elec(e, 0));
    }
    std::sort(bhx.begin(), bhx.end());
    bhx.erase(std::unique(bhx.begin(), bhx.end()), bhx.end());
    const Eigen::VectorXi el0 = Eigen::Map<Eigen::VectorXi>(el0v.data(), static_cast<Eigen::Index>(el0v.size()));
    std::vector<double> surfX;
    for (int e : el0v) surfX.push_back(N.elec(e - 1, 0));
    std::sort(surfX.begin(), surfX.end());
    surfX.erase(std::unique(surfX.begin(), surfX.end()), surfX.end());

    for (size_t nb = 1; nb <= bhx.size(); ++nb) {
        std::vector<int> elv;
        std::vector<double> depths;
        for (Eigen::Index e = 0; e < ne; ++e)
            if (N.elec(e, 0) == bhx[nb - 1] && N.elec(e, 1) != 0) {
                elv.push_back(static_cast<int>(e) + 1);
                depths.push_back(N.elec(e, 1));
            }
        const Eigen::VectorXi el = Eigen::Map<Eigen::VectorXi>(elv.data(), static_cast<Eigen::Index>(elv.size()));
        const Eigen::VectorXi fsh = findmess(N, el, el0);
        if (fsh.size() == 0) continue;
        std::sort(depths.begin(), depths.end());
        depths.erase(std::unique(depths.begin(), depths.end()), depths.end());
        GridView g;
        g.cols = surfX;
        g.rows = depths;
        g.data = Eigen::MatrixXd::Constant(static_cast<Eigen::Index>(depths.size()),
                                           static_cast<Eigen::Index>(surfX.size()), std::nan(""));
        for (Eigen::Index j = 0; j < fsh.size(); ++j) {
            const int d = fsh[j] - 1;
            const int xloc = positionOf(surfX, N.elec(N.a[d] - 1, 0));
            const int zloc = positionOf(depths, N.elec(N.m[d] - 1, 1));
            if (xloc > 0 && zloc > 0) g.data(zloc - 1, xloc - 1) = feld[d];
        }
        auto good = [](double v) { return !std::isnan(v) && v != 0; };
        bool draw = true;
        if (g.data.rows() == 1) {
            draw = false;
            for (Eigen::Index i = 0; i < g.data.size(); ++i) draw = draw || good(g.data(i));
        } else {
            for (Eigen::Index c = 0; c < g.data.cols() && draw; ++c) {
                bool any = false;
                for (Eigen::Index r = 0; r < g.data.rows(); ++r) any = any || good(g.data(r, c));
                draw = any;
            }
        }
        if (!draw) continue;
        Figure& fig = views.figure(10 + static_cast<int>(nb));
        fig.numberTitle = false;
        fig.name = fmt::format("Borehole {}", nb);
        fig.clear();
        Axes& ax = fig.gca();
        drawGridView(ax, g, o, true, true);
        ax.title = "Surface hole for borehole x=" + fmt::sprintf("%g", bhx[nb - 1]);
        unitLabel(ax.xticks, "x [m]");
        unitLabel(ax.yticks, "z [m]");
        Line l;
        l.style = Line::Style::None;
        l.marker = Line::Marker::Dot;
        l.markerSize = 4;
        for (int e : elv) {
            l.x.push_back(N.elec(e - 1, 0));
            l.y.push_back(N.elec(e - 1, 1));
        }
        ax.items.push_back(std::move(l));
    }

    if (bhx.size() < 2) return;
    std::vector<int> el1v, el2v;
    std::vector<double> z1, z2;
    for (Eigen::Index e = 0; e < ne; ++e) {
        if (N.elec(e, 0) == bhx[0]) {
            el1v.push_back(static_cast<int>(e) + 1);
            z1.push_back(N.elec(e, 1));
        }
        if (N.elec(e, 0) == bhx[1]) {
            el2v.push_back(static_cast<int>(e) + 1);
            z2.push_back(N.elec(e, 1));
        }
    }
    for (auto* v : {&z1, &z2}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    const Eigen::VectorXi el1 = Eigen::Map<Eigen::VectorXi>(el1v.data(), static_cast<Eigen::Index>(el1v.size()));
    const Eigen::VectorXi el2 = Eigen::Map<Eigen::VectorXi>(el2v.data(), static_cast<Eigen::Index>(el2v.size()));
    const Eigen::VectorXi fsh = findmess(N, el1, el2);
    GridView g;
    g.cols = z1;
    g.rows = z2;
    g.data = Eigen::MatrixXd::Constant(static_cast<Eigen::Index>(z2.size()), static_cast<Eigen::Index>(z1.size()),
                                       std::nan(""));
    bool any = false;
    for (Eigen::Index j = 0; j < fsh.size(); ++j) {
        const int d = fsh[j] - 1;
        const int loc1 = positionOf(z1, N.elec(N.a[d] - 1, 1));
        const int loc2 = positionOf(z2, N.elec(N.m[d] - 1, 1));
        if (loc1 > 0 && loc2 > 0) {
            g.data(loc2 - 1, loc1 - 1) = feld[d];
            any = true;
        }
    }
    if (!any) return;
    if (o.clog)
        for (Eigen::Index i = 0; i < g.data.size(); ++i)
            if (g.data(i) <= 0) g.data(i) = std::nan("");
    Figure& fig = views.figure(10);
    fig.numberTitle = false;
    fig.name = "Cross-borehole ";
    fig.menuBar = false;
    fig.clear();
    Axes& ax = fig.gca();
    drawGridView(ax, g, o, false, false);
    ax.xlabel = "z1 in m";
    ax.ylabel = "z2 in m";
    ax.title = "Cross-borehole 1-2";
}

PseudoSectionResult draw(Axes& ax, FigureSet* views, const DataSet& NN, const Eigen::VectorXd& feldIn,
                         const MalOptions* MAL) {
    const Eigen::Index nd = NN.a.size();
    Eigen::VectorXd feld = feldIn.size() ? feldIn : NN.r;
    if (feld.size() != nd)
        throw Error(fmt::format("showdata2d: {} values given for {} data", feld.size(), nd));
    if (NN.elec.cols() < 2 && NN.elec.rows() > 0) throw Error("showdata2d: the electrode table needs x and z");
    const Eigen::Index ne = NN.elec.rows();
    for (Eigen::Index i = 0; i < nd; ++i) {
        const int b = NN.b.size() == nd ? NN.b[i] : 0, n = NN.n.size() == nd ? NN.n[i] : 0;
        if (NN.a[i] < 1 || NN.a[i] > ne || NN.m[i] < 1 || NN.m[i] > ne || b < 0 || b > ne || n < 0 || n > ne)
            throw Error(fmt::format("showdata2d: datum {} names an electrode that is not in the table", i + 1));
    }

    // 1. Options.
    Opts o;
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

    // 2. One common depth counts as the surface.
    DataSet Nall = NN;
    if (Nall.elec.rows() > 0 && distinctSorted(Nall.elec.col(1)).size() == 1) Nall.elec.col(1).setZero();

    // 3. The data shown in the pseudosection.
    DataSet N;
    Eigen::VectorXd shown;
    bool anyBuried = false, anySurface = false;
    for (Eigen::Index e = 0; e < Nall.elec.rows(); ++e) (Nall.elec(e, 1) != 0 ? anyBuried : anySurface) = true;
    if (!anyBuried) {
        N = Nall;
        shown = feld;
    } else if (!anySurface) {
        N = Nall;
        N.elec.col(1).setZero();
        shown = feld;
    } else {
        std::vector<int> sel;
        for (Eigen::Index e = 0; e < Nall.elec.rows(); ++e)
            if (Nall.elec(e, 1) == 0) sel.push_back(static_cast<int>(e) + 1);
        const Eigen::VectorXi s = Eigen::Map<Eigen::VectorXi>(sel.data(), static_cast<Eigen::Index>(sel.size()));
        const Eigen::VectorXi fi = findmess(Nall, s, s);
        N.elec = Nall.elec;
        const Eigen::Index n = fi.size();
        N.a.resize(n);
        N.b.resize(n);
        N.m.resize(n);
        N.n.resize(n);
        N.k.resize(n);
        N.r.resize(n);
        shown.resize(n);
        for (Eigen::Index j = 0; j < n; ++j) {
            const int d = fi[j] - 1;
            N.a[j] = Nall.a[d];
            N.b[j] = Nall.b.size() == nd ? Nall.b[d] : 0;
            N.m[j] = Nall.m[d];
            N.n[j] = Nall.n.size() == nd ? Nall.n[d] : 0;
            N.k[j] = Nall.k.size() == nd ? Nall.k[d] : 1;
            N.r[j] = Nall.r.size() == nd ? Nall.r[d] : feld[d];
            shown[j] = feld[d];
        }
    }

    PseudoSectionResult res;
    if (N.a.size() > 0) {
        // 5. Columns and rows.
        const PseudoPositions pp = midkonf2d(N);
        res.mids = pp.mids;
        res.seps = pp.seps;
        res.ii = pp.ii;
        res.kk = pp.kk;
        const std::vector<double> ux = distinctSorted(N.elec.col(0));
        std::vector<double> gaps;
        for (size_t j = 1; j < ux.size(); ++j) gaps.push_back(ux[j] - ux[j - 1]);
        double del = median(gaps);
        if (!(del > 0)) del = 1;

        // 6. Reset.
        ax.reset();
        const double nrows = static_cast<double>(res.seps.size());
        ax.ylim = std::array<double, 2>{0.5, nrows + 0.5};

        // 7. Colour limits.
        Eigen::VectorXd v = shown;
        double cmin = o.cmin, cmax = o.cmax;
        if (o.cauto != 0) {
            double lo = INFINITY, hi = -INFINITY;
            for (Eigen::Index i = 0; i < v.size(); ++i)
                if (std::isfinite(v[i]) && (!o.clog || v[i] > 0)) {
                    lo = std::min(lo, v[i]);
                    hi = std::max(hi, v[i]);
                }
            if (lo <= hi) {
                cmin = lo;
                cmax = hi;
            }
        }
        if (cmin < 0) {
            const double m = std::max(std::abs(cmin), std::abs(cmax));
            cmin = -m;
            cmax = m;
        }
        if (o.clog) {
            v = v.array().log10().matrix();
            cmin = std::log10(cmin);
            cmax = std::log10(cmax);
            if (!std::isfinite(cmin) || !std::isfinite(cmax)) {
                // Limits without a logarithm (zero or negative): those of the drawable values.
                double lo = INFINITY, hi = -INFINITY;
                for (Eigen::Index i = 0; i < v.size(); ++i)
                    if (std::isfinite(v[i])) {
                        lo = std::min(lo, v[i]);
                        hi = std::max(hi, v[i]);
                    }
                cmin = lo <= hi ? lo : 0;
                cmax = lo <= hi ? hi : 1;
            }
        }
        if (cmin >= cmax) cmin = cmax - 0.01 * std::abs(cmax) - 0.00001;
        ax.clim = {cmin, cmax};

        // 8. Colour map.
        const int Lwant = ax.colormap.rows() >= 2 ? static_cast<int>(ax.colormap.rows()) : kDefaultMapLength;
        ax.colormap = o.cmap == 2 ? b2r(Lwant % 2 ? Lwant + 1 : Lwant) : colormapByNumber(o.cmap, Lwant);
        const int lcm = static_cast<int>(ax.colormap.rows());

        // 9. One rectangle per datum.
        for (Eigen::Index l = 0; l < v.size(); ++l) {
            if (res.kk[l] * res.ii[l] <= 0 || !std::isfinite(v[l])) continue;
            const double xm = res.mids[res.ii[l] - 1], y = res.kk[l];
            const int ci = colorIndex(v[l], cmin, cmax, lcm) - 1;
            Patch p;
            p.x = {xm + del / 2, xm - del / 2, xm - del / 2, xm + del / 2};
            p.y = {y + 0.5, y + 0.5, y - 0.475, y - 0.475};
            p.face = RGB{ax.colormap(ci, 0), ax.colormap(ci, 1), ax.colormap(ci, 2)};
            p.edge = p.face;
            p.userData = static_cast<int>(l) + 1;
            ax.items.push_back(std::move(p));
        }

        // 11., 12. Axes.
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

        // 13. Colour bar.
        if (o.cbar != 0) {
            ColorBar cb;
            cb.ticks = autoTicks(cmin, cmax);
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
            ax.colorbar = cb;
        }

        // 14. Row labels from the configuration codes.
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
            ax.yticks.labels.push_back(konfLabel(res.seps[static_cast<Eigen::Index>(t) - 1]));
        }

        // 15. Column labels.
        const auto xl = ax.xLimits();
        ax.xticks.values = autoTicks(xl[0], xl[1]);
        ax.xticks.labels.clear();
        for (double t : ax.xticks.values) ax.xticks.labels.push_back(fmt::sprintf("%g", rndig(t)));
        if (ax.xticks.labels.size() >= 2) ax.xticks.labels[ax.xticks.labels.size() - 2] = "x/m";

        // 16. Electrodes along the top edge.
        Line el;
        el.style = Line::Style::None;
        el.marker = Line::Marker::Dot;
        el.markerSize = 1;
        for (Eigen::Index e = 0; e < N.elec.rows(); ++e) {
            el.x.push_back(N.elec(e, 0));
            el.y.push_back(0.5);
        }
        ax.items.push_back(std::move(el));
        ax.fontSize = 8;
    }
    // 17.
    ax.tickLength /= 5;

    // 18. Borehole and cross-hole views, with the full value vector.
    if (views && anyBuried) boreholeViews(*views, Nall, feld, o);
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
