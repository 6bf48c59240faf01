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

std::optional<ColorLimits> patch2dmodel(Axes& ax, const Eigen::VectorXd& x, const Eigen::VectorXd& zIn,
                                        const Eigen::MatrixXd& dMIn, const MalOptions& MAL, const DataSet* N,
                                        const Eigen::MatrixXd& AlphaIn) {
    const Eigen::Index nx = x.size() - 1, nz = zIn.size() - 1;
    if (nx < 1 || nz < 1) throw Error("patch2dmodel: the grid needs at least one cell");
    // A column or row of nx*nz values holds the cells with x running fastest.
    const bool isVector = (dMIn.rows() == 1 || dMIn.cols() == 1) && dMIn.size() == nx * nz;
    const Eigen::MatrixXd dM = isVector ? Eigen::MatrixXd(dMIn.reshaped(nx, nz)) : dMIn;
    if (dM.rows() != nx || dM.cols() != nz)
        throw Error(fmt::format("patch2dmodel: cell values of {} x {} given for a grid of {} x {} cells", dM.rows(),
                                dM.cols(), nx, nz));

    // 2. A coverage with any value <= 0 switches the fading off.
    Eigen::MatrixXd Alpha = AlphaIn;
    if (Alpha.size() == 0 || !(Alpha.minCoeff() > 0)) Alpha = Eigen::MatrixXd::Ones(1, 1);

    // 3. Other styles are drawn as images or contours.
    if (MAL.style && *MAL.style > 0) {
        draw2dmodel(ax, x, zIn, dM, MAL, Alpha, N);
        return std::nullopt;
    }

    // 4. Surface offset from the topography.
    Eigen::VectorXd z = zIn;
    Eigen::VectorXd xz = Eigen::VectorXd::Zero(x.size());
    const bool topo = N && N->topo && N->topo->rows() > 0 && N->topo->cols() >= 2;
    if (topo) {
        for (Eigen::Index i = 0; i < x.size(); ++i) xz[i] = interpExtrap(N->topo->col(0), N->topo->col(1), x[i]);
        z = -z;
    }

    // 5. Options.
    bool logf = dM.minCoeff() > 0;
    if (MAL.clog) logf = *MAL.clog != 0;
    if (MAL.log) logf = *MAL.log != 0;
    const double cauto = MAL.cauto.value_or(1);
    double cmin = MAL.cmin.value_or(0), cmax = MAL.cmax.value_or(1);
    const double cmap = MAL.cmap.value_or(0);
    const bool cbar = MAL.cbar.value_or(1) != 0;
    const bool elec = MAL.elec.value_or(0) != 0;
    const double high = MAL.high.value_or(1);
    const double perc = MAL.perc.value_or(5);
    const double xdir = MAL.xdir.value_or(0);

    // 6. No fading on request.
    if (MAL.alpha && *MAL.alpha == 0) Alpha = Eigen::MatrixXd::Zero(1, 1);

    // 7. Manual limits are given in value units.
    if (cauto == 0 && logf) {
        cmin = std::log10(cmin);
        cmax = std::log10(cmax);
    }

    // 8. Display values, one row per layer.
    Eigen::MatrixXd dm = dM.transpose();
    if (logf) dm = dm.array().log10().matrix();
    const std::vector<double> fin = finiteValues(dm);

    // 9. Homogeneous, blocky or clustered models are not faded.
    const int distinct = distinctCount(dm);
    if (distinct < 10 && !MAL.alfa) Alpha = Eigen::MatrixXd::Ones(1, 1);

    // 10. Automatic limits on the display scale (finite values only).
    const bool fixedUsable = std::isfinite(cmin) && std::isfinite(cmax);
    if ((cauto == 1 || !fixedUsable) && !fin.empty()) {
        const auto [lo, hi] = std::minmax_element(fin.begin(), fin.end());
        if (distinct < 10) {
            cmin = *lo;
            cmax = *hi;
        } else {
            const auto p = interperc(Eigen::Map<const Eigen::VectorXd>(fin.data(), static_cast<Eigen::Index>(fin.size())), {perc, 100 - perc});
            cmin = rndig(p[0]);
            cmax = rndig(p[1]);
        }
        if (cmax <= cmin) {
            cmax = *hi;
            cmin = *lo;
        }
        if (cmax <= cmin) cmin = cmax - 0.01 * std::abs(cmax);
    } else if (cauto == 1 || !fixedUsable) {
        cmin = 0;
        cmax = 1;
    }

    // 11. Fading weights per cell.
    Eigen::MatrixXd a = Eigen::MatrixXd::Ones(nz, nx);
    if (Alpha.rows() == dM.rows() && Alpha.cols() == dM.cols()) {
        if (MAL.noascal && *MAL.noascal != 0) {
            a = Alpha.transpose();
        } else {
            const Eigen::MatrixXd A = Alpha.transpose().array().log().matrix();
            const Histogram h = cumulativeHistogram(finiteValues(A), 50);
            int mi = -1, ma = -1;
            for (int j = 0; j < static_cast<int>(h.cumfrac.size()); ++j) {
                if (mi < 0 && h.cumfrac[j] > 0.1) mi = j;
                if (h.cumfrac[j] < 0.7) ma = j;
            }
            // Without spread in the coverage there is nothing to fade.
            if (mi >= 0 && ma >= 0 && h.centre[ma] > h.centre[mi])
                for (Eigen::Index i = 0; i < a.size(); ++i)
                    a(i) = std::isnan(A(i)) ? 1.0
                                            : std::clamp((A(i) - h.centre[mi]) / (h.centre[ma] - h.centre[mi]), 0.0, 1.0);
        }
        for (Eigen::Index i = 0; i < a.size(); ++i)
            if (!std::isfinite(a(i))) a(i) = 1;
    }

    // 12. Colour map.
    const int Lwant = ax.colormap.rows() >= 2 ? static_cast<int>(ax.colormap.rows()) : kDefaultMapLength;
    ColorMap colmap = cmap == 2 ? b2r(Lwant % 2 ? Lwant + 1 : Lwant) : colormapByNumber(cmap, Lwant);
    if (MAL.creverse && *MAL.creverse > 0) colmap = colmap.colwise().reverse().eval();
    const int L = static_cast<int>(colmap.rows());

    // 13. Edge colours: a visible grid for coarse or blocky models.
    ColorMap ecolmap = colmap;
    if (x.size() < 30 || distinctCount(dM) < 8) ecolmap.setConstant(0.2);
    if (MAL.showgrid) {
        if (*MAL.showgrid == 1) ecolmap.setConstant(0.2);
        if (*MAL.showgrid == 2) ecolmap = colmap;
    }

    // 14. Clear and set the colour axis.
    ax.reset();
    ax.colormap = colmap;
    if (cmin >= cmax) cmin = 0.99 * cmax - 0.1;
    ax.clim = {cmin, cmax};

    // 15. One patch per cell, columns outer, layers inner.
    for (Eigen::Index i = 0; i < nx; ++i)
        for (Eigen::Index k = 0; k < nz; ++k) {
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

    // 16., 17. Axes.
    if (high > 0) ax.dataAspect = std::array<double, 2>{1, 1};
    ax.tight();
    ax.xAxisTop = true;
    ax.yreverse = !topo;
    ax.xreverse = xdir > 0;

    // 18. Colour bar.
    if (cbar) {
        ColorBar cb;
        cb.ticks = autoTicks(cmin, cmax);
        std::vector<double> v;
        for (double t : cb.ticks) v.push_back(rndig(logf ? std::pow(10.0, t) : t, 3));
        cb.labels = num2strcell(v);
        if (MAL.canot && cb.labels.size() >= 2) cb.labels[cb.labels.size() - 2] = *MAL.canot;
        ax.colorbar = cb;
    }

    // 19. Vertical exaggeration.
    if (high > 1) ax.dataAspect = std::array<double, 2>{1, 1 / high};

    // 20. Tick labels with the units.
    const auto xl = ax.xLimits(), yl = ax.yLimits();
    ax.xticks.values = autoTicks(xl[0], xl[1]);
    ax.xticks.labels = num2strcell(ax.xticks.values);
    if (ax.xticks.labels.size() > 2) ax.xticks.labels[ax.xticks.labels.size() - 2] = "x/m";
    ax.yticks.values = autoTicks(yl[0], yl[1]);
    ax.yticks.labels = num2strcell(ax.yticks.values);
    if (ax.yticks.labels.size() >= 2) {
        // The second tick from the bottom of the picture.
        if (topo)
            ax.yticks.labels[1] = "z/m";
        else
            ax.yticks.labels[ax.yticks.labels.size() - 2] = "z/m";
    }

    // 21. Electrodes.
    if (elec && N && N->elec.rows() > 0 && N->elec.cols() >= 2) {
        Line l;
        l.style = Line::Style::None;
        for (Eigen::Index e = 0; e < N->elec.rows(); ++e) {
            const double ex = N->elec(e, 0);
            l.x.push_back(ex);
            l.y.push_back(topo ? interpExtrap(N->topo->col(0), N->topo->col(1), ex) : N->elec(e, 1));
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

    // 22., 23.
    ax.box = true;
    if (logf) return ColorLimits{std::pow(10.0, cmin), std::pow(10.0, cmax)};
    return ColorLimits{cmin, cmax};
}

}  // namespace veld
