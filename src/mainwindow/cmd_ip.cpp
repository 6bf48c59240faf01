// IP data: views of voltages, currents and IP values, the IP inversion with
// the sensitivity of the resistivity model, the IP model view and the
// comparison of measured and calculated IP data in window 2.
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "base/message.hpp"
#include "base/misfit.hpp"
#include "base/stats.hpp"
#include "data/usablevalue.hpp"
#include "eqsolve/cglscdp.hpp"
#include "forward/sensmatrix.hpp"
#include "inversion/smooth.hpp"
#include "mainwindow/commands.hpp"
#include "plot/modelplot.hpp"
#include "plot/pseudosection.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

// The side controls of the IP views: everything off but the help line.
void ipControls(App& app, const std::string& hint) {
    for (const char* t : {"preview", "slider", "editslider", "dispslider"}) app.setVisible(t, false);
    app.setString("helptext", hint);
    app.setVisible("helptext", true);
    app.setVisible("widerstand", false);
    app.setVisible("ipmodelinput", false);
}

// The length of N.a serves as the number of data; a column of any other length could not be
// matched to the data and counts as absent.
bool fullColumn(const DataSet& N, const std::optional<VectorXd>& v) { return v && v->size() == N.a.size(); }

// Pseudosection of the magnitudes of a per-datum column in thousandths.
void showMilli(App& app, std::optional<VectorXd> DataSet::*column, int code, const std::string& hint) {
    if (!app.ws.N || !fullColumn(*app.ws.N, (*app.ws.N).*column)) return;
    const DataSet& N = *app.ws.N;
    MalOptions mal;
    mal.log = 1;
    // The absolute value makes the column fit for the logarithmic scale chosen above, and the
    // factor converts to thousandths: -0.25 V is shown as 250 mV.
    showdata2d(app.newFieldAxes(), &app.figs, N, VectorXd(((N.*column)->array().abs() * 1000).matrix()), mal);
    // Records which view is on screen; the click mode set next belongs to it and must change with
    // it.
    app.ws.malstat = code;
    app.clickMode = ClickMode::Datum;
    ipControls(app, hint);
}

void showvoltage(App& app) { showMilli(app, &DataSet::u, view::Voltage, "U in mV - Click to see/delete data"); }

void showcurrent(App& app) { showMilli(app, &DataSet::i, view::Current, "I in mA - Click to see/delete data"); }

void showip(App& app) {
    if (!app.ws.N || !app.ws.N->ip) return;
    const DataSet& N = *app.ws.N;
    // A copy, so that the linear scale and the IP label stay with this view and do not reach the
    // user's plot options.
    MalOptions mal = app.ws.MAL;
    mal.cauto = 1;
    mal.canot = "IP/mrad";
    mal.clog = 0;
    mal.log = 0;
    showdata2d(app.newFieldAxes(), &app.figs, N, *N.ip, mal);
    app.ws.malstat = view::IpData;
    app.clickMode = ClickMode::Datum;
    ipControls(app, "IP in mrad - Click to see/delete data");
}

// The IP model is stored apart from the resistivity model, so it may stem from an earlier grid.
// Drawing it with the present x and z needs equal shapes.
bool ipFitsModel(const Workspace& ws) {
    return ws.hasModel() && ws.IP.rows() == ws.Mod.M.rows() && ws.IP.cols() == ws.Mod.M.cols();
}

void showcharge(App& app) {
    Workspace& ws = app.ws;
    if (!ipFitsModel(ws)) return;
    MalOptions mal = ws.MAL;
    mal.cauto = 1;
    // A logarithmic colour scale needs values above 0 throughout. A single cell that ipinv has cut
    // to 0 is enough to switch to the linear scale.
    mal.clog = ws.IP.minCoeff() > 0 ? 1 : 0;
    mal.log = mal.clog;
    mal.canot = "phi/mrad";
    patch2dmodel(app.newFieldAxes(), ws.Mod.x, ws.Mod.z, ws.IP, mal, dataPtr(ws));
    ws.malstat = view::IpModel;
    app.clickMode = ClickMode::Model;
    ipControls(app, "IP model");
}

// Relative IP error where the data carry none: the default error of the
// inversion step, which weights the IP values alike.
constexpr double kIpRelativeError = 0.1;

// Absolute IP errors of the data `used`, in the unit of the IP values: the
// relative IP errors of the data (or the default) of each value, but at least
// of the median magnitude, so that values near 0 keep a finite error.
VectorXd ipErrors(const DataSet& N, const std::vector<Index>& used) {
    const VectorXd a = N.ip->cwiseAbs()(used);
    double least = median(a);
    // The median is 0 when more than half of the values are 0; the largest magnitude then takes
    // its place, and 1 if all values are 0. The floor is thus positive in each case.
    if (!(least > 0)) least = a.maxCoeff();
    if (!(least > 0)) least = 1;
    VectorXd rel = VectorXd::Constant(a.size(), kIpRelativeError);
    // The data's own errors are taken as a whole or not at all: one that is not finite or not
    // positive among the used data brings back the default for all of them.
    if (N.iperr && N.iperr->size() == N.ip->size()) {
        const VectorXd own = (*N.iperr)(used);
        if (own.allFinite() && (own.array() > 0).all()) rel = own;
    }
    // With values 1, 10 and 20 the median is 10, so the default of 0.1 gives errors of 1, 1 and 2.
    // Without the floor the first would be 0.1 and dominate the misfit.
    return rel.array() * a.array().max(least);
}

// The data whose IP value is a usable number; the others (Inf, NaN, or finite
// beyond what the arithmetic takes) are reported as left out.
std::vector<Index> finiteIpData(const VectorXd& ip) {
    std::vector<Index> fi;
    for (Index l = 0; l < ip.size(); ++l)
        if (usableValue(ip(l))) fi.push_back(l);
    const Index nd = ip.size(), left = nd - static_cast<Index>(fi.size());
    if (left > 0) message(fmt::sprintf("Neglecting %d of %d IP values that are Inf or NaN", left, nd));
    return fi;
}

// Smoothness weighted against the gradients of the logarithmic resistivity
// model, so that IP boundaries may follow resistivity boundaries.
SpMat blockyConstraint(const Workspace& ws) {
    const Model& Mod = ws.Mod;
    // Works on the departure from the reference model when one of the same shape exists, otherwise
    // on the model itself. The logarithm needs positive cells.
    VectorXd dM0 = cellValues(Mod.M).array().log();
    if (Mod.Mref.rows() == Mod.M.rows() && Mod.Mref.cols() == Mod.M.cols() && Mod.Mref.size() > 0)
        dM0 -= cellValues(Mod.Mref).array().log().matrix();
    const double rbzfak = ws.INV.rbzfak.value_or(1), rbnorm = ws.INV.rbnorm.value_or(1);
    const FirstOrderSmoothness s = smooth2d1st(Mod.x, Mod.z, rbnorm != 0, rbzfak);
    SpMat Cxz(s.Cx.rows() + s.Cz.rows(), s.Cx.cols());
    std::vector<Eigen::Triplet<double>> t;
    for (const SpMat* part : {&s.Cx, &s.Cz}) {
        // The rows of Cz are placed below those of Cx, so one matrix holds the horizontal and the
        // vertical differences, with one column per cell.
        const Index off = part == &s.Cx ? 0 : s.Cx.rows();
        for (Index k = 0; k < part->outerSize(); ++k)
            for (SpMat::InnerIterator it(*part, k); it; ++it) t.emplace_back(it.row() + off, it.col(), it.value());
    }
    Cxz.setFromTriplets(t.begin(), t.end());
    const VectorXd sm = (Cxz * dM0).cwiseAbs();
    const double su2 = sm.squaredNorm(), sua = sm.sum();
    VectorXd w = VectorXd::Ones(sm.size());
    // Each difference is weighted by the inverse of its present size. Differences of 1 and 3 give
    // 10 / 4 = 2.5 as the numerator and weights of 2.5 and 0.83, so a strong resistivity contrast
    // is smoothed less. A zero difference keeps weight 1, which also avoids dividing by zero.
    for (Index i = 0; i < sm.size(); ++i)
        if (sm(i) > 0) w(i) = (su2 / sua) / sm(i);
    const SpMat Wc = w.asDiagonal() * Cxz;
    return SpMat(Wc.transpose() * Wc);
}

void ipinv(App& app) {
    Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    if (!N.ip || N.ip->size() != N.a.size()) throw Error("The data have no IP values");
    requireModel(ws);
    const Index nd = N.ip->size(), nc = ws.Mod.M.size();
    // The IP inversion reuses the sensitivity of the resistivity model and does not compute one
    // itself, so a matrix for other data or another grid ends the command here.
    if (!ws.S || sensDataCount(*ws.S) != nd || sensCellCount(*ws.S) != nc) {
        app.ui.messageBox("Sensitivity matrix size mismatching", "Error Dialog");
        return;
    }
    if (!N.err || N.err->size() != nd || !((N.err->array() > 0).all()))
        throw Error("The IP inversion needs a positive error for every datum");
    const VectorXd& ip = *N.ip;
    const std::vector<Index> finite = finiteIpData(ip);
    if (finite.empty()) throw Error("No IP value is a finite number: nothing to invert");
    std::optional<Sensitivity> reduced;
    // The rows of the unusable data are dropped from the matrix in the same order as from the
    // values below, so row and datum still correspond. S refers to either matrix without copying
    // it, and reduced must therefore live as long as S.
    if (static_cast<Index>(finite.size()) < nd) reduced = sensOfData(*ws.S, finite);
    const Sensitivity& S = reduced ? *reduced : *ws.S;
    const VectorXd ipf = ip(finite);
    app.pointer = "watch";
    app.refresh();
    if ((ipf.array() < 0).count() * 2 > ipf.size())
        message("Most IP values are negative: is the sign of the IP column reversed?");
    ProgressScope scope(app.ui.progress(), "IP inversion");
    VectorXd x;
    const bool blocky = ws.INV.blocky && *ws.INV.blocky > 0 && ws.INV.weight.value_or(0) == 1;
    if (blocky) {
        const SpMat C = blockyConstraint(ws);
        // The weights are the inverse logarithmic errors of the data, picked with the same index
        // list as ipf: an error of 0.05 gives 1 / log(1.05), about 20.5.
        const VectorXd D = (1 + N.err->array()(finite)).log().inverse();
        const double lam = ws.INV.lam.value_or(30);
        const bool silent = ws.INV.silent.value_or(0) != 0;
        Progress& progress = app.ui.progress();
        // The solver must match the way the matrix is stored: transposed, dense or sparse. The
        // arguments are otherwise the same in all three calls.
        if (const auto* t = std::get_if<TransposedSens>(&S))
            x = cglscdpt(t->St, ipf, lam, C, D, 1.0, {}, {}, 1000, silent, progress).x;
        else if (const auto* d = std::get_if<MatrixXd>(&S))
            x = cglscdp(*d, ipf, lam, C, D, 1.0, {}, {}, 1000, silent, progress).x;
        else
            x = cglscdp(std::get<SpMat>(S), ipf, lam, C, D, 1.0, {}, {}, 1000, silent, progress).x;
    } else {
        std::vector<Index> fi;
        // These indices count within ipf and the rows of S, from which the unusable data are
        // already gone, and not within the original column.
        for (Index l = 0; l < ipf.size(); ++l)
            if (ipf(l) > 0) fi.push_back(l);
        if (static_cast<Index>(fi.size()) < ipf.size())
            message(fmt::sprintf("Neglecting %d of %d IP values <= 0", ipf.size() - static_cast<Index>(fi.size()), nd));
        if (fi.empty()) throw Error("No IP value above 0 to invert");
        WindowChooser chooser(app, "choose2dmodel");
        // The single error value of 0.1 weights all IP values alike, and the empty vector stands
        // for no reference difference. Negative cells of the result are cut to 0 afterwards, which
        // the blocky branch does not do.
        x = invers(sensOfData(S, fi), VectorXd(ipf(fi)), ws.INV, VectorXd::Constant(1, kIpRelativeError), VectorXd(),
                   inversContext(app, &chooser))
                .dM.cwiseMax(0);
    }
    // The solution lists the cells column by column, the order in which Eigen stores a matrix by
    // default. The assignment copies it, so x can still be used for the response below.
    ws.IP = Eigen::Map<const MatrixXd>(x.data(), ws.Mod.M.rows(), ws.Mod.M.cols());
    // IP is treated as linear in the cells, so the response is a plain product. It uses S without
    // the unusable data and thus has the length of ipf, including the values <= 0 that the smooth
    // branch left out of the solution.
    const VectorXd ipfor = sensTimes(S, x);
    // The tiny offset keeps a measured value of exactly 0 from becoming a zero divisor in the
    // relative misfit.
    const VectorXd measured = ipf.array() + std::numeric_limits<double>::epsilon();
    const double ipchi = chi2(measured, ipfor, ipErrors(N, finite), 0), iprms = rms(measured, ipfor);
    message(fmt::sprintf("IP misfit: chi^2=%.1f rrms=%.1f%%", ipchi, iprms));
    app.pointer = "arrow";
    app.call("showcharge_Callback");
}

void compip(App& app) {
    const Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    if (!N.ip || N.ip->size() != N.a.size()) throw Error("The data have no IP values");
    // Here the whole matrix is used, so the response covers each datum, even those that ipinv
    // neglected. A sensitivity replaced since then by one for another number of data or cells is
    // refused.
    if (!ws.S || ws.IP.size() == 0 || sensCellCount(*ws.S) != ws.IP.size() || sensDataCount(*ws.S) != N.ip->size())
        throw Error("The IP model does not fit the sensitivity: invert the IP data first");
    const VectorXd& ip = *N.ip;
    const VectorXd calcip = sensTimes(*ws.S, cellValues(ws.IP));
    MalOptions mal = ws.MAL;
    mal.cauto = 0;
    // A missing IP value is not drawn and does not set the colour range.
    double lo = calcip.minCoeff(), hi = calcip.maxCoeff();
    for (const double v : ip)
        if (usableValue(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    mal.cmax = hi;
    mal.cmin = lo;
    // Values at or below 0 rule out a logarithmic scale, so the range becomes linear and symmetric
    // about 0: -2 to 5 turns into -5 to 5. The upper limit must be set first, as the lower one is
    // its negative.
    if (*mal.cmin <= 0) {
        mal.clog = 0;
        mal.cmax = std::max(std::abs(*mal.cmin), std::abs(*mal.cmax));
        mal.cmin = -*mal.cmax;
    }
    drawComparison(app, "IP Data,Model response & misfit", mal, ip, calcip, VectorXd(ip - calcip),
                   {"Measured IP Data", "Calculated IP Data", "Misfit in mrad"});
}

}  // namespace

// The name of showcharge is also used within this code: ipinv calls it to display its result.
void registerIpCommands(App& app) {
    app.add("showvoltage_Callback", showvoltage);
    app.add("showcurrent_Callback", showcurrent);
    app.add("showip_Callback", showip);
    app.add("showcharge_Callback", showcharge);
    app.add("ipinv_Callback", ipinv);
    app.add("compip_Callback", compip);
}

}  // namespace veld::gui
