// Clicks on the drawing field: a datum of a pseudosection is shown and may be
// deleted; a cell of the model is shown, or the cells of a dragged box are
// edited by the mode in the edit box widerstand.
#include <fmt/printf.h>

#include "base/message.hpp"
#include "mainwindow/commands.hpp"
#include "mainwindow/editing.hpp"

namespace veld::gui {
namespace {

void datumClick(App& app) {
    Workspace& ws = app.ws;
    if (!app.lastClick.valid || !ws.N) return;
    const auto nr = pickDatum(*ws.N, app.lastClick.x, app.lastClick.y);
    if (!nr) return;
    const auto answer = app.ui.question(datumText(*ws.N, *nr), "Delete Datum?", {"Yes", "No"}, "No");
    if (!answer || *answer != "Yes") return;
    deleteDatum(ws, *nr);
    message(fmt::sprintf("Deleting Datum Number %d from data set. new Chi^2=%.1f RMS=%.1f", *nr, ws.CHIQ.back(),
                         ws.RMS.back()));
    using view::shows;
    if (shows(ws, view::Data)) app.call("showdata_Callback");
    if (shows(ws, view::Errors)) app.call("showerror_Callback");
    if (shows(ws, view::Voltage)) app.call("showvoltage_Callback");
    if (shows(ws, view::Current)) app.call("showcurrent_Callback");
    if (app.figs.has(2)) app.call("compare_Callback");
    if (shows(ws, view::IpData)) app.call("showip_Callback");
}

void modelClick(App& app) {
    Workspace& ws = app.ws;
    if (!app.lastClick.valid || !ws.hasModel()) return;
    const CellIndex press = cellAt(ws, app.lastClick.x, app.lastClick.y);
    if (!insideGrid(ws.Mod, press)) return;
    if (view::shows(ws, view::CellRes)) {
        app.control("slider").value = double((press.j - 1) * ws.Mod.M.rows() + press.i);
        app.call("slider_Callback");
        return;
    }
    const ModelClickMode mode = modelClickMode(app.control("widerstand").string, app.control("ipmodelinput").string);
    if (!mode.boxEdit()) {
        app.ui.notice(cellText(ws, press), "Resistivity cell");
        return;
    }
    const auto& rel = app.lastClick.release;
    const CellIndex release = rel ? cellAt(ws, (*rel)[0], (*rel)[1]) : press;
    // An edit whose undo file cannot be written is taken back.
    transaction(app, [&] {
        if (boxEdit(ws, press, release, mode)) app.call("rmsout_Callback");
        app.call("showmod_Callback");
        saveUndoCopy(app);
    });
}

}  // namespace

bool modelPressStartsBox(App& app, double x, double y) {
    const Workspace& ws = app.ws;
    if (app.clickMode != ClickMode::Model || !ws.hasModel() || view::shows(ws, view::CellRes)) return false;
    if (!insideGrid(ws.Mod, cellAt(ws, x, y))) return false;
    return modelClickMode(app.control("widerstand").string, app.control("ipmodelinput").string).boxEdit();
}

void registerClickCommands(App& app) {
    app.add("malfeld_ButtonDownFcn", datumClick);
    app.add("malfeld_Model", modelClick);
    // A typed mode or IP value waits for the next click.
    app.add("widerstand_Callback", [](App&) {});
    app.add("ipmodelinput_Callback", [](App&) {});
}

}  // namespace veld::gui
