// The sensitivity of the data to the cells: computing it (and caching it
// beside the data file), reloading it from the cache and forgetting it.
#include <fmt/printf.h>

#include <filesystem>

#include "base/error.hpp"
#include "base/message.hpp"
#include "forward/gridfit.hpp"
#include "forward/senscache.hpp"
#include "forward/sensitivity.hpp"
#include "mainwindow/commands.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;

// Grids read from a cache count as equal within the millimetre rounding the
// data-file reading applies to them.
constexpr double kGridTolerance = 5e-4;

void compsens(App& app) {
    Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    if (!ws.hasModel()) throw Error("No model grid yet: read a data file first");
    requireDataOnGrid(N, ws.Mod.x, ws.Mod.z, ws.Mod.M);
    app.pointer = "watch";
    app.refresh();
    Sensitivity S = calcsens2d(ws.Mod.x, ws.Mod.z, N, ws.INV, app.ui.progress());
    ws.Mod.Cov = coverage(S, ws.Mod.nx(), ws.Mod.nz());
    ws.S = std::move(S);
    app.pointer = "arrow";
    if (!ws.datfile.empty()) {
        const std::string cache = sensCacheName(ws.datfile);
        try {
            writeSensCache(cache, *ws.S, ws.Mod.x, ws.Mod.z);
        } catch (const std::exception& e) {
            message(std::string("Sensitivity file not written: ") + e.what());
        }
    }
    app.call("showmod_Callback");
    app.call("previewon");
}

void loadsens(App& app) {
    Workspace& ws = app.ws;
    if (ws.datfile.empty()) return;
    const std::string cache = sensCacheName(ws.datfile);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(cache, ec)) return;
    const Index nd = ws.dataCount(), nc = ws.Mod.M.size();
    SensCache c;
    std::string why;
    // A file cut short or damaged serves as little as one for another grid;
    // a matrix of another size is set aside unread.
    try {
        c = readSensCache(cache, SensCacheUse::onCells(nd, nc));
    } catch (const IncompleteMatFile& e) {
        why = e.what();
    }
    message("Loading Sensitivity matrix from disk");
    // A file without its grid belongs to the current one.
    const Eigen::VectorXd& xs = c.xsave.size() ? c.xsave : ws.Mod.x;
    const Eigen::VectorXd& zs = c.zsave.size() ? c.zsave : ws.Mod.z;
    std::optional<Sensitivity> S;
    if (!why.empty()) {
        // the file itself does not serve
    } else if (!c.S && !c.otherS) {
        why = "The sensitivity file holds no matrix";
    } else if (!sameGrid(xs, ws.Mod.x, kGridTolerance) || !sameGrid(zs, ws.Mod.z, kGridTolerance)) {
        why = "The sensitivity file belongs to another model grid";
    } else if (c.otherS) {
        why = fmt::sprintf("Sensitivity in file is %dx%d, not %dx%d", static_cast<Index>(c.otherS->rows),
                           static_cast<Index>(c.otherS->cols), nd, nc);
    } else {
        S = takeSensFromMat(*c.S, cache, nd, nc);
        c.S.reset();
        if (!sensFits(*S, nd, nc))
            why = fmt::sprintf("Sensitivity in file is %dx%d, not %dx%d", sensDataCount(*S), sensCellCount(*S), nd, nc);
    }
    if (!why.empty()) {
        ws.S.reset();
        ws.Mod.Cov.resize(0, 0);
        message(why);
        message("Recomputation of sensitivity will be necessary");
        return;
    }
    ws.Mod.Cov = coverage(*S, ws.Mod.nx(), ws.Mod.nz());
    ws.S = std::move(S);
}

void clearsens(App& app) {
    app.ws.S.reset();
    app.ws.Mod.Cov.resize(0, 0);
}

}  // namespace

void registerSensCommands(App& app) {
    app.add("compsens_Callback", compsens);
    app.add("loadsens_Callback", loadsens);
    app.add("clearsens_Callback", clearsens);
}

}  // namespace veld::gui
