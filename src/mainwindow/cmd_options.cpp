// The Options menu, the options file setup.mat and the program end.
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/error.hpp"
#include "matfile/matfile.hpp"
#include "mainwindow/options_mat.hpp"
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

// Copies the bytes of file to a file beside it that did not exist before:
// file.damaged, or file.damaged-2, -3, ... when earlier copies hold those
// names. Returns its path; an error when no copy could be made, which then
// leaves nothing behind.
fs::path keepBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw FileError(file.string(), std::string("cannot be read to keep its bytes: ") + std::strerror(errno));
    for (int k = 1; k <= 1000; ++k) {
        fs::path kept = file;
        kept += k == 1 ? std::string(".damaged") : fmt::format(".damaged-{}", k);
        std::FILE* out = std::fopen(kept.c_str(), "wbx");  // never one that exists
        if (!out && errno == EEXIST) continue;
        if (!out) throw FileError(kept.string(), std::string("cannot be created: ") + std::strerror(errno));
        char buf[65536];
        int error = 0;
        while (!error && in) {
            in.read(buf, sizeof buf);
            const auto n = static_cast<std::size_t>(in.gcount());
            if (n > 0 && std::fwrite(buf, 1, n, out) != n) error = errno ? errno : EIO;
        }
        if (!error && in.bad()) error = EIO;
        if (std::fclose(out) != 0 && !error) error = errno ? errno : EIO;
        if (error) {
            std::error_code ec;
            fs::remove(kept, ec);
            throw FileError(kept.string(), std::string("could not be written: ") + std::strerror(error));
        }
        return kept;
    }
    throw FileError(file.string(), "its bytes cannot be kept: every name up to .damaged-1000 beside it is taken");
}

void fileexit(App& app) {
    Workspace& ws = app.ws;
    std::error_code ec;
    std::optional<fs::path> kept;
    std::string why;
    if (fs::exists(setupFile(), ec)) {
        // The stored options replace those of the run. A file start-up could
        // not use does not stop the end: its bytes are kept beside it and it
        // is written anew with the records of the run.
        try {
            optionsFromMat(readMat(setupFile().string(), {"FOR", "INV", "MAL"}), ws.FOR, ws.INV, ws.MAL);
        } catch (const std::exception& e) {
            if (!app.setupSetAside) throw;
            why = e.what();
            kept = keepBytes(setupFile());
        }
    }
    if (kept) {
        // A file that cannot be written whole gives the kept bytes back.
        try {
            writeSetup(ws, true);
        } catch (const std::exception& e) {
            fs::rename(*kept, setupFile(), ec);
            throw FileError(setupFile().string(),
                            std::string("could not be written anew, and keeps its bytes: ") + e.what());
        }
    } else {
        writeSetup(ws, true);
    }
    if (messageSink() == &app.messages) setMessageSink(nullptr);
    if (kept)
        message(fmt::format("Options file not used: {}; its bytes are kept in {}, and {} was written anew with the "
                            "options of this run and the data file",
                            why, kept->string(), setupFile().string()));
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
