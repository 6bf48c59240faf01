// Views of the drawing field, the misfit line, the comparison window, the
// slider with its edit box and the lambda preview, and the resolution and
// sensitivity records that the reading clears and reloads.
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include "base/error.hpp"
#include "base/message.hpp"
#include "fileio/textfile.hpp"
#include "inversion/invers.hpp"
#include "mainwindow/commands.hpp"
#include "plot/modelplot.hpp"
#include "plot/pseudosection.hpp"
#include "resolution/getdoi.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Side controls of a view: preview, the slider group, the help line and the
// model-click inputs.
void sideControls(App& app, bool slider, bool widerstand, bool ipinput) {
    // Changes visibility only, and hides preview whatever the arguments are; the strings keep
    // their contents, and the help line is left to the calling view.
    app.setVisible("preview", false);
    for (const char* t : {"slider", "editslider", "dispslider"}) app.setVisible(t, slider);
    app.setVisible("widerstand", widerstand);
    app.setVisible("ipmodelinput", ipinput);
}

void showmod(App& app) {
    Workspace& ws = app.ws;
    if (app.figs.has(2)) app.call("compare_Callback");
    requireModel(ws);
    MalOptions mal = ws.MAL;
    mal.canot = "Ohm*m";
    Axes& ax = app.newFieldAxes();
    // The coverage goes to the drawing only when alpha is set and not 0; otherwise an empty matrix
    // takes its place.
    const bool fade = ws.MAL.alpha && *ws.MAL.alpha != 0;
    patch2dmodel(ax, ws.Mod.x, ws.Mod.z, ws.Mod.M, mal, dataPtr(ws), fade ? ws.Mod.Cov : MatrixXd());
    constraintMarkers(ax, ws);
    ws.malstat = view::Model;
    app.clickMode = ClickMode::Model;
    const bool ipData = ws.N && ws.N->ip && ws.N->ip->size() == ws.N->r.size();
    app.setVisible("preview", false);
    for (const char* t : {"slider", "editslider", "dispslider"}) app.setVisible(t, false);
    app.setVisible("helptext", true);
    app.setString("helptext",
                  "Resistivity in Ohmm, click to see\ntype resistivity to change cells\nF/U for fixing/unfixing resistivities");
    app.setVisible("widerstand", true);
    if (ipData) app.setVisible("ipmodelinput", true);
    app.pointer = "arrow";
    app.refresh();
}

// The pseudosection of a per-datum field in the drawing field.
void pseudo(App& app, const VectorXd& field, const MalOptions& mal, int code, ClickMode click) {
    const DataSet& N = app.ws.data();
    Axes& ax = app.newFieldAxes();
    showdata2d(ax, &app.figs, N, field, mal);
    app.ws.malstat = code;
    app.clickMode = click;
    sideControls(app, false, false, false);
}

// Misfit in percent, (1 - R/r) * 100.
VectorXd misfitPercent(const Workspace& ws) {
    requireResponse(ws);
    const DataSet& N = ws.data();
    // Positive where the response lies below the datum: r = 100 and R = 90 give 10, R = 120 gives
    // -20. requireResponse has to run first, because the division pairs the two vectors entry by
    // entry.
    return (1 - ws.Mod.R.array() / N.r.array()) * 100;
}

void showdata(App& app) {
    MalOptions mal = app.ws.MAL;
    mal.canot = "Ohm*m";
    pseudo(app, VectorXd(), mal, view::Data, ClickMode::Datum);
    app.setString("helptext", "RhoA in OhmM - Click to see/delete data");
    app.setVisible("helptext", true);
}

void showfor(App& app) {
    const Workspace& ws = app.ws;
    if (ws.Mod.R.size() != ws.data().r.size()) throw Error("No model response for these data: compute it first");
    pseudo(app, ws.Mod.R, ws.MAL, view::Response, ClickMode::None);
    app.setString("helptext", "");
}

void showmisfit(App& app) {
    // Starts from default options instead of ws.MAL, so that a colour range chosen for
    // resistivities is not applied to percentages; only xdir is taken over.
    MalOptions mal;
    mal.cauto = 1;
    mal.cmap = 2;
    mal.clog = 0;
    if (app.ws.MAL.xdir) mal.xdir = app.ws.MAL.xdir;
    pseudo(app, misfitPercent(app.ws), mal, view::Misfit, ClickMode::None);
    app.setVisible("helptext", true);
    app.setString("helptext", "Data misfit in %");
}

void showerror(App& app) {
    const DataSet& N = app.ws.data();
    // Without errors the command ends here quietly, and the previous view, its code and its click
    // mode all stay.
    if (!N.err) return;
    MalOptions mal = app.ws.MAL;
    mal.cauto = 1;
    mal.canot = "err/%";
    mal.clog = 1;
    // err holds fractions: 0.03 is drawn as 3 %.
    pseudo(app, *N.err * 100, mal, view::Errors, ClickMode::Datum);
    app.setString("helptext", "Error in % Click to see/delete data");
}

void misnorm(App& app) {
    Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    if (N.err) {
        MalOptions mal = ws.MAL;
        mal.cauto = 1;
        mal.clog = 0;
        mal.cmap = 2;
        // Back from percent to a fraction, because err is one: a misfit of 6 % with an error of
        // 0.03 gives 2, twice the error. It is computed before newFieldAxes, so that a refused
        // response does not cost the present drawing.
        const VectorXd v = misfitPercent(ws) / 100;
        Axes& ax = app.newFieldAxes();
        showdata2d(ax, &app.figs, N, VectorXd(v.array() / N.err->array()), mal);
    }
    ws.malstat = view::Errors;
    app.clickMode = ClickMode::None;
    sideControls(app, false, false, false);
    app.setString("helptext", "Misfit/Error: Click to see/delete data");
}

void showcov(App& app) {
    Workspace& ws = app.ws;
    requireModel(ws);
    if (ws.Mod.Cov.size() != ws.Mod.M.size()) throw Error("No coverage yet: compute the sensitivity first");
    MalOptions mal;
    mal.clog = 1;
    mal.cmap = 0;
    patch2dmodel(app.newFieldAxes(), ws.Mod.x, ws.Mod.z, ws.Mod.Cov, mal, dataPtr(ws));
    ws.malstat = view::Coverage;
    app.clickMode = ClickMode::None;
    sideControls(app, false, false, false);
    app.setVisible("helptext", true);
    app.setString("helptext", "Coverage");
}

void showdoi(App& app) {
    Workspace& ws = app.ws;
    requireModel(ws);
    const DataSet& N = ws.data();
    // S must fit in both the number of data and the number of cells; one kept from before a change
    // of data or grid would be read with the wrong indices.
    if (!ws.S || !sensFits(*ws.S, N.r.size(), ws.Mod.M.size()))
        throw Error("No sensitivity for these data and this grid: compute it first");
    app.pointer = "watch";
    app.refresh();
    InversContext ctx;
    ctx.x = ws.Mod.x;
    ctx.z = ws.Mod.z;
    ctx.progress = &app.ui.progress();
    const VectorXd doi = getdoi(N.r, *ws.S, ws.Mod.M(0, 0), 1.05, ws.INV, 0.01, ctx);
    patch2dmodel(app.newFieldAxes(), ws.Mod.x, ws.Mod.z, doi, MalOptions(), dataPtr(ws));
    ws.malstat = view::Doi;
    app.clickMode = ClickMode::None;
    sideControls(app, false, false, false);
    app.setString("helptext", "");
    app.pointer = "arrow";
}

// Sets the slider up for the data 1 to nd and leaves the drawing to slider, which takes the view
// from malstat and the datum from the slider's value. Both must therefore be set before the call.
void showsens(App& app) {
    Workspace& ws = app.ws;
    requireModel(ws);
    const DataSet& N = ws.data();
    if (!ws.S || !sensFits(*ws.S, N.r.size(), ws.Mod.M.size()))
        throw Error("No sensitivity for these data and this grid: compute it first");
    app.setVisible("preview", false);
    for (const char* t : {"slider", "editslider", "dispslider"}) app.setVisible(t, true);
    app.setString("dispslider", "Show Sensitivity for datum");
    const Index nd = N.r.size();
    Control& s = app.control("slider");
    // A single datum has no step to take.
    const double st = nd > 1 ? 1.0 / double(nd - 1) : 1.0;
    // Steps are fractions of the range from 1 to nd: with 101 data a step of 0.01 moves by 0.01 *
    // 100 = 1 datum.
    s.step = {st, st};
    s.max = double(nd);
    s.min = 1;
    s.value = 1;
    app.setString("editslider", "1");
    ws.malstat = view::DatumSens;
    app.call("slider_Callback");
    app.setVisible("widerstand", false);
    app.setString("widerstand", "0");
    app.setVisible("ipmodelinput", false);
    app.setString("ipmodelinput", "0");
}

// Writes the whole chi-square history but only the latest RMS: CHIQ of 4.1 and 1.2 with a last RMS
// of 3.5 gives "CHI^2 = 4.10 1.20 (RMS=3.50%)".
void rmsout(App& app) {
    const Workspace& ws = app.ws;
    if (ws.RMS.empty()) throw Error("No misfit yet");
    std::string line = "CHI^2 = ";
    for (double c : ws.CHIQ) line += fmt::sprintf("%.2f ", c);
    line += fmt::sprintf("(RMS=%.2f%%)", ws.RMS.back());
    message(line);
}

}  // namespace

Figure& comparisonWindow(App& app) {
    const bool fresh = !app.figs.has(2);
    Figure& fig = app.figs.figure(2);
    // Three pseudosections above each other need a taller window.
    if (fresh) {
        fig.width = 640;
        fig.height = 760;
    }
    return fig;
}

void drawComparison(App& app, const std::string& name, const MalOptions& dataMal, const VectorXd& measured,
                    const VectorXd& calculated, const VectorXd& misfit, const std::array<std::string, 3>& captions) {
    const DataSet& N = app.ws.data();
    Figure& fig = comparisonWindow(app);
    fig.clear();
    fig.menuBar = false;
    fig.numberTitle = false;
    fig.name = name;
    MalOptions mal = dataMal;
    // The second position value of each panel, as a fraction of the window height. With the panel
    // height 0.2157 the lowest ends at 0.3257 and the middle one at 0.6253, each below the start
    // of the next, which leaves room between them.
    const double tops[3] = {0.7093, 0.4096, 0.11};
    double lx = 0, ly = 0;
    // Reads mal by reference, so a change to mal applies to the panels drawn after it. Panel 0
    // must come first: it sets lx and ly, which the other two reuse for their captions.
    auto panel = [&](int k, const VectorXd& values) {
        fig.axes.emplace_back();
        fig.current = static_cast<int>(fig.axes.size()) - 1;
        Axes& ax = fig.axes.back();
        showdata2d(ax, nullptr, N, values, mal);
        ax.position = {0.13, tops[k], 0.775, 0.2157};
        if (k == 0) {
            // Captions at 5 % across and 90 % up of the upper panel's limits.
            const auto xl = ax.xLimits(), yl = ax.yLimits();
            lx = xl[0] + 0.05 * (xl[1] - xl[0]);
            ly = yl[0] + 0.9 * (yl[1] - yl[0]);
        }
        Text t;
        t.x = lx;
        t.y = ly;
        t.text = captions[static_cast<std::size_t>(k)];
        ax.items.push_back(std::move(t));
    };
    panel(0, measured);
    panel(1, calculated);
    // The misfit on a linear scale symmetric about zero.
    mal.log = 0;
    mal.clog = 0;
    mal.cauto = 0;
    // The largest finite magnitude sets the range: misfits of -12 and 5 give -12 to 12. Infinite
    // values, as from a datum of 0, are passed over, since a single one would leave no usable
    // scale.
    double mm = 0;
    for (const double v : misfit)
        if (std::isfinite(v)) mm = std::max(mm, std::abs(v));
    mal.cmin = -mm;
    mal.cmax = mm;
    panel(2, misfit);
}

namespace {

void compare(App& app) {
    const Workspace& ws = app.ws;
    VectorXd misfit;
    try {
        misfit = misfitPercent(ws);  // refuses no data, or a response that does not fit them
    } catch (...) {
        // Window 2 shows no comparison of another state.
        if (app.figs.has(2)) app.figs.figures[2].clear();
        throw;
    }
    const DataSet& N = ws.data();
    MalOptions mal = ws.MAL;
    // Both resistivity panels share one fixed scale, so that equal colours mean equal values: data
    // from 50 to 400 and a response from 60 to 520 give 50 to 520. The extremes need non-empty
    // vectors, which is why misfitPercent comes first.
    mal.cauto = 0;
    mal.cmax = std::max(N.r.maxCoeff(), ws.Mod.R.maxCoeff());
    mal.cmin = std::min(N.r.minCoeff(), ws.Mod.R.minCoeff());
    drawComparison(app, "Data,Model response & misfit", mal, VectorXd(), ws.Mod.R, misfit,
                   {"Measured Data in \u03a9 m", "Calculated Data in \u03a9 m", "Data Misfit in %"});
}

// Display options of the slider views on the screen: without electrode marks
// of the model drawing (the datum's electrodes are marked).
MalOptions screenSliderMal(const Workspace& ws) {
    MalOptions mal = sliderMal(ws.MAL);
    mal.elec = 0;
    return mal;
}

// The help line of the sensitivity view: the datum's apparent resistivity and error.
std::string datumHelp(const DataSet& N, Index nr) {
    std::string help = fmt::sprintf("%s rhoa=%.1f", "", N.r(nr - 1));
    if (N.err && N.err->size() >= nr) help += fmt::sprintf("%s Err=%.1f%%", "", 100 * (*N.err)(nr - 1));
    return help;
}

// The slider: lambda in the model view, else the datum or cell of a slider view.
void slider(App& app) {
    Workspace& ws = app.ws;
    Control& s = app.control("slider");
    const int code = ws.malstat.value_or(-100);
    Index nr = 0;
    if (code > 0) {
        // A datum or cell number must be whole: a slider at 7.6 goes to 8, and both the edit box
        // and the slider take the rounded value.
        nr = static_cast<Index>(std::llround(s.value));
        app.setString("editslider", std::to_string(nr));
        s.value = double(nr);
    }
    if (code == view::Model) {
        // Logarithmic, from 1000 at slider value 0 down to 1 at 1; 0.5 gives 10^1.5, shown as
        // 31.6. Only the edit box changes here; INV.lam is stored by editslider and preview.
        const double lambda = std::pow(10.0, 3 * (1 - s.value));
        app.setString("editslider", lambda > 100 ? std::to_string(std::llround(lambda)) : fmt::sprintf("%.1f", lambda));
        return;
    }
    if (!view::usesSlider(code)) {
        for (const char* t : {"preview", "slider", "editslider", "dispslider"}) app.setVisible(t, false);
        return;
    }
    // Drawn aside, so that a refused datum or cell leaves the field as it was.
    Axes ax;
    drawSliderView(app, ax, code, nr, {screenSliderMal(ws), &app.figs, 5, true});
    app.newFieldAxes() = std::move(ax);
    if (code == view::DatumSens) app.setString("helptext", datumHelp(ws.data(), nr));
    app.clickMode = code == view::CellRes ? ClickMode::Model : ClickMode::None;
}

std::optional<double> typedNumber(const std::string& s) {
    const auto v = fileio::parseNumber(fileio::trim(s));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

void editslider(App& app) {
    Workspace& ws = app.ws;
    const std::string sl = app.control("editslider").string;
    const auto v = typedNumber(sl);
    if (!v) throw Error("\"" + sl + "\" is not a number");
    Control& s = app.control("slider");
    if (view::shows(ws, view::Model)) {
        if (!(*v > 0)) throw Error("Lambda must be positive, not " + sl);
        // The typed lambda is stored as it is; only the slider is held to 1 to 1000, by the
        // inverse of the formula in slider: 100 puts it at 1 - 2/3 = 0.33, and 5000 at 0.
        ws.INV.lam = *v;
        const double lam = std::clamp(*v, 1.0, 1000.0);
        s.value = 1 - std::log10(lam) / 3;
        // slider is not run here, because it would replace a typed 5000 in the edit box by 1000.
        return;
    }
    double nr = std::round(*v);
    // A number outside the slider's range falls back to 1, not to the nearest end: with 50 data,
    // 73 selects datum 1. slider then writes the number used into the edit box.
    if (nr > s.max || nr < s.min) nr = 1;
    s.value = nr;
    app.call("slider_Callback");
}

// Runs an inversion with the typed lambda and draws the cells it would give. Mod is only read
// here, so the drawing is not yet the model, while INV.lam keeps the typed value.
void preview(App& app) {
    Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    const auto lam = typedNumber(app.control("editslider").string);
    if (!lam || !(*lam > 0)) throw Error("Lambda must be a positive number");
    ws.INV.lam = *lam;
    if (!ws.S || !sensFits(*ws.S, N.r.size(), ws.Mod.M.size())) throw Error("No sensitivity for the preview");
    if (ws.Mod.R.size() != N.r.size()) throw Error("No model response for the preview");
    if (!validErrors(N)) throw Error("The data have no valid errors");
    // The misfit is taken between logarithms: a datum of 110 against a response of 100 gives ln
    // 1.1 = 0.095.
    const VectorXd dR = N.r.array().log() - ws.Mod.R.array().log();
    WindowChooser chooser(app, "choose2dmodel");
    const InversResult res = invers(*ws.S, dR, ws.INV, *N.err, VectorXd(), inversContext(app, &chooser));
    // dM is a change of the log resistivity, so its exponential multiplies the cell: 100 with a dM
    // of 0.1 becomes 110.5.
    const VectorXd cells = cellValues(ws.Mod.M).array() * res.dM.array().exp();
    patch2dmodel(app.newFieldAxes(), ws.Mod.x, ws.Mod.z, cells, ws.MAL, dataPtr(ws));
}

// The slider itself is not in the list: the slider command run afterwards goes by the view and
// hides it too where the view has no use for it.
void previewoff(App& app) {
    for (const char* t : {"preview", "editslider", "dispslider"}) app.setVisible(t, false);
    app.call("slider_Callback");
}

void clearsvd(App& app) {
    Workspace& ws = app.ws;
    ws.res = Resolution();
    // A view drawn from the records just dropped would be out of date, so the model takes its
    // place; other views stay as they are.
    if (ws.malstat && view::fromAnalysis(*ws.malstat)) app.call("showmod_Callback");
}

}  // namespace

void registerViewCommands(App& app) {
    app.add("showmod_Callback", showmod);
    app.add("showdata_Callback", showdata);
    app.add("showfor_Callback", showfor);
    app.add("showmisfit_Callback", showmisfit);
    app.add("showerror_Callback", showerror);
    app.add("misnorm_Callback", misnorm);
    app.add("showcov_Callback", showcov);
    app.add("showdoi_Callback", showdoi);
    app.add("showsens_Callback", showsens);
    app.add("rmsout_Callback", rmsout);
    app.add("compare_Callback", compare);
    app.add("slider_Callback", slider);
    app.add("editslider_Callback", editslider);
    app.add("preview_Callback", preview);
    app.add("previewon", [](App&) {});
    app.add("previewoff", previewoff);
    app.add("clearsvd_Callback", clearsvd);
}

}  // namespace veld::gui
