// Views of the drawing field, the misfit line, the comparison window, the
// slider with its edit box and the lambda preview, and the resolution and
// sensitivity records that the reading clears and reloads.
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "base/error.hpp"
#include "base/message.hpp"
#include "fileio/textfile.hpp"
#include "inversion/invers.hpp"
#include "inversion/regularisation.hpp"
#include "mainwindow/commands.hpp"
#include "mainwindow/workspacefile.hpp"
#include "plot/drawutil.hpp"
#include "plot/modelplot.hpp"
#include "plot/pseudosection.hpp"
#include "resolution/getdoi.hpp"
#include "resolution/modelcellres.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Side controls of a view: preview, the slider group, the help line and the
// model-click inputs.
void sideControls(App& app, bool slider, bool widerstand, bool ipinput) {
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
    const bool fade = ws.MAL.alpha && *ws.MAL.alpha != 0;
    patch2dmodel(ax, ws.Mod.x, ws.Mod.z, ws.Mod.M, mal, dataPtr(ws), fade ? ws.Mod.Cov : MatrixXd());
    constraintMarkers(ax, ws);
    ws.malstat = 0;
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
    return (1 - ws.Mod.R.array() / N.r.array()) * 100;
}

void showdata(App& app) {
    MalOptions mal = app.ws.MAL;
    mal.canot = "Ohm*m";
    pseudo(app, VectorXd(), mal, 1, ClickMode::Datum);
    app.setString("helptext", "RhoA in OhmM - Click to see/delete data");
    app.setVisible("helptext", true);
}

void showfor(App& app) {
    const Workspace& ws = app.ws;
    if (ws.Mod.R.size() != ws.data().r.size()) throw Error("No model response for these data: compute it first");
    pseudo(app, ws.Mod.R, ws.MAL, 2, ClickMode::None);
    app.setString("helptext", "");
}

void showmisfit(App& app) {
    MalOptions mal;
    mal.cauto = 1;
    mal.cmap = 2;
    mal.clog = 0;
    if (app.ws.MAL.xdir) mal.xdir = app.ws.MAL.xdir;
    pseudo(app, misfitPercent(app.ws), mal, 3, ClickMode::None);
    app.setVisible("helptext", true);
    app.setString("helptext", "Data misfit in %");
}

void showerror(App& app) {
    const DataSet& N = app.ws.data();
    if (!N.err) return;
    MalOptions mal = app.ws.MAL;
    mal.cauto = 1;
    mal.canot = "err/%";
    mal.clog = 1;
    pseudo(app, *N.err * 100, mal, -1, ClickMode::Datum);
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
        const VectorXd v = misfitPercent(ws) / 100;
        Axes& ax = app.newFieldAxes();
        showdata2d(ax, &app.figs, N, VectorXd(v.array() / N.err->array()), mal);
    }
    ws.malstat = -1;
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
    ws.malstat = 4;
    app.clickMode = ClickMode::None;
    sideControls(app, false, false, false);
    app.setVisible("helptext", true);
    app.setString("helptext", "Coverage");
}

void showdoi(App& app) {
    Workspace& ws = app.ws;
    requireModel(ws);
    const DataSet& N = ws.data();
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
    ws.malstat = 5;
    app.clickMode = ClickMode::None;
    sideControls(app, false, false, false);
    app.setString("helptext", "");
    app.pointer = "arrow";
}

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
    s.step = {st, st};
    s.max = double(nd);
    s.min = 1;
    s.value = 1;
    app.setString("editslider", "1");
    ws.malstat = 9;
    app.call("slider_Callback");
    app.setVisible("widerstand", false);
    app.setString("widerstand", "0");
    app.setVisible("ipmodelinput", false);
    app.setString("ipmodelinput", "0");
}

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
    const double tops[3] = {0.7093, 0.4096, 0.11};
    double lx = 0, ly = 0;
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
    const double mm = misfit.cwiseAbs().maxCoeff();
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
    mal.cauto = 0;
    mal.cmax = std::max(N.r.maxCoeff(), ws.Mod.R.maxCoeff());
    mal.cmin = std::min(N.r.minCoeff(), ws.Mod.R.minCoeff());
    drawComparison(app, "Data,Model response & misfit", mal, VectorXd(), ws.Mod.R, misfit,
                   {"Measured Data in \u03a9 m", "Calculated Data in \u03a9 m", "Data Misfit in %"});
}

// Display options of the slider views 9 and 11.
MalOptions sliderMal(const Workspace& ws) {
    MalOptions mal = ws.MAL;
    mal.log = 0;
    mal.cmap = 2;
    mal.cauto = 0;
    mal.elec = 0;
    return mal;
}

void slider(App& app) {
    Workspace& ws = app.ws;
    MalOptions mal = sliderMal(ws);
    Control& s = app.control("slider");
    const int code = ws.malstat.value_or(-100);
    Index nr = 0;
    if (code > 0) {
        nr = static_cast<Index>(std::llround(s.value));
        app.setString("editslider", std::to_string(nr));
        s.value = double(nr);
    }
    if (code == 0) {
        const double lambda = std::pow(10.0, 3 * (1 - s.value));
        app.setString("editslider", lambda > 100 ? std::to_string(std::llround(lambda)) : fmt::sprintf("%.1f", lambda));
        return;
    }
    if (code == 9) {
        const DataSet& N = ws.data();
        if (!ws.S || nr < 1 || nr > sensDataCount(*ws.S)) throw Error("No sensitivity for this datum");
        const VectorXd row = sensRow(*ws.S, nr - 1);
        if (row.size() != ws.Mod.M.size()) throw Error("The sensitivity does not fit the model grid");
        const MatrixXd snr = Eigen::Map<const MatrixXd>(row.data(), ws.Mod.nx(), ws.Mod.nz());
        const double mean = row.mean();
        const double sd = row.size() > 1 ? std::sqrt((row.array() - mean).square().sum() / double(row.size() - 1)) : 0;
        mal.cmin = -3 * sd;
        mal.cmax = 3 * sd;
        Axes& ax = app.newFieldAxes();
        patch2dmodel(ax, ws.Mod.x, ws.Mod.z, snr, mal, dataPtr(ws));
        std::string help = fmt::sprintf("%s rhoa=%.1f", "", N.r(nr - 1));
        if (N.err && N.err->size() >= nr) help += fmt::sprintf("%s Err=%.1f%%", "", 100 * (*N.err)(nr - 1));
        app.setString("helptext", help);
        markElectrodes(ax, N, nr - 1, false);
        app.clickMode = ClickMode::None;
        return;
    }
    if (code == 10) {
        const DataSet& N = ws.data();
        if (nr < 1 || nr > ws.res.RD.cols() || ws.res.RD.rows() != N.r.size())
            throw Error("No data resolution for this datum");
        Axes& ax = app.newFieldAxes();
        const PseudoSectionResult ps = showdata2d(ax, &app.figs, N, VectorXd(ws.res.RD.col(nr - 1)));
        if (ps.ii.size() >= nr && ps.ii(nr - 1) > 0) {
            Line l;
            l.style = Line::Style::None;
            l.marker = Line::Marker::Cross;
            l.markerSize = 10;
            l.x = {ps.mids(ps.ii(nr - 1) - 1)};
            l.y = {double(ps.kk(nr - 1))};
            ax.items.push_back(std::move(l));
        }
        markElectrodes(ax, N, nr - 1, true);
        app.clickMode = ClickMode::None;
        return;
    }
    if (code == 11) {
        const DataSet& N = ws.data();
        const Index nc = ws.Mod.M.size();
        if (nr < 1 || nr > nc) throw Error("No such model cell");
        VectorXd rmn;
        if (ws.res.RM.size() == 0) {
            if (!ws.S || !validErrors(N)) throw Error("No sensitivity for the model resolution");
            app.pointer = "watch";
            app.refresh();
            // The inversion's constraint, as in the resolution analysis.
            const SpOrScalar C = regularisation(ws.INV, ws.Mod.x, ws.Mod.z, *ws.S, {ws.FIX, ws.XX, ws.ZZ}).C;
            const VectorXd D = (1 + N.err->array()).log().inverse();
            rmn = modelcellres(*ws.S, ws.INV.lam.value_or(30), nr - 1, C, D);
            app.pointer = "arrow";
        } else {
            if (ws.res.RM.cols() < nr || ws.res.RM.rows() != nc) throw Error("The model resolution does not fit the grid");
            rmn = ws.res.RM.col(nr - 1);
        }
        const double mm = rmn.cwiseAbs().maxCoeff();
        mal.cmin = -mm;
        mal.cmax = mm;
        Axes& ax = app.newFieldAxes();
        patch2dmodel(ax, ws.Mod.x, ws.Mod.z, Eigen::Map<const MatrixXd>(rmn.data(), ws.Mod.nx(), ws.Mod.nz()), mal,
                     dataPtr(ws));
        const Index lx = ws.Mod.nx();
        Index nxc = nr % lx;
        if (nxc == 0) nxc = lx;
        const Index nzc = (nr - nxc) / lx + 1;
        const auto& x = ws.Mod.x;
        const auto& z = ws.Mod.z;
        Line box;
        box.width = 2;
        box.x = {x(nxc - 1), x(nxc), x(nxc), x(nxc - 1), x(nxc - 1)};
        box.y = {z(nzc - 1), z(nzc - 1), z(nzc), z(nzc), z(nzc - 1)};
        ax.items.push_back(std::move(box));
        app.clickMode = ClickMode::Model;
        return;
    }
    for (const char* t : {"preview", "slider", "editslider", "dispslider"}) app.setVisible(t, false);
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
    if (ws.malstat && *ws.malstat == 0) {
        if (!(*v > 0)) throw Error("Lambda must be positive, not " + sl);
        ws.INV.lam = *v;
        const double lam = std::clamp(*v, 1.0, 1000.0);
        s.value = 1 - std::log10(lam) / 3;
        return;
    }
    double nr = std::round(*v);
    if (nr > s.max || nr < s.min) nr = 1;
    s.value = nr;
    app.call("slider_Callback");
}

void preview(App& app) {
    Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    const auto lam = typedNumber(app.control("editslider").string);
    if (!lam || !(*lam > 0)) throw Error("Lambda must be a positive number");
    ws.INV.lam = *lam;
    if (!ws.S || !sensFits(*ws.S, N.r.size(), ws.Mod.M.size())) throw Error("No sensitivity for the preview");
    if (ws.Mod.R.size() != N.r.size()) throw Error("No model response for the preview");
    if (!validErrors(N)) throw Error("The data have no valid errors");
    const VectorXd dR = N.r.array().log() - ws.Mod.R.array().log();
    WindowChooser chooser(app, "choose2dmodel");
    const InversResult res = invers(*ws.S, dR, ws.INV, *N.err, VectorXd(), inversContext(app, &chooser));
    const VectorXd cells = cellValues(ws.Mod.M).array() * res.dM.array().exp();
    patch2dmodel(app.newFieldAxes(), ws.Mod.x, ws.Mod.z, cells, ws.MAL, dataPtr(ws));
}

void previewoff(App& app) {
    for (const char* t : {"preview", "editslider", "dispslider"}) app.setVisible(t, false);
    app.call("slider_Callback");
}

void clearsvd(App& app) {
    Workspace& ws = app.ws;
    ws.res = Resolution();
    if (ws.malstat) {
        const int c = *ws.malstat;
        if (c == 6 || c == 7 || c == 8 || c == 10 || c == 11) app.call("showmod_Callback");
    }
}

}  // namespace

void constraintMarkers(Axes& ax, const Workspace& ws, bool followTopo) {
    const Model& Mod = ws.Mod;
    const Index nx = Mod.nx(), nz = Mod.nz();
    const bool topo = followTopo && ws.N && ws.N->topo && ws.N->topo->rows() > 0 && ws.N->topo->cols() >= 2;
    VectorXd zc = Mod.z, off = VectorXd::Zero(Mod.x.size());
    if (topo) {
        zc = -Mod.z;
        // The surface as the cells hang from it.
        const MatrixXd& t = *ws.N->topo;
        for (Index i = 0; i < Mod.x.size(); ++i) off(i) = drawutil::interpExtrap(t.col(0), t.col(1), Mod.x(i));
    }
    auto marker = [](Line::Marker m) {
        Line l;
        l.style = Line::Style::None;
        l.marker = m;
        l.color = kWhite;
        return l;
    };
    Line fixed = marker(Line::Marker::Cross), grouped = marker(Line::Marker::Circle), dec = marker(Line::Marker::Plus);
    auto put = [](Line& l, double x, double y) {
        l.x.push_back(x);
        l.y.push_back(y);
    };
    if (ws.FIX.rows() == nx && ws.FIX.cols() == nz)
        for (Index i = 0; i < nx; ++i)
            for (Index j = 0; j < nz; ++j) {
                const double xc = 0.5 * (Mod.x(i) + Mod.x(i + 1)), yc = 0.5 * (zc(j) + zc(j + 1)) + off(i);
                if (ws.FIX(i, j) == -1) put(fixed, xc, yc);
                if (ws.FIX(i, j) > 0) put(grouped, xc, yc);
            }
    if (ws.XX.rows() + 1 == nx && ws.XX.cols() == nz)
        for (Index i = 0; i + 1 < nx; ++i)
            for (Index j = 0; j < nz; ++j)
                if (ws.XX(i, j) > 0) put(dec, Mod.x(i + 1), 0.5 * (zc(j) + zc(j + 1)) + off(i));
    if (ws.ZZ.rows() == nx && ws.ZZ.cols() + 1 == nz)
        for (Index i = 0; i < nx; ++i)
            for (Index j = 0; j + 1 < nz; ++j)
                if (ws.ZZ(i, j) > 0) put(dec, 0.5 * (Mod.x(i) + Mod.x(i + 1)), zc(j + 1) + off(i));
    for (Line* l : {&fixed, &grouped, &dec})
        if (!l->x.empty()) ax.items.push_back(std::move(*l));
}

void markElectrodes(Axes& ax, const DataSet& N, Index nr, bool atTop, double markerSize) {
    struct El {
        double x, z;
        std::string letter;
    };
    std::vector<El> el;
    auto add = [&](int e, const char* letter) {
        if (e < 1 || e > N.elec.rows()) return;
        el.push_back({N.elec(e - 1, 0), atTop ? 0.5 : N.elec(e - 1, 1), letter});
    };
    add(N.a(nr), "A");
    add(N.m(nr), "M");
    if (N.b(nr) > 0) add(N.b(nr), "B");
    if (N.n(nr) > 0) add(N.n(nr), "N");
    std::vector<double> xt = ax.xticks.values;
    std::vector<std::string> xl = ax.xticks.labels;
    xl.resize(xt.size());
    for (std::size_t q = 0; q < xt.size(); ++q)
        if (xl[q].empty()) xl[q] = fmt::format("{:g}", xt[q]);
    for (const El& e : el) {
        const auto it = std::find(xt.begin(), xt.end(), e.x);
        if (it != xt.end()) {
            xl[static_cast<std::size_t>(it - xt.begin())] = e.letter;
        } else {
            xt.push_back(e.x);
            xl.push_back(e.letter);
        }
    }
    std::vector<std::size_t> order(xt.size());
    for (std::size_t q = 0; q < order.size(); ++q) order[q] = q;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return xt[a] < xt[b]; });
    AxisTicks t;
    for (std::size_t q : order) {
        t.values.push_back(xt[q]);
        t.labels.push_back(xl[q]);
    }
    ax.xticks = t;
    Line tri;
    tri.style = Line::Style::None;
    tri.marker = Line::Marker::TriangleDown;
    tri.markerSize = markerSize;
    tri.color = kBlack;
    tri.markerFace = kBlack;
    for (const El& e : el) {
        tri.x.push_back(e.x);
        tri.y.push_back(e.z);
    }
    ax.items.push_back(std::move(tri));
}

std::string viewSuffix(int malstat) {
    switch (malstat) {
        case 1: return "-data";
        case 2: return "-forw";
        case 3: return "-misfit";
        case 4: return "-cov";
        case 5: return "-doi";
        case 6: return "-modres";
        case 7: return "-datres";
        case 8: return "-resrad";
        case 9: return "-sens";
        case 10: return "-rd";
        case 11: return "-rm";
        case 12: return "-u";
        case 13: return "-i";
        case 14: return "-ipdata";
        case 15: return "-ipmodel";
        case -1: return "-error";
        default: return "";
    }
}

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
