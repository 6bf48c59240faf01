// The Options menu, the options file setup.mat and the program end.
#include <filesystem>

#include "base/error.hpp"
#include "base/matfile.hpp"
#include "base/options_mat.hpp"
#include "mainwindow/commands.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;

fs::path setupFile() { return App::workdir() / "setup.mat"; }

void writeSetup(const Workspace& ws, bool withDatfile) {
    MatVars vars;
    vars.set("FOR", MatValue(toMat(ws.FOR)));
    vars.set("INV", MatValue(toMat(ws.INV)));
    vars.set("MAL", MatValue(toMat(ws.MAL)));
    if (withDatfile) vars.set("datfile", MatValue(ws.datfile));
    writeMat(setupFile().string(), vars);
}

void saveopts(App& app) { writeSetup(app.ws, false); }

void resetopts(App& app) {
    Workspace& ws = app.ws;
    MalOptions mal = MalOptions::startValues();
    mal.cmin = 100;
    mal.cmax = 500;
    mal.log = 1;
    mal.nu = 0;
    mal.nv = 0;
    InvOptions inv = InvOptions::startValues();
    inv.method = 2;
    inv.auto_ = 1;
    inv.start = 1;
    inv.lam = 0.3;
    inv.sens = 1;
    ForOptions fo = ForOptions::startValues();
    fo.prolong = 5;
    fo.refine = 1;
    ws.MAL = mal;
    ws.INV = inv;
    ws.FOR = fo;
    writeSetup(ws, false);
}

void optgraf(App& app) {
    app.openDialog("s_mal");
    app.call("showmod_Callback");
}

void fileexit(App& app) {
    Workspace& ws = app.ws;
    std::error_code ec;
    if (fs::exists(setupFile(), ec)) {
        // The stored options replace those of the run.
        optionsFromMat(readMat(setupFile().string(), {"FOR", "INV", "MAL"}), ws.FOR, ws.INV, ws.MAL);
    }
    writeSetup(ws, true);
    if (messageSink() == &app.messages) setMessageSink(nullptr);
    for (const char* f : {"model.mat", "rhoeta.mat"}) {
        const fs::path p = App::workdir() / f;
        if (fs::exists(p, ec) && !fs::remove(p, ec)) throw Error("Cannot delete " + p.string() + ": " + ec.message());
    }
    for (int n = 1; n <= 15; ++n) app.figs.figures.erase(n);
    app.closeRequested = true;
}

}  // namespace

void registerOptionCommands(App& app) {
    app.add("opt_Callback", [](App&) {});
    app.add("optinv_Callback", [](App& a) { a.openDialog("s_inv"); });
    app.add("optfor_Callback", [](App& a) { a.openDialog("s_for"); });
    app.add("optgraf_Callback", optgraf);
    app.add("saveopts_Callback", saveopts);
    app.add("resetopts_Callback", resetopts);
    app.add("fileexit_Callback", fileexit);
}

}  // namespace veld::gui
