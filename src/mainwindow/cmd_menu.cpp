// The menu openers: each sets the enable state of its entries from what
// exists when the menu opens.
#include "mainwindow/commands.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;

void show(App& app) {
    const Workspace& ws = app.ws;
    // The number of data, 0 without a data set; the optional columns are measured against it.
    const Index lr = ws.N ? ws.N->r.size() : 0;
    const Index cellsS = ws.S ? sensCellCount(*ws.S) : 0;
    const bool hasModel = ws.hasModel();
    const bool isdata = ws.hasData();
    // Only the lengths are compared: 120 data need 120 response values. Testing isdata first keeps
    // ws.N from being read when there are no data.
    const bool isres = isdata && ws.N->r.size() == ws.Mod.R.size();
    const bool iserr = isdata && ws.N->err && ws.N->err->size() == ws.N->r.size();
    // A column counts only when it holds one value per datum; lr > 0 keeps an empty column from
    // matching an empty data set.
    auto col = [&](const std::optional<Eigen::VectorXd>& f) { return lr > 0 && f && f->size() == lr; };
    const bool ip = isdata && col(ws.N->ip);
    // Without S the cell count is 0, which would equal the size of an empty model, so hasModel is
    // needed as well.
    const bool ssens = hasModel && cellsS == ws.Mod.M.size();
    app.setEnabled("showvoltage", isdata && col(ws.N->u));
    app.setEnabled("showcurrent", isdata && col(ws.N->i));
    app.setEnabled("showip", ip);
    app.setEnabled("compip", ip && cellsS > 0 && cellsS == ws.IP.size());
    // Rows and columns are compared separately because equal sizes do not mean equal grids: 20x5
    // and 10x10 both hold 100 cells.
    app.setEnabled("showcharge", lr > 0 && ws.IP.size() > 0 && ws.IP.rows() == ws.Mod.M.rows() &&
                                     ws.IP.cols() == ws.Mod.M.cols());
    app.setEnabled("showmod", hasModel);
    app.setEnabled("showsens", ssens);
    app.setEnabled("showcov", ssens);
    app.setEnabled("showdata", isdata);
    app.setEnabled("showfor", isres);
    app.setEnabled("showmisfit", isres);
    app.setEnabled("compare", isres);
    app.setEnabled("showerror", iserr);
    app.setEnabled("misnorm", isres && iserr);
}

void start(App& app) {
    app.setString("widerstand", "0");
    const bool smod = app.ws.hasModel();
    for (const char* t : {"modpar", "exportmodel", "comparemod", "blockify"}) app.setEnabled(t, smod);
}

void inv(App& app) {
    const Workspace& ws = app.ws;
    const bool isdata = ws.hasData();
    // Here the length is measured against the electrode numbers in a, not against r as in show.
    const bool isip = isdata && ws.N->ip && ws.N->ip->size() == ws.N->a.size();
    const bool ismod = ws.hasModel();
    app.setEnabled("ipinv", isip);
    for (const char* t : {"invauto", "invone", "rollalong", "timelapse"}) app.setEnabled(t, isdata && ismod);
    app.setEnabled("startlay", isdata);
}

void svdana(App& app) {
    const Workspace& ws = app.ws;
    // Columns of S as stored.
    const Index nm = !ws.S ? 0
                           : std::holds_alternative<TransposedSens>(*ws.S) ? sensDataCount(*ws.S)
                                                                          : sensCellCount(*ws.S);
    // A transposed S with 300 data and 200 cells gives nm = 300, a plain one 200. Without S nm is
    // 0, and nm > 0 stops that from matching an empty RM.
    const bool onoff = nm > 0 && nm == ws.res.RM.rows();
    for (const char* t : {"modcov", "modres", "datres", "datcov", "resrad", "filfak", "sv"}) app.setEnabled(t, onoff);
    // This must follow the loop, which would otherwise switch the entry off again: modcov needs
    // only S and a model of nm cells, not RM.
    if (ws.hasModel() && nm == ws.Mod.M.size()) app.setEnabled("modcov", true);
}

void data(App& app) {
    const Workspace& ws = app.ws;
    bool sdata = ws.hasData();
    for (const char* t : {"seterror", "reweight", "editdata", "filewrite", "savelb", "exportohm"}) app.setEnabled(t, sdata);
    // From here the flag is stricter: the response must also have one value per datum, since
    // setasdata copies it over the data.
    sdata = ws.hasData() && ws.N->a.size() == ws.Mod.R.size();
    for (const char* t : {"setasdata", "noisify"}) app.setEnabled(t, sdata);
    app.setEnabled("forwarding", ws.hasData() && ws.hasModel());
}

void constraints(App& app) {
    app.setString("widerstand", "0");
    // Off only for a model record whose cells are empty; a workspace without
    // any model counts as one without a model record.
    const bool smod = app.ws.hasModel() || app.ws.Mod.x.size() == 0;
    for (const char* t : {"decouplex", "decouplez", "referencemod", "borefile", "readline", "removedec", "removefixes",
                          "modelfix", "modelunfix", "compoundcells"})
        app.setEnabled(t, smod);
}

}  // namespace

// Zero, negative values and NaN all give "Off".
std::string sonoff(double value) { return value > 0 ? "On" : "Off"; }

// The openers are local to this file, so other code reaches them only through these names.
void registerMenuCommands(App& app) {
    app.add("show_Callback", show);
    app.add("start_Callback", start);
    app.add("inv_Callback", inv);
    app.add("svdana_Callback", svdana);
    app.add("data_Callback", data);
    app.add("constraints_Callback", constraints);
}

}  // namespace veld::gui
