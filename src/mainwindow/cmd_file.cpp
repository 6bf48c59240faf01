// The File menu and the data-file commands: reading, adding and writing data
// files, saving and loading the workspace.
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "base/error.hpp"
#include "base/message.hpp"
#include "base/misfit.hpp"
#include "base/paths.hpp"
#include "base/stats.hpp"
#include "data/combdata2d.hpp"
#include "data/delmeasurement.hpp"
#include "data/estimateerror.hpp"
#include "data/getrez.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/textfile.hpp"
#include "forward/electrodes.hpp"
#include "forward/gridfit.hpp"
#include "forward/modelgrid.hpp"
#include "mainwindow/commands.hpp"
#include "mainwindow/workspacefile.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

const char* const kKnownPatterns = "*.dat;*.ohm;*.flw;*.amp;*.tx0;*.s2d;*.txt;*.stg";

std::string startName(const std::string& datfile, const std::string& pattern) {
    if (datfile.empty()) return pattern;
    const fs::path folder = fs::path(datfile).parent_path();
    return folder.empty() ? pattern : (folder / pattern).string();
}

std::vector<Index> positionsWhere(const VectorXd& v, auto pred) {
    std::vector<Index> out;
    for (Index j = 0; j < v.size(); ++j)
        if (pred(v(j))) out.push_back(j + 1);
    return out;
}

Eigen::VectorXi toPositions(const std::vector<Index>& p) {
    Eigen::VectorXi out(static_cast<Index>(p.size()));
    for (std::size_t q = 0; q < p.size(); ++q) out(static_cast<Index>(q)) = static_cast<int>(p[q]);
    return out;
}


// The data of a file as read; an Error when it holds none, has electrodes
// above the ground or two a hair apart.
DataSet readData(const std::string& datfile, App& app) {
    DataSet N = read2dfile(datfile, &app.ui);
    if (N.a.size() == 0) throw Error("Error opening datafile!");
    requireElectrodesInGround(N);
    requireSeparateElectrodes(N);
    return N;
}

// The data that can be inverted: the signs flipped when most apparent
// resistivities are negative, then the negative (and zero) and the invalid
// ones dropped with a message each; an Error when none is left.
void cleanData(DataSet& N, const std::string& datfile) {
    const Index nd = N.a.size();
    const auto neg = positionsWhere(N.r, [](double v) { return v < 0; });
    if (2 * static_cast<Index>(neg.size()) > nd) {
        N.r = N.r.cwiseAbs();
        if (N.rho)
            for (Index p : neg) (*N.rho)(p - 1) = -(*N.rho)(p - 1);
    }
    // A zero apparent resistivity has no logarithm either: it goes with the negative ones.
    const auto bad = positionsWhere(N.r, [](double v) { return v <= 0; });
    if (!bad.empty()) {
        N = delmeasurement(N, toPositions(bad));
        message(fmt::sprintf("Found negative app. res.! Neglecting %d data", bad.size()));
    }
    neglectInvalidData(N);
    if (N.r.size() == 0) throw Error("No valid data left in " + datfile);
}

// Read and cleaned, as reading or adding a file takes them; refused when a
// datum has two electrodes at one place, or the electrodes spread too far for
// a model grid, before anything of the spread's size is drawn or built.
DataSet readUsable(const std::string& datfile, App& app) {
    DataSet N = readData(datfile, app);
    cleanData(N, datfile);
    requireDatumElectrodesApart(N);
    requireModelGrid(N);
    return N;
}

// The first misfit of a homogeneous start model rho0 for every datum.
void homogeneousStart(Workspace& ws, double rho0) {
    const DataSet& N = ws.data();
    ws.Mod.Lay = VectorXd::Constant(1, rho0);
    ws.Mod.M = MatrixXd::Constant(ws.Mod.nx(), ws.Mod.nz(), rho0);
    ws.Mod.R = VectorXd::Constant(N.r.size(), rho0);
    ws.Mod.isfor = false;
    const MisfitPair m = misfitOf(ws, ws.Mod.R);
    ws.RMS = {m.rms};
    ws.CHIQ = {m.chi2};
}

// "%g" values joined by blanks.
std::string gList(const VectorXd& v) {
    std::string s;
    for (Index i = 0; i < v.size(); ++i) s += fmt::sprintf("%g ", v(i));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The grid message of the reading: "Model(nx x nz=nc cells): x=..  z= ..  Rho_0 = ..".
void gridMessage(const Model& Mod, double rho0, const char* xname, const char* zname) {
    const Index nx = Mod.nx(), nz = Mod.nz();
    message(rtrim(fmt::sprintf("Model(%dx%d=%d cells): %s=%g..%g", nx, nz, nx * nz, xname, Mod.x.minCoeff(),
                               Mod.x.maxCoeff())) +
            rtrim(fmt::sprintf("  %s= ", zname)) + gList(Mod.z) + rtrim(fmt::sprintf("  Rho_0 = %.1f", rho0)));
}

// Errors for data that have none (or unusable ones): the data-error dialog.
void askForErrors(App& app) {
    app.openDialog("daterr");
    if (!validErrors(app.ws.data())) throw Error("The data have no valid errors: nothing was read");
}

// The percentage to add to errors from a file whose smallest is emin (a
// fraction below 0.01). An empty answer, or one that is not a number, adds
// 2 %; a number, negative ones too, is taken when every error stays above 0;
// an infinite one, or one that leaves an error at or below 0, is refused and
// asked again; Cancel cancels the reading.
double smallErrorTopUp(App& app, double emin) {
    const std::string title = "Small errors found (2%)!";
    const double lowest = emin > 0 ? -100 * emin : 0.0;  // the answers must lie above it
    std::string answer = "1";
    for (;;) {
        const auto ans = app.ui.inputdlg("Type percentage error to be added", title, answer);
        if (!ans) throw Cancelled("Reading cancelled");
        answer = *ans;
        const std::string_view t = fileio::trim(answer);
        const auto p = fileio::parseNumber(t);
        if (!p || std::isnan(*p)) return 2;
        const char* refused = nullptr;
        if (!std::isfinite(*p)) refused = "is out of range";
        else if (!(emin + *p / 100 > 0)) refused = "leaves errors of 0 or below";
        else return *p;
        app.ui.messageBox(fmt::sprintf("\"Percentage error to be added\": \"%s\" %s; it takes a number above %g (%%, "
                                       "empty or not a number: 2)",
                                       t, refused, lowest),
                          title);
    }
}

// Until the data-error dialog exists: the standard estimate.
void estimateErrorsStandIn(App& app) {
    DataSet& N = app.ws.data();
    N.err = estimateerror(N);
    message(fmt::sprintf("No error dialog: errors estimated as 3%% + 100myV/100mA: min=%.1f%% max=%.1f%%",
                         100 * N.err->minCoeff(), 100 * N.err->maxCoeff()));
}

// Log-log crossplot of reciprocal pairs in window 9.
void reciprocityCrossplot(App& app, const VectorXd& r1, const VectorXd& r2) {
    Figure& fig = app.figs.figure(9);
    fig.clear();
    fig.name = "Reciprocity crossplot";
    fig.numberTitle = false;
    fig.menuBar = false;
    Axes& ax = fig.gca();
    Line pts;
    pts.style = Line::Style::None;
    pts.marker = Line::Marker::Dot;
    pts.color = RGB{0, 0, 1};
    double lo = INFINITY, hi = -INFINITY;
    for (Index j = 0; j < r1.size(); ++j) {
        if (!(r1(j) > 0) || !(r2(j) > 0)) continue;
        pts.x.push_back(std::log10(r1(j)));
        pts.y.push_back(std::log10(r2(j)));
        lo = std::min({lo, pts.x.back(), pts.y.back()});
        hi = std::max({hi, pts.x.back(), pts.y.back()});
    }
    ax.items.push_back(std::move(pts));
    ax.xlabel = "normal";
    ax.ylabel = "reverse";
    ax.box = true;
    if (std::isfinite(lo)) {
        const DecadeAxis d = decadeAxis(lo, hi);
        ax.xlim = ax.ylim = d.limits;
        ax.xticks = ax.yticks = d.ticks;
    }
    app.refresh();
}

// The errors of the data read: those of the file, with a percentage added
// when the smallest is below 1 %; without usable ones, the data-error dialog's.
void takeErrors(App& app) {
    DataSet& D = app.ws.data();
    if (D.err && D.err->size() == D.r.size() && D.err->size() > 0 && D.err->minCoeff() >= 0) {
        const double emin = D.err->minCoeff();
        message(fmt::sprintf("Found error estimate in file, min=%.1f%%, max=%.1f%%", 100 * emin,
                             100 * D.err->maxCoeff()));
        if (emin < 0.01) {
            const double p = smallErrorTopUp(app, emin);
            *D.err = D.err->array() + p / 100;
            message(fmt::sprintf("Added %g%% to every error: min=%.1f%%, max=%.1f%%", p, 100 * D.err->minCoeff(),
                                 100 * D.err->maxCoeff()));
        }
    } else {
        askForErrors(app);
        app.call("showdata_Callback");
    }
}

// Reciprocal pairs: message, crossplot and N.rez (kept as a per-datum column).
void reportReciprocals(App& app) {
    DataSet& N = app.ws.data();
    const Reciprocity rz = getrez(N);
    const Index np = rz.fi1.size();
    if (np == 0) return;
    message(fmt::sprintf("Found reciprocals for %d data", np));
    VectorXd r1(np), r2(np), rez(np);
    for (Index j = 0; j < np; ++j) {
        r1(j) = N.r(rz.fi1(j) - 1);
        r2(j) = N.r(rz.fi2(j) - 1);
        rez(j) = (r1(j) - r2(j)) / (r1(j) + r2(j));
    }
    reciprocityCrossplot(app, r1, r2);
    double sd = 0;
    if (np > 1) sd = std::sqrt((rez.array() - rez.mean()).square().sum() / double(np - 1));
    message(fmt::sprintf("std/max reciprocity = %.1f/%.1f%%", 100 * sd, 100 * rez.maxCoeff()));
    VectorXd col = VectorXd::Zero(N.r.size());
    for (Index j = 0; j < np; ++j) col(rz.fi1(j) - 1) = col(rz.fi2(j) - 1) = rez(j);
    N.extra["rez"] = col;
    app.refresh();
}

VectorXd roundMm(const VectorXd& v) { return (v.array() * 1000).round() / 1000; }

// Whether a cache holds its grid: neither vector all zeros.
bool storedGrid(const VectorXd& xsave, const VectorXd& zsave) {
    return (xsave.array() != 0).any() && (zsave.array() != 0).any();
}

// The cells of the grid the data give, without its messages; 0 when it
// cannot be built (building it says why).
Index quietGridCells(const DataSet& N) {
    LineListSink quiet;
    const ScopedMessageSink to(&quiet);
    try {
        const Model g = modelfromdata2d(N);
        return (g.x.size() - 1) * (g.z.size() - 1);
    } catch (const std::exception&) {
        return 0;
    }
}

// The grid from the sensitivity cache file; false when the file cannot serve
// these data: it cannot be read, its grid does not hold their electrodes, or
// its matrix is not one of these data on that grid. Such a file is set aside
// whole, saying why, before anything is replaced.
bool gridFromCache(App& app, const std::string& cacheFile) {
    Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    const std::string file = fs::path(cacheFile).filename().string();
    auto setAside = [&](const std::string& why) {
        message("Sensitivity file not used: " + why);
        return false;
    };
    // S must be data x cells of the grid the file holds, or of the data's own
    // grid where it holds none: one of another shape is set aside unread.
    std::optional<Index> dataCells;
    const SensCacheUse use{N.r.size(), [&](const VectorXd& xs, const VectorXd& zs) -> Index {
        if (storedGrid(xs, zs)) return (xs.size() - 1) * (zs.size() - 1);
        if (!dataCells) dataCells = quietGridCells(N);
        return *dataCells;
    }};
    SensCache cache;
    try {
        cache = readSensCache(cacheFile, use);
    } catch (const std::exception& e) {
        return setAside(e.what());
    }
    if (!cache.S && !cache.otherS && cache.xsave.size() == 0 && cache.zsave.size() == 0)
        return setAside(file + " holds none of S, xsave, zsave");
    VectorXd x, z;
    const bool stored = storedGrid(cache.xsave, cache.zsave);
    if (stored) {
        x = roundMm(cache.xsave);
        z = roundMm(cache.zsave);
        try {
            requireGridBounds(x, z);
        } catch (const std::exception& e) {
            return setAside(e.what());
        }
        if (const std::string out = electrodesOutsideGrid(N, x, z); !out.empty())
            return setAside(file + ": its grid does not hold the data: " + out);
    } else {
        // The grid of the data; a matrix that does not fit it is left alone.
        if (cache.xsave.size() == 0 || cache.zsave.size() == 0)
            message(file + " holds no " +
                    (cache.xsave.size() > 0 ? "zsave" : cache.zsave.size() > 0 ? "xsave" : "xsave, zsave") +
                    ": the grid is built from the data");
        const Model g = modelfromdata2d(N);
        x = g.x;
        z = g.z;
    }
    const Index nx = x.size() - 1, nz = z.size() - 1, nd = N.r.size();
    std::optional<Sensitivity> S;
    if (cache.S || cache.otherS) {
        if (cache.S) {
            try {
                S = takeSensFromMat(*cache.S, cacheFile, nd, nx * nz);
            } catch (const std::exception& e) {
                return setAside(e.what());
            }
            cache.S.reset();
        }
        if (!S || !sensFits(*S, nd, nx * nz)) {
            const Index rows = S ? sensDataCount(*S) : static_cast<Index>(cache.otherS->rows);
            const Index cols = S ? sensCellCount(*S) : static_cast<Index>(cache.otherS->cols);
            const std::string why =
                fmt::sprintf("%s: its sensitivity is %dx%d, not %dx%d (data x cells)", file, rows, cols, nd, nx * nz);
            if (stored) return setAside(why);
            message(why + ": recomputation will be necessary");
            S.reset();
        }
    } else {
        message(file + " holds no S: recomputation will be necessary");
    }
    if (stored) message("Loading sensitivity and parameterization from file");
    ws.Mod.x = std::move(x);
    ws.Mod.z = std::move(z);
    const double rq = median(N.r);
    ws.Mod.M = MatrixXd::Constant(nx, nz, rq);
    ws.Mod.Mref = ws.Mod.M;
    ws.Mod.R = VectorXd::Constant(nd, rq);
    ws.Mod.Cov = S ? coverage(*S, nx, nz) : MatrixXd::Zero(nx, nz);
    ws.S = std::move(S);
    gridMessage(ws.Mod, rq, "x", "z");
    comparisonWindow(app);
    app.call("showmod_Callback");
    return true;
}

// The grid derived from the electrodes, coarsened while it has more than twice
// as many nodes across as there are electrodes.
void freshGrid(App& app) {
    Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    const Model g = modelfromdata2d(N);
    ws.Mod.x = g.x;
    ws.Mod.z = g.z;
    ws.Mod.M = g.M;
    const VectorXd ex = N.elec.col(0);
    const double exmin = ex.minCoeff(), exmax = ex.maxCoeff();
    if (ws.Mod.z.size() > ws.Mod.x.size()) {
        const double d = median(VectorXd(ws.Mod.z.tail(ws.Mod.z.size() - 1) - ws.Mod.z.head(ws.Mod.z.size() - 1)));
        gridCellCount(ex, d, 5, kMaxGridColumns, "x", "columns");
        std::vector<double> xs;
        for (double v = exmin - 5 * d; v <= exmax + 5 * d + 1e-9 * d; v += d) xs.push_back(v);
        ws.Mod.x = Eigen::Map<VectorXd>(xs.data(), static_cast<Index>(xs.size()));
        ws.Mod.M = MatrixXd::Constant(ws.Mod.nx(), ws.Mod.nz(), g.M(0, 0));
    }
    std::vector<double> sx(ex.data(), ex.data() + ex.size());
    std::sort(sx.begin(), sx.end());
    std::vector<double> dx;
    for (std::size_t i = 1; i < sx.size(); ++i) dx.push_back(sx[i] - sx[i - 1]);
    double d = median(dx);
    for (int it = 0; it < 64 && ws.Mod.x.size() > 2 * N.elec.rows() && d > 0; ++it) {
        // Doubling rounds to whole metres; spacings below 0.25 m double unrounded.
        const double d2 = std::round(2 * d);
        d = d2 > d ? d2 : 2 * d;
        const double xmin = std::round((exmin - d) / d) * d, xmax = std::round((exmax + d) / d) * d;
        const double n = std::round((xmax - xmin) / d) + 1;
        if (!(n <= double(kMaxGridColumns + 1))) continue;  // still too fine: double again
        ws.Mod.x = VectorXd::LinSpaced(static_cast<Index>(n), xmin, xmax);
    }
    requireGridBounds(ws.Mod.x, ws.Mod.z);
    ws.Mod.M = MatrixXd::Constant(ws.Mod.nx(), ws.Mod.nz(), ws.Mod.M(0, 0));
    gridMessage(ws.Mod, ws.Mod.M(0, 0), "Mod.x", "Mod.z");
    ws.S.reset();
    ws.Mod.Cov.resize(0, 0);
}

// The model grid of the data read: from the sensitivity file beside the data
// file when it can serve, else from the electrodes.
void makeGrid(App& app) {
    const std::string cache = sensCacheName(app.ws.datfile);
    std::error_code ec;
    const bool cached = fs::is_regular_file(cache, ec) && gridFromCache(app, cache);
    if (!cached) freshGrid(app);
}

void removeUndoFile(App& app) {
    std::error_code ec;
    fs::remove(App::workdir() / "model.mat", ec);
    app.setEnabled("backtoold", false);
}

// Reading a data file: read, clean, errors, reciprocals, grid, and a
// homogeneous start model. A failed step leaves everything as it was.
void fileread(App& app) {
    Workspace& ws = app.ws;
    const auto chosen = app.ui.getOpenFile("Read Data File", startName(ws.datfile, kKnownPatterns), readFilters());
    if (!chosen) return;
    app.messages.setLines({kVersionTitle, std::string(16, '-')});
    transaction(app, [&] {
        const std::string datfile = relativeToWorkdir(*chosen);
        std::error_code ec;
        if (!fs::is_regular_file(datfile, ec)) throw Error("Could not read datafile! " + datfile);
        ws.datfile = datfile;
        app.pointer = "watch";
        app.refresh();
        ws.N = readUsable(datfile, app);
        app.call("showdata_Callback");
        takeErrors(app);
        reportReciprocals(app);
        makeGrid(app);
        homogeneousStart(ws, ws.Mod.M(0, 0));
        app.call("rmsout_Callback");
        app.call("clearsvd_Callback");
        app.title = "Veldrin - " + ws.datfile;
        removeUndoFile(app);
        app.pointer = "arrow";
    });
}

void addlb(App& app) {
    Workspace& ws = app.ws;
    const auto chosen = app.ui.getOpenFile("Read Data File", startName(ws.datfile, kKnownPatterns), readFilters());
    if (!chosen) return;
    if (!ws.hasData()) throw Error("Add Data File: no data set is loaded yet; read a data file first");
    transaction(app, [&] {
        const std::string datfile = relativeToWorkdir(*chosen);
        std::error_code ec;
        if (!fs::is_regular_file(datfile, ec)) throw Error("Could not read datafile!");
        ws.datfile = datfile;
        ws.S.reset();
        ws.Mod.Cov.resize(0, 0);
        const DataSet N1 = *ws.N;
        ws.N = readUsable(datfile, app);
        if (!validErrors(*ws.N)) askForErrors(app);
        ws.N = combdata2d(*ws.N, N1);
        const DataSet& N = *ws.N;
        message(fmt::sprintf("Sum: %d Electrodes, %d Datapoints", N.elec.rows(), N.a.size()));
        const Model g = modelfromdata2d(N);
        ws.Mod.x = g.x;
        ws.Mod.z = g.z;
        ws.Mod.M = g.M;
        const double rho0 = ws.Mod.M(0, 0);
        app.call("showdata_Callback");
        homogeneousStart(ws, rho0);
        app.call("rmsout_Callback");
        app.call("clearsvd_Callback");
    });
}

// The chosen save path, relative to the working folder, with ext when it has none.
std::string savePath(const std::string& chosen, const std::string& ext) {
    std::string p = relativeToWorkdir(chosen);
    if (fileExtension(p).empty()) p += ext;
    return p;
}

const std::vector<FileFilter> kDatFilter = {{"*.dat", "Data files (*.dat)"}, {"*.*", "All files"}};

void filewrite(App& app) {
    Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    const std::string def = ws.datfile.empty() ? "*.dat" : replaceExtension(ws.datfile, ".dat");
    const auto chosen = app.ui.getSaveFile("Save Datum Points", def, kDatFilter);
    if (!chosen) return;
    const std::string path = savePath(*chosen, ".dat");
    message("Saving data to file " + path);
    saveinv2dfile(path, N);
    ws.datfile = path;
    app.title = "Veldrin - " + path;
}

void savelb(App& app) {
    Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    const std::string ext = fileExtension(ws.datfile);
    const std::string def = ws.datfile.empty() ? "*.dat" : replaceExtension(ws.datfile, "1" + ext);
    const auto chosen = app.ui.getSaveFile("Save Datum Points", def, kDatFilter);
    if (!chosen) return;
    const std::string path = savePath(*chosen, ".dat");
    message("Exporting to Res2dinv file " + path);
    if (N.ip) saveres2dinvfile(path, N, N.r, *N.ip);
    else saveres2dinvfile(path, N);
    ws.datfile = path;
    app.title = "Veldrin - " + path;
}

const std::vector<FileFilter> kMatFilter = {{"*.mat", "Workspace files (*.mat)"}, {"*.*", "All files"}};

void filesave(App& app) {
    Workspace& ws = app.ws;
    const std::vector<std::string> mess = app.messages.lines();
    const std::string def = ws.datfile.empty() ? std::string() : replaceExtension(ws.datfile, ".mat");
    const auto chosen = app.ui.getSaveFile("Save Workspace", def, kMatFilter);
    if (!chosen) return;
    message("Saving workspace to file " + *chosen);
    saveWorkspace(*chosen, ws, mess);
}

void fileload(App& app) {
    Workspace& ws = app.ws;
    const std::string def = ws.datfile.empty() ? "*.mat" : replaceExtension(ws.datfile, ".mat");
    const auto chosen = app.ui.getOpenFile("Load Workspace", def, kMatFilter);
    if (!chosen) return;
    // Every variable is read and checked before anything is replaced.
    LoadedWorkspace w = loadWorkspace(*chosen);
    requireLoadedData(w, ws.N, *chosen);
    requireWholeRecords(w, *chosen);
    requireLoadedGrid(w, ws.N, ws.Mod, *chosen);
    // The sensitivity held belongs to the data and the grid held: it goes
    // when either is replaced without one of the file's own.
    const bool sensStays = w.S || (!w.N && (!w.Mod || (sameGrid(w.Mod->x, ws.Mod.x) && sameGrid(w.Mod->z, ws.Mod.z))));
    if (!sensStays) {
        ws.S.reset();
        ws.Mod.Cov.resize(0, 0);
    }
    if (w.CHIQ) ws.CHIQ = *w.CHIQ;
    if (w.FIX) ws.FIX = *w.FIX;
    if (w.FOR) ws.FOR = *w.FOR;
    if (w.INV) ws.INV = *w.INV;
    if (w.IP) ws.IP = *w.IP;
    if (w.MAL) ws.MAL = *w.MAL;
    if (w.Mod) ws.Mod = *w.Mod;
    if (w.N) ws.N = *w.N;
    if (w.RMS) ws.RMS = *w.RMS;
    if (w.S) ws.S = *w.S;
    if (w.XX) ws.XX = *w.XX;
    if (w.ZZ) ws.ZZ = *w.ZZ;
    if (w.datfile) ws.datfile = *w.datfile;
    if (w.electrodes && ws.N) ws.N->elec = *w.electrodes;
    if (ws.datfile.empty()) {
        std::string p = *chosen;
        if (fileExtension(p) == ".mat") p = replaceExtension(p, ".dat");
        ws.datfile = relativeToWorkdir(p);
    }
    if (w.mess && !w.mess->empty()) {
        app.messages.setLines(*w.mess);
    } else {
        message("(Loading workspace from disk file)");
        app.call("rmsout_Callback");
    }
    if (!w.sensSetAside.empty()) message("Sensitivity not used: " + *chosen + ": " + w.sensSetAside);
    app.title = "Veldrin - " + ws.datfile;
    app.call("loadsens_Callback");
    app.call("showmod_Callback");
}

void file(App& app) {
    app.control("addlb").enabled = app.ws.hasData();
    app.control("fileexport").enabled = app.ws.malstat.has_value();
}

}  // namespace

std::vector<FileFilter> readFilters() {
    return {{kKnownPatterns, "Known Files"},
            {"*.dat;*.ohm", "Data files (*.dat/ohm)"},
            {"*.amp", "ABEM files (*.amp)"},
            {"*.txt", "RESECS files (*.txt)"},
            {"*.flw", "GEOTOM files (*.flw)"},
            {"*.tx0", "Lippmann files (*.tx0)"},
            {"*.stg", "Sting device files (*.stg)"},
            {"*.s2d", "Soundings file (*.s2d)"},
            {"*.*", "All files"}};
}

std::string relativeToWorkdir(const std::string& path) { return relativeToFolder(path, App::workdir()); }

void registerFileCommands(App& app) {
    app.add("file_Callback", file);
    app.add("message_Callback", [](App&) {});
    app.add("fileread_Callback", fileread);
    app.add("addlb_Callback", addlb);
    app.add("filewrite_Callback", filewrite);
    app.add("savelb_Callback", savelb);
    app.add("filesave_Callback", filesave);
    app.add("fileload_Callback", fileload);
    if (!app.hasDialog("daterr")) app.dialogs["daterr"] = estimateErrorsStandIn;
}

}  // namespace veld::gui
