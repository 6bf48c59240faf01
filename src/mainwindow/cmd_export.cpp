// Export of what the drawing field shows as an image (PNG, EPS, PDF or SVG),
// for the model view with the comparison window and a log of the inversion
// options beside it.
#include <fmt/printf.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/error.hpp"
#include "base/message.hpp"
#include "base/paths.hpp"
#include "fileio/textfile.hpp"
#include "inversion/regularisation.hpp"
#include "mainwindow/commands.hpp"
#include "plot/exportpng.hpp"
#include "plot/modelplot.hpp"
#include "plot/pseudosection.hpp"
#include "plot/render.hpp"
#include "resolution/getdoi.hpp"
#include "resolution/modelcellres.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

const std::vector<FileFilter> kImageFilters = {{"*.eps", "EPS files (*.eps)"},
                                               {"*.png", "PNG files (*.png)"},
                                               {"*.pdf", "PDF files (*.pdf)"},
                                               {"*.svg", "SVG files (*.svg)"}};

// A per-datum field of the data set, checked for its length.
const VectorXd& perDatum(const std::optional<VectorXd>& v, const DataSet& N, const char* what) {
    if (!v || v->size() != N.r.size()) throw Error(std::string("The data set has no ") + what + " for every datum");
    return *v;
}

const MatrixXd& modelResolution(const Workspace& ws) {
    const Index nc = ws.Mod.M.size();
    if (ws.res.RM.rows() != nc || ws.res.RM.cols() != nc) throw Error("No model resolution for this grid");
    return ws.res.RM;
}

const MatrixXd& dataResolution(const Workspace& ws) {
    const Index nd = ws.dataCount();
    if (ws.res.RD.rows() != nd || ws.res.RD.cols() != nd) throw Error("No data resolution for these data");
    return ws.res.RD;
}

// Draws view code into ax; false for a code the export does not know.
bool drawView(App& app, Axes& ax, int code, Index nr) {
    Workspace& ws = app.ws;
    const Model& Mod = ws.Mod;
    const MalOptions& MAL = ws.MAL;
    MalOptions mal = MAL;  // views above 8
    mal.log = 0;
    mal.cmap = 2;
    mal.cauto = 0;
    auto model = [&](const MatrixXd& values, const MalOptions& o, const MatrixXd& alpha = MatrixXd()) {
        requireModel(ws);
        patch2dmodel(ax, Mod.x, Mod.z, values, o, dataPtr(ws), alpha);
    };
    auto pseudo = [&](const VectorXd& values, const MalOptions& o) { return showdata2d(ax, nullptr, ws.data(), values, o); };
    switch (code) {
        case 0: {
            MalOptions o = MAL;
            o.canot = "Ohm*m";
            const bool fade = Mod.Cov.size() == Mod.M.size() && Mod.Cov.size() > 0 && Mod.Cov.maxCoeff() > 0;
            model(Mod.M, o, fade ? Mod.Cov : MatrixXd());
            constraintMarkers(ax, ws);
            return true;
        }
        case -1: {
            MalOptions o = MAL;
            o.cauto = 1;
            pseudo(perDatum(ws.data().err, ws.data(), "errors") * 100, o);
            return true;
        }
        case 1: pseudo(VectorXd(), MAL); return true;
        case 2:
        case 3: {
            const DataSet& N = ws.data();
            if (Mod.R.size() != N.r.size()) throw Error("No model response for these data: compute it first");
            pseudo(code == 2 ? Mod.R : VectorXd((Mod.R.array() / N.r.array() - 1) * 100), MAL);
            return true;
        }
        case 4: {
            if (Mod.Cov.size() != Mod.M.size()) throw Error("No coverage yet: compute the sensitivity first");
            MalOptions o;
            o.clog = 1;
            model(Mod.Cov, o);
            return true;
        }
        case 5: {
            const DataSet& N = ws.data();
            if (!ws.S || !sensFits(*ws.S, N.r.size(), Mod.M.size()))
                throw Error("No sensitivity for these data and this grid: compute it first");
            const VectorXd doi = getdoi(N.r, *ws.S, Mod.M(0, 0), 1.05, ws.INV, 0.01, inversContext(app, nullptr));
            model(onModelGrid(doi, Mod), MalOptions());
            return true;
        }
        case 6:
        case 7:
        case 8: {
            MalOptions o = MAL;
            if (code == 8) {
                o.cauto = 1;
                o.log = 1;
                const VectorXd d = modelResolution(ws).diagonal();
                VectorXd r(d.size());
                for (Index j = 0; j < Mod.nz(); ++j)
                    for (Index i = 0; i < Mod.nx(); ++i) {
                        const double area = (Mod.x(i + 1) - Mod.x(i)) * (Mod.z(j + 1) - Mod.z(j));
                        r(i + j * Mod.nx()) = std::sqrt(area / std::abs(d(i + j * Mod.nx())) / M_PI);
                    }
                model(onModelGrid(r, Mod), o);
                return true;
            }
            o.cauto = 0;
            o.log = 0;
            o.cmin = 0;
            o.cmax = 1;
            if (code == 6) model(onModelGrid(modelResolution(ws).diagonal(), Mod), o);
            else pseudo(dataResolution(ws).diagonal(), o);
            return true;
        }
        case 9: {
            const DataSet& N = ws.data();
            if (!ws.S || nr < 1 || nr > sensDataCount(*ws.S)) throw Error("No sensitivity for this datum");
            const VectorXd row = sensRow(*ws.S, nr - 1);
            const double sd = row.size() > 1 ? std::sqrt((row.array() - row.mean()).square().sum() / double(row.size() - 1)) : 0;
            mal.cmin = -3 * sd;
            mal.cmax = 3 * sd;
            model(onModelGrid(row, Mod), mal);
            markElectrodes(ax, N, nr - 1, false, 2);
            return true;
        }
        case 10: {
            const DataSet& N = ws.data();
            const MatrixXd& RD = dataResolution(ws);
            if (nr < 1 || nr > RD.cols()) throw Error("No data resolution for this datum");
            const PseudoSectionResult ps = showdata2d(ax, nullptr, N, VectorXd(RD.col(nr - 1)));
            if (ps.ii.size() >= nr && ps.ii(nr - 1) > 0) {
                Line l;
                l.style = Line::Style::None;
                l.marker = Line::Marker::Cross;
                l.markerSize = 10;
                l.x = {ps.mids(ps.ii(nr - 1) - 1)};
                l.y = {double(ps.kk(nr - 1))};
                ax.items.push_back(std::move(l));
            }
            markElectrodes(ax, N, nr - 1, true, 2);
            return true;
        }
        case 11: {
            const Index nc = Mod.M.size();
            if (nr < 1 || nr > nc) throw Error("No such model cell");
            VectorXd rmn;
            if (ws.res.RM.size() == 0) {
                const DataSet& N = ws.data();
                if (!ws.S || !validErrors(N)) throw Error("No sensitivity for the model resolution");
                const SpOrScalar C = regularisation(ws.INV, Mod.x, Mod.z, *ws.S, {ws.FIX, ws.XX, ws.ZZ}).C;
                const VectorXd D = (1 + N.err->array()).log().inverse();
                rmn = modelcellres(*ws.S, ws.INV.lam.value_or(30), nr - 1, C, D);
            } else {
                rmn = modelResolution(ws).col(nr - 1);
            }
            const double m = rmn.cwiseAbs().maxCoeff();
            mal.cmin = -m;
            mal.cmax = m;
            model(onModelGrid(rmn, Mod), mal);
            const Index lx = Mod.nx();
            Index nx = nr % lx;
            if (nx == 0) nx = lx;
            const Index nz = (nr - nx) / lx + 1;
            Line box;
            box.width = 2;
            box.x = {Mod.x(nx - 1), Mod.x(nx), Mod.x(nx), Mod.x(nx - 1), Mod.x(nx - 1)};
            box.y = {Mod.z(nz - 1), Mod.z(nz - 1), Mod.z(nz), Mod.z(nz), Mod.z(nz - 1)};
            ax.items.push_back(std::move(box));
            return true;
        }
        case 12: {
            MalOptions o;
            o.log = 1;
            pseudo(perDatum(ws.data().u, ws.data(), "voltages").cwiseAbs() * 1000, o);
            return true;
        }
        case 13: {
            MalOptions o = MAL;
            o.cauto = 1;
            pseudo(perDatum(ws.data().i, ws.data(), "currents") * 1000, o);
            return true;
        }
        case 14: {
            MalOptions o = MAL;
            o.cauto = 1;
            o.clog = 0;
            pseudo(perDatum(ws.data().ip, ws.data(), "IP values"), o);
            return true;
        }
        case 15: {
            if (ws.IP.rows() != Mod.M.rows() || ws.IP.cols() != Mod.M.cols() || ws.IP.size() == 0)
                throw Error("No IP model for this grid");
            MalOptions o = MAL;
            o.cauto = 1;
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

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The word of a table entry, or the number itself outside the table.
std::string word(const std::vector<const char*>& table, std::optional<double> v) {
    const double x = v.value_or(0);
    if (x >= 0 && x < double(table.size()) && x == std::floor(x)) return table[static_cast<std::size_t>(x)];
    return fmt::sprintf("%g", x);
}

std::string optionLine(const InvOptions& INV) {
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
    if (!ws.malstat) ws.malstat = 0;
    const int code = *ws.malstat;
    if ((code == 6 || code == 7 || code == 8 || code == 10 || code == 11) && ws.res.VD.size() == 0)
        app.call("compsvd_Callback");
    const Index nr = code > 8 ? static_cast<Index>(std::llround(app.control("slider").value)) : 0;
    // The export window: drawn anew at the size of the drawing field, never shown.
    Figure fig;
    fig.width = app.field.width;
    fig.height = app.field.height;
    fig.color = kWhite;
    fig.menuBar = false;
    if (!drawView(app, fig.gca(), code, nr)) return;

    std::string suffix = viewSuffix(code);
    if (code >= 9 && code <= 11) suffix += std::to_string(nr);
    const std::string start = fileExtension(ws.datfile).empty() ? ws.datfile : replaceExtension(ws.datfile, suffix + ".eps");
    const auto chosen = app.ui.getSaveFile("Save Figure as", start, kImageFilters);
    if (!chosen) return;
    std::string out = *chosen;
    const std::string ext = lower(fileExtension(out));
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
    if (!writeImage(fig, out, format)) return;
    message("Exporting Figure to image " + out);
    if (code != 0) return;
    if (app.figs.has(2)) {
        const std::string comp = replaceExtension(out, "-comp" + fileExtension(out));
        Figure cmp = app.figs.figures.at(2);
        cmp.color = kWhite;
        if (writeImage(cmp, comp, format)) message("Exporting Data&Response to image " + comp);
    }
    std::string log;
    for (const std::string& l : app.messages.lines()) log += l + "\n";
    log += "Inversion Options\n" + optionLine(ws.INV) + "\n";
    if (!fileio::writeFileAtomically(out + ".txt", log)) message("Option log not written: " + out + ".txt");
}

}  // namespace

void registerExportCommands(App& app) { app.add("fileexport_Callback", fileexport); }

}  // namespace veld::gui
