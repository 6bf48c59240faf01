/*
 * Selects data by quantity, relation and value, draws them as a pseudosection or a histogram, and
 * deletes them from the workspace. The controls hold the choice: select() and deleteSelected()
 * read them anew into sel_, while show() and stat() draw the chosen quantity whatever is selected.
 * marked() draws the mask that select() has just filled. Deletion shortens the data together with
 * the model responses and sensitivity rows that match them datum by datum.
 */
#include "dialogs/ndelete_form.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/error.hpp"
#include "dialogs/formtext.hpp"
#include "forward/sensmatrix.hpp"
#include "plot/pseudosection.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

// One value per datum is needed; with another shape the quantity is left out of the list and
// show() keeps to the resistivities.
bool hasRez(const DataSet& n) {
    const auto it = n.extra.find("rez");
    return it != n.extra.end() && it->second.rows() == n.a.size() && it->second.cols() == 1;
}

bool logHistogram(int v) { return v == kQRho || v == kQPosition || v == kQFactor || v == kQCurrent || v == kQVoltage; }

}  // namespace

// Integer division: 929 data still give 30 bins, 930 give 31.
int histogramBins(Index nd) { return static_cast<int>(std::max<Index>(30, nd / 30)); }

// For t = 0.5 the 3.162 becomes 3.2; for t = 1.5 the 31.62 becomes 31.6 and then 32. Values up to
// 1 skip the rounding and get two significant digits, so t = -0.5 reads 0.32.
std::string logTickLabel(double t) {
    double v = std::pow(10.0, t);
    if (v > 1) v = std::round(10 * v) / 10;
    if (v > 20) v = std::round(v);
    return fmt::sprintf(v > 1 ? "%g" : "%.2g", v);
}

NdeleteForm::NdeleteForm(App& a) : DataForm(a) {
    const DataSet& n = N();
    items["field"] = {"Apparent resistivity", "Error", "Electrode position", "Geometric factor",
                      "IP value", "Current", "Voltage", "Misfit"};
    // The position in the list, counted from 1, is the quantity code, so the optional entry comes
    // last and shifts no other.
    if (hasRez(n)) items["field"].push_back("Reciprocity");
    setValue("field", kQRho);
    setValue("relation", kLess);
    setText("wert", "");
    setText("unit", quantityUnit(kQRho));
    setText("status", fmt::sprintf("%d data points present", static_cast<int>(n.r.size())));
    show();
}

DataSet& NdeleteForm::N() { return app.ws.data(); }

void NdeleteForm::fieldChosen() {
    const DataSet& n = N();
    int v = quantity();
    if ((v == kQIp && !n.ip) || (v == kQCurrent && !n.i) || (v == kQVoltage && !n.u)) {
        v = kQRho;
        // Written back to the control, because select() and show() read the quantity from there
        // again.
        setValue("field", v);
    }
    setText("unit", quantityUnit(v));
    select();
    show();
}

bool NdeleteForm::select() {
    sel_ = {};
    return guarded([&] {
        sel_ = selectdata(N(), app.ws.Mod.R, quantity(), value("relation"), readNumber(text("wert")));
        setText("status", sel_.empty() ? std::string("No data found")
                                       : fmt::sprintf("Found %d data", static_cast<int>(sel_.fdel.size())));
    });
}

void NdeleteForm::show() {
    guarded([&] {
        const DataSet& n = N();
        const int v = quantity();
        MalOptions mal = app.ws.MAL;
        mal.cauto = 1;
        // The apparent resistivities stay in place for the electrode position and for a quantity
        // whose values are missing.
        VectorXd feld = n.r;
        auto as = [&](double clog) {
            feld = quantityValues(n, app.ws.Mod.R, v);
            mal.clog = clog;
        };
        switch (v) {
            case kQError: as(0); break;
            case kQFactor: as(1); break;
            case kQIp: if (n.ip) as(0); break;
            case kQCurrent: if (n.i) as(1); break;
            case kQVoltage: if (n.u) as(1); break;
            case kQMisfit:
                feld = quantityValues(n, app.ws.Mod.R, v);
                mal.cmap = 2;
                break;
            case kQReciprocity: if (hasRez(n)) as(0); break;
            default: break;
        }
        if (mal.clog) mal.log = mal.clog;
        showdata2d(freshAxes(), &app.figs, n, feld, mal);
    });
}

void NdeleteForm::marked() {
    // The mask always belongs to the data as they are now.
    if (!select()) return;
    MalOptions mal = app.ws.MAL;
    mal.cauto = 0;
    mal.cmin = 0;
    mal.cmax = 1;
    mal.clog = 0;
    mal.log = 0;
    mal.cbar = 0;
    guarded([&] { showdata2d(freshAxes(), &app.figs, N(), VectorXd(sel_.zeig.cast<double>()), mal); });
}

void NdeleteForm::stat() {
    guarded([&] {
        const DataSet& n = N();
        const int v = quantity();
        const VectorXd feld = quantityValues(n, app.ws.Mod.R, v);
        const bool logAxis = logHistogram(v);
        // The logarithmic axis takes the positive values only.
        std::vector<double> x;
        for (Index j = 0; j < feld.size(); ++j) {
            const double f = feld(j);
            if (logAxis ? f > 0 : std::isfinite(f)) x.push_back(logAxis ? std::log10(f) : f);
        }
        Axes& ax = freshAxes();
        ax.box = true;
        const std::vector<std::string>& names = items["field"];
        ax.xlabel = (v >= 1 && v <= static_cast<int>(names.size()) ? names[v - 1] : std::string()) + " (" +
                    quantityUnit(v) + ")";
        if (x.empty()) return;
        const int nb = histogramBins(n.r.size());
        double lo = *std::min_element(x.begin(), x.end()), hi = *std::max_element(x.begin(), x.end());
        // Equal values would make the bin width zero; 5 alone gives the interval from 4.5 to 5.5.
        if (hi == lo) lo -= 0.5, hi += 0.5;
        const double w = (hi - lo) / nb;
        std::vector<int> count(nb, 0);
        // The largest value lies on the far edge and would get index nb: from 0 to 30 in 30 bins,
        // 30 gives index 30 and is clamped to 29.
        for (double xi : x) ++count[std::clamp(static_cast<int>((xi - lo) / w), 0, nb - 1)];
        const int top = *std::max_element(count.begin(), count.end());
        for (int b = 0; b < nb; ++b) {
            Patch p;
            const double x0 = lo + b * w, x1 = x0 + w;
            p.x = {x0, x1, x1, x0};
            p.y = {0, 0, double(count[b]), double(count[b])};
            p.face = RGB{0, 0, 0.56};
            p.edge = kBlack;
            ax.items.push_back(std::move(p));
        }
        ax.xlim = std::array<double, 2>{lo, hi};
        ax.ylim = std::array<double, 2>{0, std::max(1.0, top * 1.05)};
        ax.autoTicks();
        // The ticks lie at logarithms; the labels give the values themselves, so a tick at 2 reads
        // 100.
        if (logAxis) {
            ax.xticks.labels.clear();
            for (double t : ax.xticks.values) ax.xticks.labels.push_back(logTickLabel(t));
        }
    });
}

bool NdeleteForm::deleteSelected() {
    return guarded([&] {
        Workspace& ws = app.ws;
        DataSet& n = N();
        const Index nd = n.r.size();
        sel_ = selectdata(n, ws.Mod.R, quantity(), value("relation"), readNumber(text("wert")));
        if (sel_.empty()) {
            sel_ = {};
            setText("status", "Nothing to delete!");
            return;
        }
        // A data set without data has nothing to show, compare or invert.
        if (sel_.fdel.size() >= nd) throw Error("Deleting every datum would leave no data: nothing was deleted");
        // Everything is built before anything is replaced.
        DataSet out = delmeasurement(n, sel_.fdel);
        std::string msg = fmt::sprintf("Deleted %d data", static_cast<int>(sel_.fdel.size()));
        if (sel_.eldel.size() > 0) {
            out = delelectrodes(out, sel_.eldel);
            msg = fmt::sprintf("%s , %d electrodes", msg, static_cast<int>(sel_.eldel.size()));
        }
        VectorXd R = ws.Mod.R;
        // Compacts in place: k never runs ahead of j, so no response is overwritten before it is
        // read. With the second of four marked, the first, third and fourth end up at 0, 1 and 2.
        // Responses of another length than the data are kept as they are.
        if (R.size() == nd) {
            Index k = 0;
            for (Index j = 0; j < nd; ++j)
                if (!sel_.zeig(j)) R(k++) = R(j);
            R.conservativeResize(k);
        }
        std::optional<Sensitivity> S = ws.S;
        if (S && sensDataCount(*S) == nd) S = delsensrows(*S, sel_.fdel);
        n = std::move(out);
        ws.Mod.R = std::move(R);
        ws.S = std::move(S);
        // The indices in the selection refer to the data before the deletion.
        sel_ = {};
        setText("status", msg);
        show();
    });
}

void NdeleteForm::close() {
    sel_ = {};
    finished = true;
}

}  // namespace veld::gui
