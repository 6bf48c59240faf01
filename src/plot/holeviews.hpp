#pragma once
// The views showdata2d draws beside a pseudosection when electrodes lie in
// boreholes: one per borehole of the data between it and the surface
// (plot/boreholeview.cpp) and one of the data between the first two boreholes
// (plot/crossholeview.cpp). Both draw a grid view (plot/gridview.cpp) with the
// options the pseudosection resolved.
#include <Eigen/Dense>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "plot/scene.hpp"

namespace veld {

// The drawing options of a pseudosection and its views, resolved from MAL.
struct PseudoOptions {
    bool clog = true;
    double cauto = 1, cmin = 0, cmax = 1, cmap = 0, xdir = 0, cbar = 1;
    std::optional<double> equal;
    std::optional<std::string> canot;
};

// Values on a grid of cell centres.
struct GridView {
    std::vector<double> cols, rows;  // centres across and down
    Eigen::MatrixXd data;            // rows x cols, NaN: no value
};

// When the labels of a logarithmic colour bar keep two decimals.
enum class BarDecimals {
    UpToTen,               // the largest value is at most 10
    BelowTenOrManualBelow, // the largest value, or a manual upper limit, is below 10
};

// How a grid view looks beyond the options.
struct GridViewStyle {
    bool barBelow = false;  // colour bar below the view instead of beside it
    BarDecimals decimals = BarDecimals::UpToTen;
};

// 1-based place of x in v, 0 when it is not there.
inline int positionOf(const std::vector<double>& v, double x) {
    auto it = std::find(v.begin(), v.end(), x);
    return it == v.end() ? 0 : static_cast<int>(it - v.begin()) + 1;
}

// Electrode numbers as a vector.
inline Eigen::VectorXi electrodeVector(const std::vector<int>& el) {
    return Eigen::Map<const Eigen::VectorXi>(el.data(), static_cast<Eigen::Index>(el.size()));
}

// Draws g into ax, which is reset first: flat cells, equal axis units, depth
// down, automatic or manual colour limits and a colour bar.
void drawGridView(Axes& ax, const GridView& g, const PseudoOptions& o, const GridViewStyle& style);

// Distinct x positions, ascending, of the electrodes below the surface.
std::vector<double> boreholePositions(const DataSet& N);

// Figure 10 + nb for borehole nb (of boreholePositions) when its data with
// the surface electrodes fill the view.
void boreholeViews(FigureSet& views, const DataSet& N, const Eigen::VectorXd& feld, const PseudoOptions& o);

// Figure 10 for the data between the first two boreholes, when there are two
// and a datum between them has a place in the view.
void crossholeView(FigureSet& views, const DataSet& N, const Eigen::VectorXd& feld, const PseudoOptions& o);

}  // namespace veld
