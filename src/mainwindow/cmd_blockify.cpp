// Clustering of the model into a few resistivity classes by fuzzy c-means,
// with one fitted resistivity per class on request.
#include <fmt/printf.h>

#include <cmath>
#include <set>

#include "base/error.hpp"
#include "base/message.hpp"
#include "fileio/textfile.hpp"
#include "forward/dcfwd2d.hpp"
#include "inversion/fcmcluster.hpp"
#include "mainwindow/commands.hpp"
#include "plot/modelplot.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Bounds the search when clusterProposal names no number; the suggested answer is then this limit.
constexpr int kMaxClusters = 15;

// Column 1: log10 of every cell; column 2: its IP value when the IP model fits.
MatrixXd features(const Workspace& ws, bool isip) {
    const MatrixXd& M = ws.Mod.M;
    MatrixXd X(M.size(), isip ? 2 : 1);
    // Clustering works on logarithms, so the class centres in column 0 are logarithms too and
    // blockify raises 10 to them. The cells must be positive, which blockify checks first.
    X.col(0) = cellValues(M).array().log10();
    if (isip) X.col(1) = cellValues(ws.IP);
    return X;
}

// The cluster numbers of the cells, faded where the membership is shared.
void showClusters(App& app, const FcmResult& r) {
    const Workspace& ws = app.ws;
    const HardClusters h = hardClusters(r.f);
    const double c = static_cast<double>(r.f.cols());
    const MatrixXd cl = Eigen::Map<const Eigen::VectorXi>(h.cl.data(), h.cl.size()).cast<double>().reshaped(ws.Mod.nx(), ws.Mod.nz());
    // Stretches a membership from 1/c to 1 onto 0 to 1: with four classes 0.25 gives 0, 0.625
    // gives 0.5 and 1 gives 1. One class would divide by zero, so blockify shows results only from
    // two classes on.
    const MatrixXd alfa = ((h.mf.array() * c - 1) / (c - 1)).matrix().reshaped(ws.Mod.nx(), ws.Mod.nz());
    // A local record, so the display options in ws.MAL stay untouched.
    MalOptions mal;
    mal.clog = 0;
    mal.alfa = 1;
    patch2dmodel(app.newFieldAxes(), ws.Mod.x, ws.Mod.z, cl, mal, dataPtr(ws), alfa);
    app.clickMode = ClickMode::None;
    app.refresh();
    app.ui.pause(1);
}

// One Gauss-Newton step on one resistivity per distinct model value.
void postIteration(App& app) {
    Workspace& ws = app.ws;
    const DataSet& N = ws.data();
    const Index nd = N.r.size();
    // The response must belong to the present model, match the data in length and be positive,
    // because its logarithm is the reference for each column of A.
    if (!ws.Mod.isfor || ws.Mod.R.size() != nd || !(ws.Mod.R.array() > 0).all())
        throw Error("The cluster postiteration needs the response of the clustered model");
    // The set sorts the values and drops repeats. Cells of one class got their value from the same
    // computation, so the exact comparison below finds them all; classes with equal values share
    // one column.
    const std::set<double> distinct(ws.Mod.M.data(), ws.Mod.M.data() + ws.Mod.M.size());
    VectorXd un(static_cast<Index>(distinct.size()));
    Index q = 0;
    for (double d : distinct) un(q++) = d;
    const double fak = 1.1;
    MatrixXd A(nd, un.size());
    const VectorXd lnR = ws.Mod.R.array().log();
    app.pointer = "watch";
    {
        // On an error or a stop the clustered model stays.
        Progress& progress = app.ui.progress();
        ProgressScope scope(progress, "Cluster postiteration");
        for (Index i = 0; i < un.size(); ++i) {
            progress.update(double(i) / double(un.size()));
            // A fresh copy for each column, so that only one class value differs from the
            // clustered model.
            MatrixXd M1 = ws.Mod.M;
            for (Index c = 0; c < M1.size(); ++c)
                if (M1(c) == un(i)) M1(c) *= fak;
            VectorXd R1;
            // R1 is filled through a reference and read right afterwards, so this relies on
            // background() returning only once the calculation is done.
            app.ui.background(fmt::sprintf("Forward calculation %d of %d", i + 1, un.size()),
                              [&] { R1 = dcfwd2d(ws.Mod.x, ws.Mod.z, M1, ws.Mod.Lay, N, ws.FOR, stoppedBy(app.ui.progress())).cwiseAbs(); });
            // Change of the log response per change of the log resistivity: a response that grows
            // by 5 percent gives ln 1.05 / ln 1.1, about 0.51.
            A.col(i) = (R1.array().log() - lnR.array()) / std::log(fak);
        }
    }
    const VectorXd dR = N.r.array().log() - lnR.array();
    const ClusterUpdate u = clusterUpdate(A, dR);
    if (u.rank < un.size())
        message(fmt::sprintf("Cluster postiteration: the data tell only %d of %d cluster values apart; "
                             "the others change least",
                             u.rank, un.size()));
    // The step is logarithmic, so values stay positive: 100 with a step of 0.1 becomes about
    // 110.5.
    const VectorXd newM = (u.dm.array().exp() * un.array()).matrix();
    ws.Mod.M = replaceValues(ws.Mod.M, un, newM);
    // The stored response belongs to the old values; the forward command called next has to
    // replace it.
    ws.Mod.isfor = false;
    app.pointer = "arrow";
    app.call("forwarding_Callback");
    app.call("showmod_Callback");
}

void blockify(App& app) {
    Workspace& ws = app.ws;
    requireModel(ws);
    if (!(ws.Mod.M.array() > 0).all() || !ws.Mod.M.allFinite())
        throw Error("The model has resistivities that are not positive numbers");
    // The IP values take part only if they have the model's shape and are all finite; otherwise
    // resistivity alone decides the classes.
    const bool isip = ws.IP.rows() == ws.Mod.M.rows() && ws.IP.cols() == ws.Mod.M.cols() && ws.IP.allFinite();
    const MatrixXd X = features(ws, isip);
    std::vector<FcmResult> result;
    std::vector<double> y;
    std::optional<int> proposal;
    // Tries 1, 2, 3 and more classes and stops at the first proposal. Entry i - 1 of result and y
    // belongs to i classes.
    for (int i = 1; i <= kMaxClusters && !proposal; ++i) {
        FcmParams p;
        p.c = i;
        result.push_back(fcmcluster(X, p));
        const FcmResult& r = result.back();
        if (!r.converged)
            message(fmt::sprintf("Clustering into %d classes stopped after %d passes without converging", i, r.iter));
        y.push_back(r.cost.empty() ? 0.0 : r.cost.back());
        if (i > 1) showClusters(app, r);
        proposal = clusterProposal(y);
    }
    const int clustered = static_cast<int>(result.size());
    const int k0 = proposal.value_or(clustered);
    const auto answer = app.ui.inputdlg("Please specify number of clusters (0=cancel)?", "Cluster number",
                                        std::to_string(k0));
    if (!answer) throw Error("No cluster number given");
    const auto v = fileio::parseNumber(fileio::trim(*answer));
    // Only clusterings already computed can be chosen: if the search stopped after 5 classes, 6 is
    // refused, as are 2.5 and NaN.
    if (!v || *v != std::floor(*v) || *v < 0 || *v > clustered)
        throw Error(fmt::sprintf("\"%s\" is not a cluster number from 0 to %d", *answer, clustered));
    const int k = static_cast<int>(*v);
    if (k == 0) return;
    // Backspace returns to the model before the clustering; a 0 or a refused
    // answer leaves the undo file as it was.
    saveUndoCopy(app);
    const FcmResult& r = result[static_cast<std::size_t>(k - 1)];
    const HardClusters h = hardClusters(r.f);
    for (Index c = 0; c < ws.Mod.M.size(); ++c) {
        // Class numbers count from 1, rows of v from 0. A centre of 2 in the first column becomes
        // a resistivity of 100.
        ws.Mod.M(c) = std::pow(10.0, r.v(h.cl(c) - 1, 0));
        if (isip) ws.IP(c) = r.v(h.cl(c) - 1, 1);
    }
    ws.Mod.isfor = false;
    app.call("showmod_Callback");
    // A failure in a nested command is reported by call() and does not end this one; postIteration
    // checks for itself that a response is there.
    app.call("forwarding_Callback");
    app.call("showmod_Callback");
    const auto post = app.ui.question("perform cluster postiteration?", "Cluster postiteration", {"Yes", "No", "Cancel"}, "Yes");
    if (post != "Yes") return;
    postIteration(app);
}

}  // namespace

void registerBlockifyCommands(App& app) { app.add("blockify_Callback", blockify); }

}  // namespace veld::gui
