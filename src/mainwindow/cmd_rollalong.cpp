// Roll-along inversion: a long line inverted window by window, each window
// with its own sensitivity on its part of the grid, its left part held at the
// previous window's result.
#include <fmt/printf.h>

#include <iostream>

#include "base/error.hpp"
#include "base/message.hpp"
#include "base/misfit.hpp"
#include "base/stats.hpp"
#include "data/sort2delecs.hpp"
#include "forward/dcfwd2d.hpp"
#include "forward/sensitivity.hpp"
#include "inversion/invstep.hpp"
#include "inversion/linesearch.hpp"
#include "inversion/rollalong.hpp"
#include "mainwindow/commands.hpp"
#include "plot/modelplot.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Inverts a long line one window after another and joins the results in the workspace model. The
// command checks the data, sets some options aside, plans the windows and inverts them in order.
// That order matters: a window starts from the model and responses that earlier windows wrote
// back, and all but the first hold their left cells fixed. The options set aside are put back
// after success, cancelling and reported errors alike, and then the model is drawn again.
constexpr int kWindowIterations = 6;

// The whole model with the window's part marked by two white lines.
void drawWindow(App& app, const VectorXd& x, const MatrixXd& Mw, const VectorXd& xw) {
    const Workspace& ws = app.ws;
    MalOptions mal = ws.MAL;
    mal.cauto = 0;
    // The colour limits are the 5th and 95th percentiles of this window's cells, although the
    // whole model is drawn, so the colours suit the part being worked on.
    const auto p = interperc(Mw, {5, 95});
    mal.cmin = p[0];
    mal.cmax = p[1];
    Axes& ax = app.newFieldAxes();
    patch2dmodel(ax, x, ws.Mod.z, ws.Mod.M, mal, dataPtr(ws));
    for (double xe : {xw(0), xw(xw.size() - 1)}) {
        Line l;
        l.color = kWhite;
        l.x = {xe, xe};
        l.y = {ws.Mod.z.minCoeff(), ws.Mod.z.maxCoeff()};
        ax.items.push_back(std::move(l));
    }
    app.clickMode = ClickMode::None;
    app.refresh();
    app.ui.pause(0.1);
}

// Inverts one window and writes its cells and responses back.
void invertWindow(App& app, const RollWindow& w, int l, const VectorXd& x, const MatrixXd& savedFix,
                  const MatrixXd& savedZZ, bool fillCoverage) {
    Workspace& ws = app.ws;
    // gend is one past the last column, and the cells need one more grid line than their number:
    // gstart 10 and gend 34 give 24 cells between 25 lines.
    const Index nz = ws.Mod.nz(), nxw = w.gend - w.gstart;
    const VectorXd xw = x.segment(w.gstart, nxw + 1);
    message(fmt::sprintf("Electrodes %d-%d (%.1f..%.1fm) ", w.first, w.last, xw(0), xw(nxw)));
    if (w.data.empty()) {
        appendmessage("no data");
        return;
    }
    const DataSet Nw = windowData(ws.data(), w);
    const VectorXd& errw = *Nw.err;
    // The loop works on copies of the model part and the responses. ws.Mod is written only after
    // it, so an exception on the way discards this window alone.
    MatrixXd Mw = ws.Mod.M.middleRows(w.gstart, nxw);
    VectorXd Rw(Nw.r.size());
    for (Index q = 0; q < Rw.size(); ++q) Rw(q) = ws.Mod.R(w.data[static_cast<std::size_t>(q)]);
    MatrixXd fix = savedFix.size() ? MatrixXd(savedFix.middleRows(w.gstart, nxw)) : MatrixXd::Zero(nxw, nz);
    const MatrixXd zz = savedZZ.size() ? MatrixXd(savedZZ.middleRows(w.gstart, nxw)) : MatrixXd();
    if (l > 0) {
        // The left sixth of the columns is fixed with -1, over whatever the saved constraints say
        // there: 24 columns fix 4, fewer than six fix none. The first window has no predecessor to
        // hold on to.
        const Index nfix = nxw / 6;
        appendmessage(fmt::sprintf("fixed to %.1fm ", xw(nfix)));
        fix.topRows(nfix).setConstant(-1);
    }
    const double lolo = ws.lolo();
    appendmessage(fmt::sprintf("chi2=%.1f", chi2(Nw.r, Rw, errw, lolo)));
    app.refresh();

    InvOptions quiet;
    quiet.silent = 1;
    // Computed once for the starting model geometry and used for every iteration of the window;
    // only the responses are calculated anew.
    std::optional<Sensitivity> Sw;
    app.ui.background("Sensitivity of the window",
                      [&] { Sw = calcsens2d(xw, ws.Mod.z, Nw, quiet, app.ui.progress()); });
    // The same bounds serve the logarithms of the data, the responses and the model, so the
    // extremes are taken over all three. They are set before the loop and stay fixed through it.
    const double vmin = std::min({Nw.r.minCoeff(), Rw.minCoeff(), Mw.minCoeff()});
    const double vmax = std::max({Nw.r.maxCoeff(), Rw.maxCoeff(), Mw.maxCoeff()});
    const LogBounds b = effectiveBounds(ws.INV.lbound.value_or(0), ws.INV.ubound.value_or(0), vmin, vmax);
    InversContext ctx;
    ctx.x = xw;
    ctx.z = ws.Mod.z;
    ctx.constraints = {fix, ws.XX, zz};  // XX belongs to the whole grid and is not applied
    WindowChooser chooser(app, "choose2dmodel");
    ctx.chooser = &chooser;
    ctx.sweepFile = App::workdir() / "rhoeta.mat";
    auto response = [&](const MatrixXd& M) {
        VectorXd R;
        app.ui.background("Forward calculation",
                          [&] { R = dcfwd2d(xw, ws.Mod.z, M, ws.Mod.Lay, Nw, ws.FOR, stoppedBy(app.ui.progress())).cwiseAbs(); });
        return R;
    };
    // Large enough that the test for slow progress cannot end the loop in its first round.
    double previous = 1e10;
    for (int it = 0; it < kWindowIterations; ++it) {
        const VectorXd dR = boundedLog(Nw.r, b) - boundedLog(Rw, b);
        const VectorXd dM0 = cellValues(boundedLog(Mw, b));
        const VectorXd upd = invers(*Sw, dR, ws.INV, errw, dM0, ctx).dM;
        // The full step is tried first, and the line search then compares the old and the trial
        // response to find how much of it to take.
        const MatrixXd trialM = stepModel(Mw, upd, 1, b);
        const VectorXd trialR = response(trialM);
        const double tau = linesearch(Nw, Rw, trialR, lolo != 0).tauopt;
        // Mw and Rw still hold the state before this step, and that is what gets written back.
        if (tau == 0) {
            appendmessage("->Line search failed.");
            break;
        }
        // A clearly shorter step needs a second forward calculation, so that Rw belongs to Mw.
        // From 0.95 on the trial is taken as it is, which saves that run: 0.97 counts as a full
        // step.
        if (tau < 0.95) {
            Mw = stepModel(Mw, upd, tau, b);
            Rw = response(Mw);
        } else {
            Mw = trialM;
            Rw = trialR;
        }
        const double misfit = chi2(Nw.r, Rw, errw, lolo);
        appendmessage(fmt::sprintf("->%.1f", misfit));
        app.refresh();
        app.ui.pause(0.1);
        // Ends when the data are fitted within their errors or chi2 fell by less than a tenth: 5.0
        // to 4.6 is a ratio of 0.92 and stops, 5.0 to 4.0 goes on. The step just taken is kept
        // either way.
        if (misfit < 1 || misfit / previous > 0.9) break;
        previous = misfit;
    }
    ws.Mod.M.middleRows(w.gstart, nxw) = Mw;
    for (Index q = 0; q < Rw.size(); ++q) ws.Mod.R(w.data[static_cast<std::size_t>(q)]) = Rw(q);
    // The columns to the right take the values of the window's last column, layer by layer, so the
    // next window starts from this result instead of the old model. With gend 34, columns 34
    // onwards become copies of column 33.
    for (Index i = w.gend; i < ws.Mod.M.rows(); ++i) ws.Mod.M.row(i) = Mw.row(nxw - 1);
    if (fillCoverage) {
        // A cell keeps the best coverage any window gave it: the edge of a
        // window sees little of cells that the previous window covered well.
        const MatrixXd& S = std::get<MatrixXd>(*Sw);
        // A cell's coverage is the sum of its absolute sensitivities over the window's data: 0.2
        // and -0.3 give 0.5. The sums are folded with x running first, as the cells are numbered.
        const MatrixXd cov = S.cwiseAbs().colwise().sum().transpose().reshaped(nxw, nz);
        ws.Mod.Cov.middleRows(w.gstart, nxw) = ws.Mod.Cov.middleRows(w.gstart, nxw).cwiseMax(cov);
    }
    drawWindow(app, x, Mw, xw);
}

void rollalong(App& app) {
    Workspace& ws = app.ws;
    requireModel(ws);
    if (!validErrors(ws.data())) throw Error("The data have no valid errors: set them first");
    // The windows start from the stored responses and pick them by datum number, so there must be
    // one for each datum.
    if (ws.Mod.R.size() != ws.data().r.size())
        throw Error("No model response for these data: compute the response first");
    const Model& Mod = ws.Mod;
    // Constraints count only when they fit the model; ZZ lies between layers and so has one column
    // less. Each window gets its own rows of these copies, and an empty matrix means no
    // constraint.
    const MatrixXd savedFix = ws.FIX.rows() == Mod.M.rows() && ws.FIX.cols() == Mod.M.cols() ? ws.FIX : MatrixXd();
    const MatrixXd savedZZ =
        ws.ZZ.rows() == Mod.M.rows() && ws.ZZ.cols() + 1 == Mod.M.cols() ? ws.ZZ : MatrixXd();
    const std::optional<double> forSilent = ws.FOR.silent, invSilent = ws.INV.silent, alpha = ws.MAL.alpha;
    const VectorXd x = Mod.x;
    app.pointer = "watch";
    ws.MAL.alpha = 0;
    ws.FIX.resize(0, 0);
    ws.ZZ.resize(0, 0);
    ws.FOR.silent = 1;
    ws.INV.silent = 1;
    // Coverage that already fits the model is left alone. Otherwise it starts at zero, so that
    // taking the maximum per window builds it up.
    const bool fillCoverage = Mod.Cov.rows() != Mod.M.rows() || Mod.Cov.cols() != Mod.M.cols();
    if (fillCoverage) ws.Mod.Cov = MatrixXd::Zero(Mod.M.rows(), Mod.M.cols());
    Progress& progress = app.ui.progress();
    bool complete = false;
    int l = 0, nw = 0;
    try {
        const DataSet& N0 = ws.data();
        bool ascending = true;
        // Equal neighbouring positions pass; a single step back in x has the data sorted before
        // the windows are planned.
        for (Index e = 1; e < N0.elec.rows(); ++e) ascending = ascending && N0.elec(e, 0) - N0.elec(e - 1, 0) >= 0;
        if (!ascending) ws.N = sort2delecs(N0, true);
        if (!ws.INV.lbound) ws.INV.lbound = 0;
        if (!ws.INV.ubound) ws.INV.ubound = 0;
        const RollPlan plan = planRollAlong(ws.data(), x);
        if (plan.remote > 0)
            message(fmt::sprintf("%d data with a remote electrode (number 0) lie in no window and are not inverted",
                                 plan.remote));
        MalOptions mal = ws.MAL;
        patch2dmodel(app.newFieldAxes(), x, ws.Mod.z, ws.Mod.M, mal, &ws.data());
        app.clickMode = ClickMode::None;
        progress.start("Roll-along inversion");
        nw = static_cast<int>(plan.windows.size());
        // Set only once the planning is through, so an error before this point cannot end with the
        // message of success.
        complete = true;
        for (l = 0; l < nw; ++l) {
            progress.update(double(l) / nw);
            invertWindow(app, plan.windows[static_cast<std::size_t>(l)], l, x, savedFix, savedZZ, fillCoverage);
            progress.update(double(l + 1) / nw);
            // Cancelling is looked at only while windows remain; after the last one the work is
            // done and counts as complete.
            if (l + 1 < nw && progress.cancelled()) {
                message(fmt::sprintf("Roll-along inversion cancelled after window %d of %d", l + 1, nw));
                complete = false;
                break;
            }
        }
    } catch (const WorkCancelled& e) {
        // The interrupted window is left as it was; the finished ones stay.
        message(fmt::sprintf("Roll-along inversion cancelled in window %d of %d (%s)", l + 1, nw, e.where()));
        complete = false;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        message(std::string("Error: ") + e.what());
        complete = false;
    }
    // Reached by the normal end and by both handlers, so the saved options come back before the
    // model is shown.
    progress.close();
    ws.FIX = savedFix;
    ws.ZZ = savedZZ;
    ws.FOR.silent = forSilent;
    ws.INV.silent = invSilent;
    ws.MAL.alpha = alpha;
    if (complete) message("successfully completed roll-along inversion");
    app.pointer = "arrow";
    app.call("showmod_Callback");
}

}  // namespace

void registerRollalongCommands(App& app) { app.add("rollalong_Callback", rollalong); }

}  // namespace veld::gui
