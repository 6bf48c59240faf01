/*
 * Draws a figure for each borehole whose data with the surface electrodes fill a grid.
 * boreholeViews collects the electrodes at depth 0 once, then for each hole position gathers the
 * hole's own electrodes and has findmess select data for the two groups. surfaceHoleGrid lays the
 * selected values out by surface position and depth, fillsTheView decides whether the grid is
 * drawn, and drawBoreholeView draws it. Electrode and data numbers count from 1, so they are
 * lowered by one wherever they index an array.
 */
#include <cmath>
#include <fmt/format.h>
#include <fmt/printf.h>

#include "base/stats.hpp"
#include "plot/holeviews.hpp"
#include "plot/pseudosection.hpp"

namespace veld {
namespace {

// Labels padded to five characters, the first five replaced by the unit text.
void unitLabel(AxisTicks& t, const char* unit) {
    // The label replaced is the last but one, which needs at least two labels.
    if (t.labels.size() < 2) return;
    std::string& s = t.labels[t.labels.size() - 2];
    // Padding makes the replacement cover five existing characters: "10" turns entirely into "x
    // [m]", while a longer label keeps what follows its fifth character.
    if (s.size() < 5) s.resize(5, ' ');
    s.replace(0, 5, unit);
}

// A single row needs one value; more rows need one in every column (NaN
// and 0 count as none).
bool fillsTheView(const GridView& g) {
    auto good = [](double v) { return !std::isnan(v) && v != 0; };
    if (g.data.rows() == 1) {
        for (Eigen::Index i = 0; i < g.data.size(); ++i)
            if (good(g.data(i))) return true;
        return false;
    }
    // One column without a usable value rejects the whole grid, even if all the others are full.
    for (Eigen::Index c = 0; c < g.data.cols(); ++c) {
        bool any = false;
        for (Eigen::Index r = 0; r < g.data.rows(); ++r) any = any || good(g.data(r, c));
        if (!any) return false;
    }
    return true;
}

// The data fsh (1-based) on the grid: surface position of A across, depth of
// M down.
GridView surfaceHoleGrid(const DataSet& N, const Eigen::VectorXd& feld, const Eigen::VectorXi& fsh,
                         const std::vector<double>& surfX, const std::vector<double>& depths) {
    GridView g;
    g.cols = surfX;
    g.rows = depths;
    // Cells start as NaN, so those no datum reaches count as missing in fillsTheView.
    g.data = Eigen::MatrixXd::Constant(static_cast<Eigen::Index>(depths.size()),
                                       static_cast<Eigen::Index>(surfX.size()), std::nan(""));
    for (Eigen::Index j = 0; j < fsh.size(); ++j) {
        const int d = fsh[j] - 1;
        const int xloc = positionOf(surfX, N.elec(N.a[d] - 1, 0));
        const int zloc = positionOf(depths, N.elec(N.m[d] - 1, 1));
        // Positions count from 1, and a datum whose position is not above 0 on either axis is left
        // out. When two data share a cell, the later one in fsh stays.
        if (xloc > 0 && zloc > 0) g.data(zloc - 1, xloc - 1) = feld[d];
    }
    return g;
}

void drawBoreholeView(Figure& fig, int nb, double x, const GridView& g, const DataSet& N,
                      const std::vector<int>& hole, const PseudoOptions& o) {
    fig.numberTitle = false;
    fig.name = fmt::format("Borehole {}", nb);
    fig.clear();
    Axes& ax = fig.gca();
    drawGridView(ax, g, o, {.barBelow = true, .decimals = BarDecimals::BelowTenOrManualBelow});
    ax.title = "Surface hole for borehole x=" + fmt::sprintf("%g", x);
    unitLabel(ax.xticks, "x [m]");
    unitLabel(ax.yticks, "z [m]");
    Line l;
    l.style = Line::Style::None;
    l.marker = Line::Marker::Dot;
    l.markerSize = 4;
    for (int e : hole) {
        l.x.push_back(N.elec(e - 1, 0));
        l.y.push_back(N.elec(e - 1, 1));
    }
    ax.items.push_back(std::move(l));
}

}  // namespace

// Electrodes at depth 0 add nothing, so a layout wholly on the surface yields no boreholes and
// boreholeViews draws nothing.
std::vector<double> boreholePositions(const DataSet& N) {
    std::vector<double> bhx;
    for (Eigen::Index e = 0; e < N.elec.rows(); ++e)
        if (N.elec(e, 1) > 0) bhx.push_back(N.elec(e, 0));
    return distinctSorted(std::move(bhx));
}

void boreholeViews(FigureSet& views, const DataSet& N, const Eigen::VectorXd& feld, const PseudoOptions& o) {
    const Eigen::Index ne = N.elec.rows();
    std::vector<int> surface;
    std::vector<double> surfX;
    for (Eigen::Index e = 0; e < ne; ++e)
        if (N.elec(e, 1) == 0) {
            // Stored as a number counted from 1, the form in which drawBoreholeView reads the hole
            // list too.
            surface.push_back(static_cast<int>(e) + 1);
            surfX.push_back(N.elec(e, 0));
        }
    surfX = distinctSorted(std::move(surfX));
    const Eigen::VectorXi el0 = electrodeVector(surface);

    const std::vector<double> bhx = boreholePositions(N);
    for (size_t nb = 1; nb <= bhx.size(); ++nb) {
        std::vector<int> hole;
        std::vector<double> depths;
        for (Eigen::Index e = 0; e < ne; ++e)
            if (N.elec(e, 0) == bhx[nb - 1] && N.elec(e, 1) != 0) {
                hole.push_back(static_cast<int>(e) + 1);
                depths.push_back(N.elec(e, 1));
            }
        const Eigen::VectorXi fsh = findmess(N, electrodeVector(hole), el0);
        // Skips the hole before a grid is built; without data it would hold nothing but NaN.
        if (fsh.size() == 0) continue;
        const GridView g = surfaceHoleGrid(N, feld, fsh, surfX, distinctSorted(std::move(depths)));
        if (!fillsTheView(g)) continue;
        // nb also counts the holes skipped above, so figure numbers follow the hole's position in
        // bhx: the third hole gets figure 13 even if the second was not drawn.
        drawBoreholeView(views.figure(10 + static_cast<int>(nb)), static_cast<int>(nb), bhx[nb - 1], g, N, hole, o);
    }
}

}  // namespace veld
