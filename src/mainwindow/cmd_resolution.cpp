// The resolution menu: the decomposition of the weighted sensitivity with the
// data and model resolution, the filter factors, the singular values and the
// resolution views of the drawing field.
#include <fmt/printf.h>

#include <chrono>
#include <cmath>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "base/message.hpp"
#include "fileio/textfile.hpp"
#include "forward/gridfit.hpp"
#include "inversion/invshifted.hpp"
#include "inversion/regularisation.hpp"
#include "mainwindow/commands.hpp"
#include "plot/modelplot.hpp"
#include "plot/plots.hpp"
#include "plot/pseudosection.hpp"
#include "resolution/resmatrix.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Decomposes the error-weighted sensitivity and draws the resolution views that follow from it.
// The analysis puts singular vectors, singular values and both resolution matrices into ws.res,
// and the views take them from there. Most views first pass through analysisReady, which runs the
// analysis by its command name when no data vectors are stored. The covariance views only set up
// the slider and ws.malstat, then hand over to slider_Callback.
Index gridCells(const Model& Mod) { return Mod.nx() * Mod.nz(); }

// The sensitivity as a dense data x cells matrix, when it is stored that way
// and fits the data and the grid.
MatrixXd denseDataByCells(const Workspace& ws, Index nd, Index nc) {
    const Sensitivity* S = ws.S ? &*ws.S : nullptr;
    // A missing or transposed matrix is refused before its counts are read, so that what passes
    // has one row per datum and one column per cell.
    if (!S || std::holds_alternative<TransposedSens>(*S) || nd == 0 || nc == 0 || sensDataCount(*S) != nd ||
        sensCellCount(*S) != nc)
        throw Error("Size of S mismatches data/model length!");
    if (const auto* d = std::get_if<MatrixXd>(S)) return *d;
    // A sparse matrix is expanded in full: 1000 data by 2000 cells take 16 MB however few entries
    // are set.
    return MatrixXd(std::get<Eigen::SparseMatrix<double>>(*S));
}

// INV.method picks the route: 2 takes resolution from the coverage and returns early, 1 truncates
// the singular values, and anything else damps them with a lambda. The decomposition routes need
// data errors; the coverage route needs neither errors nor a lambda.
void analysis(App& app) {
    Workspace& ws = app.ws;
    if (ws.hasModel()) requireDataOnGrid(ws.data(), ws.Mod.x, ws.Mod.z, ws.Mod.M);
    const Index nd = ws.data().a.size();
    const Index nc = gridCells(ws.Mod);
    const double method = ws.INV.method.value_or(0);
    // The long stages run in child processes that Cancel ends at once.
    Progress& progress = app.ui.progress();
    // This route replaces RM and RD alone and leaves VD, VM and s as they were. The results are
    // moved over after the background work has returned, so a stop in it keeps the old matrices.
    if (method == 2) {
        checkResolutionMemory(nd, nc, ResolutionKind::Coverage);
        const MatrixXd S = denseDataByCells(ws, nd, nc);
        ResolutionMatrices r;
        app.ui.background("Coverage resolution", [&] { r = coverageResolution(S, progress); });
        ws.res.RM = std::move(r.RM);
        ws.res.RD = std::move(r.RD);
        return;
    }
    // Refused before any dialog or allocation.
    if (!ws.S || std::holds_alternative<TransposedSens>(*ws.S) || sensDataCount(*ws.S) != nd ||
        sensCellCount(*ws.S) != nc || nc == 0)
        throw Error("Size of S mismatches data/model length!");
    // The time reported further down counts from here, so it includes the wait for the error
    // dialog and for a lambda sweep.
    const auto t0 = std::chrono::steady_clock::now();
    // Without errors the dialog is opened to supply them. The data are fetched and tested again
    // afterwards, because the dialog may end without having set any.
    if (!ws.N->err) {
        app.openDialog("daterr");
        const DataSet& N = ws.data();
        if (!N.err || N.err->size() == 0) throw Error("The data have no errors: the analysis needs them");
        message(fmt::sprintf("Error min=%.1f%% max=%.1f%% mean=%.1f%%", 100 * N.err->minCoeff(),
                             100 * N.err->maxCoeff(), 100 * N.err->mean()));
    }
    const DataSet& N = ws.data();
    if (!validErrors(N)) throw Error("The data errors must be positive, one per datum");
    // Each datum is weighted by the inverse of log(1 + error): an error of 0.03 gives about 33.8,
    // one of 0.1 about 10.5. A zero error would give an infinite weight, hence the test above.
    const VectorXd D = (1 + N.err->array()).log().inverse();

    // The inversion's own constraint for INV.weight; the identity takes the SVD.
    const bool truncated = method == 1;
    Regularisation reg;
    if (!truncated)
        reg = regularisation(ws.INV, ws.Mod.x, ws.Mod.z, *ws.S, CellConstraints{ws.FIX, ws.XX, ws.ZZ});
    // A scalar constraint treats the cells alike, so the plain decomposition will do; any other
    // one goes in as reg.F beside the data. The memory check comes ahead of the dense copy and the
    // decomposition, which are the large allocations.
    const bool generalised = !truncated && !reg.C.isScalar();
    checkResolutionMemory(nd, nc, generalised ? ResolutionKind::Gsvd : ResolutionKind::Svd, reg.F.rows());

    app.pointer = "watch";
    app.refresh();
    // A copy, so the scaling of its rows by D does not touch ws.S. It is kept in the Sensitivity
    // type because the lambda sweep below takes that type.
    Sensitivity DS = denseDataByCells(ws, nd, nc);
    std::get<MatrixXd>(DS).array().colwise() *= D.array();
    // The results are stored only when every part is done, so that a stop
    // keeps the previous analysis whole.
    Decomposition dec;
    if (generalised) {
        message("Computing generalized singular value decomposition...");
        app.ui.background("Generalized singular value decomposition",
                          [&] { dec = gsvdDecomposition(std::get<MatrixXd>(DS), reg.F, progress); });
    } else {
        message("Computing singular value decomposition...");
        app.ui.background("Singular value decomposition",
                          [&] { dec = svdDecomposition(std::get<MatrixXd>(DS), progress); });
    }
    releaseMemory();

    // The first positive value wins: INV.first, then INV.lam, and only then a sweep. With first =
    // 0 and lam = 0.3 the result is 0.3 and nothing is swept.
    double lam = 0;
    std::optional<double> chosenLam;
    if (ws.INV.first && *ws.INV.first > 0) {
        lam = *ws.INV.first;
    } else if (ws.INV.lam && *ws.INV.lam > 0) {
        lam = *ws.INV.lam;
    } else {
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values; the logarithm below needs a positive one.
        if (ws.Mod.Lay.size() == 0 || !(ws.Mod.Lay(0) > 0))
            throw Error("No background resistivity for the lambda sweep");
        // The sweep fits the log ratio of the data to the uniform background: 200 over a
        // background of 100 gives 0.693. It is multiplied by D as the rows of DS are, so that both
        // sides carry the same weights.
        const VectorXd dR = N.r.array().log() - std::log(ws.Mod.Lay(0));
        WindowChooser chooser(app, "i_choose");
        InvShiftedContext ctx;
        ctx.chooser = &chooser;
        ctx.sweepFile = App::workdir() / "rhoeta.mat";
        ctx.progress = &app.ui.progress();
        const InvShiftedResult sw = invshifted(DS, VectorXd(D.cwiseProduct(dR)), 100, 0.001, 0.5, ws.INV, ctx);
        lam = sw.lambda;
        // A swept lambda becomes the stored option only when auto_ is set, and then only after the
        // resolution matrices are done.
        if (ws.INV.auto_.value_or(0) != 0) chosenLam = lam;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    message(fmt::sprintf("ready(%.2fs) min(sv)= %s, max(sv)= %s", secs, fileio::num("%g", dec.s.minCoeff()),
                         fileio::num("%g", dec.s.maxCoeff())));

    // One past the last non-zero value, not a count of the non-zero ones: for 3, 0, 1, 0 this
    // gives 3.
    Index r = 0;
    for (Index i = 0; i < dec.s.size(); ++i)
        if (dec.s(i) != 0) r = i + 1;
    VectorXd f;
    if (truncated) {
        // For truncation INV.first is a number of components, not a lambda. It is rounded, so 12.4
        // keeps 12; 0 keeps none, and NaN, a negative number or more than there are is refused.
        // Without it the components up to r are kept, each with factor 1.
        if (ws.INV.first) {
            const double first = std::round(*ws.INV.first);
            if (!(first >= 0) || first > double(dec.s.size()))
                throw Error(fmt::sprintf("Truncation at %g components, but there are %d", first, dec.s.size()));
            r = static_cast<Index>(first);
        }
        f = VectorXd::Ones(r);
    } else {
        f = filterFactors(dec, r, lam);
    }
    ResolutionMatrices rm;
    app.ui.background("Resolution matrices", [&] { rm = resolutionMatrices(dec, f, progress); });
    DS = MatrixXd();
    app.pointer = "arrow";
    if (chosenLam) ws.INV.lam = *chosenLam;
    ws.res.VD = std::move(dec.VD);
    ws.res.VM = std::move(dec.VM);
    ws.res.s = std::move(dec.s);
    ws.res.RD = std::move(rm.RD);
    ws.res.RM = std::move(rm.RM);
}

// The analysis, its memory given back when it ends, stopped or not.
void compsvd(App& app) {
    // The destructor runs after analysis has returned or thrown, when the local matrices of
    // analysis are already gone, so their memory can be given back too.
    struct Release {
        ~Release() { releaseMemory(); }
    } release;
    analysis(app);
}

// Runs the analysis when none exists; false when it failed (its error is
// already reported).
bool analysisReady(App& app) {
    // VD is filled by the decomposition routes but not by the coverage route, so with method 2
    // alone the analysis runs again on each call.
    if (app.ws.res.VD.size() > 0) return true;
    return app.call("compsvd_Callback");
}

// Takes lambda from the options in the same order as the analysis but never starts a sweep;
// without a positive one it returns and draws nothing.
void filfakCmd(App& app) {
    Workspace& ws = app.ws;
    if (ws.res.s.size() == 0 && !app.call("compsvd_Callback")) return;
    double lam = 0;
    if (ws.INV.first && *ws.INV.first > 0) lam = *ws.INV.first;
    else if (ws.INV.lam && *ws.INV.lam > 0) lam = *ws.INV.lam;
    const VectorXd& s = ws.res.s;
    if (!(lam > 0) || s.size() == 0) return;
    // The factors themselves, so that a single value is not taken for lambda;
    // an infinite value (a component the constraint does not see) passes whole.
    VectorXd f(s.size());
    // With lambda 1 a singular value of 2 gets 4 / 5 = 0.8 and a zero gets 0. Infinity needs its
    // own case because infinity over infinity is NaN.
    for (Index i = 0; i < s.size(); ++i) f(i) = std::isinf(s(i)) ? 1.0 : s(i) * s(i) / (s(i) * s(i) + lam);
    filfak(app.field, s, f);
    app.clickMode = ClickMode::None;
}

// Draws the values against their number, in figure 1, which is cleared first.
void sv(App& app) {
    if (!analysisReady(app)) return;
    const VectorXd& s = app.ws.res.s;
    Figure& fig = app.figs.figure(1);
    fig.clear();
    fig.menuBar = false;
    fig.numberTitle = false;
    fig.name = "Singular values";
    Axes& ax = fig.gca();
    ax.box = true;
    // Logarithmic value axis: log10 of the values, ticks labelled with the values.
    Line l;
    l.color = RGB{0, 0, 1};
    double lo = INFINITY, hi = -INFINITY;
    for (Index i = 0; i < s.size(); ++i) {
        l.x.push_back(double(i + 1));
        // Values without a finite logarithm become NaN, which keeps the numbering of the others
        // and stays out of the range: 100, 0, 0.01 give 2, NaN, -2 and a range of -2 to 2. When no
        // value is finite, lo stays infinite and the decade axis below is skipped.
        const double v = s(i) > 0 && std::isfinite(s(i)) ? std::log10(s(i)) : std::nan("");
        l.y.push_back(v);
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    ax.items.push_back(std::move(l));
    ax.tight();
    if (std::isfinite(lo)) {
        const DecadeAxis d = decadeAxis(lo, hi);
        ax.ylim = d.limits;
        ax.yticks = d.ticks;
    }
    ax.autoTicks();
}

// With all false the number field, the caption and the help text stay as they are; only the
// preview and the slider itself go.
void hideSlider(App& app, bool all) {
    app.setVisible("preview", false);
    app.setVisible("slider", false);
    if (!all) return;
    app.setVisible("editslider", false);
    app.setVisible("dispslider", false);
    app.setString("helptext", "");
}

// Takes the diagonal of the model resolution, one value per cell. Its sum is reported as the
// information and its mean as a percentage: a sum of 42 over 1000 cells prints 4%.
void modres(App& app) {
    if (!analysisReady(app)) return;
    Workspace& ws = app.ws;
    const VectorXd d = modelResolution(ws).diagonal();
    const MatrixXd Rm = onModelGrid(d, ws.Mod);
    message(fmt::sprintf("Model information %.1f, mean %d%%", Rm.sum(), static_cast<int>(std::lround(100 * Rm.mean()))));
    patch2dmodel(app.newFieldAxes(), ws.Mod.x, ws.Mod.z, Rm, resolutionScale(ws.MAL), dataPtr(ws));
    ws.malstat = view::ModelRes;
    app.clickMode = ClickMode::None;
    hideSlider(app, false);
}

void datres(App& app) {
    if (!analysisReady(app)) return;
    Workspace& ws = app.ws;
    MalOptions mal = resolutionScale(ws.MAL);
    mal.clog = 0;
    const VectorXd Rd = dataResolution(ws).diagonal();
    message(fmt::sprintf("Information content %.1f, effectivity %d%%", Rd.sum(),
                         static_cast<int>(std::lround(100 * Rd.mean()))));
    showdata2d(app.newFieldAxes(), &app.figs, ws.data(), Rd, mal);
    ws.malstat = view::DataRes;
    app.clickMode = ClickMode::None;
    hideSlider(app, true);
}

// Automatic, logarithmic colours are forced in a copy of the options, whatever the user has set
// for the model view.
void resrad(App& app) {
    if (!analysisReady(app)) return;
    Workspace& ws = app.ws;
    const MatrixXd radius = resolutionRadius(ws.Mod, modelResolution(ws));
    MalOptions mal = ws.MAL;
    mal.cauto = 1;
    mal.log = 1;
    patch2dmodel(app.newFieldAxes(), ws.Mod.x, ws.Mod.z, radius, mal, dataPtr(ws));
    ws.malstat = view::ResRadius;
    app.clickMode = ClickMode::None;
    hideSlider(app, true);
}

// The slider set up for the numbers 1 .. ma, standing at value.
void sliderRange(App& app, Index ma, double value) {
    Control& s = app.control("slider");
    // The step is a fraction of the slider's range, chosen to move by one number: for 101 entries
    // 0.01 of a range of 100. A single entry would divide by zero, so it gets 1.
    const double st = ma > 1 ? 1.0 / double(ma - 1) : 1.0;
    s.step = {st, st};
    s.max = double(ma);
    s.min = 1;
    s.value = value;
    app.setString("editslider", "1");
}

void sliderView(App& app, const char* caption) {
    app.setString("helptext", "");
    for (const char* t : {"slider", "editslider", "dispslider"}) app.setVisible(t, true);
    app.setString("dispslider", caption);
}

void datcov(App& app) {
    if (!analysisReady(app)) return;
    Workspace& ws = app.ws;
    sliderView(app, "Covariance for datum");
    const Index ma = ws.res.RD.cols();
    if (ma == 0) throw Error("No data resolution: run the analysis first");
    sliderRange(app, ma, 1);
    ws.malstat = view::DatumRes;
    app.call("slider_Callback");
}

void modcov(App& app) {
    Workspace& ws = app.ws;
    sliderView(app, "Covariance for model cell");
    const Index nx = ws.Mod.nx(), nz = ws.Mod.nz(), ma = nx * nz;
    if (ma == 0) throw Error("No model yet: read a data file first");
    // The middle column of the fourth layer, or of the last one in a shallower model.
    Index start = std::lround(3.5 * double(nx));
    // Cells are numbered from 1 with x running first. For 20 columns and 10 layers the start is
    // 70, the tenth cell of layer four; with 3 layers 70 exceeds 60 and the start becomes 2 * 20 +
    // 10 = 50.
    if (start > ma) start = (nz - 1) * nx + std::max<Index>(1, std::lround(0.5 * double(nx)));
    sliderRange(app, ma, double(start));
    ws.malstat = view::CellRes;
    app.call("slider_Callback");
}

}  // namespace

// compsvd_Callback is also called by this name from analysisReady and filfakCmd, so a renaming has
// to reach them too.
void registerResolutionCommands(App& app) {
    app.add("compsvd_Callback", compsvd);
    app.add("filfak_Callback", filfakCmd);
    app.add("sv_Callback", sv);
    app.add("modres_Callback", modres);
    app.add("datres_Callback", datres);
    app.add("resrad_Callback", resrad);
    app.add("datcov_Callback", datcov);
    app.add("modcov_Callback", modcov);
}

}  // namespace veld::gui
