/*
 * Plots data between the first two boreholes as a grid of electrode depths, A in the first hole
 * across and M in the second hole down. The electrodes of each hole are collected with their
 * distinct depths, findmess selects the data for the two sets, and each value goes into the cell
 * of its two depths. With fewer than two holes, or no datum placed, it returns before touching any
 * figure.
 */
#include <cmath>

#include "base/stats.hpp"
#include "plot/holeviews.hpp"
#include "plot/pseudosection.hpp"

namespace veld {
namespace {

// The electrodes at x (the surface one included) and their distinct depths.
struct Hole {
    std::vector<int> el;
    std::vector<double> depths;
};

Hole holeAt(const DataSet& N, double x) {
    Hole h;
    for (Eigen::Index e = 0; e < N.elec.rows(); ++e)
        if (N.elec(e, 0) == x) {
            // Electrode numbers are 1-based, hence the + 1 here and the - 1 wherever N.a, N.m or
            // fsh is used as an index.
            h.el.push_back(static_cast<int>(e) + 1);
            h.depths.push_back(N.elec(e, 1));
        }
    h.depths = distinctSorted(std::move(h.depths));
    return h;
}

}  // namespace

void crossholeView(FigureSet& views, const DataSet& N, const Eigen::VectorXd& feld, const PseudoOptions& o) {
    const std::vector<double> bhx = boreholePositions(N);
    if (bhx.size() < 2) return;
    const Hole h1 = holeAt(N, bhx[0]), h2 = holeAt(N, bhx[1]);
    const Eigen::VectorXi fsh = findmess(N, electrodeVector(h1.el), electrodeVector(h2.el));
    // Depth of A in hole 1 across, depth of M in hole 2 down.
    GridView g;
    g.cols = h1.depths;
    g.rows = h2.depths;
    // Cells start as NaN so that depth pairs without a datum stay distinct from a value of 0.
    g.data = Eigen::MatrixXd::Constant(static_cast<Eigen::Index>(g.rows.size()),
                                       static_cast<Eigen::Index>(g.cols.size()), std::nan(""));
    bool any = false;
    for (Eigen::Index j = 0; j < fsh.size(); ++j) {
        const int d = fsh[j] - 1;
        const int loc1 = positionOf(g.cols, N.elec(N.a[d] - 1, 1));
        const int loc2 = positionOf(g.rows, N.elec(N.m[d] - 1, 1));
        if (loc1 > 0 && loc2 > 0) {
            // When several data share a depth pair, the last one in the order of fsh stands.
            g.data(loc2 - 1, loc1 - 1) = feld[d];
            any = true;
        }
    }
    if (!any) return;
    Figure& fig = views.figure(10);
    fig.numberTitle = false;
    fig.name = "Cross-borehole ";
    fig.menuBar = false;
    fig.clear();
    Axes& ax = fig.gca();
    drawGridView(ax, g, o, {.barBelow = false, .decimals = BarDecimals::UpToTen});
    ax.xlabel = "z1 in m";
    ax.ylabel = "z2 in m";
    ax.title = "Cross-borehole 1-2";
}

}  // namespace veld
