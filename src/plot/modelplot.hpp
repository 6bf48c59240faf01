#pragma once
// Model pictures: cell patches (patch2dmodel) and cell images or filled
// contours (draw2dmodel), with colour scale, fading by coverage and colour bar.
#include <Eigen/Dense>
#include <optional>

#include "base/options.hpp"
#include "data/dataset.hpp"
#include "data/model.hpp"
#include "plot/scene.hpp"

namespace veld {

struct ColorLimits {
    double cmin = 0, cmax = 1;  // value units
};

// The options draw2dmodel uses when it is given none.
MalOptions draw2dmodelDefaults();
// The options patch2dmodel uses when it is given none.
MalOptions stdmal();

// Draws the cells dM (nx x nz as Mod.M, or a vector of nx*nz values, x fastest)
// on the boundaries x (nx + 1) and z (nz + 1) into ax, replacing its content.
// MAL.style 1: filled contours; 2: interpolated cell image; other: flat cells.
// Alpha: coverage per cell (same count as dM) for fading; empty or a scalar:
// no fading. N: its electrodes are marked when MAL.elec is set (may be null).
// A dM of the wrong size is an Error.
ColorLimits draw2dmodel(Axes& ax, const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& dM,
                        const MalOptions& MAL, const Eigen::MatrixXd& Alpha = {}, const DataSet* N = nullptr);
ColorLimits draw2dmodel(Axes& ax, const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& dM);

// Draws the cells as one patch each (dM shaped like Mod.M, or a vector of
// nx*nz values with x fastest), faded to white by the coverage Alpha,
// hanging from the topography of N when it has one. Hands over to draw2dmodel
// when MAL.style > 0 and then returns no limits.
std::optional<ColorLimits> patch2dmodel(Axes& ax, const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                                        const Eigen::MatrixXd& dM, const MalOptions& MAL = stdmal(),
                                        const DataSet* N = nullptr, const Eigen::MatrixXd& Alpha = {});
std::optional<ColorLimits> patch2dmodel(Axes& ax, const Model& Mod, const MalOptions& MAL = stdmal(),
                                        const DataSet* N = nullptr, const Eigen::MatrixXd& Alpha = {});

// Colour-bar labels of draw2dmodel for ticks on a log10 scale.
std::vector<std::string> logBarLabels(const std::vector<double>& ticks);

// Depth ticks of draw2dmodel: values and labels ("z/m" for the inserted one).
AxisTicks depthTicks(const Eigen::VectorXd& z);

}  // namespace veld
