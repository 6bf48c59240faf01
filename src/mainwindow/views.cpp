/*
 * Draws the views a slider steps through, the sensitivity or resolution of one datum or one cell,
 * and supplies helpers for views in general: suffixes, checked access to the resolution matrices,
 * colour limits, decade ticks and markers. drawSliderView() picks the drawing by its code; each
 * drawing first checks that the results in the workspace fit the current data or grid and throws
 * Error if they do not, then adds its items to the axes. Slider numbers are 1-based and become
 * 0-based indices inside. Cells are numbered along x first, then layer by layer.
 */
#include "mainwindow/views.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "inversion/regularisation.hpp"
#include "plot/drawutil.hpp"
#include "plot/modelplot.hpp"
#include "plot/pseudosection.hpp"
#include "resolution/modelcellres.hpp"

namespace veld::gui {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

std::string view::suffix(int code) {
    switch (code) {
        case Data: return "-data";
        case Response: return "-forw";
        case Misfit: return "-misfit";
        case Coverage: return "-cov";
        case Doi: return "-doi";
        case ModelRes: return "-modres";
        case DataRes: return "-datres";
        case ResRadius: return "-resrad";
        case DatumSens: return "-sens";
        case DatumRes: return "-rd";
        case CellRes: return "-rm";
        case Voltage: return "-u";
        case Current: return "-i";
        case IpData: return "-ipdata";
        case IpModel: return "-ipmodel";
        case Errors: return "-error";
        default: return "";
    }
}

const MatrixXd& modelResolution(const Workspace& ws) {
    const Index nc = ws.Mod.M.size();
    // The matrix must be square with one row per cell. An empty model is refused separately,
    // because an empty matrix would seem to fit it. The returned reference points into the
    // workspace and holds only as long as RM stays there unchanged.
    if (nc == 0 || ws.res.RM.rows() != nc || ws.res.RM.cols() != nc)
        throw Error(fmt::sprintf("The model resolution (%dx%d) does not fit the model of %d cells: "
                                 "run the analysis again",
                                 ws.res.RM.rows(), ws.res.RM.cols(), nc));
    return ws.res.RM;
}

const MatrixXd& dataResolution(const Workspace& ws) {
    const Index nd = ws.data().r.size();
    // The same rule with one row and one column per datum, so results from before a change in the
    // number of data are refused.
    if (nd == 0 || ws.res.RD.rows() != nd || ws.res.RD.cols() != nd)
        throw Error(fmt::sprintf("The data resolution (%dx%d) does not fit the %d data: run the analysis again",
                                 ws.res.RD.rows(), ws.res.RD.cols(), nd));
    return ws.res.RD;
}

MalOptions resolutionScale(const MalOptions& MAL) {
    // A copy, so the caller's options stay as they are; only the scale is fixed, here to 0 to 1.
    MalOptions mal = MAL;
    mal.cauto = 0;
    mal.log = 0;
    mal.cmin = 0;
    mal.cmax = 1;
    return mal;
}

// Leaves cmin and cmax as they came: drawDatumSens() and drawCellRes() work out their own limits
// from the values they draw.
MalOptions sliderMal(const MalOptions& MAL) {
    MalOptions mal = MAL;
    mal.log = 0;
    mal.cmap = 2;
    mal.cauto = 0;
    return mal;
}

MatrixXd resolutionRadius(const Model& Mod, const MatrixXd& RM) {
    const VectorXd d = RM.diagonal().cwiseAbs();
    const Index nx = Mod.nx(), nz = Mod.nz();
    MatrixXd radius(nx, nz);
    for (Index k = 0; k < nz; ++k)
        for (Index i = 0; i < nx; ++i) {
            const double area = (Mod.x(i + 1) - Mod.x(i)) * (Mod.z(k + 1) - Mod.z(k));
            // The radius of a circle whose area is the cell's area divided by its diagonal
            // resolution. A cell of 2 by 0.5 with resolution 0.25 gives an area of 4 and a radius
            // of about 1.13; with resolution 1 the circle is as large as the cell, and with 0 the
            // radius is infinite. The index i + k * nx means that RM must number its cells along x
            // first.
            radius(i, k) = std::sqrt(area / d(i + k * nx) / M_PI);
        }
    return radius;
}

namespace {

// The sensitivity of datum nr on a scale of three standard deviations about 0.
void drawDatumSens(App& app, Axes& ax, Index nr, const SliderDrawing& how) {
    const Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    if (!ws.S || nr < 1 || nr > sensDataCount(*ws.S)) throw Error("No sensitivity for this datum");
    const VectorXd row = sensRow(*ws.S, nr - 1);
    if (row.size() != ws.Mod.M.size()) throw Error("The sensitivity does not fit the model grid");
    const double mean = row.mean();
    // The sample deviation about the mean, with n - 1 as divisor; a single value gets 0, since
    // that divisor would be 0. The values 1, 2 and 3 have the deviation 1 and so the limits -3 and
    // 3.
    const double sd = row.size() > 1 ? std::sqrt((row.array() - mean).square().sum() / double(row.size() - 1)) : 0;
    MalOptions mal = how.mal;
    mal.cmin = -3 * sd;
    mal.cmax = 3 * sd;
    patch2dmodel(ax, ws.Mod.x, ws.Mod.z, onModelGrid(row, ws.Mod), mal, dataPtr(ws));
    markElectrodes(ax, N, nr - 1, false, how.electrodeMarker);
}

// The row of the data resolution of datum nr, with a cross at the datum.
void drawDatumRes(App& app, Axes& ax, Index nr, const SliderDrawing& how) {
    const Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    if (nr < 1 || nr > ws.res.RD.cols() || ws.res.RD.rows() != N.r.size())
        throw Error("No data resolution for this datum");
    // Takes column nr - 1 of RD, which holds one value per datum and so can be drawn like data.
    const PseudoSectionResult ps = showdata2d(ax, how.views, N, VectorXd(ws.res.RD.col(nr - 1)));
    // ii counts the entries of mids from 1, so 3 reads mids(2). A datum without a positive ii gets
    // no cross.
    if (ps.ii.size() >= nr && ps.ii(nr - 1) > 0) {
        Line l;
        l.style = Line::Style::None;
        l.marker = Line::Marker::Cross;
        l.markerSize = 10;
        l.x = {ps.mids(ps.ii(nr - 1) - 1)};
        l.y = {double(ps.kk(nr - 1))};
        ax.items.push_back(std::move(l));
    }
    markElectrodes(ax, N, nr - 1, true, how.electrodeMarker);
}

// The resolution of cell nr: its column of the analysis, or computed for the
// cell alone with the inversion's constraint when there is no analysis.
VectorXd cellResolution(App& app, Index nr, const SliderDrawing& how) {
    const Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    const Index nc = ws.Mod.M.size();
    if (nr < 1 || nr > nc) throw Error("No such model cell");
    if (ws.res.RM.size() != 0) {
        // An analysis that does not fit is an error; it is not replaced by the calculation for the
        // single cell below.
        if (ws.res.RM.cols() < nr || ws.res.RM.rows() != nc) throw Error("The model resolution does not fit the grid");
        return ws.res.RM.col(nr - 1);
    }
    if (!ws.S || !validErrors(N)) throw Error("No sensitivity for the model resolution");
    // Checked before the pointer changes and before anything large is allocated.
    requireMemory(cellResolutionBytes(N.r.size(), nc),
                  fmt::sprintf("The resolution of cell %d of %d cells (%d data)", nr, nc, N.r.size()));
    if (how.busyPointer) {
        app.pointer = "watch";
        // Shows the busy pointer now, before the long calculation holds up the window.
        app.refresh();
    }
    const SpOrScalar C = regularisation(ws.INV, ws.Mod.x, ws.Mod.z, *ws.S, {ws.FIX, ws.XX, ws.ZZ}).C;
    // The weight of each datum is 1 / ln(1 + err): a relative error of 0.05 gives about 20.5, a
    // larger error a smaller weight.
    const VectorXd D = (1 + N.err->array()).log().inverse();
    VectorXd rmn = modelcellres(*ws.S, ws.INV.lam.value_or(30), nr - 1, C, D);
    if (how.busyPointer) app.pointer = "arrow";
    return rmn;
}

// The resolution of cell nr on a scale symmetric about 0, the cell outlined.
void drawCellRes(App& app, Axes& ax, Index nr, const SliderDrawing& how) {
    const VectorXd rmn = cellResolution(app, nr, how);
    const Model& Mod = app.ws.Mod;
    // The largest magnitude sets both limits, which keeps 0 in the middle: values from -0.1 to 0.6
    // are drawn from -0.6 to 0.6.
    const double mm = rmn.cwiseAbs().maxCoeff();
    MalOptions mal = how.mal;
    mal.cmin = -mm;
    mal.cmax = mm;
    patch2dmodel(ax, Mod.x, Mod.z, onModelGrid(rmn, Mod), mal, dataPtr(app.ws));
    // Cells count along x first: column nxc, layer nzc (1-based).
    const Index lx = Mod.nx();
    Index nxc = nr % lx;
    // The last column leaves the remainder 0. With 10 columns, cell 23 is column 3 of layer 3, and
    // cell 20 is column 10 of layer 2.
    if (nxc == 0) nxc = lx;
    const Index nzc = (nr - nxc) / lx + 1;
    Line box;
    box.width = 2;
    // Five corners, the first one repeated to close the outline.
    box.x = {Mod.x(nxc - 1), Mod.x(nxc), Mod.x(nxc), Mod.x(nxc - 1), Mod.x(nxc - 1)};
    box.y = {Mod.z(nzc - 1), Mod.z(nzc - 1), Mod.z(nzc), Mod.z(nzc), Mod.z(nzc - 1)};
    ax.items.push_back(std::move(box));
}

}  // namespace

void drawSliderView(App& app, Axes& ax, int code, Index nr, const SliderDrawing& how) {
    switch (code) {
        case view::DatumSens: drawDatumSens(app, ax, nr, how); return;
        case view::DatumRes: drawDatumRes(app, ax, nr, how); return;
        case view::CellRes: drawCellRes(app, ax, nr, how); return;
        default: throw Error(fmt::format("View {} has no slider", code));
    }
}

DecadeAxis decadeAxis(double lo, double hi) {
    // lo and hi are exponents of ten, widened to whole decades. The upper end is at least one
    // decade above the lower, so equal limits still give a usable axis.
    const double a = std::floor(lo), b = std::max(std::ceil(hi), a + 1);
    DecadeAxis d{{a, b}, {}};
    // Whole steps that give at most seven ticks. From -0.3 to 2.5 the axis runs from -1 to 3 in
    // steps of 1, labelled 0.1 to 1000; 14 decades take steps of 3, and the upper end then has no
    // tick.
    const double step = std::max(1.0, std::ceil((b - a) / 6));
    for (double e = a; e <= b + 1e-9; e += step) {
        d.ticks.values.push_back(e);
        d.ticks.labels.push_back(fmt::format("{:g}", std::pow(10.0, e)));
    }
    return d;
}

void constraintMarkers(Axes& ax, const Workspace& ws, bool followTopo) {
    const Model& Mod = ws.Mod;
    const Index nx = Mod.nx(), nz = Mod.nz();
    const bool topo = followTopo && ws.N && ws.N->topo && ws.N->topo->rows() > 0 && ws.N->topo->cols() >= 2;
    VectorXd zc = Mod.z, off = VectorXd::Zero(Mod.x.size());
    if (topo) {
        // With topography the vertical axis points up, so depths change sign and the surface
        // height is added through off. A layer from 2 to 4 under a surface at 100 has its centre
        // at 97.
        zc = -Mod.z;
        // The surface as the cells hang from it.
        const MatrixXd& t = *ws.N->topo;
        for (Index i = 0; i < Mod.x.size(); ++i) off(i) = drawutil::interpExtrap(t.col(0), t.col(1), Mod.x(i));
    }
    auto marker = [](Line::Marker m) {
        Line l;
        l.style = Line::Style::None;
        l.marker = m;
        l.color = kWhite;
        return l;
    };
    Line fixed = marker(Line::Marker::Cross), grouped = marker(Line::Marker::Circle), dec = marker(Line::Marker::Plus);
    auto put = [](Line& l, double x, double y) {
        l.x.push_back(x);
        l.y.push_back(y);
    };
    // A constraint matrix whose size does not match the grid is passed over without an error, here
    // and for XX and ZZ below.
    if (ws.FIX.rows() == nx && ws.FIX.cols() == nz)
        for (Index i = 0; i < nx; ++i)
            for (Index j = 0; j < nz; ++j) {
                const double xc = 0.5 * (Mod.x(i) + Mod.x(i + 1)), yc = 0.5 * (zc(j) + zc(j + 1)) + off(i);
                // -1 draws a cross and a positive value a circle at the cell's centre; other
                // values draw nothing.
                if (ws.FIX(i, j) == -1) put(fixed, xc, yc);
                if (ws.FIX(i, j) > 0) put(grouped, xc, yc);
            }
    // XX has one row fewer than the grid has columns: entry i belongs to the boundary between
    // columns i and i + 1, so its marker sits on x(i + 1).
    if (ws.XX.rows() + 1 == nx && ws.XX.cols() == nz)
        for (Index i = 0; i + 1 < nx; ++i)
            for (Index j = 0; j < nz; ++j)
                if (ws.XX(i, j) > 0) put(dec, Mod.x(i + 1), 0.5 * (zc(j) + zc(j + 1)) + off(i));
    // ZZ in the same way has an entry for each boundary between layers j and j + 1, marked at the
    // middle of the cell's width.
    if (ws.ZZ.rows() == nx && ws.ZZ.cols() + 1 == nz)
        for (Index i = 0; i < nx; ++i)
            for (Index j = 0; j + 1 < nz; ++j)
                if (ws.ZZ(i, j) > 0) put(dec, 0.5 * (Mod.x(i) + Mod.x(i + 1)), zc(j + 1) + off(i));
    for (Line* l : {&fixed, &grouped, &dec})
        if (!l->x.empty()) ax.items.push_back(std::move(*l));
}

// Here nr is 0-based, unlike the slider numbers. The electrodes get triangles and their letters
// are worked into the ticks of the x axis.
void markElectrodes(Axes& ax, const DataSet& N, Index nr, bool atTop, double markerSize) {
    struct El {
        double x, z;
        std::string letter;
    };
    std::vector<El> el;
    auto add = [&](int e, const char* letter) {
        // Electrode numbers count from 1; one outside the table is left out.
        if (e < 1 || e > N.elec.rows()) return;
        el.push_back({N.elec(e - 1, 0), atTop ? 0.5 : N.elec(e - 1, 1), letter});
    };
    add(N.a(nr), "A");
    add(N.m(nr), "M");
    if (N.b(nr) > 0) add(N.b(nr), "B");
    if (N.n(nr) > 0) add(N.n(nr), "N");
    std::vector<double> xt = ax.xticks.values;
    std::vector<std::string> xl = ax.xticks.labels;
    // Ticks without a label get their number as text, so they keep it when letters are added
    // beside them.
    xl.resize(xt.size());
    for (std::size_t q = 0; q < xt.size(); ++q)
        if (xl[q].empty()) xl[q] = fmt::format("{:g}", xt[q]);
    for (const El& e : el) {
        const auto it = std::find(xt.begin(), xt.end(), e.x);
        if (it != xt.end()) {
            // A tick at exactly this x gives its number up for the letter. Where two electrodes
            // share a position, the later letter stays.
            xl[static_cast<std::size_t>(it - xt.begin())] = e.letter;
        } else {
            xt.push_back(e.x);
            xl.push_back(e.letter);
        }
    }
    std::vector<std::size_t> order(xt.size());
    for (std::size_t q = 0; q < order.size(); ++q) order[q] = q;
    // Sorting indices keeps each value with its label. Ticks at 0, 10 and 20 with A at 5 and M at
    // 10 become 0, 5, 10, 20, labelled 0, A, M, 20.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return xt[a] < xt[b]; });
    AxisTicks t;
    for (std::size_t q : order) {
        t.values.push_back(xt[q]);
        t.labels.push_back(xl[q]);
    }
    ax.xticks = t;
    Line tri;
    tri.style = Line::Style::None;
    tri.marker = Line::Marker::TriangleDown;
    tri.markerSize = markerSize;
    tri.color = kBlack;
    tri.markerFace = kBlack;
    for (const El& e : el) {
        tri.x.push_back(e.x);
        tri.y.push_back(e.z);
    }
    ax.items.push_back(std::move(tri));
}

}  // namespace veld::gui
