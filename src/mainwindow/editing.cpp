/*
 * Turns points in the pseudosection and the model drawing into data and cells, describes them as
 * text and edits the workspace. pickDatum yields the 1-based number that datumText and deleteDatum
 * take; cellAt yields the 1-based cell that insideGrid, boxEdit and cellText take, with 0 for a
 * point before the first grid line. modelClickMode turns the two input strings into the mode that
 * steers boxEdit. deleteDatum and boxEdit prepare their results aside and move them into the
 * workspace last, so that a refused edit leaves it unchanged.
 */
#include "mainwindow/editing.hpp"

#include <fmt/printf.h>

#include <cmath>
#include <type_traits>
#include <variant>

#include "base/error.hpp"
#include "base/misfit.hpp"
#include "data/delmeasurement.hpp"
#include "data/midkonf2d.hpp"
#include "data/usablevalue.hpp"
#include "fileio/datacheck.hpp"
#include "fileio/textfile.hpp"
#include "forward/sensmatrix.hpp"
#include "mainwindow/commands.hpp"
#include "plot/drawutil.hpp"
#include "plot/pseudosection.hpp"

namespace veld::gui {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// Without the element at position p (0-based).
VectorXd without(const VectorXd& v, Index p) {
    VectorXd out(v.size() - 1);
    out << v.head(p), v.tail(v.size() - p - 1);
    return out;
}

// S without datum p (0-based) when it has one entry per datum (nd).
Sensitivity sensWithout(const Sensitivity& S, Index p, Index nd) {
    // A matrix with another number of data is handed back whole, because its rows cannot be
    // matched to these data. delsensrows counts data from 1, hence p + 1 below.
    if (sensDataCount(S) != nd) return S;
    return delsensrows(S, Eigen::VectorXi::Constant(1, static_cast<int>(p + 1)));
}


bool hasTopo(const Workspace& ws) {
    return ws.N && ws.N->topo && ws.N->topo->rows() > 0 && ws.N->topo->cols() >= 2;
}

// Largest 1-based index q with v(q) < value; 0 when there is none.
Index lastBelow(const VectorXd& v, double value) {
    // The comparison is strict, so a point on a grid line falls into the cell before it: lines at
    // 0, 1 and 2 give 1 for the value 1, 2 for 1.5, and 0, which is no cell, for 0.
    Index q = 0;
    for (Index k = 0; k < v.size(); ++k)
        if (v(k) < value) q = k + 1;
    return q;
}

std::optional<double> number(const std::string& s) {
    const auto v = fileio::parseNumber(fileio::trim(s));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// The smallest positive whole number no entry of FIX holds.
double nextGroup(const MatrixXd& FIX) {
    // FIX also holds -1 and 0, but the search starts at 1: entries -1, 0, 1 and 3 give 2.
    for (double k = 1;; ++k)
        if (!(FIX.array() == k).any()) return k;
}

}  // namespace

std::optional<Index> pickDatum(const DataSet& N, double x, double y) {
    if (N.a.size() == 0) return std::nullopt;
    const PseudoPositions P = midkonf2d(N);
    if (P.mids.size() == 0) return std::nullopt;
    // Rows lie at whole y values, so 2.4 means row 2. nx becomes the 0-based column nearest to x,
    // whereas P.ii counts columns from 1.
    const double nk = std::round(y);
    Index nx = 0;
    for (Index c = 1; c < P.mids.size(); ++c)
        if (std::abs(P.mids(c) - x) < std::abs(P.mids(nx) - x)) nx = c;
    // Goes from the last datum down, so that of several data at one position the one drawn last is
    // picked.
    for (Index l = N.a.size() - 1; l >= 0; --l)
        if (P.kk(l) == nk && P.ii(l) == nx + 1) return l + 1;
    // Columns finer than the boxes leave most of a box nearer to a column
    // without a datum of the row: then the box under the point, the last drawn
    // where boxes overlap.
    const double half = pseudoBoxWidth(N) / 2;
    for (Index l = N.a.size() - 1; l >= 0; --l)
        if (P.kk(l) == nk && P.ii(l) > 0 && std::abs(P.mids(P.ii(l) - 1) - x) <= half) return l + 1;
    return std::nullopt;
}

std::string datumText(const DataSet& N, Index nr) {
    const Index l = nr - 1;
    if (l < 0 || l >= N.a.size()) throw Error(fmt::sprintf("There is no datum %d", nr));
    auto holds = [&](const std::optional<VectorXd>& f) { return f && f->size() >= nr; };
    auto ex = [&](int e) {
        if (e < 1 || e > N.elec.rows()) throw Error(fmt::sprintf("Datum %d uses electrode %d, which does not exist", nr, e));
        return N.elec(e - 1, 0);
    };
    std::string mess = fmt::sprintf("Nr %d: rhoa=%.1f", nr, N.r(l));
    if (holds(N.ip)) mess = fmt::sprintf("%s IP=%.2fmrad", mess, (*N.ip)(l));
    if (holds(N.i)) mess = fmt::sprintf("%s I=%.1fmA", mess, 1000 * (*N.i)(l));
    if (holds(N.u)) mess = fmt::sprintf("%s U=%.1fmV", mess, 1000 * (*N.u)(l));
    if (holds(N.err)) mess = fmt::sprintf("%s Error=%.1f%%", mess, 100 * (*N.err)(l));
    mess = fmt::sprintf("%s\na=%d (%.1fm)", mess, N.a(l), ex(N.a(l)));
    // b and n of 0 or less name no electrode and are left out, whereas a and m always go through
    // ex, which refuses numbers outside N.elec.
    if (N.b(l) > 0) mess = fmt::sprintf("%s  b=%d (%.1fm)", mess, N.b(l), ex(N.b(l)));
    mess = fmt::sprintf("%s  m=%d (%.1fm)", mess, N.m(l), ex(N.m(l)));
    if (N.n(l) > 0) mess = fmt::sprintf("%s  n=%d (%.1fm)", mess, N.n(l), ex(N.n(l)));
    return mess;
}

void deleteDatum(Workspace& ws, Index nr) {
    const DataSet& N = ws.data();
    const Index nd = N.r.size();
    if (nr < 1 || nr > nd) throw Error(fmt::sprintf("There is no datum %d", nr));
    if (nd == 1) throw Error("The last datum cannot be deleted: a data set needs at least one datum");
    if (ws.Mod.R.size() != nd)
        throw Error(fmt::sprintf("The model response has %d values for %d data: compute it before deleting data",
                                 ws.Mod.R.size(), nd));
    if (ws.RMS.empty() || ws.CHIQ.empty()) throw Error("There is no misfit to update: compute the response first");
    if (!N.err) throw Error("The data have no errors: set them before deleting data");
    DataSet newN = delmeasurement(N, Eigen::VectorXi::Constant(1, static_cast<int>(nr)));
    VectorXd newR = without(ws.Mod.R, nr - 1);
    std::optional<Sensitivity> newS;
    if (ws.S) newS = sensWithout(*ws.S, nr - 1, nd);
    // The misfit of the remaining data replaces only the last entry of each history, the one for
    // the present response; earlier entries keep their values. N refers to ws.N, so it must not be
    // used as the old data once newN is moved in.
    const MisfitPair m = misfitOf(newN, newR, ws.lolo());
    ws.N = std::move(newN);
    ws.Mod.R = std::move(newR);
    ws.S = std::move(newS);
    ws.RMS.back() = m.rms;
    ws.CHIQ.back() = m.chi2;
}

CellIndex cellAt(const Workspace& ws, double x, double y) {
    if (hasTopo(ws)) {
        const MatrixXd& t = *ws.N->topo;
        // With topography y is a height and becomes a depth below the surface at x: a surface at
        // 102 and y = 99.5 give 2.5.
        y = drawutil::interpExtrap(t.col(0), t.col(1), x) - y;
    }
    return {lastBelow(ws.Mod.x, x), lastBelow(ws.Mod.z, y)};
}

bool insideGrid(const Model& Mod, CellIndex c) {
    return c.i >= 1 && c.i < Mod.x.size() && c.j >= 1 && c.j < Mod.z.size() && Mod.M.rows() >= c.i &&
           Mod.M.cols() >= c.j;
}

ModelClickMode modelClickMode(const std::string& widerstand, const std::string& ipmodelinput) {
    ModelClickMode m;
    m.st = widerstand;
    // A letter such as F is no number and leaves nu at 0, which makes boxEdit go by st instead.
    m.nu = number(widerstand).value_or(0);
    m.nuip = number(ipmodelinput).value_or(0);
    return m;
}

void fitToShape(MatrixXd& A, Index rows, Index cols) {
    rows = std::max<Index>(rows, 0);
    cols = std::max<Index>(cols, 0);
    // Entries of another shape belong to another grid and are dropped for zeros; a matrix that
    // fits is left untouched.
    if (A.rows() != rows || A.cols() != cols) A = MatrixXd::Zero(rows, cols);
}

bool boxEdit(Workspace& ws, CellIndex press, CellIndex release, const ModelClickMode& mode) {
    requireModel(ws);
    // The resistivities a model file or a workspace may hold.
    if (mode.nu > 0 && !fileio::usableResistivity(mode.nu))
        throw Error(fmt::sprintf("\"Cell value\": \"%s\" is out of range; it takes a resistivity from %g to %g Ohmm",
                                 std::string(fileio::trim(mode.st)), kLeastValue, kMostValue));
    const Index nxm = ws.Mod.M.rows(), nzm = ws.Mod.M.cols();
    Index sx = press.i, sz = press.j, ex = release.i, ez = release.j;
    // A release left of the grid or above the surface leaves the box empty.
    bool empty = ex < 1 || ez < 1;
    if (!empty) {
        // A box may be dragged either way: a press at i = 5 and a release at 3 give 3 to 5, both
        // included, so r0 is 2 and nr is 3. Beyond the far edges it is cut at the last cell; lying
        // wholly outside, it ends with sx > ex and is empty.
        if (sx > ex) std::swap(sx, ex);
        if (sz > ez) std::swap(sz, ez);
        ex = std::min(ex, nxm);
        ez = std::min(ez, nzm);
        empty = sx < 1 || sz < 1 || sx > ex || sz > ez;
    }
    // 0-based corner and extent of the box.
    const Index r0 = sx - 1, c0 = sz - 1, nr = empty ? 0 : ex - sx + 1, nc = empty ? 0 : ez - sz + 1;

    // The edited records, put in place at the end.
    struct {
        Model Mod;
        MatrixXd FIX, XX, ZZ, IP;
        std::vector<double> RMS, CHIQ;
    } w{ws.Mod, ws.FIX, ws.XX, ws.ZZ, ws.IP, ws.RMS, ws.CHIQ};
    bool homogeneous = false;
    if (mode.nu > 0) {
        w.Mod.M.block(r0, c0, nr, nc).setConstant(mode.nu);
        const double v = w.Mod.M(0, 0);
        // The whole model is compared, not only the box, so filling the last differing cells also
        // counts. The response is then known without a forward run, and the histories start anew
        // with its misfit as their single entry.
        if ((w.Mod.M.array() == v).all()) {
            // The response of a homogeneous half-space is its resistivity.
            w.Mod.R = VectorXd::Constant(ws.data().r.size(), v);
            w.Mod.Lay.setConstant(v);
            const MisfitPair m = misfitOf(ws, w.Mod.R);
            w.RMS = {m.rms};
            w.CHIQ = {m.chi2};
            w.Mod.isfor = true;
            homogeneous = true;
        } else {
            w.Mod.isfor = false;
        }
    } else {
        fitToShape(w.FIX, nxm, nzm);
        fitToShape(w.XX, nxm - 1, nzm);
        fitToShape(w.ZZ, nxm, nzm - 1);
        // XX has one entry per boundary between neighbours in x, one fewer than there are cells,
        // so a box 3 cells wide marks 2 and a box 1 cell wide marks none. ZZ does the same in z.
        if (mode.st == "X") {
            if (nr > 1) w.XX.block(r0, c0, nr - 1, nc).setOnes();
        } else if (mode.st == "Z") {
            if (nc > 1) w.ZZ.block(r0, c0, nr, nc - 1).setOnes();
        } else {
            // F sets -1, C gives the box a group number not yet used in FIX, and other text sets
            // 0, which removes either mark.
            const double k = mode.st == "F" ? -1 : mode.st == "C" ? nextGroup(w.FIX) : 0;
            w.FIX.block(r0, c0, nr, nc).setConstant(k);
        }
    }
    if (mode.nuip > 0) {
        fitToShape(w.IP, nxm, nzm);
        w.IP.block(r0, c0, nr, nc).setConstant(mode.nuip);
    }
    ws.Mod = std::move(w.Mod);
    ws.FIX = std::move(w.FIX);
    ws.XX = std::move(w.XX);
    ws.ZZ = std::move(w.ZZ);
    ws.IP = std::move(w.IP);
    ws.RMS = std::move(w.RMS);
    ws.CHIQ = std::move(w.CHIQ);
    return homogeneous;
}

std::string cellText(const Workspace& ws, CellIndex c) {
    const Model& Mod = ws.Mod;
    if (!insideGrid(Mod, c)) throw Error("The point lies outside the model");
    const Index i = c.i - 1, j = c.j - 1;
    if (ws.IP.rows() == Mod.M.rows() && ws.IP.cols() == Mod.M.cols())
        return fmt::sprintf("rho=%.1f ip=%.2f (Mod.x=%.1f-%.1f, Mod.z=%.1f-%.1f)\n", Mod.M(i, j), ws.IP(i, j), Mod.x(i),
                            Mod.x(i + 1), Mod.z(j), Mod.z(j + 1));
    return fmt::sprintf("rho=%.1f (Mod.x=%.1f-%.1f, Mod.z=%.1f-%.1f)\n", Mod.M(i, j), Mod.x(i), Mod.x(i + 1), Mod.z(j),
                        Mod.z(j + 1));
}

}  // namespace veld::gui
