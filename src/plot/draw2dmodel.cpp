/*
 * Draws a grid model into an axes, as an image of cells or as filled contours, and returns the
 * colour limits in value units. The options are first reduced to plain settings; the values are
 * then transposed to one row per layer and put on the display scale, and from them come the
 * limits, the opacity and the drawn item. Axes, colour map, colour bar and ticks follow. On a log
 * scale the limits stay in log10 until the return statement converts them back.
 */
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

MalOptions draw2dmodelDefaults() {
    // Starts from the general defaults and changes only the scale, since drawOptions lets log
    // decide whenever it is set.
    MalOptions m = stdmal();
    m.log = 0;
    return m;
}

// The ticks arrive as log10 and are turned back into values, rounded more coarsely the larger they
// are: 1.5 gives 31.6 and so 32, 0.5 gives 3.2, and -0.5 gives 0.32. Values below 0.01 stay
// unrounded, because two decimals could turn them into 0.
std::vector<std::string> logBarLabels(const std::vector<double>& ticks) {
    std::vector<double> v;
    for (double t : ticks) {
        double p = std::pow(10.0, t);
        if (p > 10)
            p = std::round(p);
        else if (p > 1)
            p = std::round(p * 10) / 10;
        else if (p >= 0.01)
            p = std::round(p * 100) / 100;
        v.push_back(p);
    }
    return num2strcell(v);
}

// Thins the layer boundaries to a few ticks, keeps the last one and puts the axis name on an extra
// tick halfway between the last two. The boundaries 0, 1, ... 10 first lose 1 and 3, the step d is
// then 2, and the ticks become 0, 4, 6, 8, 9, 10 with z/m at 9.
AxisTicks depthTicks(const Eigen::VectorXd& z) {
    std::vector<double> cand;
    for (Eigen::Index i = 0; i < z.size(); ++i)
        if (z.size() <= 6 || (i != 1 && i != 3)) cand.push_back(z[i]);
    AxisTicks t;
    if (cand.empty()) return t;
    if (cand.size() == 1) {
        t.values = cand;
        t.labels = {"z/m"};
        return t;
    }
    const int n = static_cast<int>(cand.size());
    const int d = std::max(1, static_cast<int>(std::round(n / 5.0)));
    for (int i = 0; i <= n - 2; i += d) t.values.push_back(cand[i]);
    t.values.push_back(cand[n - 1]);
    // m is the count before the insertion, so m - 1 is afterwards the index of the new middle
    // tick. With two or more candidates the loop has stored at least one tick besides the last, so
    // m - 2 exists.
    const size_t m = t.values.size();
    const double mid = (t.values[m - 2] + t.values[m - 1]) / 2;
    t.values.insert(t.values.end() - 1, mid);
    std::vector<double> plain(t.values);
    t.labels = num2strcell(plain);
    t.labels[m - 1] = "z/m";
    return t;
}

namespace {

// Cell values as an nx x nz matrix.
Eigen::MatrixXd cellMatrix(const Eigen::MatrixXd& dM, Eigen::Index nx, Eigen::Index nz, const char* what) {
    if (dM.rows() == nx && dM.cols() == nz) return dM;
    // A row or column vector is read with the x index running fastest, as the matrix is stored by
    // columns. Other shapes are refused even if their number of cells fits.
    if (dM.size() == nx * nz && (dM.rows() == 1 || dM.cols() == 1))
        return Eigen::Map<const Eigen::MatrixXd>(dM.data(), nx, nz);
    throw Error(fmt::format("{}: {} cell values given for a grid of {} x {} cells", what, dM.size(), nx, nz));
}

// The options as draw2dmodel reads them (linear scale by default); manual
// limits turned to the display scale, and one value drawn as flat cells.
struct DrawOptions {
    double cauto = 1, cmin = 0, cmax = 1, cmap = 0, style = 0, high = 1;
    bool logf = false, cbar = true, elec = false, fade = false;
};

DrawOptions drawOptions(const MalOptions& MAL, const Eigen::MatrixXd& M, const Eigen::MatrixXd& dM,
                        const Eigen::MatrixXd& AlphaIn) {
    DrawOptions o;
    o.cauto = MAL.cauto.value_or(1);
    o.cmin = MAL.cmin.value_or(0), o.cmax = MAL.cmax.value_or(1);
    // If log is given it decides, even with the value 0; clog is read only when log is missing.
    o.logf = MAL.log ? *MAL.log != 0 : MAL.clog.value_or(0) != 0;
    o.cmap = MAL.cmap.value_or(0);
    o.style = MAL.style.value_or(0);
    o.high = MAL.high.value_or(1);
    o.cbar = MAL.cbar.value_or(1) != 0;
    o.elec = MAL.elec.value_or(0) != 0;
    // Fading needs one coverage value per cell and more than one cell; an alpha option of 0 still
    // switches it off.
    o.fade = AlphaIn.size() == dM.size() && AlphaIn.size() > 1;
    if (MAL.alpha && *MAL.alpha == 0) o.fade = false;
    if (o.cauto == 0 && o.logf) {
        // A limit of zero or below becomes -inf or NaN here. drawLimits then finds the pair
        // unusable and takes automatic limits instead.
        o.cmin = std::log10(o.cmin);
        o.cmax = std::log10(o.cmax);
    }
    if (M.maxCoeff() == M.minCoeff()) o.style = 0;
    return o;
}

// Automatic limits; fixed limits that cannot be drawn fall back to them. Few
// distinct values give their range, else the 1 % and 99 % bins of the
// histogram; one value a band around it; no finite values 0..1.
void drawLimits(const std::vector<double>& fin, int distinct, DrawOptions& o) {
    const bool fixedUsable = std::isfinite(o.cmin) && std::isfinite(o.cmax) && o.cmin < o.cmax;
    if (o.cauto != 1 && fixedUsable) return;
    const auto histogramBins = [](const std::vector<double>& f) {
        const Histogram h = cumulativeHistogram(f, 100);
        int lower = 0, upper = 99;
        // The lower limit is the last bin still below 1 % and the upper one the first bin above 99
        // %, so a few outliers do not stretch the colour scale. If the first bin already holds 1 %
        // or more, lower stays 0.
        for (int j = 0; j < 100; ++j)
            if (h.cumfrac[j] < 0.01) lower = j;
        for (int j = 99; j >= 0; --j)
            if (h.cumfrac[j] > 0.99) upper = j;
        return Limits{h.centre[lower], h.centre[upper]};
    };
    // One value: a band of 1 % around it (or of 0.01 around zero).
    const auto band = [](double v) {
        // A value of 50 gives 49.5 to 50.5, and 0 gives -0.01 to 0.01, so the interval has a width
        // even at zero.
        const double d = v != 0 ? 0.01 * std::abs(v) : 0.01;
        return Limits{v - d, v + d};
    };
    const Limits c = autoColorLimits(fin, distinct, histogramBins, band);
    o.cmin = c[0];
    o.cmax = c[1];
}

// Filled contours over the cell centres, padded by the boundary nodes; 30
// levels over the range of the values.
FilledContour filledContour(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& V,
                            const std::vector<double>& fin) {
    const Eigen::Index nx = x.size() - 1, nz = z.size() - 1;
    FilledContour c;
    // Turns n + 1 cell boundaries into n + 2 nodes: 0, 2, 4 becomes 0, 1, 3, 4. The outer nodes
    // carry the contours from the cell centres to the edge of the grid.
    auto nodes = [](const Eigen::VectorXd& b) {
        std::vector<double> n{b[0]};
        for (Eigen::Index i = 0; i + 1 < b.size(); ++i) n.push_back((b[i] + b[i + 1]) / 2);
        n.push_back(b[b.size() - 1]);
        return n;
    };
    c.x = nodes(x);
    c.y = nodes(z);
    // Sized to match the padded nodes. The clamps give an edge node the value of the cell beside
    // it, so nodes 0 and 1 both read cell 0.
    c.values.resize(nz + 2, nx + 2);
    for (Eigen::Index k = 0; k < nz + 2; ++k)
        for (Eigen::Index i = 0; i < nx + 2; ++i)
            c.values(k, i) = V(std::clamp<Eigen::Index>(k - 1, 0, nz - 1), std::clamp<Eigen::Index>(i - 1, 0, nx - 1));
    if (!fin.empty()) {
        const auto [lo, hi] = std::minmax_element(fin.begin(), fin.end());
        // The levels begin at the minimum and end one step short of the maximum: values from 0 to
        // 30 give 0, 1, ... 29.
        for (int l = 0; l < 30; ++l) c.levels.push_back(*lo + (*hi - *lo) * l / 30.0);
    }
    return c;
}

// The cells as an image: interpolated for style 2, flat for fine grids of
// many values, else faceted; faded by F when fading.
CellImage cellImage(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& V,
                    const Eigen::MatrixXd& M, const Eigen::MatrixXd& F, const DrawOptions& o) {
    const Eigen::Index nx = x.size() - 1, nz = z.size() - 1;
    CellImage im;
    im.x.assign(x.data(), x.data() + x.size());
    im.y.assign(z.data(), z.data() + z.size());
    im.values = V;
    if (o.fade) im.alpha = F;
    if (o.style == 2) {
        im.shading = CellImage::Shading::Interp;
        // There is one node more than cells in each direction. A node takes the value of the cell
        // that begins at it, and the last row and column repeat the last cell.
        im.nodeValues.resize(nz + 1, nx + 1);
        for (Eigen::Index k = 0; k <= nz; ++k)
            for (Eigen::Index i = 0; i <= nx; ++i) im.nodeValues(k, i) = V(std::min(k, nz - 1), std::min(i, nx - 1));
    } else if (x.size() > 30 && distinctCount(M) > 5) {
        im.shading = CellImage::Shading::Flat;
    }
    return im;
}

// Electrodes as filled triangles at their positions.
Line electrodeMarks(const DataSet& N) {
    Line l;
    l.style = Line::Style::None;
    l.marker = Line::Marker::TriangleDown;
    l.markerFace = kBlack;
    for (Eigen::Index e = 0; e < N.elec.rows(); ++e) {
        l.x.push_back(N.elec(e, 0));
        l.y.push_back(N.elec(e, 1));
    }
    return l;
}

// The frame around the grid.
Line gridFrame(const Eigen::VectorXd& x, const Eigen::VectorXd& z) {
    Line frame;
    const double x0 = x[0], x1 = x[x.size() - 1], z0 = z[0], z1 = z[z.size() - 1];
    // The first corner is repeated to close the rectangle.
    frame.x = {x0, x1, x1, x0, x0};
    frame.y = {z0, z0, z1, z1, z0};
    frame.width = 1;
    return frame;
}

}  // namespace

ColorLimits draw2dmodel(Axes& ax, const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& dM) {
    return draw2dmodel(ax, x, z, dM, draw2dmodelDefaults());
}

ColorLimits draw2dmodel(Axes& ax, const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& dM,
                        const MalOptions& MAL, const Eigen::MatrixXd& AlphaIn, const DataSet* N) {
    const Eigen::Index nx = x.size() - 1, nz = z.size() - 1;
    if (nx < 1 || nz < 1) throw Error("The model drawing: the grid needs at least one cell");
    const Eigen::MatrixXd M = cellMatrix(dM, nx, nz, "The model drawing");
    DrawOptions o = drawOptions(MAL, M, dM, AlphaIn);

    // Values, one row per layer; zero or negative on a log scale: not drawn.
    Eigen::MatrixXd V = M.transpose();
    // log10 gives -inf for zero and NaN for negative values; the loop below makes both NaN, which
    // keeps them out of the limits and the contour levels.
    if (o.logf) V = V.array().log10().matrix();
    for (Eigen::Index i = 0; i < V.size(); ++i)
        if (!std::isfinite(V(i))) V(i) = std::nan("");
    const std::vector<double> fin = finiteValues(V);
    const int distinct = distinctCount(V);
    if (distinct < 10) o.fade = false;  // few distinct values: no fading
    drawLimits(fin, distinct, o);
    // Fading: opacity per cell from the logarithm of the coverage.
    Eigen::MatrixXd F;
    if (o.fade) {
        // The coverage takes the same reshaping and transposing as the values, so F and V agree
        // cell by cell. Zero coverage has the logarithm -inf and gets opacity 0 if the coverage
        // has a usable spread. With noascal set, the given numbers serve as opacities unchanged.
        F = cellMatrix(AlphaIn, nx, nz, "draw2dmodel coverage").transpose();
        if (!(MAL.noascal && *MAL.noascal != 0)) F = coverageOpacity(F.array().log().matrix());
    }

    ax.reset();
    if (o.style == 1)
        ax.items.push_back(filledContour(x, z, V, fin));
    else
        ax.items.push_back(cellImage(x, z, V, M, F, o));
    if (o.high > 0) ax.dataAspect = std::array<double, 2>{1, 1};
    ax.xlim = std::array<double, 2>{x.minCoeff(), x.maxCoeff()};
    ax.ylim = std::array<double, 2>{z.minCoeff(), z.maxCoeff()};
    ax.xAxisTop = true;
    ax.yreverse = true;
    ax.xreverse = MAL.xdir.value_or(0) > 0;
    // Colour map and limits.
    const int L = ax.colormap.rows() >= 2 ? static_cast<int>(ax.colormap.rows()) : kDefaultMapLength;
    // b2r throws for an odd length, so a length of 65 becomes 66. Numbers outside 3 to 6, other
    // than 2, are turned into 5 and give jet.
    ax.colormap = o.cmap == 2 ? b2r(L % 2 ? L + 1 : L) : colormapByNumber(o.cmap >= 3 && o.cmap <= 6 ? o.cmap : 5, L);
    ax.clim = {o.cmin, o.cmax};
    if (o.cbar) {
        ColorBar cb;
        cb.horizontal = true;
        // Ticks are chosen on the display scale, so they are log10 values when logf is set; only
        // the labels are in value units.
        cb.ticks = autoTicks(o.cmin, o.cmax);
        cb.labels = o.logf ? logBarLabels(cb.ticks) : num2strcell(cb.ticks);
        ax.colorbar = cb;
    }
    // Must come after the 1:1 setting above, which it replaces: a factor of 5 gives the pair 1 and
    // 0.2.
    if (o.high > 1) ax.dataAspect = std::array<double, 2>{1, 1 / o.high};  // vertical exaggeration
    ax.yticks = depthTicks(z);
    ax.xticks.values = autoTicks(ax.xLimits()[0], ax.xLimits()[1]);
    ax.xticks.labels = num2strcell(ax.xticks.values);
    // The axis name takes the place of the last number but one; a single tick keeps its number.
    if (ax.xticks.labels.size() > 1) ax.xticks.labels[ax.xticks.labels.size() - 2] = "x/m";
    if (o.elec && N && N->elec.rows() > 0 && N->elec.cols() >= 2) ax.items.push_back(electrodeMarks(*N));
    ax.items.push_back(gridFrame(x, z));
    // Limits in value units.
    if (o.logf) return {std::pow(10.0, o.cmin), std::pow(10.0, o.cmax)};
    return {o.cmin, o.cmax};
}

}  // namespace veld
