/*
 * Translates between the stored forward options and the dialog's controls, and tries settings out
 * on the current model. A test run puts its response and misfits straight into the workspace and
 * notes in the trial both what it replaced and what it left. Closing compares the workspace with
 * that note to decide whether to keep the response, restore the old one or leave everything alone.
 */
#include "dialogs/for_form.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include "base/message.hpp"
#include "base/misfit.hpp"
#include "dialogs/formtext.hpp"
#include "dialogs/numberbox.hpp"
#include "forward/dcfwd2d.hpp"
#include "mainwindow/commands.hpp"

namespace veld::gui::forms {

namespace {

using Eigen::VectorXd;

// Names and values in visiting order, so comparing two lists covers each visited field. An unset
// field differs from one set to 0, and NaN differs even from itself.
std::vector<std::pair<std::string, std::optional<double>>> fields(const ForOptions& f) {
    std::vector<std::pair<std::string, std::optional<double>>> out;
    f.forEachField([&](const char* n, const auto& v) { out.emplace_back(n, v); });
    return out;
}

bool sameSettings(const ForOptions& a, const ForOptions& b) { return fields(a) == fields(b); }

}  // namespace

void fill(ForForm& f, const ForOptions& FOR) {
    if (auto e = popupEntry(FOR.method, kForMethods)) f.method = *e;
    // Entries 0 to 3 stand for themselves and larger values land on the last entry: 5 becomes
    // entry 4, which settings turns back into 5.
    if (FOR.refine && std::isfinite(*FOR.refine) && *FOR.refine >= 0 && *FOR.refine == std::floor(*FOR.refine))
        f.refining = static_cast<int>(std::min(*FOR.refine, double(kRefinings - 1)));
    // NaN fails the comparisons and infinity the upper limit, so no separate test for finite
    // values is needed before the cast.
    if (FOR.zref && *FOR.zref >= 1 && *FOR.zref <= kMaxZref && *FOR.zref == std::floor(*FOR.zref))
        f.zref = static_cast<int>(*FOR.zref);
    if (FOR.rand) f.rand = numText(*FOR.rand);
    if (FOR.zusatz) f.zusatz = numText(*FOR.zusatz);
    if (FOR.prolong) f.prolong = numText(*FOR.prolong);
    if (FOR.fillup && std::isfinite(*FOR.fillup)) f.fillup = *FOR.fillup != 0 ? 1 : 0;
}

namespace {

// A boundary box: the whole part of a number of 1 or more.
double wholePart(const std::string& text, const char* label) {
    // "4.7" gives 4. Since the range starts at 1, the whole part is never below 1.
    return std::trunc(requireNumber(text, label, Range::atLeast(1, "a number of 1 or more (its whole part is kept)")));
}

}  // namespace

// FOR is a copy: fields without a control pass through unchanged, and the caller's options survive
// a refused box.
ForOptions settings(const ForForm& f, ForOptions FOR) {
    // Every box is read before any field changes.
    const double rand = wholePart(f.rand, "Boundary cells");
    const double prolong = wholePart(f.prolong, "Growth factor");
    const double zusatz = wholePart(f.zusatz, "Transition cells");
    FOR.rand = rand;
    FOR.prolong = prolong;
    FOR.zusatz = zusatz;
    FOR.method = f.method;
    FOR.refine = f.refining == kRefinings - 1 ? 5 : f.refining;
    FOR.fillup = f.fillup;
    FOR.zref = f.zref;
    return FOR;
}

// With CHIQ 2.5, 1.2 and RMS 8, 4.1 the line is "CHI^2 = 2.50 1.20 (RMS=4.10)".
std::string misfitLine(const std::vector<double>& CHIQ, const std::vector<double>& RMS) {
    std::string line = "CHI^2 = ";
    for (double c : CHIQ) line += fmt::sprintf("%.2f ", c);
    if (!RMS.empty()) line += fmt::sprintf("(RMS=%.2f)", RMS.back());
    return line;
}

void testRun(Workspace& ws, const ForOptions& used, std::optional<ForTrial>& trial, Ui& ui) {
    const DataSet& N = ws.data();
    Model& Mod = ws.Mod;
    requireModel(ws);
    if (!N.err || N.err->size() != N.r.size())
        throw Error("The data have no errors: set them first (Data > Set Errors)");
    VectorXd R;
    // The result goes into a local vector, so a failed or cancelled calculation leaves the model
    // alone. R is captured by reference and used right after, so the work must be over when
    // background returns.
    ui.background("Forward calculation", [&] {
        R = dcfwd2d(Mod.x, Mod.z, Mod.M, Mod.Lay, N, used, stoppedBy(ui.progress())).cwiseAbs();
    });
    const MisfitPair m = misfitOf(N, R, 1);
    // Only the first run saves the old state; later runs would otherwise save the response of an
    // earlier trial as the original.
    if (!trial) {
        trial.emplace();
        trial->R = Mod.R;
        trial->isfor = Mod.isfor;
        trial->RMS = ws.RMS;
        trial->CHIQ = ws.CHIQ;
    }
    Mod.R = R;
    ws.RMS.push_back(m.rms);
    ws.CHIQ.push_back(m.chi2);
    // Matching settings leave the flag as it was; closeTrial is what sets it.
    if (!sameSettings(used, ws.FOR)) Mod.isfor = false;
    trial->used = used;
    // From here on the trial records what this run leaves, so that closeTrial can detect later
    // changes to response, histories or mesh.
    trial->leftR = Mod.R;
    trial->leftIsfor = Mod.isfor;
    trial->leftRMS = ws.RMS.size();
    trial->leftCHIQ = ws.CHIQ.size();
    trial->x = Mod.x;
    trial->z = Mod.z;
    trial->Lay = Mod.Lay;
    trial->M = Mod.M;
    message(misfitLine(ws.CHIQ, ws.RMS));
}

void closeTrial(Workspace& ws, std::optional<ForTrial>& trial) {
    if (!trial) return;
    const ForTrial t = std::move(*trial);
    // Emptied before any decision, so a second call does nothing.
    trial.reset();
    Model& Mod = ws.Mod;
    // Sizes come first because Eigen's == requires operands of equal dimensions.
    auto same = [](const auto& a, const auto& b) { return a.rows() == b.rows() && a.cols() == b.cols() && a == b; };
    const bool untouched = same(Mod.R, t.leftR) && Mod.isfor == t.leftIsfor && ws.RMS.size() == t.leftRMS &&
                           ws.CHIQ.size() == t.leftCHIQ && same(Mod.x, t.x) && same(Mod.z, t.z) &&
                           same(Mod.Lay, t.Lay) && same(Mod.M, t.M);
    if (!untouched) return;  // a command has made the response its own since
    // The stored options are compared as they are now, so OK must store its settings before this
    // call.
    if (sameSettings(ws.FOR, t.used)) {
        Mod.isfor = true;
        return;
    }
    Mod.R = t.R;
    Mod.isfor = t.isfor;
    ws.RMS = t.RMS;
    ws.CHIQ = t.CHIQ;
}

}  // namespace veld::gui::forms
