// The model commands: forward calculation and taking the response as data,
// the start models and the model grid, undo and the reference model.
#include <fmt/printf.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/error.hpp"
#include "matfile/matfile.hpp"
#include "base/message.hpp"
#include "base/misfit.hpp"
#include "base/stats.hpp"
#include "forward/dcfwd2d.hpp"
#include "forward/fwd2d1d.hpp"
#include "forward/gridfit.hpp"
#include "forward/modelgrid.hpp"
#include "inversion/broyden.hpp"
#include "inversion/full1dinv.hpp"
#include "mainwindow/commands.hpp"
#include "mainwindow/workspacefile.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

bool anyBuried(const DataSet& N) { return N.elec.cols() > 1 && N.elec.rows() > 0 && N.elec.col(1).maxCoeff() > 0; }

// True when the response of cells M needs the 2-D calculation: a buried
// electrode, or cells that vary along x.
bool needs2d(const DataSet& N, const MatrixXd& M) {
    if (anyBuried(N)) return true;
    for (Index j = 0; j < M.cols(); ++j)
        if (M.col(j).maxCoeff() != M.col(j).minCoeff()) return true;
    return false;
}

fs::path undoFile() { return App::workdir() / "model.mat"; }

// The response of the current model by the cheapest road that is exact for
// it: a constant for a homogeneous model, the 1-D response for a layered one,
// the 2-D calculation otherwise and always with a buried electrode.
VectorXd modelResponse(const App& app) {
    const Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    const Model& Mod = ws.Mod;
    if (anyBuried(N)) {
        // The last cell is changed on a copy so that the grid is not layered;
        // the model itself stays as it is.
        MatrixXd M = Mod.M;
        M(M.rows() - 1, M.cols() - 1) *= 1.0001;
        return dcfwd2d(Mod.x, Mod.z, M, Mod.Lay, N, ws.FOR, stoppedBy(app.ui.progress()));
    }
    const Index nz = Mod.M.cols();
    VectorXd lay(nz);
    bool islay = true;
    for (Index i = 0; i < nz; ++i) {
        lay(i) = Mod.M.col(i).maxCoeff();
        islay = islay && lay(i) == Mod.M.col(i).minCoeff();
    }
    if (!islay) return dcfwd2d(Mod.x, Mod.z, Mod.M, Mod.Lay, N, ws.FOR, stoppedBy(app.ui.progress()));
    if ((lay.array() == lay(0)).all()) return VectorXd::Constant(N.r.size(), lay(0));
    VectorXd full(nz + 1);
    full << lay, lay(nz - 1);  // the ground below the grid as the deepest layer
    message("Calculating forward response of 1D model...");
    return fwd2d1d(N, full, Mod.z);
}

void forwarding(App& app) {
    Workspace& ws = app.ws;
    requireModel(ws);
    const DataSet& N = ws.data();
    // The 1-D and homogeneous responses do not depend on where the grid lies.
    if (needs2d(N, ws.Mod.M)) requireDataOnGrid(N, ws.Mod.x, ws.Mod.z, ws.Mod.M);
    app.pointer = "watch";
    app.refresh();
    VectorXd R;
    app.ui.background("Forward calculation", [&] { R = modelResponse(app); });
    if (R.size() != N.r.size()) throw Error(fmt::sprintf("The response has %d values for %d data", R.size(), N.r.size()));
    appendMisfit(ws, R);
    ws.Mod.R = R;
    ws.Mod.isfor = true;
    app.call("rmsout_Callback");
    app.pointer = "arrow";
    app.call(app.figs.has(2) ? "compare_Callback" : "showfor_Callback");
}

void setasdata(App& app) {
    Workspace& ws = app.ws;
    DataSet& N = ws.data();
    if (ws.Mod.R.size() != N.r.size()) throw Error("No model response for these data: compute it first");
    N.r = ws.Mod.R;
    app.call("showdata_Callback");
}

void starthom(App& app) {
    Workspace& ws = app.ws;
    transaction(app, [&] {
        if (ws.N) ws.data();  // refuses a data set without data
        if (!ws.hasModel()) {
            if (!ws.N) throw Error("No data and no model: read a data file first");
            const Model g = modelfromdata2d(*ws.N);
            ws.Mod.x = g.x;
            ws.Mod.z = g.z;
            ws.Mod.M = g.M;
        }
        double rho = ws.N ? median(ws.N->r) : median(cellValues(ws.Mod.M));
        if (!(rho > 0) || !std::isfinite(rho)) throw Error(fmt::sprintf("No start resistivity from a median of %g", rho));
        if (rho > 20) rho = std::round(rho / 10) * 10;
        ws.Mod.Lay = VectorXd::Constant(1, rho);
        ws.Mod.M = MatrixXd::Constant(ws.Mod.nx(), ws.Mod.nz(), rho);
        ws.Mod.Mref = ws.Mod.M;
        if (ws.N) {
            const VectorXd R = VectorXd::Constant(ws.N->r.size(), rho);
            ws.RMS.clear();
            ws.CHIQ.clear();
            appendMisfit(ws, R);
            ws.Mod.R = R;
            app.call("rmsout_Callback");
            ws.S.reset();
            ws.Mod.Cov.resize(0, 0);
            app.call("loadsens_Callback");
        }
        ws.INV.first = 0;
        app.call("showmod_Callback");
        app.setEnabled("backtoold", false);
        app.call("previewon");
    });
}

void startlay(App& app) {
    Workspace& ws = app.ws;
    if (!ws.N) {
        app.ui.messageBox("No data present!", "Error Dialog");
        return;
    }
    requireModel(ws);
    const DataSet& N = *ws.N;
    message("Estimating 1D-Starting Model...");
    if (ws.Mod.Lay.size() == 0 || !(ws.Mod.Lay(0) > 0)) throw Error("The model has no background resistivity");
    const double rho = ws.Mod.Lay(0);
    const Full1dResult r = full1dinv(N, ws.Mod.z);
    ws.Mod.Lay = r.Bg;
    for (Index i = 0; i < ws.Mod.M.cols() && i < r.Bg.size(); ++i) ws.Mod.M.col(i).setConstant(r.Bg(i));
    ws.Mod.R = r.R;
    ws.Mod.isfor = false;  // the grid ends above the half-space of the 1-D result
    const VectorXd dM = cellValues(ws.Mod.M).array().log() - std::log(rho);
    std::string line;
    for (Index i = 0; i < r.Bg.size(); ++i) line += fmt::sprintf("%.1f ", r.Bg(i));
    message(line);
    app.call("showmod_Callback");
    // The sensitivity is carried over to the new model only when the response belongs to it.
    if (app.call("forwarding_Callback") && ws.S &&
        broydenUpdate(*ws.S, VectorXd(ws.Mod.R.array().log() - std::log(rho)), dM))
        message("Doing Broyden update of sensitivity matrix!");
    app.setEnabled("backtoold", false);
}

// True when the cells are the layers of Lay (the deepest value below it).
bool layersMatch(const MatrixXd& M, const VectorXd& Lay) {
    if (Lay.size() == 0) return false;
    for (Index j = 0; j < M.cols(); ++j)
        if (!(M.col(j).array() == Lay(std::min(j, Lay.size() - 1))).all()) return false;
    return true;
}

void modpar(App& app) {
    Workspace& ws = app.ws;
    const Model before = ws.Mod;
    app.openDialog("s_mod");
    requireModel(ws);
    const Model& Mod = ws.Mod;
    std::string line = fmt::sprintf("Model(%dx%d=%d cells): Mod.x=%g..%g", Mod.M.rows(), Mod.M.cols(), Mod.M.size(),
                                    Mod.x.minCoeff(), Mod.x.maxCoeff()) +
                       "  Mod.z=";
    for (Index i = 0; i < Mod.z.size(); ++i) line += fmt::sprintf(i ? " %g" : "%g", Mod.z(i));
    message(line);
    // A cancelled dialog leaves the model, its response, the sensitivity and
    // the misfit histories as they are.
    auto same = [](const auto& a, const auto& b) { return a.rows() == b.rows() && a.cols() == b.cols() && a == b; };
    if (same(Mod.x, before.x) && same(Mod.z, before.z) && same(Mod.Lay, before.Lay) && same(Mod.M, before.M)) return;
    // Until a new response is taken, a failure or a Cancel leaves the old
    // response marked as not the model's.
    ws.Mod.isfor = false;
    app.call("loadsens_Callback");
    app.call("showmod_Callback");
    const DataSet& N = ws.data();
    const VectorXd& Lay = ws.Mod.Lay;
    if (Lay.size() == 0) throw Error("The model has no background resistivity");
    bool layered = false;
    for (Index i = 1; i < Lay.size(); ++i) layered = layered || Lay(i) != Lay(i - 1);
    VectorXd R;
    bool isfor = false;
    if (layered) {
        for (Index i = 0; i < Lay.size(); ++i)
            if (!(Lay(i) > 0) || !std::isfinite(Lay(i)))
                throw Error(fmt::sprintf("Layer resistivity %d is %g: the response was not computed", i + 1, Lay(i)));
        app.pointer = "watch";
        app.refresh();
        const bool buried = anyBuried(N);
        app.ui.background("Forward calculation", [&] {
            if (buried) {
                R = dcfwd2d(ws.Mod.x, ws.Mod.z, ws.Mod.M, Lay, N, ws.FOR, stoppedBy(app.ui.progress()));
            } else {
                message("Calculating forward response of 1D model...");
                R = fwd2d1d(N, Lay.head(std::min(Lay.size(), ws.Mod.z.size())), ws.Mod.z);
            }
        });
        isfor = buried || layersMatch(ws.Mod.M, Lay);
        ws.Mod.Mref = ws.Mod.M;
        app.pointer = "arrow";
    } else {
        R = VectorXd::Constant(N.r.size(), Lay(0));
        isfor = layersMatch(ws.Mod.M, Lay.head(1));
    }
    ws.RMS.clear();
    ws.CHIQ.clear();
    appendMisfit(ws, R);
    ws.Mod.R = R;
    // The response belongs to the cells only when they are the background.
    ws.Mod.isfor = isfor;
    app.call("rmsout_Callback");
    if (app.figs.has(2)) app.call("compare_Callback");
}

void backtoold(App& app) {
    Workspace& ws = app.ws;
    std::error_code ec;
    const fs::path file = undoFile();
    if (fs::is_regular_file(file, ec)) {
        // Everything is read and checked before anything is replaced.
        const MatVars vars = readMat(file.string());
        Model Mod = modelFromMat(vars.get("Mod"));
        std::optional<std::vector<double>> chiq, rmsv;
        if (auto c = vars.find("CHIQ")) chiq = c->numbers();
        if (auto r = vars.find("RMS")) rmsv = r->numbers();
        ws.Mod = std::move(Mod);
        if (chiq && rmsv) {
            ws.CHIQ = *chiq;
            ws.RMS = *rmsv;
        } else {
            if (!ws.CHIQ.empty()) ws.CHIQ.pop_back();
            if (!ws.RMS.empty()) ws.RMS.pop_back();
        }
        if (!ws.RMS.empty()) app.call("rmsout_Callback");
        app.call("showmod_Callback");
    } else {
        message("No old model available");
    }
    app.setEnabled("backtoold", false);
}

void referencemod(App& app) {
    requireModel(app.ws);
    app.ws.Mod.Mref = app.ws.Mod.M;
}

void modeledit(App&) {
    std::puts("Not yet implemented!");
    std::fflush(stdout);
}

}  // namespace

void appendMisfit(Workspace& ws, const VectorXd& R) {
    const MisfitPair m = misfitOf(ws, R);
    ws.RMS.push_back(m.rms);
    ws.CHIQ.push_back(m.chi2);
}

void saveUndoCopy(App& app) { saveUndoCopy(app, UndoCopy(app.ws)); }

void saveUndoCopy(App& app, const UndoCopy& copy) {
    MatVars vars;
    vars.set("Mod", modelToMat(copy.Mod));
    vars.set("CHIQ", MatValue::row(copy.CHIQ));
    vars.set("RMS", MatValue::row(copy.RMS));
    // Every writer drops its step when the undo file cannot be written.
    try {
        writeMat(undoFile().string(), vars);
    } catch (const Error& e) {
        throw Error(std::string(e.what()) + ": the step was not taken");
    }
    app.setEnabled("backtoold", true);
}

void registerModelCommands(App& app) {
    app.add("forwarding_Callback", forwarding);
    app.add("setasdata_Callback", setasdata);
    app.add("starthom_Callback", starthom);
    app.add("startlay_Callback", startlay);
    app.add("modpar_Callback", modpar);
    app.add("modeledit_Callback", modeledit);
    app.add("backtoold_Callback", backtoold);
    app.add("referencemod_Callback", referencemod);
}

}  // namespace veld::gui
