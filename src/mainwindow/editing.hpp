#pragma once
// What a click on the drawing field means: the datum under a point of a
// pseudosection and its deletion, the cell under a point of the model view,
// the box edits of the model click and the cell constraint arrays. Plain
// functions on the workspace; the window only supplies the points.
#include <Eigen/Dense>
#include <optional>
#include <string>

#include "mainwindow/workspace.hpp"

namespace veld::gui {

// The datum drawn at (x, y) of a pseudosection of N: the data in the row
// round(y) and the column of midpoints nearest to x (the first on equal
// distance); the highest number when several share the place. When that
// column holds none of the row, the last datum of the row whose box covers x.
// 1-based; nothing when the place holds no datum.
std::optional<Eigen::Index> pickDatum(const DataSet& N, double x, double y);

// Values and electrodes of datum nr (1-based), two lines.
std::string datumText(const DataSet& N, Eigen::Index nr);

// Removes datum nr (1-based) from every per-datum column of N, from Mod.R and
// from S (its row, or its column when stored transposed; a sensitivity of
// another size stays), and replaces the last entries of RMS and CHIQ by the
// misfit of the remaining data. Everything is checked and computed first: on
// an error nothing has changed.
void deleteDatum(Workspace& ws, Eigen::Index nr);

// Cell of a point of the model view, 1-based: i the last boundary of Mod.x
// left of x, j the last boundary of Mod.z above the depth (0: none). With a
// topography the height y is turned into a depth below the surface at x.
struct CellIndex {
    Eigen::Index i = 0, j = 0;
};
CellIndex cellAt(const Workspace& ws, double x, double y);
bool insideGrid(const Model& Mod, CellIndex c);

// The mode of the model click from the texts of the two edit boxes.
struct ModelClickMode {
    std::string st;   // mode text
    double nu = 0;    // st as a number, 0 when it is none
    double nuip = 0;  // IP value, 0 when it is no number
    bool letter() const { return st == "F" || st == "U" || st == "C" || st == "X" || st == "Z"; }
    // A box is dragged and edited; otherwise the click shows the cell.
    bool boxEdit() const { return nu > 0 || nuip > 0 || letter(); }
};
ModelClickMode modelClickMode(const std::string& widerstand, const std::string& ipmodelinput);

// Edits the cells of the box from the press cell to the release cell: a
// resistivity, or FIX/XX/ZZ by the mode letter, and the IP value. Returns
// true when a resistivity edit left a homogeneous model (then Mod.R, Mod.Lay,
// RMS and CHIQ are restarted from it). A resistivity outside 1e-50..1e50 is
// refused naming the box. On an error nothing has changed.
bool boxEdit(Workspace& ws, CellIndex press, CellIndex release, const ModelClickMode& mode);

// Text of the cell box: resistivity (and IP value), boundaries.
std::string cellText(const Workspace& ws, CellIndex c);

// A matrix that does not have the given shape becomes zeros of it.
void fitToShape(Eigen::MatrixXd& A, Eigen::Index rows, Eigen::Index cols);

}  // namespace veld::gui
