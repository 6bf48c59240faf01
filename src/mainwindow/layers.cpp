/*
 * Turns known depths into constraints on the model grid: rows of FIX and ZZ are cell columns,
 * their columns count layers and inner boundaries downwards. Electrode depths, line points and
 * boreholes are each matched to cell columns, and the ZZ entries of the boundaries near the depth
 * are set to 1. Each of the three constraint functions first checks the grid, then edits local
 * copies and moves them into the workspace at the end, so an error thrown on the way leaves the
 * workspace unchanged. Depths the model cannot hold are reported to the caller instead of being
 * forced in.
 */
#include "mainwindow/layers.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/error.hpp"
#include "base/textscan.hpp"
#include "mainwindow/editing.hpp"

namespace veld::gui {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

constexpr std::size_t kMaxLinePoints = 200000;

// Number (1-based) of the last entry of z at or above depth d; 0 when none.
Index layerOf(const VectorXd& z, double d) {
    // With z = 0, 1, 3 a depth of 1 gives 2, a depth of 5 gives 3 and a negative depth gives 0.
    Index L = 0;
    for (Index q = 0; q < z.size(); ++q)
        if (z(q) <= d) L = q + 1;
    return L;
}

// Depth of the point nearest in x to xm; among equally near points the
// shallowest. Outside the x range of the points nothing, unless extend.
std::optional<double> nearestDepth(const VectorXd& xs, const VectorXd& ds, double xm, bool extend) {
    if (xs.size() == 0) return std::nullopt;
    // With extend the end points also serve all columns beyond them; without it those columns get
    // no depth.
    if (!extend && (xm < xs.minCoeff() || xm > xs.maxCoeff())) return std::nullopt;
    Index best = 0;
    for (Index q = 1; q < xs.size(); ++q) {
        const double a = std::abs(xs(q) - xm), b = std::abs(xs(best) - xm);
        if (a < b || (a == b && ds(q) < ds(best))) best = q;
    }
    return ds(best);
}

void requireGrid(const Workspace& ws) {
    if (!ws.hasModel() || ws.Mod.M.rows() != ws.Mod.nx() || ws.Mod.M.cols() != ws.Mod.nz())
        throw Error("No model yet: read a data file first");
}

// Needs at least one boundary in x; n boundaries give n-1 midpoints.
VectorXd midpoints(const VectorXd& x) { return (x.head(x.size() - 1) + x.tail(x.size() - 1)) / 2; }

}  // namespace

bool decoupleAtDepth(MatrixXd& ZZ, const VectorXd& z, Index i, double d, double t) {
    const Index nz = z.size() - 1;
    const Index L = layerOf(z, d);
    // z has nz+1 boundaries, so L = nz+1 means that d is at or below the bottom.
    if (L > nz) return false;
    const Index k = L - 1;
    // Depths in the first layer or above the model count as handled, so callers do not report them
    // as skipped.
    if (k <= 0) return true;
    // 0-based: z[k] is the top of d's layer, z[k-1] the top of the layer above.
    const double dz = z(k) - z(k - 1);
    // Column c of ZZ belongs to the boundary z(c+1). With z = 0, 1, 2, 4, d = 1.8 and t = 0.3: k =
    // 1 and dz = 1, so 0.8 > 0.3 sets column 1 (boundary at 2), while the next test, 0.2 > 0.3,
    // fails and leaves column 0 (boundary at 1) alone. In the last layer min() keeps the index at
    // the last inner boundary.
    if ((d - z(k)) / dz > t) ZZ(i, std::min(k + 1, nz - 1) - 1) = 1;
    if ((z(k + 1) - d) / dz > t) ZZ(i, std::min(k, nz - 1) - 1) = 1;
    return true;
}

std::string SkippedColumns::message(const VectorXd& x, const VectorXd& z) const {
    if (columns.empty()) return {};
    const Index a = columns.front(), b = columns.back();
    return fmt::sprintf("%d cell columns (x=%.2f-%.2fm) left alone: the depth lies at or below the model bottom (%.2fm)",
                        columns.size(), x(a), x(b + 1), z(z.size() - 1));
}

SkippedColumns underwater(Workspace& ws) {
    requireGrid(ws);
    // Only the electrodes are used.
    if (!ws.N) throw Error("No data set loaded: read a data file first");
    const DataSet& N = *ws.N;
    const Index nx = ws.Mod.nx(), nz = ws.Mod.nz();
    MatrixXd FIX = ws.FIX, ZZ = ws.ZZ;
    fitToShape(FIX, nx, nz);
    fitToShape(ZZ, nx, nz - 1);
    const VectorXd ex = N.elec.rows() > 0 ? VectorXd(N.elec.col(0)) : VectorXd();
    // Electrodes without a depth column count as lying at the surface, depth 0.
    const VectorXd ed = N.elec.cols() > 1 ? VectorXd(N.elec.col(1)) : VectorXd::Zero(ex.size());
    const VectorXd xm = midpoints(ws.Mod.x);
    SkippedColumns skipped;
    for (Index i = 0; i < nx; ++i) {
        const auto d = nearestDepth(ex, ed, xm(i), true);
        // As the end electrodes extend outwards, this happens only when there are no electrodes at
        // all.
        if (!d) continue;
        const Index L = layerOf(ws.Mod.z, *d);
        if (L > nz) {
            skipped.columns.push_back(i);
            continue;
        }
        const Index k = L - 1;
        if (k <= 0) continue;
        // The k cells above the electrode's layer get -1; with L = 3 these are the first two, and
        // the layer holding the electrode stays free.
        FIX.row(i).head(std::min(k, nz)).setConstant(-1);
        decoupleAtDepth(ZZ, ws.Mod.z, i, *d, 0.3);
    }
    ws.FIX = std::move(FIX);
    ws.ZZ = std::move(ZZ);
    return skipped;
}

SkippedColumns lineConstraints(Workspace& ws, const VectorXd& xs, const VectorXd& depths) {
    requireGrid(ws);
    if (xs.size() != depths.size()) throw Error("The line needs one depth per point");
    const Index nx = ws.Mod.nx(), nz = ws.Mod.nz();
    MatrixXd ZZ = ws.ZZ;
    fitToShape(ZZ, nx, nz - 1);
    const VectorXd xm = midpoints(ws.Mod.x);
    SkippedColumns skipped;
    for (Index i = 0; i < nx; ++i) {
        const auto d = nearestDepth(xs, depths, xm(i), false);
        // A column outside the line's x range is neither changed nor reported; only a depth at or
        // below the bottom makes it skipped.
        if (d && !decoupleAtDepth(ZZ, ws.Mod.z, i, *d, 0.4)) skipped.columns.push_back(i);
    }
    ws.ZZ = std::move(ZZ);
    return skipped;
}

LinePoints readLineFile(const std::string& path) {
    TextLineReader in(path);
    const auto cols = mytextscan(in, "%f%f", kMaxLinePoints);
    LinePoints p;
    if (cols.size() == 2) {
        p.x = cols[0];
        // Depths may be written with either sign, so -2.5 and 2.5 mean the same.
        p.depth = cols[1].cwiseAbs();
    }
    return p;
}

std::vector<std::string> boreholeConstraints(Workspace& ws, const Borehole& Bor) {
    requireGrid(ws);
    if (!Bor.nlay || Bor.nlay->size() != static_cast<std::size_t>(Bor.pos.size()))
        throw Error("The boreholes have no model boundaries assigned");
    const VectorXd& x = ws.Mod.x;
    const VectorXd& z = ws.Mod.z;
    const Index nx = ws.Mod.nx(), nz = ws.Mod.nz();
    MatrixXd ZZ = ws.ZZ;
    fitToShape(ZZ, nx, nz - 1);
    std::vector<std::string> notes;
    for (Index h = 0; h < Bor.pos.size(); ++h) {
        const double pos = Bor.pos(h);
        // 1-based: imi the last boundary left of the borehole, ima the first right of it.
        Index imi = 0, ima = 0;
        // With x = 0, 1, 2, 3 a borehole at 1.5 gives imi = 2 and ima = 3, one cell. A borehole
        // exactly on the boundary at 2 gives imi = 2 and ima = 4, so the cells on both sides
        // belong to the band.
        for (Index q = 0; q <= nx; ++q) {
            if (x(q) < pos) imi = q + 1;
            if (x(q) > pos && ima == 0) ima = q + 1;
        }
        if (imi == 0 || ima == 0) {
            notes.push_back(fmt::sprintf("Borehole %d at x=%.2fm lies outside the model: left alone", h + 1, pos));
            continue;
        }
        for (Index q = 0; q < (*Bor.nlay)[static_cast<std::size_t>(h)].size(); ++q) {
            const Index b = (*Bor.nlay)[static_cast<std::size_t>(h)](q);
            if (b < 1 || b > nz + 1) throw Error(fmt::sprintf("Borehole %d: no model boundary %d", h + 1, b));
            // Widens by one cell on each side until the band is as wide as the boundary is deep,
            // and stops once either side reaches the model edge. imi and ima carry over to the
            // hole's next boundary, so the band never narrows again.
            while (imi > 1 && ima <= nx && x(ima - 1) - x(imi - 1) < z(b - 1)) {
                --imi;
                ++ima;
            }
            // Boundary 1 is the top of the model and has no cell above it to decouple from.
            if (b == 1) continue;
            if (b > nz) {
                notes.push_back(fmt::sprintf("Borehole %d: a layer depth nearest to the model bottom (%.2fm) left alone",
                                             h + 1, z(nz)));
                continue;
            }
            // Boundary b lies between layers b-1 and b, which is column b-2 of ZZ; the rows run
            // over the ima-imi cells of the band.
            ZZ.block(imi - 1, b - 2, ima - imi, 1).setOnes();
        }
    }
    ws.ZZ = std::move(ZZ);
    return notes;
}

}  // namespace veld::gui
