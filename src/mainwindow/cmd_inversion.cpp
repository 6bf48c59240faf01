// One inversion step and the automatic inversion, with the L-curve and the
// line-search parabola in window 1.
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include "base/error.hpp"
#include "base/message.hpp"
#include "base/misfit.hpp"
#include "forward/dcfwd2d.hpp"
#include "forward/gridfit.hpp"
#include "inversion/broyden.hpp"
#include "inversion/invstep.hpp"
#include "inversion/linesearch.hpp"
#include "inversion/lkurv.hpp"
#include "mainwindow/commands.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Steps of the automatic inversion at most.
constexpr int kMaxAutoSteps = 20;

// The bounds of the transform that lie outside the data, the response and the cells.
LogBounds stepBounds(const Workspace& ws) {
    const DataSet& N = ws.data();
    // A response of another length belongs to other data, and its extremes would give bounds
    // unrelated to the current ones.
    if (ws.Mod.R.size() != N.r.size() || !ws.hasModel())
        throw Error("No model response for these data: compute the response first");
    // One pair of bounds serves the data, the response and the cells, so the extremes are taken
    // over all three together.
    const double vmin = std::min({N.r.minCoeff(), ws.Mod.R.minCoeff(), ws.Mod.M.minCoeff()});
    const double vmax = std::max({N.r.maxCoeff(), ws.Mod.R.maxCoeff(), ws.Mod.M.maxCoeff()});
    return effectiveBounds(ws.INV.lbound.value_or(0), ws.INV.ubound.value_or(0), vmin, vmax);
}

// The 2-D response of cells M, as a positive apparent resistivity.
VectorXd response(App& app, const MatrixXd& M) {
    const Workspace& ws = app.ws;
    VectorXd R;
    // The lambda fills the local R by reference, so this relies on background returning after the
    // work is done. The absolute value keeps the later logarithms defined where the forward
    // calculation yields negative values.
    app.ui.background("Forward calculation",
                      [&] { R = dcfwd2d(ws.Mod.x, ws.Mod.z, M, ws.Mod.Lay, ws.data(), ws.FOR, stoppedBy(app.ui.progress())).cwiseAbs(); });
    return R;
}

// The L-curve of a sweep with the chosen member, in window 1.
void drawLcurve(App& app, const Sweep& sw, Index chosen) {
    Figure& fig = app.figs.figure(1);
    fig.clear();
    fig.name = "L-curve";
    Axes& ax = fig.gca();
    const std::vector<double> rho(sw.rho.data(), sw.rho.data() + sw.rho.size());
    const std::vector<double> eta(sw.eta.data(), sw.eta.data() + sw.eta.size());
    Line curve;
    curve.x = rho;
    curve.y = eta;
    curve.color = RGB{0, 0, 1};
    curve.marker = Line::Marker::Cross;
    curve.legend = "L-Curve";
    ax.items.push_back(curve);
    Line pick;
    pick.style = Line::Style::None;
    pick.marker = Line::Marker::Circle;
    pick.color = RGB{1, 0, 0};
    // The chosen index counts from 0 and must lie within the sweep, because it is used here and
    // for the label without a range check.
    pick.x = {rho[static_cast<std::size_t>(chosen)]};
    pick.y = {eta[static_cast<std::size_t>(chosen)]};
    pick.legend = "Optimized \u03bb";
    ax.items.push_back(pick);
    // A curvature needs at least three points; a shorter sweep is drawn without it.
    if (sw.rho.size() >= 3) {
        const VectorXd cc = lcurvature(sw.rho, sw.eta, 0, sw.ak).cwiseAbs();
        const double ccmax = cc.maxCoeff(), emax = sw.eta.maxCoeff();
        // A straight curve has zero curvature and coinciding points may give a non-finite one.
        // Both are skipped, since the scaling below divides by this maximum.
        if (ccmax > 0 && std::isfinite(ccmax)) {
            Line curv;
            curv.style = Line::Style::None;
            curv.marker = Line::Marker::Plus;
            curv.color = RGB{0, 0.5, 0};
            curv.x = rho;
            // The curvature has no axis of its own, so it is scaled to peak at 90 percent of the
            // largest model norm. With emax 50, a point of half the maximum curvature is drawn at
            // 0.5 * 50 * 0.9 = 22.5.
            for (Index i = 0; i < cc.size(); ++i) curv.y.push_back(cc(i) / ccmax * emax * 0.9);
            curv.legend = "Curvature";
            ax.items.push_back(curv);
        }
    }
    ax.legend = true;
    ax.box = true;
    ax.xlabel = "Solution norm ||D(S\u0394m - \u0394d)||";
    ax.ylabel = "Model norm ||C\u0394m||";
    ax.labelFontSize = 14;
    const Index last = sw.rho.size() - 1;
    auto label = [&](Index i, double fx, double fy) {
        Text t;
        t.x = fx * sw.rho(i);
        t.y = fy * sw.eta(i);
        // Rounding to two decimals before printing keeps the label short: 12.346 becomes 12.35.
        t.text = "\u03bb=" + fmt::sprintf("%4g", std::round(sw.ak(i) * 100) / 100);
        t.fontSize = 12;
        ax.items.push_back(t);
    };
    // Labels need one regularization value per point, so they are left out when the two arrays
    // differ in length.
    if (sw.ak.size() == sw.rho.size() && sw.ak.size() > 0) {
        label(0, 1.02, 0.95);
        label(chosen, 1.01, 1.05);
        label(last, 1.01, 1.05);
    }
    // Room for the labels beside the points.
    const auto bb = ax.contentBounds();
    // The margins are fractions of the content's extent, widest on the right where the labels
    // start. Content from 0 to 100 in x gets limits of -5 and 125.
    const double dx = bb[1] - bb[0], dy = bb[3] - bb[2];
    if (dx > 0 && dy > 0) {
        ax.xlim = std::array<double, 2>{bb[0] - 0.05 * dx, bb[1] + 0.25 * dx};
        ax.ylim = std::array<double, 2>{bb[2] - 0.05 * dy, bb[3] + 0.15 * dy};
    }
    ax.autoTicks();
}

// The least-squares parabola a t^2 + b t + c through the points, drawn in window 1.
double parabolaVertex(App& app, const std::vector<double>& t, const std::vector<double>& y, bool& opensUp) {
    const Index n = static_cast<Index>(t.size());
    MatrixXd G(n, 3);
    VectorXd yy(n);
    for (Index i = 0; i < n; ++i) {
        G.row(i) << t[i] * t[i], t[i], 1;
        yy(i) = y[i];
    }
    // The normal equations need at least three different step factors to have a unique solution.
    // With three points the parabola passes through them exactly; with four it is the best fit.
    const VectorXd c = (G.transpose() * G).ldlt().solve(G.transpose() * yy);
    Figure& fig = app.figs.figure(1);
    fig.clear();
    fig.name = "Line search";
    Axes& ax = fig.gca();
    Line para;
    // The 41 samples cover step factors from 0 to 2, the widest range that the callers fit.
    for (int k = 0; k <= 40; ++k) {
        const double tt = 0.05 * k;
        para.x.push_back(tt);
        para.y.push_back(c(0) * tt * tt + c(1) * tt + c(2));
    }
    ax.items.push_back(para);
    Line pts;
    pts.style = Line::Style::None;
    pts.marker = Line::Marker::Plus;
    pts.x = t;
    pts.y = y;
    ax.items.push_back(pts);
    ax.box = true;
    ax.xlabel = "step factor";
    ax.ylabel = "misfit";
    ax.tight();
    ax.autoTicks();
    // The vertex is a minimum when the parabola opens upwards and a maximum otherwise, so the
    // caller needs this flag along with the returned position.
    opensUp = c(0) > 0;
    return -c(1) / (2 * c(0));
}

// Performs one step in a fixed order: obtain a response and a sensitivity that fit, solve for the
// model change, scale it by the line search, then store model, response and misfit. The
// regularization settings and the sweep are written before the line search, which can still fail,
// so the function has to run inside the transaction that invone opens.
void invoneStep(App& app) {
    Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    const Index nd = N.r.size(), nc = ws.Mod.M.size();
    // The flag alone is not enough, because a response left from other data can have the wrong
    // length. The length is tested again after the callback, as everything below subtracts it from
    // the data element by element.
    if (!ws.Mod.isfor || ws.Mod.R.size() != nd) {
        if (!app.call("forwarding_Callback") || ws.Mod.R.size() != nd)
            throw Error("The step needs the response of the model: the forward calculation failed");
    }
    app.pointer = "watch";
    app.refresh();
    // Taken after the forward calculation, so the copy holds the old model together with its
    // response. It is handed over near the end, once nothing in the calculation can fail any more.
    const UndoCopy undo(ws);
    if (!ws.S || !sensFits(*ws.S, nd, nc)) {
        if (!app.call("compsens_Callback") || !ws.S || !sensFits(*ws.S, nd, nc))
            throw Error("The step needs the sensitivity of the data: its computation failed");
    }

    const VectorXd& err = *N.err;
    const bool lolo = ws.lolo() != 0;
    const LogBounds b = lolo ? stepBounds(ws) : LogBounds{};
    // Copies of the starting point: each trial model of the line search is built from this M,
    // whatever factor was tried before.
    const MatrixXd M = ws.Mod.M;
    const VectorXd R = ws.Mod.R;
    // A reference model that is empty or of another shape is ignored, which leaves dM0 empty.
    const bool hasRef = ws.Mod.Mref.rows() == M.rows() && ws.Mod.Mref.cols() == M.cols() && ws.Mod.Mref.size() > 0;
    VectorXd dR, dM0;
    if (lolo) {
        // Residual and model difference use the same bounded logarithm, so that the solved change
        // can be applied by stepModel with the same bounds.
        dR = boundedLog(N.r, b) - boundedLog(R, b);
        if (hasRef) dM0 = cellValues(boundedLog(M, b) - boundedLog(ws.Mod.Mref, b));
    } else {
        dR = N.r - R;
        if (hasRef) dM0 = cellValues(M - ws.Mod.Mref);
    }
    // Has to be read before the solution, since the branch below may overwrite lam.
    const bool lamWasZero = ws.INV.lam.value_or(0) == 0;

    WindowChooser chooser(app, "choose2dmodel");
    InversResult res = invers(*ws.S, dR, ws.INV, err, dM0, inversContext(app, &chooser));
    const VectorXd& dM = res.dM;
    const double autoMode = ws.INV.auto_.value_or(0);
    // The curve must be drawn before the next line moves the sweep into the workspace and leaves
    // res.sweep without its contents.
    if (res.sweep && res.chosen && autoMode != 0) drawLcurve(app, *res.sweep, *res.chosen);
    if (res.sweep) ws.sweep = std::move(*res.sweep);
    // With both settings at 1, the value found in this step is stored and the mode changes to 2.
    // The next step then no longer enters this branch and finds the stored value in lam.
    if (autoMode == 1 && ws.INV.const_.value_or(0) == 1) {
        ws.INV.auto_ = 2;
        ws.INV.lam = res.lam;
    }
    if (lamWasZero) ws.INV.first = res.lam;

    auto moved = [&](double t) { return stepModel(M, dM, t, b, lolo); };
    double tau = 1;
    std::optional<VectorXd> fullR;  // response of the full step, when the linear search computed it
    const double ls = ws.INV.linesearch.value_or(0);
    if (ls > 0) {
        // Both variants fit a parabola to misfits at several step factors. Variant 2 pays for two
        // forward calculations, at half and full step, while variant 3 predicts the misfits from
        // the sensitivity.
        if (ls == 2 || ls == 3) {
            std::vector<double> t, y;
            if (ls == 2) {
                const VectorXd R1 = response(app, moved(1)), Rh = response(app, moved(0.5));
                auto misfitNorm = [&](const VectorXd& r) {
                    const VectorXd d = lolo ? VectorXd((N.r.array() - b.L).log() - (r.array() - b.L).log()) : VectorXd(N.r - r);
                    return d.cwiseQuotient(err).norm();
                };
                t = {0, 0.5, 1};
                y = {dR.cwiseQuotient(err).norm(), misfitNorm(Rh), misfitNorm(R1)};
            } else {
                const VectorXd SdM = sensTimes(*ws.S, dM);
                t = {0, 0.5, 1, 2};
                // In the linear approximation a step tt changes the response by tt * SdM, so this
                // difference is the residual that would remain. At tt = 0 it is the present
                // residual, apart from its sign.
                for (double tt : t) y.push_back((tt * SdM - dR).cwiseQuotient(err).norm());
            }
            bool up = true;
            tau = clipStepFactor(parabolaVertex(app, t, y, up), up);
            message(fmt::sprintf("Line search factor = %.2f", tau));
        } else {
            // The full step's response is kept because it serves three times: for the linear
            // search, as the third point of the fallback parabola, and as the final response when
            // the factor stays 1.
            fullR = response(app, moved(1));
            const LineSearchResult l = linesearch(N, R, *fullR, lolo);
            tau = l.tauopt;
            bool up = true;
            // A factor of 0 would leave the model where it is, so one more forward calculation at
            // 0.3 supplies the point that a parabola needs.
            if (tau == 0) {
                message("Linear line search failed. Trying parabolic.");
                const VectorXd R3 = response(app, moved(0.3));
                const double y0 = ws.CHIQ.empty() ? chi2(N.r, R, err, 1) : ws.CHIQ.back();
                const double y1 = chi2(N.r, R3, err, 1), y2 = chi2(N.r, *fullR, err, 1);
                // c1 + c2 t + c3 t^2 through (0, y0), (0.3, y1), (1, y2).
                Eigen::Matrix3d A;
                A << 1, 0, 0, 1, 0.3, 0.09, 1, 1, 1;
                const Eigen::Vector3d c = A.partialPivLu().solve(Eigen::Vector3d(y0, y1, y2));
                // The vertex lies where the derivative c2 + 2 c3 t vanishes. Misfits of 10, 7.9
                // and 10 at 0, 0.3 and 1 give c2 = -10 and c3 = 10, hence a factor of 0.5.
                tau = -c(1) / (2 * c(2));
                up = c(2) > 0;
            }
            tau = clipStepFactor(tau, up);
            if (tau < 1)
                message(fmt::sprintf("Line search factor = %.2f chi^2=%.1f-->%.1f", tau,
                                     chi2(N.r, *fullR, err, lolo), chi2(N.r, l.appR, err, lolo)));
        }
    }

    // The new model and its response are taken together, so that a failed
    // forward calculation leaves the previous pair.
    const MatrixXd newM = moved(tau);
    // The stored response is valid for the full step alone; any other factor needs its own forward
    // calculation, which can still fail or be cancelled. The workspace's model is therefore
    // untouched up to here.
    const VectorXd newR = fullR && tau == 1 ? *fullR : response(app, newM);
    saveUndoCopy(app, undo);
    appendMisfit(ws, newR);
    ws.Mod.M = newM;
    ws.Mod.R = newR;
    ws.Mod.isfor = true;
    app.call("rmsout_Callback");
    app.call("showmod_Callback");  // refreshes the comparison window too
    app.pointer = "arrow";
    app.setEnabled("backtoold", true);
}

// A step that fails or is cancelled anywhere changes nothing.
void invone(App& app) {
    const Workspace& ws = app.ws;
    requireModel(ws);
    requireDataOnGrid(ws.data(), ws.Mod.x, ws.Mod.z, ws.Mod.M);
    // The step dereferences the error column and divides by it, so this must be settled before the
    // transaction starts.
    if (!validErrors(ws.data())) throw Error("The data have no valid errors: set them first");
    ProgressScope scope(app.ui.progress(), "Inversion step");
    transaction(app, [&] { invoneStep(app); });
}

// Repeats the single step through its callback until a stopping rule applies. Between steps it
// updates the sensitivity instead of recomputing it, and with robust inversion it reweights the
// data errors.
void invauto(App& app) {
    Workspace& ws = app.ws;
    requireModel(ws);
    requireDataOnGrid(ws.data(), ws.Mod.x, ws.Mod.z, ws.Mod.M);
    // The bounds of the Broyden update, fixed for the run (refused without a response).
    const LogBounds b = stepBounds(ws);
    Progress& progress = app.ui.progress();
    ProgressScope run(progress, "Automatic inversion");
    bool running = true;
    // Declared outside the try block because the handler below needs the number of the interrupted
    // step.
    int step = 1;
    try {
        for (; running; ++step) {
            progress.update(double(step - 1) / kMaxAutoSteps);
            // A full copy of model and response: it is restored if the misfit rises, and otherwise
            // gives the differences for the Broyden update.
            const Model old = ws.Mod;
            const std::size_t before = ws.CHIQ.size();
            bool stepped = false;
            {
                ProgressScope piece(progress, fmt::sprintf("Step %d (at most %d)", step, kMaxAutoSteps));
                stepped = app.call("invone_Callback");
            }
            // The callback's result and a longer misfit history are both required, since the tests
            // below read the entry that this step should have appended.
            if (!stepped || ws.CHIQ.size() <= before) {
                message("Stopping (inversion step failed)");
                break;
            }
            if (ws.CHIQ.size() < 2) {
                message("Stopping (no misfit before the step to compare with)");
                break;
            }
            const double last = ws.CHIQ.back(), change = last - ws.CHIQ[ws.CHIQ.size() - 2];
            // A fall in misfit must exceed 5 percent of the new value to go on: from 10 to 9.6
            // gives 0.4 / 9.6 = 4.2 percent and stops, from 10 to 8 gives 25 percent. A rise is
            // judged by the same rule while RMS has fewer than three entries; later it undoes the
            // step.
            if (change < 0 || ws.RMS.size() < 3) {
                running = std::abs(change) / last > 0.05;
                if (!running) message("Stopping (dchi^2<5 percent)");
            } else {
                message("Going back to old model and stopping");
                running = false;
                // Model and both misfit histories go back together, so that the last entries again
                // describe the displayed model. The misfit output is refreshed after the entries
                // are removed.
                ws.Mod = old;
                app.call("showmod_Callback");
                ws.CHIQ.pop_back();
                if (!ws.RMS.empty()) ws.RMS.pop_back();
                app.call("rmsout_Callback");
            }
            // A chi^2 below 1 means that the data are on average fitted within their errors, so a
            // further step would fit noise.
            if (running && ws.CHIQ.back() < 1) {
                message("Stopping (chi^2<1)");
                running = false;
            }
            if (running) {
                // The changes of cells and response over this step, both in the transform with the
                // run's fixed bounds, are what the update uses to correct the sensitivity.
                const VectorXd dm = cellValues(boundedLog(ws.Mod.M, b) - boundedLog(old.M, b));
                const VectorXd dd = boundedLog(ws.Mod.R, b) - boundedLog(old.R, b);
                // Without a change in the model there is no direction along which to correct the
                // matrix, and another step would start from the same place.
                if (!(dm.array() != 0).any()) {
                    message("Stopping (model unchanged)");
                    running = false;
                } else if (ws.S && broydenUpdate(*ws.S, dd, dm)) {
                    message("Doing Broyden update of sensitivity matrix!");
                }
            }
            if (ws.INV.robust && *ws.INV.robust > 0) {
                DataSet& N = ws.data();
                // The misfit is measured in units of the error: a datum 10 percent above its
                // response with an error of 0.1 gives log(1.1) / log(1.1) = 1. The new errors
                // apply from the next step on; the chi^2 values stored so far were computed with
                // the earlier ones.
                const VectorXd r = (N.r.array().log() - ws.Mod.R.array().log()) / (1 + N.err->array()).log();
                *N.err = N.err->cwiseProduct(robustWeights(r));
                message("Iteratively data reweighting (robust inversion)");
            }
            app.refresh();
            if (running && step >= kMaxAutoSteps) {
                message(fmt::sprintf("Stopping (%d iterations)", step));
                running = false;
            }
            // Catches a cancel request that arrived between steps, where no exception is thrown. A
            // request during a step ends in the handler below.
            if (running && progress.cancelled()) {
                message(fmt::sprintf("Stopping (cancelled after step %d)", step));
                running = false;
            }
        }
    } catch (const WorkCancelled& e) {
        // The interrupted step has put everything back; the completed ones stay.
        const std::string kept = step == 1   ? "the model is unchanged"
                                 : step == 2 ? "the completed step is kept"
                                             : fmt::sprintf("the %d completed steps are kept", step - 1);
        app.call("rmsout_Callback");
        app.call("showmod_Callback");
        message(fmt::sprintf("Stopping (cancelled during step %d: %s); %s", step, e.where(), kept));
    }
}

}  // namespace

// The dialog answers through ws.warten, which counts the sweep's models from 1, so 3 becomes index
// 2. The 0 set beforehand stands for no choice, and openDialog has to block until the dialog is
// closed. An empty result means no dialog, no choice or a number outside the sweep.
std::optional<Index> WindowChooser::choose(const Sweep& sweep) {
    if (!app_.hasDialog(dialog_)) return std::nullopt;
    app_.ws.sweep = sweep;
    app_.ws.warten = 0;
    app_.openDialog(dialog_);
    const int w = app_.ws.warten;
    app_.ws.warten = 0;
    if (w < 1 || w > sweep.DM.cols()) return std::nullopt;
    return Index(w - 1);
}

InversContext inversContext(App& app, LambdaChooser* chooser) {
    InversContext ctx;
    ctx.x = app.ws.Mod.x;
    ctx.z = app.ws.Mod.z;
    ctx.constraints = {app.ws.FIX, app.ws.XX, app.ws.ZZ};
    // The context keeps plain pointers to the chooser and the progress object and owns neither, so
    // both must outlive the solution. The callers hold the chooser as a local variable around the
    // call.
    ctx.chooser = chooser;
    ctx.sweepFile = App::workdir() / "rhoeta.mat";
    ctx.progress = &app.ui.progress();
    return ctx;
}

void registerInversionCommands(App& app) {
    app.add("invone_Callback", invone);
    app.add("invauto_Callback", invauto);
}

}  // namespace veld::gui
