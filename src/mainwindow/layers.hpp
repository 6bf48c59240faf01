#pragma once
// Layer boundaries known from outside: a water layer above buried electrodes,
// an interface line and boreholes become fixed cells (FIX) and decoupled
// vertical neighbours (ZZ). Plain functions on the workspace; each resizes a
// mis-sized FIX or ZZ to zeros first and then only sets entries.
#include <Eigen/Dense>
#include <string>
#include <vector>

#include "fileio/loadborfile.hpp"
#include "mainwindow/workspace.hpp"

namespace veld::gui {

// Decouples in column i (0-based) the boundaries next to depth d: with L the
// last boundary of z at or above d and dz the thickness of the layer above it,
// the boundary below d's layer when d lies more than t*dz below z(L), the one
// above when it lies more than t*dz above the next boundary. Nothing for a d
// in the first layer. False, and nothing set, when d lies at or below the
// deepest boundary.
bool decoupleAtDepth(Eigen::MatrixXd& ZZ, const Eigen::VectorXd& z, Eigen::Index i, double d, double t);

// Cell columns (0-based) left alone because their depth lies at or below the
// model's bottom.
struct SkippedColumns {
    std::vector<Eigen::Index> columns;
    std::string message(const Eigen::VectorXd& x, const Eigen::VectorXd& z) const;
};

// Water above buried electrodes: in every column the cells above the layer
// that holds the depth of the electrode nearest to its midpoint are fixed,
// and the boundaries next to that depth decoupled (threshold 0.3).
SkippedColumns underwater(Workspace& ws);

// An interface line of points (x, depth): every column whose midpoint lies in
// the x range of the points takes the depth of the nearest point and is
// decoupled there (threshold 0.4).
SkippedColumns lineConstraints(Workspace& ws, const Eigen::VectorXd& xs, const Eigen::VectorXd& depths);

// Points of a line file: x and the absolute depth, as read by mytextscan with
// "%f%f" (at most 200000 lines).
struct LinePoints {
    Eigen::VectorXd x, depth;
};
LinePoints readLineFile(const std::string& path);

// Boreholes with layer depths: around each borehole a band of cells, widened
// until its width reaches the depth of the boundary, is decoupled across the
// model boundary nearest to each depth. Bor.nlay must be set (loadborfile
// with the model depths). Returns the messages of what was left out.
std::vector<std::string> boreholeConstraints(Workspace& ws, const Borehole& Bor);

}  // namespace veld::gui
