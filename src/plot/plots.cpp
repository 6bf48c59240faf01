/*
 * Builds plot items from plain vectors: a scatter and a histogram of reciprocal pairs, a curve
 * over depth, and filter factors on two overlaid axes. Each function collects its points in local
 * Line or Patch objects and moves them into the items of the axes before it calls tight() and
 * autoTicks(). Nothing is kept between calls; the result lives in the figures or axes passed in.
 * Two of the functions clear their figures first, while plotdepthsensitivity adds to what the axes
 * already hold.
 */
#include "plot/plots.hpp"

#include <algorithm>
#include <cmath>

#include "data/getrez.hpp"
#include "base/rounding.hpp"
#include "base/stats.hpp"

namespace veld {

void plotreciprocity(FigureSet& figs, const DataSet& N, const Eigen::VectorXd& field) {
    const Reciprocity rz = field.size() ? getrez(N, field) : getrez(N);
    const Eigen::VectorXd& vals = field.size() ? field : N.r;
    Line pts;
    pts.style = Line::Style::None;
    pts.marker = Line::Marker::Dot;
    pts.markerSize = 6;
    pts.color = RGB{0, 0, 1};
    std::vector<double> d;
    for (Eigen::Index j = 0; j < rz.fi1.size(); ++j) {
        // fi1 and fi2 hold data numbers counted from 1, hence the - 1; vals must reach up to the
        // largest of them.
        const double r1 = vals[rz.fi1[j] - 1], r2 = vals[rz.fi2[j] - 1];
        pts.x.push_back(r1);
        pts.y.push_back(r2);
        // Difference over sum, not over the mean: 110 and 90 give 100 * 20 / 200 = 10. A zero sum
        // gives an infinity or NaN, which the histogram leaves out.
        d.push_back(100 * (r1 - r2) / (r1 + r2));
    }
    {
        Figure& fig = figs.figure(1);
        fig.clear();
        Axes& ax = fig.gca();
        ax.items.push_back(std::move(pts));
        ax.xlabel = "normal";
        ax.ylabel = "reverse";
        ax.box = true;
        ax.tight();
        ax.autoTicks();
    }
    Figure& fig = figs.figure(2);
    fig.clear();
    Axes& ax = fig.gca();
    ax.xlabel = "reciprocity/%";
    ax.ylabel = "frequency";
    ax.box = true;
    std::vector<double> fin;
    for (double v : d)
        if (std::isfinite(v)) fin.push_back(v);
    if (!fin.empty()) {
        const auto [lo, hi] = std::minmax_element(fin.begin(), fin.end());
        // Equal values would make the class width zero and the division below meaningless, so the
        // range then becomes one unit wide.
        const double a = *lo, b = *hi > *lo ? *hi : *lo + 1;
        const double w = (b - a) / 100;
        std::vector<int> count(100, 0);
        // The largest value falls on the upper edge and is moved into the last class. For a = -5
        // and b = 5, w is 0.1: 0 goes to class 50, and 5 gives 100, cut to 99.
        for (double v : fin) ++count[std::min(99, static_cast<int>((v - a) / w))];
        for (int j = 0; j < 100; ++j) {
            if (!count[j]) continue;
            Patch p;
            const double x0 = a + j * w, x1 = x0 + w;
            p.x = {x0, x0, x1, x1};
            p.y = {0, double(count[j]), double(count[j]), 0};
            p.face = RGB{0, 0, 0.56};
            p.edge = kBlack;
            ax.items.push_back(std::move(p));
        }
        ax.xlim = std::array<double, 2>{a, b};
    }
    ax.tight();
    if (ax.ylim) (*ax.ylim)[0] = 0;
    ax.autoTicks();
}

void plotdepthsensitivity(Axes& ax, const Eigen::VectorXd& depth, const Eigen::VectorXd& curve) {
    Line l;
    l.color = RGB{0, 0, 1};
    l.marker = Line::Marker::Cross;
    l.x.assign(depth.data(), depth.data() + depth.size());
    l.y.assign(curve.data(), curve.data() + curve.size());
    // Unequal lengths are cut to the shorter one, so each x keeps its y: 5 depths and 3 values
    // leave 3 points.
    l.x.resize(std::min(l.x.size(), l.y.size()));
    l.y.resize(l.x.size());
    ax.items.push_back(std::move(l));
    ax.tight();
    ax.autoTicks();
}

void filfak(Figure& fig, const Eigen::VectorXd& s, const Eigen::VectorXd& fIn) {
    const Eigen::Index ns = s.size();
    Eigen::VectorXd f = fIn;
    if (f.size() == 0) f = Eigen::VectorXd::Ones(1);
    if (f.size() != ns) {
        // lambda is copied first because f is overwritten by the factors. With lambda 4, s = 2
        // gives 4 / (4 + 4) = 0.5.
        const double lam = f[0];
        f = s.array().square() / (s.array().square() + lam);
    }
    // r ends as the position of the last value above the threshold, so smaller values in front of
    // it still count.
    Eigen::Index r = 0;
    for (Eigen::Index i = 0; i < ns; ++i)
        if (s[i] > 2.220446049250313e-15) r = i + 1;

    fig.clear();
    // The resize comes before the references are taken, as it may move the axes in memory.
    fig.axes.resize(2);
    fig.current = 0;
    Axes& left = fig.axes[0];
    Axes& right = fig.axes[1];
    right.yAxisRight = true;
    right.background = false;

    Line ff, cum;
    ff.color = RGB{0, 0, 1};
    ff.legend = "filter factors";
    cum.color = RGB{0, 0.5, 0};
    cum.legend = "cumulative information";
    double sum = 0;
    for (Eigen::Index i = 0; i < r; ++i) {
        ff.x.push_back(double(i + 1));
        ff.y.push_back(f[i]);
        // Running sum: factors 1, 0.5, 0.25 give 1, 1.5, 1.75.
        sum += f[i];
        cum.x.push_back(double(i + 1));
        cum.y.push_back(sum);
    }
    left.items.push_back(std::move(ff));
    right.items.push_back(std::move(cum));

    left.xlabel = "singular values";
    left.ylabel = "filter factors";
    left.labelFontSize = 12;
    right.ylabel = "cumulative information";
    right.labelFontSize = 12;
    right.fontSize = 12;
    left.fontSize = 12;
    right.yticks.values = {0, 100, 200, 300, 400};
    left.grid = true;

    // Transform function, normalised by its largest finite value.
    Line tf;
    tf.color = RGB{1, 0, 0};
    tf.style = Line::Style::Dashed;
    tf.legend = "transform function";
    double tmax = 0;
    std::vector<double> t(ns);
    for (Eigen::Index i = 0; i < ns; ++i) {
        // A zero in s gives an infinity or NaN here; it is kept out of tmax, which would otherwise
        // spoil the scaling of the rest.
        t[i] = f[i] / s[i];
        if (std::isfinite(t[i])) tmax = std::max(tmax, std::abs(t[i]));
    }
    for (Eigen::Index i = 0; i < ns; ++i) {
        tf.x.push_back(double(i + 1));
        // NaN keeps the index in place without a value. Quotients 2 and -4 become 0.5 and -1.
        tf.y.push_back(tmax > 0 && std::isfinite(t[i]) ? t[i] / tmax : std::nan(""));
    }
    left.items.push_back(std::move(tf));

    // Both axes share the x range.
    const double xmax = std::max<double>(2, static_cast<double>(std::max<Eigen::Index>(ns, r)));
    left.xlim = right.xlim = std::array<double, 2>{1, xmax};
    left.tight();
    left.xlim = std::array<double, 2>{1, xmax};
    right.tight();
    right.xlim = std::array<double, 2>{1, xmax};
    left.autoTicks();
    // Copied only after left.autoTicks(), so both axes have their ticks at the same positions.
    right.xticks.values = left.xticks.values;
    right.xticks.labels.assign(right.xticks.values.size(), "");
    left.legend = true;
    left.legendPos = std::array<double, 2>{0.6, 0.55};
    right.legend = true;
    right.legendColor = kWhite;
}

}  // namespace veld
