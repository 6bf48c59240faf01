// Time-lapse inversion: the ratio of a repeat measurement to the current data,
// inverted in one step with the current sensitivity, shown as a ratio model
// and written as ratio data beside the repeat file.
#include <fmt/printf.h>

#include <cmath>
#include <filesystem>

#include "base/error.hpp"
#include "base/message.hpp"
#include "data/commonconfigs.hpp"
#include "data/delmeasurement.hpp"
#include "data/usablevalue.hpp"
#include "fileio/datafiles.hpp"
#include "forward/sensmatrix.hpp"
#include "mainwindow/commands.hpp"
#include "mainwindow/datachecks.hpp"
#include "plot/modelplot.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Inverts the change between a repeat measurement and the current data in a single step. The
// repeat file is read and checked, its data are paired with the current ones by configuration, and
// pairs without positive values are dropped. The remaining differences go through the current
// sensitivity, reduced to the paired data. The ratio data are written beside the repeat file, and
// the resulting model is drawn without replacing the workspace model.
bool hasErrors(const DataSet& N) { return N.err && N.err->size() == N.a.size() && (N.err->array() > 0).all(); }

bool positive(double v) { return v > 0 && usableValue(v); }

void timelapse(App& app) {
    Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    requireModel(ws);
    const fs::path folder0 = fs::path(ws.datfile).parent_path();
    const auto chosen = app.ui.getOpenFile("Time lapse file!", (folder0 / "*.dat").string(), readFilters());
    if (!chosen) return;
    DataSet N1 = read2dfile(*chosen, &app.ui);
    if (N1.a.size() == 0) throw Error("File format unknown!");
    // The checks of reading: a value the arithmetic cannot take costs its
    // datum; a datum with two electrodes at one place refuses the file.
    neglectInvalidData(N1);
    requireDataOfReading(N1, *chosen, false);
    // The sizes are compared first, because Eigen does not allow comparing matrices of different
    // shape element by element.
    if (N1.elec.rows() != N.elec.rows() || N1.elec.cols() != N.elec.cols() || N1.elec != N.elec) {
        app.ui.messageBox("Electrodes not identical!", "Time lapse error");
        return;
    }
    ConfigPairs pairs = commonConfigurations(N1, N);
    if (pairs.i1.empty()) return;
    if (!hasErrors(N1) || !hasErrors(N)) throw Error("Time lapse needs a positive error for every datum of both data sets");
    // A ratio needs positive apparent resistivities on both sides.
    ConfigPairs usable;
    // i1 counts in the repeat data and i2 in the current data; both lists grow together so that
    // equal places stay a pair.
    for (std::size_t q = 0; q < pairs.i1.size(); ++q)
        if (positive(N1.r(pairs.i1[q])) && positive(N.r(pairs.i2[q]))) {
            usable.i1.push_back(pairs.i1[q]);
            usable.i2.push_back(pairs.i2[q]);
        }
    if (usable.i1.size() < pairs.i1.size())
        message(fmt::sprintf("Time lapse: %d pairs without positive apparent resistivities left out",
                             pairs.i1.size() - usable.i1.size()));
    pairs = std::move(usable);
    if (pairs.i1.empty()) return;

    const Index nd = N.a.size(), nc = ws.Mod.M.size();
    // The matrix must fit all current data, not just the pairs, because its rows are later picked
    // by their numbers in N. The fit is tested again after the computation.
    if (!ws.S || !sensFits(*ws.S, nd, nc)) {
        if (!app.call("compsens_Callback") || !ws.S || !sensFits(*ws.S, nd, nc))
            throw Error("Time lapse needs the sensitivity of the current data and model: its computation failed");
    }

    const fs::path ratioFile = fs::path(*chosen).parent_path() / "ratio.dat";
    std::error_code ec;
    // Asked before the inversion starts, so declining costs no computing time.
    if (fs::exists(ratioFile, ec)) {
        const auto answer = app.ui.question(ratioFile.string() + " exists. Overwrite it?", "Time lapse",
                                            {"Overwrite", "Cancel"}, "Cancel");
        if (answer != "Overwrite") return;
    }

    const Index np = static_cast<Index>(pairs.i1.size());
    const bool lolo = ws.lolo() != 0;
    DataSet ratio;
    ratio.elec = N.elec;
    ratio.a.resize(np);
    ratio.b.resize(np);
    ratio.m.resize(np);
    ratio.n.resize(np);
    ratio.r.resize(np);
    VectorXd dR(np), err(np);
    for (Index q = 0; q < np; ++q) {
        const Index l1 = pairs.i1[static_cast<std::size_t>(q)], l = pairs.i2[static_cast<std::size_t>(q)];
        // With logarithmic data 220 against 200 gives log(1.1) = 0.095, otherwise the plain
        // difference of 20. The error is the mean of both: 0.02 and 0.04 give 0.03.
        dR(q) = lolo ? std::log(N1.r(l1)) - std::log(N.r(l)) : N1.r(l1) - N.r(l);
        err(q) = ((*N1.err)(l1) + (*N.err)(l)) / 2;
        ratio.a(q) = N.a(l);
        ratio.b(q) = N.b(l);
        ratio.m(q) = N.m(l);
        ratio.n(q) = N.n(l);
        ratio.r(q) = N1.r(l1) / N.r(l);
    }
    ratio.err = err;

    app.pointer = "watch";
    app.refresh();
    ProgressScope scope(app.ui.progress(), "Time-lapse inversion");
    WindowChooser chooser(app, "choose2dmodel");
    const InversResult res = invers(sensOfData(*ws.S, pairs.i2), dR, ws.INV, err, VectorXd(), inversContext(app, &chooser));
    const MatrixXd dM = res.dM.array().exp().matrix().reshaped(ws.Mod.nx(), ws.Mod.nz());

    // Written only after the inversion has returned, so one that fails or is cancelled by an
    // exception leaves an existing file as it was.
    saveinv2dfile(ratioFile.string(), ratio);

    MalOptions mal = ws.MAL;
    mal.cauto = 0;
    double mm;
    if (lolo) {
        // Makes the limits symmetric about a ratio of 1 on the logarithmic scale: ratios from 0.5
        // to 1.6 give mm = 2 and colours from 0.5 to 2, so 1 falls in the middle.
        mm = std::max(dM.maxCoeff(), 1 / dM.minCoeff());
        mal.clog = 1;
        mal.cmin = 1 / mm;
    } else {
        mm = dM.cwiseAbs().maxCoeff();
        mal.clog = 0;
        mal.cmin = -mm;
    }
    mal.cmax = mm;
    patch2dmodel(app.newFieldAxes(), ws.Mod.x, ws.Mod.z, dM, mal);
    app.clickMode = ClickMode::None;
    app.pointer = "arrow";
}

}  // namespace

void registerTimelapseCommands(App& app) { app.add("timelapse_Callback", timelapse); }

}  // namespace veld::gui
