// The data tools: noise on the response, new errors, synthetic data, deletion
// of data and the robust reweighting of the errors.
#include <fmt/printf.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "base/error.hpp"
#include "base/message.hpp"
#include "base/misfit.hpp"
#include "data/delmeasurement.hpp"
#include "forward/dcfwd2d.hpp"
#include "forward/modelgrid.hpp"
#include "mainwindow/commands.hpp"
#include "plot/pseudosection.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using Eigen::Index;
using Eigen::VectorXd;

// Returns a reference into N, so it follows later changes of *N.err and must not be used after N
// is replaced. Missing errors, or a vector of another length, throw.
const VectorXd& errorsOf(const DataSet& N) {
    if (!N.err || N.err->size() != N.r.size()) throw Error("The data have no errors, one per datum");
    return *N.err;
}

// The misfit of the current response.
MisfitPair misfitNow(const Workspace& ws) {
    requireResponse(ws);
    return misfitOf(ws, ws.Mod.R);
}

void noisify(App& app) {
    Workspace& ws = app.ws;
    requireResponse(ws);  // noise goes on the response of the data
    app.openDialog("daterr");
    const DataSet& N = ws.data();
    // Fetched after the dialog has closed, since the dialog may set or replace the errors.
    const VectorXd& err = errorsOf(N);
    // Checked again because the dialog ran since the first check and the data may no longer match
    // the response.
    requireResponse(ws);
    std::normal_distribution<double> gauss;
    VectorXd noise(N.r.size());
    // The errors are fractions and the draw has mean 0 and deviation 1: an error of 0.03 and a
    // draw of -1 turn a response of 100 into 97.
    for (Index i = 0; i < noise.size(); ++i) noise(i) = gauss(app.random) * err(i);
    ws.Mod.R = ws.Mod.R.array() * (1 + noise.array());
    app.call("showfor_Callback");
}

void seterror(App& app) {
    Workspace& ws = app.ws;
    ws.data();  // the dialog needs data
    app.openDialog("daterr");
    // Computed after the dialog, so that chi^2 is taken with the new errors.
    ws.CHIQ.push_back(misfitNow(ws).chi2);
    const VectorXd& err = *ws.data().err;
    message(fmt::sprintf("Error estimate: min(err)=%.1f%% max(err)=%.1f%% chi^2=%.2f", 100 * err.minCoeff(),
                         100 * err.maxCoeff(), ws.CHIQ.back()));
}

void createdata(App& app) {
    Workspace& ws = app.ws;
    const std::string pname = fs::path(ws.datfile).parent_path().string();
    // The counter before the dialog; an unchanged value afterwards means that no data were made.
    const unsigned made = app.dataMade;
    app.openDialog("ncreate");
    // Closed without creating or adding: the name, the topography and the data stay.
    if (app.dataMade == made) return;
    ws.datfile = pname.empty() ? std::string("new.dat") : (fs::path(pname) / "new.dat").string();
    DataSet& N = ws.data();
    N.topo.reset();
    app.call("showdata_Callback");
    app.refresh();  // the new data behind the question
    bool fresh = !ws.hasModel();
    if (!fresh) {
        const auto ans = app.ui.question("Create new model or keep old", "Create new model", {"New", "Keep"}, "New");
        // Closing the question without an answer counts as Keep, so the old model is not
        // overwritten.
        fresh = ans && *ans == "New";
    }
    if (fresh) {
        const Model g = modelfromdata2d(N);
        ws.Mod.x = g.x;
        ws.Mod.z = g.z;
        ws.Mod.M = g.M;
        const double rho = ws.Mod.M(0, 0);
        ws.Mod.Lay = VectorXd::Constant(1, rho);
        // Over a homogeneous ground the apparent resistivity equals the true one, so no forward
        // calculation is needed.
        ws.Mod.R = VectorXd::Constant(N.r.size(), rho);
    } else {
        app.pointer = "watch";
        app.refresh();
        // The result goes into a local vector first, so a calculation that throws leaves the old
        // response in place.
        VectorXd R;
        app.ui.background("Forward calculation",
                          [&] { R = dcfwd2d(ws.Mod.x, ws.Mod.z, ws.Mod.M, ws.Mod.Lay, N, ws.FOR, stoppedBy(app.ui.progress())); });
        ws.Mod.R = std::move(R);
        app.pointer = "arrow";
        app.call("showfor_Callback");
    }
    const MisfitPair m = misfitNow(ws);
    // Assigned, not appended: the misfit history starts again with the new data.
    ws.RMS = {m.rms};
    ws.CHIQ = {m.chi2};
    app.call("rmsout_Callback");
    if (app.figs.has(2)) app.call("compare_Callback");  // it showed the data that were replaced
    app.title = "Veldrin - " + ws.datfile;
}

void editdata(App& app) {
    Workspace& ws = app.ws;
    // The count before the dialog. A new misfit is recorded below if the number of data has
    // changed, whether through the dialog or through deldeadelecs.
    const Index le = ws.data().r.size();
    app.openDialog("ndelete");
    ws.N = deldeadelecs(ws.data());
    if (ws.N->r.size() != le) {
        const MisfitPair m = misfitNow(ws);
        ws.RMS.push_back(m.rms);
        ws.CHIQ.push_back(m.chi2);
        app.call("rmsout_Callback");
    }
    app.call("showdata_Callback");
}

void reweight(App& app) {
    Workspace& ws = app.ws;
    DataSet& N = ws.data();
    const VectorXd& err = errorsOf(N);
    requireResponse(ws);
    // The log misfit in units of the error: a datum of 110, a response of 100 and an error of 0.1
    // give ln 1.1 / ln 1.1 = 1.
    const VectorXd dR = (N.r.array().log() - ws.Mod.R.array().log()) / err.array().log1p();
    // Runs before anything is changed. A zero datum or a zero error, for example, gives an
    // infinite or undefined quotient, which would spread through the sums into all weights.
    for (Index i = 0; i < dR.size(); ++i)
        if (!std::isfinite(dR(i)))
            throw Error(fmt::sprintf("Datum %d has no finite misfit (data, response or error): nothing reweighted",
                                     i + 1));
    const double sa = dR.cwiseAbs().sum(), s2 = dR.squaredNorm();
    // All residuals zero: every weight is 1 and the errors stay.
    VectorXd w = s2 > 0 ? VectorXd(dR.cwiseAbs() * (sa / s2)) : VectorXd::Ones(dR.size());
    // Weights below 1 are raised to 1, so no error shrinks. Residuals 1, 1 and 4 give sa = 6 and
    // s2 = 18, hence raw weights 1/3, 1/3 and 4/3; just the third error grows, by a third.
    w = w.cwiseMax(1.0);
    // A copy is needed, because err refers to the very vector that is overwritten next.
    Eigen::VectorXd oldErr = err;
    *N.err = err.cwiseProduct(w);
    // If the misfit cannot be taken, the old errors go back before the exception travels on.
    try {
        appendMisfit(ws, ws.Mod.R);
    } catch (...) {
        *N.err = std::move(oldErr);
        throw;
    }
    app.call("rmsout_Callback");
    showdata2d(app.newFieldAxes(), &app.figs, N, w);
    // The field now shows weights, so clicks on it are switched off.
    app.clickMode = ClickMode::None;
}

}  // namespace

void registerDataToolCommands(App& app) {
    app.add("noisify_Callback", noisify);
    app.add("seterror_Callback", seterror);
    app.add("createdata_Callback", createdata);
    app.add("editdata_Callback", editdata);
    app.add("reweight_Callback", reweight);
}

}  // namespace veld::gui
