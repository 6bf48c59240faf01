#include "veldbatch/driver.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "base/folderhold.hpp"
#include "base/inputfile.hpp"
#include "base/message.hpp"
#include "base/misfit.hpp"
#include "base/stats.hpp"
#include "data/gridlimits.hpp"
#include "data/delmeasurement.hpp"
#include "data/datamisfit.hpp"
#include "data/estimateerror.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/modelfile.hpp"
#include "fileio/textfile.hpp"
#include "forward/dcfwd2d.hpp"
#include "forward/electrodes.hpp"
#include "forward/forwardgrid.hpp"
#include "forward/gridfit.hpp"
#include "forward/modelgrid.hpp"
#include "forward/potkern.hpp"
#include "inversion/broyden.hpp"
#include "inversion/invstep.hpp"
#include "inversion/linesearch.hpp"
#include "veldbatch/batchfwd.hpp"
#include "veldbatch/batchsens.hpp"
#include "veldbatch/eindinv.hpp"
#include "veldbatch/sliminvers.hpp"
#include "veldbatch/slimzparam.hpp"

namespace veld::batch {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Prints each message as a plain line.
class ConsoleSink : public MessageSink {
public:
    explicit ConsoleSink(std::FILE* out) : out_(out) {}
    void message(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fputc('\n', out_);
        flush();
    }
    void appendmessage(std::string_view text) override { message(text); }

    // Flushes the output; false once anything written to it was lost, with
    // the system's reason of the first loss (error()).
    bool flush() {
        errno = 0;
        if (std::fflush(out_) != 0) lost(out_, errno);
        return !std::ferror(out_);
    }
    void lost(std::FILE* f, int error) {
        if (f == out_ && !error_) error_ = error ? error : EIO;
    }
    int error() const { return error_; }

private:
    std::FILE* out_;
    int error_ = 0;
};

// Flushes what the run printed, keeping the reason of a loss for its end.
void flushOut(std::FILE* out) {
    errno = 0;
    if (std::fflush(out) == 0) return;
    if (auto* console = dynamic_cast<ConsoleSink*>(messageSink())) console->lost(out, errno);
}

// Model cells as one column, cell (i, j) at i + j*nx.
VectorXd cells(const MatrixXd& M) { return Eigen::Map<const VectorXd>(M.data(), M.size()); }

std::string sensitivityText(Index nd, Index nc) {
    return fmt::sprintf("the sensitivity of %d data x %d cells", static_cast<int>(nd), static_cast<int>(nc));
}

// The dense sensitivity must fit in what the process may still allocate;
// its computation checks its working set on top.
void requireSensitivityMemory(Index nd, Index nc) {
    requireMemory(8.0 * double(nd) * double(nc), sensitivityText(nd, nc));
}

// The forward calculations of the iterations run beside the sensitivity:
// their need must fit beside it, and every electrode must lie inside the grid
// the potential solver works on. The forward grid's least need is asked
// before the grid is built, the need on its element mesh once it is: the
// mesh of the start model M over the backgrounds Lay, whose lines every
// step's mesh keeps (a step's contrasts add lines near the electrodes; the
// forward calculation refuses a step's mesh that does not fit before it
// factorises it); beside it the heap its worker threads will share. Returns
// that need; with `bound`, a bound on it where that fits (the count is left
// out).
double requireForwardGrid(const DataSet& N, const VectorXd& x, const VectorXd& z, const MatrixXd& M,
                          const VectorXd& Lay, const ForOptions& FOR, bool bound = false) {
    const Index nd = N.r.size(), nc = (x.size() - 1) * (z.size() - 1);
    const double beside = 8.0 * double(nd) * double(nc);
    const double least = requireForwardRoom(x, z, N.elec, FOR, beside, sensitivityText(nd, nc));
    ForOptions quiet = FOR;
    quiet.silent = 1;
    const ForwardGrid G = forwardgrid(x, z, M, Lay, N.elec, quiet);
    const double x0 = G.X(0), x1 = G.X(G.X.size() - 1), z1 = G.Z(G.Z.size() - 1);
    for (Index e = 0; e < N.elec.rows(); ++e) {
        const double ex = N.elec(e, 0), ez = N.elec.cols() > 1 ? N.elec(e, 1) : 0.0;
        if (!(ex >= x0 && ex <= x1 && ez <= z1))
            throw Error(fmt::sprintf("electrode %d at x=%g m, z=%g m lies outside the forward grid (x=%g..%g m, "
                                     "z=0..%g m)",
                                     static_cast<int>(e + 1), ex, ez, x0, x1, z1));
    }
    const VectorXd ex = N.elec.col(0), ez = N.elec.cols() > 1 ? VectorXd(N.elec.col(1)) : VectorXd::Zero(ex.size());
    const double grid = 8.0 * double(G.Sigmac.size()), heap = sharedHeapBytes();
    const double enough = bound ? memoryAvailable() - beside - heap - grid : 0.0;
    const double need = grid + potkernMeshBytes(G.X, G.Z, G.Sigmac, ex, ez, ex, ez, {}, enough);
    requireMemory(need + heap + beside, "the forward calculation on " + forwardGridText(G, N.elec) + ", with " +
                                     sensitivityText(nd, nc) + " beside it");
    return std::max(least, need);
}

// The model of layered resistivities Lay (one per layer) on nx columns.
MatrixXd layeredModel(Index nx, const VectorXd& Lay) {
    return Lay.head(Lay.size() - 1).transpose().replicate(nx, 1);
}

// A refusal the depth of a layer-file line causes.
FileError layerRefusal(const std::string& file, long line, std::string_view depth, const char* why) {
    return FileError(file, line,
                     fmt::format("the depth \"{}\" gives layers the forward grid cannot hold: {}", depth, why));
}

// The first two words of a line, split at blanks; what follows them is not
// read.
std::pair<std::string_view, std::string_view> leadingWords(std::string_view line) {
    auto next = [&]() {
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        const std::string_view word = line.substr(0, std::min(line.find_first_of(" \t"), line.size()));
        line.remove_prefix(word.size());
        return word;
    };
    const std::string_view first = next();
    return {first, next()};
}

std::string outOfRange(const char* what, std::string_view text, const char* takes) {
    return fmt::format("the {} \"{}\" is out of range; it takes {}", what, text, takes);
}

// Adds the wall time of fn() to total.
template <class Fn>
auto timed(double& total, Fn&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    struct Add {
        double& total;
        std::chrono::steady_clock::time_point t0;
        ~Add() { total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); }
    } add{total, t0};
    return fn();
}

}  // namespace

Driver::Driver(std::FILE* out, Forward forward) : out_(out), forward_(std::move(forward)), st_(Settings::defaults()) {
    if (!forward_)
        forward_ = [](const VectorXd& x, const VectorXd& z, const MatrixXd& M, const VectorXd& Lay, const DataSet& N,
                      const ForOptions& FOR) { return dcfwd2d(x, z, M, Lay, N, FOR); };
}

void Driver::run(const std::vector<std::string>& words) {
    for (size_t i = 0; i < words.size() && !ended_; ++i) {
        fmt::fprintf(out_, "Arg %d: ", static_cast<int>(i + 1));
        const std::string& w = words[i];
        if (!w.empty() && w[0] == '-')
            option(w);
        else
            processFile(w);
    }
}

void Driver::option(const std::string& w) {
    if (w.size() < 2) throw Error("option \"-\" has no letter");
    const char letter = w[1];
    const std::string value = w.substr(2);
    switch (letter) {
        case '1': st_.onedinv = true; break;
        case 'C': st_.checkonly = true; break;
        case 'E': st_.Err.proz = optionNumber(w); break;
        case 'I': st_.Err.curr = optionNumber(w) / 1000; break;
        case 'L':
            st_.INV.lbound = std::fabs(optionNumber(w));
            fmt::fprintf(out_, "Set lower resistivity bound %.1f\n", *st_.INV.lbound);
            break;
        case 'O':
            st_.INV.auto_ = 1;
            st_.INV.lam = 1;
            std::fputs("Set lambda optimization\n", out_);
            break;
        case 'U': st_.Err.umin = optionNumber(w) / 1000000; break;
        case 'c':
            st_.INV.weight = optionNumber(w);
            fmt::fprintf(out_, "Set constraint type %d", static_cast<int>(*st_.INV.weight));
            break;
        case 'f': {
            const double v = optionNumber(w);
            if (v > 0) st_.FOR.zref = v;
            fmt::fprintf(out_, "Set forward refinement to %d\n", static_cast<int>(st_.FOR.zref.value_or(1)));
            break;
        }
        case 'h': helptext(out_); break;
        case 'i':
            st_.maxiter = static_cast<int>(optionNumber(w));
            fmt::fprintf(out_, "Set maxiter to %d\n", st_.maxiter);
            break;
        case 'l':
            st_.INV.lam = optionNumber(w);
            fmt::fprintf(out_, "set lambda to %f\n", *st_.INV.lam);
            break;
        case 'n':
            st_.nlay = static_cast<int>(optionNumber(w));
            fmt::fprintf(out_, "using %d layers\n", st_.nlay);
            break;
        case 'o':
            st_.outfile = value;
            fmt::fprintf(out_, "set outfile to %s\n", st_.outfile);
            break;
        case 'p': st_.INV.redu = optionNumber(w); break;
        case 's': {
            auto imported = modelimport2d(value);
            st_.Ms = StartModel{imported.M, imported.x, imported.z};
            break;
        }
        case 'S': st_.onedfile = value; break;
        case 'z':
            st_.zmax = optionNumber(w);
            if (st_.zmax < 0) throw Error("option -z needs a depth of 0 or more");
            fmt::fprintf(out_, "Setting maximum z to %.1f\n", st_.zmax);
            break;
        default: break;  // unknown letters are ignored
    }
    flushOut(out_);
}

void Driver::processFile(const std::string& datfile) {
    // Every error of a data file names the file.
    const std::string prefix = datfile + ":", linePrefix = datfile + ", line ";
    auto named = [&](const std::string& what) {
        return what.compare(0, prefix.size(), prefix) == 0 || what.compare(0, linePrefix.size(), linePrefix) == 0;
    };
    // A data file's work is done: its memory goes back to the system.
    struct Release {
        ~Release() { releaseMemory(); }
    } release;
    // Its cache and model are written in its folder as it is now.
    const FolderHold folder(datfile);
    const double peak = heldPeakBytes();
    try {
        invertFile(datfile);
        if (cacheWrite_.valid()) cacheWrite_.get();
    } catch (const std::bad_alloc&) {
        // The stages that allocate much name themselves; this is the rest.
        throw Error(prefix + " " + outOfMemory("The inversion of the data file", peak).what());
    } catch (const FileError& e) {
        if (e.file() == datfile || named(e.what())) throw;
        throw Error(prefix + " " + e.what());
    } catch (const std::exception& e) {
        if (named(e.what())) throw;
        throw Error(prefix + " " + e.what());
    }
}

// What one data file's inversion works on.
struct Driver::FileRun {
    std::string datfile;
    double lb = 0;      // lower resistivity bound
    LogBounds bounds;   // the transform ln(v - lb)
    DataSet N;
    double rhostart = 0;  // median apparent resistivity
    VectorXd x, z;        // grid
    VectorXd Lay;         // background resistivities of the forward
    double forwardLeast = 0;  // the forward calculation's least need on the grid
    VectorXd R;           // model response
    MatrixXd M, S;
    std::vector<double> rms, chiq;
    // The layered start of the -S file, read before the sensitivity and
    // applied after it.
    struct Layers {
        VectorXd z, Lay;
        // The line that made the forward grid's need grow by the largest
        // factor, when the layers leave it larger than the grid's own layers
        // do: a later refusal of the forward calculation names it. (A line
        // below a thin layer may grow it further, by spreading the layers
        // that line squeezed.)
        long growLine = 0;
        std::string growDepth;
    };
    std::optional<Layers> layers;

    Index nd() const { return N.r.size(); }
    void restartMisfit(std::FILE* out, const VectorXd& response) {
        const MisfitPair m = misfitOf(N, response, 1);
        R = response;
        rms.assign(1, m.rms);
        chiq.assign(1, m.chi2);
        fmt::fprintf(out, "RMS = %.1f Chi^2 = %.1f\n", rms.back(), chiq.back());
    }
};

void Driver::invertFile(const std::string& datfile) {
    FileRun f;
    f.datfile = datfile;
    f.lb = st_.INV.lbound.value_or(0);
    // The data at or below the bound are left out below, so it stays in force.
    f.bounds = LogBounds{f.lb, 0};
    readData(f);
    f.rhostart = median(f.N.r);
    f.Lay = VectorXd::Constant(1, f.rhostart);
    f.restartMisfit(out_, VectorXd::Constant(f.nd(), f.rhostart));

    // The cache writer reads S where it lies: S changes only once it is done,
    // and is not freed before (an error stays in the writer for processFile).
    const struct WaitOnExit {
        Driver& d;
        ~WaitOnExit() { d.waitForCache(); }
    } keepS{*this};
    if (st_.Ms) {
        loadedStart(f);
    } else {
        gridStart(f);
        if (!st_.onedfile.empty()) readLayerFile(f);
        homogeneousStart(f);
        if (f.layers) layerFileStart(f);
        if (st_.onedinv) oneDStart(f);
    }
    if (st_.checkonly) {
        fmt::fprintf(out_, "Sensitivity will need %dMB memory\n",
                     static_cast<int>(std::lround(double(f.M.size()) * double(f.nd()) * 8 / 1024 / 1024)));
        ended_ = true;
        return;
    }
    iterate(f);
    writeModel(f);
}

void Driver::waitForCache() {
    if (cacheWrite_.valid()) cacheWrite_.wait();
}

void Driver::updateSensitivity(FileRun& f, const VectorXd& dR, const VectorXd& dM) {
    waitForCache();
    broydenUpdate(f.S, dR, dM);
}

void Driver::readData(FileRun& f) {
    fmt::fprintf(out_, "processing data file %s\n", f.datfile);
    flushOut(out_);
    DataSet& N = f.N;
    N = timed(times_.read, [&] { return read2dfileBatch(f.datfile); });
    if (N.r.size() == 0 || N.a.size() == 0)
        throw Error("no data to invert (raw column files are not read by the batch program)");
    requireElectrodesInGround(N);
    requireSeparateElectrodes(N);

    // Apparent resistivities the logarithm cannot take are left out, and so
    // are data with a value that is not a finite number.
    const double lb = f.lb;
    const DeleteMask bad = N.r.array() <= lb;
    if (const Index nbad = bad.count(); nbad > 0) {
        if (nbad == N.size())
            throw Error(fmt::sprintf("no apparent resistivity lies above %g Ohmm: nothing to invert", lb));
        N = delmeasurement(N, bad);
        message(lb > 0 ? fmt::sprintf("Found app. res. at or below the lower bound %g Ohmm! Neglecting %d data", lb,
                                      static_cast<int>(nbad))
                       : fmt::sprintf("Found negative or zero app. res.! Neglecting %d data", static_cast<int>(nbad)));
    }
    if (neglectInvalidData(N) > 0 && N.size() == 0)
        throw Error("no datum has finite values: nothing to invert");
    // Two electrodes of a datum at one place give it no response.
    requireDatumElectrodesApart(N);

    // Current and errors.
    const Settings& st = st_;
    if (!N.i) N.i = VectorXd::Constant(1, st.Err.curr);
    if (!N.err || N.err->size() != f.nd() || N.err->minCoeff() <= 0) {
        N.err = estimateerror(N, st.Err.proz, st.Err.umin, st.Err.curr);
        fmt::fprintf(out_, "Error estimate: %.1f%% + %dmyV/%dmA: min=%.1f%% max=%.1f%%\n", st.Err.proz,
                     static_cast<int>(std::lround(st.Err.umin * 1e6)), static_cast<int>(std::lround(st.Err.curr * 1e3)),
                     100 * N.err->minCoeff(), 100 * N.err->maxCoeff());
    }
}

void Driver::loadedStart(FileRun& f) {
    const StartModel& Ms = *st_.Ms;
    f.x = Ms.x;
    f.z = Ms.z;
    requireGridBounds(f.x, f.z);
    requireDataOnGrid(f.N, f.x, f.z, Ms.M);
    requireSensitivityMemory(f.nd(), (f.x.size() - 1) * (f.z.size() - 1));
    requireForwardGrid(f.N, f.x, f.z, Ms.M, VectorXd::Zero(1), st_.FOR, true);
    f.S = timed(times_.sensitivity, [&] { return getsens2d(f.datfile, f.x, f.z, f.N, out_, &cacheWrite_); });
    const VectorXd dM = boundedLog(cells(Ms.M), f.bounds).array() - std::log(f.rhostart - f.lb);
    f.M = Ms.M;
    std::fputs("loaded starting model, calculating forward response\n", out_);
    if (f.N.elec.cols() > 1 && f.N.elec.col(1).maxCoeff() > 0) f.M(f.M.rows() - 1, f.M.cols() - 1) *= 1.0001;
    const VectorXd R = timed(times_.forward, [&] { return dcfwd2d(f.x, f.z, f.M, VectorXd::Zero(1), f.N, st_.FOR); });
    updateSensitivity(f, boundedLog(R, f.bounds).array() - std::log(f.rhostart - f.lb), dM);
    f.restartMisfit(out_, R);
}

void Driver::gridStart(FileRun& f) {
    const DataSet& N = f.N;
    f.z = slimzparam(N, st_.nlay, st_.zmax);
    // Cell width: half the smallest distance between electrode positions
    // that do not lie at one place.
    const Index ne = N.elec.rows();
    std::vector<Index> byX(static_cast<std::size_t>(ne));
    for (Index e = 0; e < ne; ++e) byX[static_cast<std::size_t>(e)] = e;
    std::sort(byX.begin(), byX.end(), [&](Index a, Index b) { return N.elec(a, 0) < N.elec(b, 0); });
    auto ex = [&](std::size_t i) { return N.elec(byX[i], 0); };
    double mind = 0;
    std::size_t closest = 0;  // the pair closest together: byX[closest - 1], byX[closest]
    std::vector<double> gaps;
    for (std::size_t i = 1; i < byX.size(); ++i) {
        const double d = ex(i) - ex(i - 1);
        if (atOnePlace(d, std::max(std::fabs(ex(i)), std::fabs(ex(i - 1))))) continue;
        gaps.push_back(d);
        if (mind == 0 || d < mind) mind = d, closest = i;
    }
    if (mind <= 0) throw Error("the electrodes need at least two different x positions");
    const double dx = mind / 2;
    const double x0 = ex(0) - st_.xtra * dx, x1 = ex(byX.size() - 1) + st_.xtra * dx;
    // Too many columns because of a close pair, where the line's usual
    // spacing would give few enough: the pair is named.
    const double span = ex(byX.size() - 1) - ex(0);
    auto columns = [&](double step) { return std::floor(span / step + 2 * st_.xtra + 1e-10); };
    if (columns(dx) > double(kMaxGridColumns) && columns(median(gaps) / 2) <= double(kMaxGridColumns)) {
        const Index a = std::min(byX[closest - 1], byX[closest]), b = std::max(byX[closest - 1], byX[closest]);
        throw Error(fmt::sprintf("%s: the model grid would need %.0f columns (at most %d)",
                                 electrodePairText(N.elec, a, b, mind), columns(dx),
                                 static_cast<int>(kMaxGridColumns)));
    }
    gridCellCount(N.elec.col(0), dx, st_.xtra, kMaxGridColumns, "x", "columns");
    const Index nxn = static_cast<Index>(std::floor((x1 - x0) / dx + 1e-9)) + 1;
    requireSensitivityMemory(f.nd(), (nxn - 1) * (f.z.size() - 1));
    f.x.resize(nxn);
    for (Index i = 0; i < nxn; ++i) f.x(i) = x0 + static_cast<double>(i) * dx;
    // A layer file's lines compare their needs with this one: counted.
    f.forwardLeast = requireForwardGrid(N, f.x, f.z, MatrixXd::Constant(nxn - 1, f.z.size() - 1, f.rhostart), f.Lay,
                                        st_.FOR, st_.onedfile.empty());
}

void Driver::homogeneousStart(FileRun& f) {
    f.S = timed(times_.sensitivity, [&] { return getsens2d(f.datfile, f.x, f.z, f.N, out_, &cacheWrite_); });
    const MatrixXd& M = f.M = MatrixXd::Constant(f.x.size() - 1, f.z.size() - 1, f.rhostart);
    fmt::fprintf(out_, "Model build of %dx%d=%d cells, x=%.1f..(%.1f)..%.1f z=0..%.1f(%d layers)\n",
                 static_cast<int>(M.rows()), static_cast<int>(M.cols()), static_cast<int>(M.size()), f.x.minCoeff(),
                 f.x(1) - f.x(0), f.x.maxCoeff(), f.z.maxCoeff(), static_cast<int>(f.z.size() - 1));
}

// Layer resistivities within this factor of the median apparent resistivity:
// the responses of both forward calculations stay finite numbers.
constexpr double kLayerContrast = 1e6;

void Driver::readLayerFile(FileRun& f) {
    const std::string& file = st_.onedfile;
    std::string text;
    if (readWhole(file, text) != 0) throw Error(file + ": cannot open the layered model file");
    std::istringstream in(text);
    FileRun::Layers& L = f.layers.emplace();
    VectorXd& z = L.z = f.z;
    L.Lay = VectorXd::Constant(z.size(), f.rhostart);
    const double dx = f.x(1) - f.x(0);
    // The model's depth, counted in layers as thick as a cell is wide, is
    // bounded as the model grid's layers are.
    const double zlimit = double(kMaxGridLayers) * dx;
    const double rhoLow = std::max(f.rhostart / kLayerContrast, f.lb), rhoHigh = f.rhostart * kLayerContrast;
    const std::string rhoRange =
        f.rhostart / kLayerContrast > f.lb
            ? fmt::sprintf("a number from %g to %g Ohm m (a factor of 1e6 around the median apparent resistivity %g "
                           "Ohm m)",
                           rhoLow, rhoHigh, f.rhostart)
            : fmt::sprintf("a number above the lower bound %g Ohm m, up to %g Ohm m (a factor of 1e6 above the "
                           "median apparent resistivity %g Ohm m)",
                           f.lb, rhoHigh, f.rhostart);
    const double ownNeed = f.forwardLeast;
    double need = ownNeed, growth = 1;
    // Boundaries before ol stay where earlier lines put them.
    Index ol = 0, nnn = 0;
    std::string line;
    long lineNo = 0, lastLine = 0;
    std::string lastDepth;  // the deepest depth read so far, as written
    double deepest = 0;
    bool any = false;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) break;
        // Two numbers, each ending at a blank or the line's end.
        const auto [depthText, rhoText] = leadingWords(line);
        double zi = 0, rhoi = 0;
        const std::size_t nz = fileio::numberPrefix(depthText, &zi), nr = fileio::numberPrefix(rhoText, &rhoi);
        if (nz == 0 || nr == 0) throw FileError(file, lineNo, "needs a depth and a positive resistivity");
        if (nz < depthText.size())
            throw FileError(file, lineNo, fmt::format("the depth \"{}\" is not a number", depthText));
        if (nr < rhoText.size())
            throw FileError(file, lineNo, fmt::format("the resistivity \"{}\" is not a number", rhoText));
        if (!std::isfinite(zi)) throw FileError(file, lineNo, outOfRange("depth", depthText, "a finite number"));
        if (!(rhoi > f.lb && rhoi >= rhoLow && rhoi <= rhoHigh))
            throw FileError(file, lineNo, outOfRange("resistivity", rhoText, rhoRange.c_str()));
        any = true;
        if (zi > 0) {
            if (zi < deepest)
                throw FileError(file, lineNo,
                                fmt::format("the depth \"{}\" lies above the depth \"{}\" of line {}; the layers go "
                                            "down from line to line",
                                            depthText, lastDepth, lastLine));
            deepest = zi, lastDepth = depthText, lastLine = lineNo;
            double best = -1;
            for (Index j = 0; j < z.size(); ++j) {
                double rel = z(j) / zi;
                if (rel > 1) rel = 1 / rel;
                if (rel > best) best = rel, nnn = j;
            }
            VectorXd moved = z;
            const double fz = zi / z(nnn);
            if (std::isfinite(fz)) moved.segment(ol, z.size() - ol) *= fz;
            const double bottom = moved(moved.size() - 1);
            if (!(bottom <= zlimit))
                throw FileError(file, lineNo,
                                fmt::sprintf("the depth \"%s\" would put the deepest layer boundary at %g m, below %g "
                                             "m (%d layers as thick as a cell is wide, %g m)",
                                             std::string(depthText), bottom, zlimit,
                                             static_cast<int>(kMaxGridLayers), dx));
            for (Index j = std::max<Index>(ol, 1); j < moved.size(); ++j)
                if (!(moved(j) > moved(j - 1)))
                    throw FileError(file, lineNo,
                                    fmt::sprintf("the depth \"%s\" moves the layer boundaries out of order: boundary "
                                                 "%d to %g m, above boundary %d at %g m",
                                                 std::string(depthText), static_cast<int>(j + 1), moved(j),
                                                 static_cast<int>(j), moved(j - 1)));
            double movedNeed = 0;
            try {
                VectorXd lay = L.Lay;
                lay.segment(nnn, lay.size() - nnn).setConstant(rhoi);
                movedNeed = requireForwardGrid(f.N, f.x, moved, layeredModel(f.x.size() - 1, lay), lay, st_.FOR);
            } catch (const Error& e) {
                throw layerRefusal(file, lineNo, depthText, e.what());
            }
            if (movedNeed > growth * need) growth = movedNeed / need, L.growLine = lineNo, L.growDepth = depthText;
            need = movedNeed;
            z = moved;
        }
        L.Lay.segment(nnn, L.Lay.size() - nnn).setConstant(rhoi);
        ol = nnn + 1;
    }
    if (!any) throw FileError(file, 1, "holds no layer");
    if (!(need > ownNeed)) L.growLine = 0;
}

void Driver::layerFileStart(FileRun& f) {
    // Cells take the value of their layer; the sensitivity stays that of the
    // grid's own layers.
    f.z = f.layers->z;
    f.Lay = f.layers->Lay;
    for (Index c = 0; c < f.M.cols(); ++c) f.M.col(c).setConstant(f.Lay(c));
    std::fputs("Changed layers and resistivities, invoking forward calculation\n", out_);
    f.restartMisfit(out_, fwd2d1dBatch(f.N, f.Lay, f.z));
}

void Driver::oneDStart(FileRun& f) {
    f.Lay = eindinv(f.N, f.z);
    std::fputs("estimated 1D-Model:\n", out_);
    for (Index i = 0; i < f.Lay.size(); ++i) fmt::fprintf(out_, "%d ", static_cast<int>(f.Lay(i)));
    std::fputs("\n", out_);
    f.restartMisfit(out_, fwd2d1dBatch(f.N, f.Lay, f.z));
    for (Index i = 0; i + 1 < f.Lay.size() && i < f.M.cols(); ++i) f.M.col(i).setConstant(f.Lay(i));
}

void Driver::iterate(FileRun& f) {
    InvOptions& INV = st_.INV;
    const DataSet& N = f.N;
    const LogBounds& bounds = f.bounds;
    MatrixXd& M = f.M;
    VectorXd& R = f.R;
    MatrixXd nM = M;
    const MatrixXd Mref = M;
    auto forward = [&](const MatrixXd& model) {
        return timed(times_.forward, [&] {
            try {
                return forward_(f.x, f.z, model, f.Lay, N, st_.FOR);
            } catch (const MemoryShortage& e) {
                if (!f.layers || f.layers->growLine == 0) throw;
                throw layerRefusal(st_.onedfile, f.layers->growLine, f.layers->growDepth, e.what());
            }
        });
    };
    bool running = true;
    int iter = 0;
    while (running) {
        ++iter;
        const VectorXd dR = boundedLog(N.r, bounds) - boundedLog(R, bounds);
        const VectorXd dM0 = boundedLog(cells(M), bounds) - boundedLog(cells(Mref), bounds);
        const auto step = timed(times_.solver, [&] { return sliminvers(f.S, dR, INV, *N.err, dM0, f.x, f.z); });
        VectorXd dM = step.dM;
        INV.lam = step.lam;
        if (INV.auto_.value_or(0) == 1) INV.auto_ = 2;

        auto applied = [&](double tau) { return stepModel(M, dM, tau, bounds); };
        nM = applied(1);
        const VectorXd oldR = R;
        R = forward(nM);
        double tau = 1;
        if (INV.linesearch && *INV.linesearch > 0) {
            tau = linesearch(N, oldR, R).tauopt;
            if (tau == 0) {
                R = oldR;
                message("Stopping (line search found no better model)");
                break;
            }
            if (tau < 1) {
                fmt::fprintf(out_, "line search parameter %.2f\n", tau);
                nM = applied(tau);
                R = forward(nM);
            }
        }
        const MisfitPair m = misfitOf(N, R, 1);
        fmt::fprintf(out_, "Min/max resistivity values: %.1f/%.1f\n", nM.minCoeff(), nM.maxCoeff());
        f.rms.push_back(m.rms);
        f.chiq.push_back(m.chi2);
        fmt::fprintf(out_, "RMS = %.1f Chi^2 = %.1f\n", f.rms.back(), f.chiq.back());
        flushOut(out_);
        const double dchiq = f.chiq.back() - f.chiq[f.chiq.size() - 2];

        // The update in the inversion's transform, with the step actually taken.
        updateSensitivity(f, boundedLog(R, bounds) - boundedLog(oldR, bounds), tau * dM);
        message("Doing Broyden Update of Sensitivity");

        if (dchiq < 0 || f.chiq.size() < 3) {
            M = nM;
            running = std::fabs(dchiq) / f.chiq.back() > 0.05;
            if (!running) message("Stopping (dCHI^2<5 percent)");
        } else {
            message("Going back to old model and stopping");
            running = false;
        }
        if (f.chiq.back() < 0.9) running = false;
        if (iter >= st_.maxiter) running = false;
    }
}

void Driver::writeModel(FileRun& f) {
    const std::string outfile = st_.outfile.empty() ? modelFileName(f.datfile) : st_.outfile;
    modelexport2d(outfile, f.M, f.x, f.z);
    fmt::fprintf(out_, "exporting model to file %s\n", outfile);
    flushOut(out_);
    st_.outfile.clear();
}

namespace {

int runWords(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    if (words.empty()) {
        helptext(out);
        return 0;
    }
    try {
        Driver d(out);
        d.run(words);
    } catch (const std::bad_alloc&) {
        flushOut(out);
        fmt::fprintf(err, "Error: %s\n", outOfMemory("The batch run").what());
        return 1;
    } catch (const std::exception& e) {
        flushOut(out);
        fmt::fprintf(err, "Error: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int run(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    ConsoleSink sink(out);
    ScopedMessageSink scope(&sink);
    const int status = runWords(words, out, err);
    // A log cut short (a full disk, a file-size limit) fails the run.
    if (sink.flush()) return status;
    if (status == 0)
        fmt::fprintf(err, "Error: standard output: could not be written whole%s\n",
                     sink.error() ? " (" + std::string(std::strerror(sink.error())) + ")" : std::string());
    return 1;
}

}  // namespace veld::batch
