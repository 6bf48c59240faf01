#include "plot/modelplot.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "base/error.hpp"
#include "plot/drawutil.hpp"
#include "base/rounding.hpp"
#include "base/stats.hpp"

namespace veld {

using namespace drawutil;

MalOptions stdmal() {
    MalOptions m;
    m.cauto = 1;
    m.cmin = 100;
    m.cmax = 500;
    m.cmap = 0;
    m.xdir = 0;
    m.style = 0;
    m.high = 1;
    return m;
}

std::optional<ColorLimits> patch2dmodel(Axes& ax, const Model& Mod, const MalOptions& MAL, const DataSet* N,
                                        const Eigen::MatrixXd& Alpha) {
    return patch2dmodel(ax, Mod.x, Mod.z, Mod.M, MAL, N, Alpha);
}

namespace {

// Cell values as nx x nz: the model array, or a column or row of nx*nz values
// with x running fastest.
Eigen::MatrixXd patchCells(const Eigen::MatrixXd& dMIn, Eigen::Index nx, Eigen::Index nz) {
    const bool isVector = (dMIn.rows() == 1 || dMIn.cols() == 1) && dMIn.size() == nx * nz;
    const Eigen::MatrixXd dM = isVector ? Eigen::MatrixXd(dMIn.reshaped(nx, nz)) : dMIn;
    if (dM.rows() != nx || dM.cols() != nz)
        throw Error(fmt::format("The model drawing: cell values of {} x {} given for a grid of {} x {} cells",
                                dM.rows(), dM.cols(), nx, nz));
    return dM;
}

// Depths and the surface offset of each column boundary: with topography the
// cells hang from the surface (z turned upwards).
struct Surface {
    Eigen::VectorXd z, xz;
    bool topo = false;
};

Surface surfaceOffset(const Eigen::VectorXd& x, const Eigen::VectorXd& zIn, const DataSet* N) {
    Surface s{zIn, Eigen::VectorXd::Zero(x.size())};
    s.topo = N && N->topo && N->topo->rows() > 0 && N->topo->cols() >= 2;
    if (s.topo) {
        for (Eigen::Index i = 0; i < x.size(); ++i) s.xz[i] = interpExtrap(N->topo->col(0), N->topo->col(1), x[i]);
        s.z = -s.z;
    }
    return s;
}

// The options as patch2dmodel reads them (log scale by default for positive
// values); manual limits turned to the display scale.
struct PatchOptions {
    bool logf = false;
    double cauto = 1, cmin = 0, cmax = 1, cmap = 0, high = 1, perc = 5, xdir = 0;
    bool cbar = true, elec = false;
};

PatchOptions patchOptions(const MalOptions& MAL, const Eigen::MatrixXd& dM) {
    PatchOptions o;
    o.logf = dM.minCoeff() > 0;
    if (MAL.clog) o.logf = *MAL.clog != 0;
    if (MAL.log) o.logf = *MAL.log != 0;
    o.cauto = MAL.cauto.value_or(1);
    o.cmin = MAL.cmin.value_or(0), o.cmax = MAL.cmax.value_or(1);
    o.cmap = MAL.cmap.value_or(0);
    o.cbar = MAL.cbar.value_or(1) != 0;
    o.elec = MAL.elec.value_or(0) != 0;
    o.high = MAL.high.value_or(1);
    o.perc = MAL.perc.value_or(5);
    o.xdir = MAL.xdir.value_or(0);
    return o;
}

// Automatic limits on the display scale, for cauto 1 or fixed limits that are
// not finite (from finite values only): the range of few distinct values,
// else the perc and 100 - perc percentiles rounded; without finite values 0..1.
void patchLimits(const std::vector<double>& fin, int distinct, PatchOptions& o) {
    const bool fixedUsable = std::isfinite(o.cmin) && std::isfinite(o.cmax);
    if (o.cauto != 1 && fixedUsable) return;
    const auto percentiles = [&](const std::vector<double>& f) {
        const auto p = interperc(Eigen::Map<const Eigen::VectorXd>(f.data(), static_cast<Eigen::Index>(f.size())),
                                 {o.perc, 100 - o.perc});
        return Limits{rndig(p[0]), rndig(p[1])};
    };
    const auto below = [](double v) { return Limits{v - 0.01 * std::abs(v), v}; };
    const Limits c = autoColorLimits(fin, distinct, percentiles, below);
    o.cmin = c[0];
    o.cmax = c[1];
}

// Fading weights per cell, one row per layer: from the coverage when it has
// the shape of the cells (as given with noascal), else none.
Eigen::MatrixXd fadingWeights(const Eigen::MatrixXd& Alpha, const Eigen::MatrixXd& dM, const MalOptions& MAL) {
    Eigen::MatrixXd a = Eigen::MatrixXd::Ones(dM.cols(), dM.rows());
    if (Alpha.rows() == dM.rows() && Alpha.cols() == dM.cols()) {
        if (MAL.noascal && *MAL.noascal != 0)
            a = Alpha.transpose();
        else
            a = coverageOpacity(Alpha.transpose().array().log().matrix());
        for (Eigen::Index i = 0; i < a.size(); ++i)
            if (!std::isfinite(a(i))) a(i) = 1;
    }
    return a;
}

// The colour map: the axes' length, or the default; cmap 2 an even blue-red.
ColorMap patchColorMap(const Axes& ax, double cmap, const MalOptions& MAL) {
    const int Lwant = ax.colormap.rows() >= 2 ? static_cast<int>(ax.colormap.rows()) : kDefaultMapLength;
    ColorMap colmap = cmap == 2 ? b2r(Lwant % 2 ? Lwant + 1 : Lwant) : colormapByNumber(cmap, Lwant);
    if (MAL.creverse && *MAL.creverse > 0) colmap = colmap.colwise().reverse().eval();
    return colmap;
}

// Edge colours: a visible grid for coarse or blocky models, or as showgrid asks.
ColorMap edgeColorMap(const ColorMap& colmap, const Eigen::VectorXd& x, const Eigen::MatrixXd& dM,
                      const MalOptions& MAL) {
    ColorMap ecolmap = colmap;
    if (x.size() < 30 || distinctCount(dM) < 8) ecolmap.setConstant(0.2);
    if (MAL.showgrid) {
        if (*MAL.showgrid == 1) ecolmap.setConstant(0.2);
        if (*MAL.showgrid == 2) ecolmap = colmap;
    }
    return ecolmap;
}

// One patch per cell, columns outer, layers inner, faded to white by w.
void drawPatches(Axes& ax, const Eigen::VectorXd& x, const Surface& s, const Eigen::MatrixXd& dm,
                 const Eigen::MatrixXd& a, const ColorMap& colmap, const ColorMap& ecolmap, double cmin, double cmax) {
    const int L = static_cast<int>(colmap.rows());
    const Eigen::VectorXd& z = s.z;
    const Eigen::VectorXd& xz = s.xz;
    for (Eigen::Index i = 0; i < dm.cols(); ++i)
        for (Eigen::Index k = 0; k < dm.rows(); ++k) {
            const double v = dm(k, i), w = a(k, i);
            Patch p;
            auto fadeRow = [&](const ColorMap& m, int ci) {
                return RGB{m(ci, 0) * w + (1 - w), m(ci, 1) * w + (1 - w), m(ci, 2) * w + (1 - w)};
            };
            if (std::isnan(v)) {
                p.face = kWhite;  // no value to show (negative on a log scale)
                p.edge = RGB{0.2, 0.2, 0.2};
            } else {
                const int ci = colorIndex(v, cmin, cmax, L) - 1;
                p.face = fadeRow(colmap, ci);
                p.edge = fadeRow(ecolmap, ci);
            }
            p.x = {x[i], x[i], x[i + 1], x[i + 1]};
            p.y = {z[k] + xz[i], z[k + 1] + xz[i], z[k + 1] + xz[i + 1], z[k] + xz[i + 1]};
            ax.items.push_back(std::move(p));
        }
}

// Colour bar labels in value units, rounded to 3 digits; canot replaces the
// next-to-last one.
ColorBar patchColorBar(const PatchOptions& o, const MalOptions& MAL) {
    ColorBar cb;
    cb.ticks = autoTicks(o.cmin, o.cmax);
    std::vector<double> v;
    for (double t : cb.ticks) v.push_back(rndig(o.logf ? std::pow(10.0, t) : t, 3));
    cb.labels = num2strcell(v);
    if (MAL.canot && cb.labels.size() >= 2) cb.labels[cb.labels.size() - 2] = *MAL.canot;
    return cb;
}

// Tick labels with the units in place of one number: "x/m" next to last,
// "z/m" second from the bottom of the picture.
void unitTicks(Axes& ax, bool topo) {
    const auto xl = ax.xLimits(), yl = ax.yLimits();
    ax.xticks.values = autoTicks(xl[0], xl[1]);
    ax.xticks.labels = num2strcell(ax.xticks.values);
    if (ax.xticks.labels.size() > 2) ax.xticks.labels[ax.xticks.labels.size() - 2] = "x/m";
    ax.yticks.values = autoTicks(yl[0], yl[1]);
    ax.yticks.labels = num2strcell(ax.yticks.values);
    if (ax.yticks.labels.size() >= 2) {
        if (topo)
            ax.yticks.labels[1] = "z/m";
        else
            ax.yticks.labels[ax.yticks.labels.size() - 2] = "z/m";
    }
}

// Electrodes: on the topography as open triangles, else white dots.
void electrodeMarks(Axes& ax, const DataSet& N, bool topo) {
    Line l;
    l.style = Line::Style::None;
    for (Eigen::Index e = 0; e < N.elec.rows(); ++e) {
        const double ex = N.elec(e, 0);
        l.x.push_back(ex);
        l.y.push_back(topo ? interpExtrap(N.topo->col(0), N.topo->col(1), ex) : N.elec(e, 1));
    }
    if (topo) {
        l.marker = Line::Marker::TriangleDown;
        l.markerFace = kWhite;
        l.color = kBlack;
        l.markerSize = 5;
    } else {
        l.marker = Line::Marker::Dot;
        l.color = kWhite;
    }
    ax.items.push_back(std::move(l));
}

}  // namespace

std::optional<ColorLimits> patch2dmodel(Axes& ax, const Eigen::VectorXd& x, const Eigen::VectorXd& zIn,
                                        const Eigen::MatrixXd& dMIn, const MalOptions& MAL, const DataSet* N,
                                        const Eigen::MatrixXd& AlphaIn) {
    const Eigen::Index nx = x.size() - 1, nz = zIn.size() - 1;
    if (nx < 1 || nz < 1) throw Error("The model drawing: the grid needs at least one cell");
    const Eigen::MatrixXd dM = patchCells(dMIn, nx, nz);
    // A coverage with any value <= 0 switches the fading off.
    Eigen::MatrixXd Alpha = AlphaIn;
    if (Alpha.size() == 0 || !(Alpha.minCoeff() > 0)) Alpha = Eigen::MatrixXd::Ones(1, 1);
    // Other styles are drawn as images or contours.
    if (MAL.style && *MAL.style > 0) {
        draw2dmodel(ax, x, zIn, dM, MAL, Alpha, N);
        return std::nullopt;
    }

    const Surface surface = surfaceOffset(x, zIn, N);
    PatchOptions o = patchOptions(MAL, dM);
    if (MAL.alpha && *MAL.alpha == 0) Alpha = Eigen::MatrixXd::Zero(1, 1);  // no fading on request
    // Manual limits are given in value units.
    if (o.cauto == 0 && o.logf) {
        o.cmin = std::log10(o.cmin);
        o.cmax = std::log10(o.cmax);
    }
    // Display values, one row per layer.
    Eigen::MatrixXd dm = dM.transpose();
    if (o.logf) dm = dm.array().log10().matrix();
    // Homogeneous, blocky or clustered models are not faded.
    const int distinct = distinctCount(dm);
    if (distinct < 10 && !MAL.alfa) Alpha = Eigen::MatrixXd::Ones(1, 1);
    patchLimits(finiteValues(dm), distinct, o);
    const Eigen::MatrixXd a = fadingWeights(Alpha, dM, MAL);
    const ColorMap colmap = patchColorMap(ax, o.cmap, MAL);
    const ColorMap ecolmap = edgeColorMap(colmap, x, dM, MAL);

    ax.reset();
    ax.colormap = colmap;
    if (o.cmin >= o.cmax) o.cmin = 0.99 * o.cmax - 0.1;
    ax.clim = {o.cmin, o.cmax};
    drawPatches(ax, x, surface, dm, a, colmap, ecolmap, o.cmin, o.cmax);
    if (o.high > 0) ax.dataAspect = std::array<double, 2>{1, 1};
    ax.tight();
    ax.xAxisTop = true;
    ax.yreverse = !surface.topo;
    ax.xreverse = o.xdir > 0;
    if (o.cbar) ax.colorbar = patchColorBar(o, MAL);
    if (o.high > 1) ax.dataAspect = std::array<double, 2>{1, 1 / o.high};  // vertical exaggeration
    unitTicks(ax, surface.topo);
    if (o.elec && N && N->elec.rows() > 0 && N->elec.cols() >= 2) electrodeMarks(ax, *N, surface.topo);
    ax.box = true;
    if (o.logf) return ColorLimits{std::pow(10.0, o.cmin), std::pow(10.0, o.cmax)};
    return ColorLimits{o.cmin, o.cmax};
}

}  // namespace veld
