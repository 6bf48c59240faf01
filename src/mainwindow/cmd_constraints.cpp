// The constraints menu: the modes of the model click, clearing fixed cells
// and decouplings, and boundaries from boreholes, a water layer or a line file.
#include <filesystem>

#include "base/message.hpp"
#include "base/paths.hpp"
#include "mainwindow/commands.hpp"
#include "mainwindow/editing.hpp"
#include "mainwindow/layers.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;

// The model view first, then the mode (the view keeps the box's text).
Command modeAfterView(const char* st) {
    // Only the pointer is captured, so st must outlive the command; the registrations below pass
    // string literals, which do.
    return [st](App& app) {
        app.call("showmod_Callback");
        app.setString("widerstand", st);
    };
}

// Here the box is set first, so showmod_Callback already runs with the new mode in widerstand.
Command modeBeforeView(const char* st) {
    return [st](App& app) {
        app.setString("widerstand", st);
        app.call("showmod_Callback");
    };
}

// setZero clears the values in place, so XX and ZZ keep their sizes and still match the grid.
void removedec(App& app) {
    app.ws.XX.setZero();
    app.ws.ZZ.setZero();
    app.call("showmod_Callback");
}

void removefixes(App& app) {
    app.ws.FIX.setZero();
    app.call("showmod_Callback");
}

// underwater edits the workspace itself and returns the columns it had to leave out. Those are
// reported, and the view is redrawn in either case.
void underwaterCmd(App& app) {
    const SkippedColumns s = underwater(app.ws);
    if (!s.columns.empty()) message(s.message(app.ws.Mod.x, app.ws.Mod.z));
    app.call("showmod_Callback");
}

void readline(App& app) {
    const std::string folder = fs::path(app.ws.datfile).parent_path().string();
    const std::string start = folder.empty() ? "*.txt;*.csv" : (fs::path(folder) / "*.txt;*.csv").string();
    const auto file = app.ui.getOpenFile("Read line from ascii file", start, {{"*.txt;*.csv", "*.txt;*.csv"}});
    if (!file) return;
    // The points are in hand before lineConstraints touches the workspace, so a read that throws
    // changes nothing.
    const LinePoints p = readLineFile(*file);
    const SkippedColumns s = lineConstraints(app.ws, p.x, p.depth);
    if (!s.columns.empty()) message(s.message(app.ws.Mod.x, app.ws.Mod.z));
    app.call("showmod_Callback");
}

void borefile(App& app) {
    const std::string start = app.ws.datfile.empty() ? "*.bor" : replaceExtension(app.ws.datfile, ".bor");
    const auto file = app.ui.getOpenFile("Choose borehole file", start,
                                         {{"*.bor", "BOR-File (*.bor)"}, {"*.*", "All Files (*.*)"}});
    if (!file) return;
    // The file is read against the z values of the current grid, so Bor belongs to that grid and
    // is not kept after the command.
    const Borehole Bor = loadborfile(*file, app.ws.Mod.z);
    for (const std::string& note : boreholeConstraints(app.ws, Bor)) message(note);
    app.call("showmod_Callback");
}

}  // namespace

// The six mode commands edit no cell: they put a letter or 0 into widerstand, which modelClick
// passes to modelClickMode at the next click. The others change the constraints at once.
void registerConstraintCommands(App& app) {
    app.add("modelfix_Callback", modeAfterView("F"));
    app.add("modelunfix_Callback", modeAfterView("U"));
    app.add("decouplex_Callback", modeAfterView("X"));
    app.add("decouplez_Callback", modeAfterView("Z"));
    app.add("compoundcells_Callback", modeBeforeView("C"));
    app.add("pickcell_Callback", modeBeforeView("0"));
    app.add("removedec_Callback", removedec);
    app.add("removefixes_Callback", removefixes);
    app.add("underwater_Callback", underwaterCmd);
    app.add("readline_Callback", readline);
    app.add("borefile_Callback", borefile);
}

}  // namespace veld::gui
