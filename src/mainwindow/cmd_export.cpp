// Export of what the drawing field shows as an image (PNG, EPS, PDF or SVG),
// for the model view with the comparison window and a log of the inversion
// options beside it. The view is drawn anew; the slider views as the window
// draws them (views.hpp).
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include "base/error.hpp"
#include "base/message.hpp"
#include "base/paths.hpp"
#include "base/textscan.hpp"
#include "fileio/textfile.hpp"
#include "mainwindow/commands.hpp"
#include "plot/exportpng.hpp"
#include "plot/modelplot.hpp"
#include "plot/pseudosection.hpp"
#include "plot/render.hpp"
#include "resolution/getdoi.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Keep *.eps first: fileexport relies on this order when a name is typed without an extension.
const std::vector<FileFilter> kImageFilters = {{"*.eps", "EPS files (*.eps)"},
                                               {"*.png", "PNG files (*.png)"},
                                               {"*.pdf", "PDF files (*.pdf)"},
                                               {"*.svg", "SVG files (*.svg)"}};

// A per-datum field of the data set, checked for its length.
const VectorXd& perDatum(const std::optional<VectorXd>& v, const DataSet& N, const char* what) {
    // The reference returned points into the data set and holds as long as the field is not
    // replaced. The text in what completes the error message.
    if (!v || v->size() != N.r.size()) throw Error(std::string("The data set has no ") + what + " for every datum");
    return *v;
}

// Draws view code into ax; false for a code the export does not know. The
// slider views are drawn as on the screen, with smaller electrode marks.
bool drawView(App& app, Axes& ax, int code, Index nr) {
    Workspace& ws = app.ws;
    // nr matters for the slider views alone; the cases below ignore it.
    if (view::usesSlider(code)) {
        drawSliderView(app, ax, code, nr, {sliderMal(ws.MAL), nullptr, 2, false});
        return true;
    }
    const Model& Mod = ws.Mod;
    // A reference to the user's display options: a case that needs other settings changes a copy,
    // so an export does not alter the screen's options.
    const MalOptions& MAL = ws.MAL;
    // requireModel comes before the drawing, so the model cases need no check of their own. An
    // empty alpha means no fading.
    auto model = [&](const MatrixXd& values, const MalOptions& o, const MatrixXd& alpha = MatrixXd()) {
        requireModel(ws);
        patch2dmodel(ax, Mod.x, Mod.z, values, o, dataPtr(ws), alpha);
    };
    auto pseudo = [&](const VectorXd& values, const MalOptions& o) { showdata2d(ax, nullptr, ws.data(), values, o); };
    switch (code) {
        case view::Model: {
            MalOptions o = MAL;
            o.canot = "Ohm*m";
            // Coverage fades the cells if it has one value per cell and at least one above 0. An
            // empty one, or the all-zero one gridFromCache sets when it has no sensitivity, leaves
            // the model unfaded.
            const bool fade = Mod.Cov.size() == Mod.M.size() && Mod.Cov.size() > 0 && Mod.Cov.maxCoeff() > 0;
            model(Mod.M, o, fade ? Mod.Cov : MatrixXd());
            constraintMarkers(ax, ws);
            return true;
        }
        case view::Errors: {
            MalOptions o = MAL;
            o.cauto = 1;
            // Errors are kept as fractions and drawn in percent: 0.03 becomes 3.
            pseudo(perDatum(ws.data().err, ws.data(), "errors") * 100, o);
            return true;
        }
        case view::Data: pseudo(VectorXd(), MAL); return true;
        case view::Response:
        case view::Misfit: {
            const DataSet& N = ws.data();
            // Both views need a response that matches the data one to one; the quotient below
            // would otherwise pair vectors of different length.
            if (Mod.R.size() != N.r.size()) throw Error("No model response for these data: compute it first");
            // The misfit is in percent of the datum and positive where the response is higher: a
            // response of 110 for a datum of 100 gives 10.
            pseudo(code == view::Response ? Mod.R : VectorXd((Mod.R.array() / N.r.array() - 1) * 100), MAL);
            return true;
        }
        case view::Coverage: {
            if (Mod.Cov.size() != Mod.M.size()) throw Error("No coverage yet: compute the sensitivity first");
            // Starts from default options, so the user's colour settings do not apply to the
            // coverage.
            MalOptions o;
            o.clog = 1;
            model(Mod.Cov, o);
            return true;
        }
        case view::Doi: {
            const DataSet& N = ws.data();
            // The sensitivity must have one row per datum and one column per cell; one from an
            // earlier grid or data set is refused.
            if (!ws.S || !sensFits(*ws.S, N.r.size(), Mod.M.size()))
                throw Error("No sensitivity for these data and this grid: compute it first");
            // Computed anew at each export, with the resistivity of the first cell as an input.
            const VectorXd doi = getdoi(N.r, *ws.S, Mod.M(0, 0), 1.05, ws.INV, 0.01, inversContext(app, nullptr));
            model(onModelGrid(doi, Mod), MalOptions());
            return true;
        }
        // The diagonal of the resolution matrix holds one value per cell, which onModelGrid lays
        // out in the shape of the grid.
        case view::ModelRes: model(onModelGrid(modelResolution(ws).diagonal(), Mod), resolutionScale(MAL)); return true;
        case view::DataRes: pseudo(dataResolution(ws).diagonal(), resolutionScale(MAL)); return true;
        case view::ResRadius: {
            MalOptions o = MAL;
            o.cauto = 1;
            o.log = 1;
            model(resolutionRadius(Mod, modelResolution(ws)), o);
            return true;
        }
        case view::Voltage: {
            MalOptions o;
            o.log = 1;
            // The sign is dropped because a logarithmic scale cannot show negative values; 0.005
            // is drawn as 5.
            pseudo(perDatum(ws.data().u, ws.data(), "voltages").cwiseAbs() * 1000, o);
            return true;
        }
        case view::Current: {
            MalOptions o = MAL;
            o.cauto = 1;
            pseudo(perDatum(ws.data().i, ws.data(), "currents") * 1000, o);
            return true;
        }
        case view::IpData: {
            MalOptions o = MAL;
            o.cauto = 1;
            o.clog = 0;
            pseudo(perDatum(ws.data().ip, ws.data(), "IP values"), o);
            return true;
        }
        case view::IpModel: {
            // Rows and columns are compared separately, since a grid of another shape can have the
            // same number of cells. The size test also refuses an empty IP model beside an empty
            // grid.
            if (ws.IP.rows() != Mod.M.rows() || ws.IP.cols() != Mod.M.cols() || ws.IP.size() == 0)
                throw Error("No IP model for this grid");
            MalOptions o = MAL;
            o.cauto = 1;
            // One cell at or below 0 is enough to switch both logarithmic options off.
            const double on = ws.IP.minCoeff() > 0 ? 1 : 0;
            o.clog = on;
            o.log = on;
            model(ws.IP, o);
            return true;
        }
        default: return false;
    }
}

// A PNG is captured on white and cut to the drawn area; false when nothing
// was drawn (no file, and the reason in the message list).
bool writeImage(const Figure& fig, const std::string& file, ImageFormat format) {
    if (format == ImageFormat::PNG) return exportpng(fig, file);
    saveFigure(fig, file, format);
    return true;
}

// The word of a table entry, or the number itself outside the table.
std::string word(const std::vector<const char*>& table, std::optional<double> v) {
    // A missing option counts as 0 and so takes the first word. In the method table 2 gives SIRT,
    // while 7 or 1.5 is printed as a number; the tests come before the cast, which needs a whole
    // number within the table.
    const double x = v.value_or(0);
    if (x >= 0 && x < double(table.size()) && x == std::floor(x)) return table[static_cast<std::size_t>(x)];
    return fmt::sprintf("%g", x);
}

std::string optionLine(const InvOptions& INV) {
    // The position in each table is the option's code, so a new word must stand at the index of
    // its code.
    static const std::vector<const char*> method = {"Matrix", "TSVD", "SIRT", "TLS"};
    static const std::vector<const char*> weight = {"Equal", "Smooth1", "Smooth2-dir", "Smooth2-neu", "Smooth2-mod",
                                                    "Coverage", "resolution"};
    static const std::vector<const char*> regu = {"manual", "lcurve", "fixed"};
    static const std::vector<const char*> redu = {"none", "delete", "combine", "delete+combine"};
    return fmt::sprintf("%s inversion,weight=%s,regu=%s,reduction=%s,lambda=%.1f,keep=%s", word(method, INV.method),
                        word(weight, INV.weight), word(regu, INV.auto_), word(redu, INV.redu), INV.lam.value_or(0),
                        INV.const_.value_or(0) == 1 ? "yes" : "no");
}

void fileexport(App& app) {
    Workspace& ws = app.ws;
    // This stays in the workspace even if the export is cancelled.
    if (!ws.malstat) ws.malstat = view::Model;
    const int code = *ws.malstat;
    // Analysis views need the decomposition, so it is computed before drawView asks for it.
    if (view::fromAnalysis(code) && ws.res.VD.size() == 0) app.call("compsvd_Callback");
    // The slider holds a double, so it is rounded to the nearest whole number rather than cut off.
    const Index nr = view::usesSlider(code) ? static_cast<Index>(std::llround(app.control("slider").value)) : 0;
    // The export window: drawn anew at the size of the drawing field, never shown.
    Figure fig;
    fig.width = app.field.width;
    fig.height = app.field.height;
    fig.color = kWhite;
    fig.menuBar = false;
    // Drawn before a file name is asked for, so missing data or results are reported without a
    // dialog. An unknown view ends the command here.
    if (!drawView(app, fig.gca(), code, nr)) return;

    std::string suffix = view::suffix(code);
    // The slider position goes into the proposed name, so that exports of different positions do
    // not get the same one.
    if (view::usesSlider(code)) suffix += std::to_string(nr);
    const std::string start = fileExtension(ws.datfile).empty() ? ws.datfile : replaceExtension(ws.datfile, suffix + ".eps");
    const auto chosen = app.ui.getSaveFile("Save Figure as", start, kImageFilters);
    if (!chosen) return;
    std::string out = *chosen;
    // Lower case, so that .PDF is recognised like .pdf.
    const std::string ext = lower(fileExtension(out));
    // PNG holds for .png and for extensions not listed below; the chosen name is kept.
    ImageFormat format = ImageFormat::PNG;
    if (ext.empty()) {
        out += ".eps";  // the first entry of the filter table
        format = ImageFormat::EPS;
    } else if (ext == ".pdf") {
        format = ImageFormat::PDF;
    } else if (ext == ".eps" || ext == ".ps") {
        format = ImageFormat::EPS;
    } else if (ext == ".svg") {
        format = ImageFormat::SVG;
    }
    // Without an image there is no message, no comparison image and no log.
    if (!writeImage(fig, out, format)) return;
    message("Exporting Figure to image " + out);
    if (code != view::Model) return;
    if (app.figs.has(2)) {
        const std::string comp = replaceExtension(out, "-comp" + fileExtension(out));
        // A copy, so that the white background does not reach the window on the screen. For
        // line.eps the file is line-comp.eps.
        Figure cmp = app.figs.figures.at(2);
        cmp.color = kWhite;
        if (writeImage(cmp, comp, format)) message("Exporting Data&Response to image " + comp);
    }
    std::string log;
    for (const std::string& l : app.messages.lines()) log += l + "\n";
    log += "Inversion Options\n" + optionLine(ws.INV) + "\n";
    // The log keeps the image's extension in its name, as in line.eps.txt, so exports in two
    // formats have separate logs. A failed write is reported and the images stay.
    if (!fileio::writeFileAtomically(out + ".txt", log)) message("Option log not written: " + out + ".txt");
}

}  // namespace

void registerExportCommands(App& app) { app.add("fileexport_Callback", fileexport); }

}  // namespace veld::gui
