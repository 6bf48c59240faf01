// Model and data files: model text export, comparison with and import of a
// model file, the .ohm data export with real electrode coordinates and the
// VTK export.
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/error.hpp"
#include "base/message.hpp"
#include "base/misfit.hpp"
#include "base/paths.hpp"
#include "base/stats.hpp"
#include "data/mbm2xz.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/modelfile.hpp"
#include "fileio/vtkexport2d.hpp"
#include "forward/gridfit.hpp"
#include "forward/modelgrid.hpp"
#include "inversion/broyden.hpp"
#include "mainwindow/commands.hpp"
#include "plot/modelplot.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

const std::vector<FileFilter> kModFilter = {{"*.mod", "Model files (*.mod)"}, {"*.*", "All files"}};

// The model file name suggested from the data file: "*.mod" without an extension.
std::string modName(const std::string& datfile) {
    return fileExtension(datfile).empty() ? std::string("*.mod") : replaceExtension(datfile, ".mod");
}

// The data file with its extension replaced; the data file itself without one.
std::string exportName(const std::string& datfile, const std::string& ext) {
    return fileExtension(datfile).empty() ? datfile : replaceExtension(datfile, ext);
}

std::string withExtension(std::string path, const std::string& ext) {
    if (fileExtension(path).empty()) path += ext;
    return path;
}

bool sameValues(const VectorXd& a, const VectorXd& b) { return a.size() == b.size() && a == b; }

void exportmodel(App& app) {
    const Workspace& ws = app.ws;
    requireModel(ws);
    const auto chosen = app.ui.getSaveFile("Export model to ASCII-File", modName(ws.datfile), kModFilter);
    if (!chosen) return;
    const std::string file = withExtension(*chosen, ".mod");
    message("Exporting model to ASCII File : " + file);
    const Model& Mod = ws.Mod;
    if (ws.IP.size() > 0 && ws.IP.rows() == Mod.M.rows() && ws.IP.cols() == Mod.M.cols())
        modelexport2d(file, Mod.M, Mod.x, Mod.z, ws.IP, false, VectorXd::Zero(Mod.x.size()), true);
    else
        modelexport2d(file, Mod.M, Mod.x, Mod.z, Mod.Cov);
}

void comparemod(App& app) {
    const Workspace& ws = app.ws;
    requireModel(ws);
    const auto chosen = app.ui.getOpenFile("Model to compare", modName(ws.datfile), kModFilter);
    if (!chosen) return;
    const ModelFile other = modelimport2d(*chosen);
    requireGridBounds(other.x, other.z);
    if (ws.N) requireDataOnGrid(*ws.N, other.x, other.z, other.M);
    const Model& Mod = ws.Mod;
    if (!sameValues(Mod.x, other.x) || !sameValues(Mod.z, other.z)) {
        app.ui.notice("Model parameterization is not identical!", "Error");  // not waited for
        return;
    }
    const MatrixXd dM = other.M.array() / Mod.M.array();
    const double mm = std::max(dM.maxCoeff(), 1 / dM.minCoeff());
    MalOptions mal = ws.MAL;
    mal.cauto = 0;
    mal.clog = 1;
    mal.cmin = 1 / mm;
    mal.cmax = mm;
    Axes& ax = app.newFieldAxes();
    patch2dmodel(ax, Mod.x, Mod.z, dM, mal);
    constraintMarkers(ax, ws, false);
    app.clickMode = ClickMode::None;
    const double diff = ws.lolo() != 0
                            ? rms(MatrixXd(Mod.M.array().log()), MatrixXd(other.M.array().log()))
                            : rms(Mod.M, other.M);
    app.refresh();  // the ratios stay in view while the box waits
    app.ui.messageBox(fmt::sprintf("Model Difference RMS = %.2f%%", diff), "Compare models");
}

void importmod(App& app) {
    Workspace& ws = app.ws;
    const auto chosen = app.ui.getOpenFile("Import model from ASCII-File", modName(ws.datfile), kModFilter);
    if (!chosen) return;
    const ModelFile f = modelimport2d(*chosen);
    if (f.M.size() == 0) throw Error("The model file " + *chosen + " holds no cells");
    // A grid that is none, or another line's, is refused before anything changes.
    requireGridBounds(f.x, f.z);
    if (ws.N) requireDataOnGrid(*ws.N, f.x, f.z, f.M);
    // Backspace returns to the model the import replaces.
    if (ws.hasModel()) saveUndoCopy(app);
    ws.Mod.M = f.M;
    ws.Mod.x = f.x;
    ws.Mod.z = f.z;
    message("Importing model file " + *chosen);
    // Layer backgrounds: the median of every layer, the last one also below the grid.
    const Index nz = f.M.cols();
    ws.Mod.Lay = VectorXd::Ones(f.z.size());
    for (Index k = 0; k < nz; ++k) ws.Mod.Lay(k) = median(VectorXd(f.M.col(k)));
    for (Index k = nz; k < ws.Mod.Lay.size(); ++k) ws.Mod.Lay(k) = ws.Mod.Lay(nz - 1);
    app.call("showmod_Callback");
    // Without the response of the imported model (the forward calculation
    // failed) the old response would bend S towards the former model.
    if (ws.N && app.call("forwarding_Callback")) {
        const DataSet& N = *ws.N;
        const double rho = median(N.r);
        const VectorXd dM = ws.Mod.M.reshaped().array().log() - std::log(rho);
        const Index nd = N.r.size(), nc = ws.Mod.M.size();
        bool update = true;
        if (!ws.S || !sensFits(*ws.S, nd, nc)) {
            message("Sensitivity recalculation necessary!");
            app.refresh();
            const auto ans = app.ui.question("Sensitivity wrong! Compute sensitivity now?", "",
                                             {"Yes", "No", "Cancel"}, "Yes");
            if (ans && *ans == "Yes") app.call("compsens_Callback");
            else update = false;
        }
        // Towards the imported model from the half-space of the median; a zero
        // change (the model is that half-space) leaves S as it is.
        if (update && ws.S && ws.Mod.R.size() == nd && (ws.Mod.R.array() > 0).all() &&
            broydenUpdate(*ws.S, VectorXd(ws.Mod.R.array().log() - std::log(rho)), dM))
            message("Doing Broyden update of sensitivity matrix!");
    }
    app.pointer = "arrow";
}

void exportohm(App& app) {
    const Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    const auto chosen = app.ui.getSaveFile("Save Ohm-File", exportName(ws.datfile, ".ohm"),
                                           {{"*.ohm", "Ohm files (*.ohm)"}, {"*.*", "All files"}});
    if (!chosen) return;
    const std::string ohmfile = withExtension(relativeToWorkdir(*chosen), ".ohm");
    message("Exporting to ohm-xz file " + ohmfile);
    if (N.k.size() != N.r.size()) throw Error("The data have no geometric factors: no resistances to export");
    DataSet T = N;
    if (N.topo) {
        // The heights go into the electrode coordinates, electrodes sorted along the line.
        T.topo.reset();
        const Index ne = N.elec.rows();
        std::vector<Index> ii(static_cast<std::size_t>(ne));
        std::iota(ii.begin(), ii.end(), 0);
        std::stable_sort(ii.begin(), ii.end(), [&](Index p, Index q) { return N.elec(p, 0) < N.elec(q, 0); });
        VectorXd xs(ne);
        std::vector<int> newNumber(static_cast<std::size_t>(ne) + 1, 0);
        for (Index k = 0; k < ne; ++k) {
            xs(k) = N.elec(ii[static_cast<std::size_t>(k)], 0);
            newNumber[static_cast<std::size_t>(ii[static_cast<std::size_t>(k)]) + 1] = static_cast<int>(k + 1);
        }
        for (Eigen::VectorXi* v : {&T.a, &T.b, &T.m, &T.n})
            for (Index l = 0; l < v->size(); ++l) {
                const int e = (*v)(l);
                if (e < 0 || e > ne) throw Error(fmt::sprintf("Datum %d names electrode %d of %d", l + 1, e, ne));
                (*v)(l) = newNumber[static_cast<std::size_t>(e)];
            }
        const auto ans = app.ui.question("Is the topography measured on tape or real coordinates(xz)?",
                                         "Topography type", {"Tape", "XZ"}, "Tape");
        T.elec = mbm2xz(xs, *N.topo, !(ans && *ans == "Tape"));
    }
    T.rho = VectorXd(N.r.array() / N.k.array());
    T.r.resize(0);
    T.i.reset();
    T.u.reset();
    saveinv2dfile(ohmfile, T);
}

void vtkexport(App& app) {
    const Workspace& ws = app.ws;
    requireModel(ws);
    const auto chosen = app.ui.getSaveFile("Export model to VTK-File", exportName(ws.datfile, ".vtk"),
                                           {{"*.vtk", "VTK files (*.vtk)"}, {"*.*", "All files"}});
    if (!chosen) return;
    const std::string file = withExtension(*chosen, ".vtk");
    message("Exporting model to VTK File : " + file);
    const Model& Mod = ws.Mod;
    if (ws.N && ws.N->topo && ws.N->topo->cols() >= 2)
        vtkexport2d(file, Mod.M, Mod.x, Mod.z, *ws.N->topo);
    else
        vtkexport2d(file, Mod.M, Mod.x, Mod.z);
}

}  // namespace

void registerModelFileCommands(App& app) {
    app.add("exportmodel_Callback", exportmodel);
    app.add("comparemod_Callback", comparemod);
    app.add("importmod_Callback", importmod);
    app.add("exportohm_Callback", exportohm);
    app.add("vtkexport_Callback", vtkexport);
}

}  // namespace veld::gui
