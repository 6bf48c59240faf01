#pragma once
// The views of the drawing field: their codes (Workspace::malstat) and export
// suffixes, and the drawing that the window and the export share: the slider
// views of one datum or cell, the scales of the resolution views, the marks
// drawn over a view and the decade axes of the logarithmic plots. The view commands live in cmd_view.cpp,
// cmd_resolution.cpp and cmd_ip.cpp; the export in cmd_export.cpp.
#include <Eigen/Dense>
#include <array>
#include <string>

#include "base/options.hpp"
#include "mainwindow/app.hpp"
#include "plot/scene.hpp"

namespace veld::gui {

// What the drawing field shows, kept in Workspace::malstat.
namespace view {
enum Code : int {
    Errors = -1,  // data errors, or the misfit over the errors (the export draws the errors)
    Model = 0,
    Data = 1,
    Response = 2,
    Misfit = 3,
    Coverage = 4,
    Doi = 5,  // depth-of-investigation index
    ModelRes = 6,
    DataRes = 7,
    ResRadius = 8,
    DatumSens = 9,  // sensitivity of the slider's datum
    DatumRes = 10,  // data-resolution row of the slider's datum
    CellRes = 11,   // resolution of the slider's model cell
    Voltage = 12,
    Current = 13,
    IpData = 14,
    IpModel = 15,
};

// The views whose datum or cell the slider picks.
constexpr bool usesSlider(int code) { return code == DatumSens || code == DatumRes || code == CellRes; }
// The views drawn from the resolution analysis.
constexpr bool fromAnalysis(int code) {
    return code == ModelRes || code == DataRes || code == ResRadius || code == DatumRes || code == CellRes;
}
// The field shows code.
inline bool shows(const Workspace& ws, int code) { return ws.malstat && *ws.malstat == code; }

// The export suffix of a view (empty for the model view and unknown codes).
std::string suffix(int code);
}  // namespace view

// The resolution matrices of the last analysis, checked against the model
// grid and the data; an Error asks for the analysis again.
const Eigen::MatrixXd& modelResolution(const Workspace& ws);
const Eigen::MatrixXd& dataResolution(const Workspace& ws);

// The scale of the model- and data-resolution views: MAL, linear from 0 to 1.
MalOptions resolutionScale(const MalOptions& MAL);
// The resolution radius per cell (shaped like the model): the radius of the
// circle whose area is the cell's area over its resolution.
Eigen::MatrixXd resolutionRadius(const Model& Mod, const Eigen::MatrixXd& RM);

// The colour scale of the slider views: MAL, linear, the second colour map,
// limits set by each view.
MalOptions sliderMal(const MalOptions& MAL);

// How a slider view is drawn: into the drawing field or into the export's figure.
struct SliderDrawing {
    MalOptions mal;              // the colour scale; each view sets its limits
    FigureSet* views = nullptr;  // windows for borehole data of the pseudosection (view DatumRes)
    double electrodeMarker = 5;  // size of the electrode marks (views DatumSens and DatumRes)
    bool busyPointer = false;    // the pointer shows the computation of a cell's resolution
};

// Draws slider view code (DatumSens, DatumRes or CellRes) of datum or cell
// nr (1-based) into ax: the sensitivity of the datum on a scale of three
// standard deviations, the datum's row of the data resolution with a cross at
// the datum, or the resolution of the cell (from the analysis, or computed for
// the cell alone) with the cell outlined. The electrodes of a datum are
// lettered on the x axis. An Error when there is nothing to draw for nr.
void drawSliderView(App& app, Axes& ax, int code, Eigen::Index nr, const SliderDrawing& how);

// A logarithmic axis drawn as log10 of the values lo..hi: limits at whole
// decades (at least one) and ticks at the powers of ten, or at steps of them
// that give at most seven, labelled with the values.
struct DecadeAxis {
    std::array<double, 2> limits;
    AxisTicks ticks;
};
DecadeAxis decadeAxis(double lo, double hi);

// Marks of the cell constraints over a model drawing (following the
// topography as patch2dmodel does, unless followTopo is false).
void constraintMarkers(Axes& ax, const Workspace& ws, bool followTopo = true);
// Letters of the electrodes of datum nr (0-based) on the x ticks and downward
// triangles at them; atTop puts them at depth 0.5 (above a pseudosection).
void markElectrodes(Axes& ax, const DataSet& N, Eigen::Index nr, bool atTop, double markerSize = 5);

}  // namespace veld::gui
