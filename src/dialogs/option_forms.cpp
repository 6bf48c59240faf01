/*
 * Turns option records into the values that dialog controls show, and those values back into
 * records. A fill function copies usable fields into a form, rule functions keep dependent
 * controls in step, and a settings or store function accepts the boxes before it writes, so a
 * refused entry leaves the record unchanged. Forward options also have a trial: testRun puts a
 * response into the workspace and remembers the earlier state, and closeTrial must follow to keep
 * or undo it. The grid form holds its nodes as text, which the generators write and the grid's
 * store parses.
 */
#include "dialogs/option_forms.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/message.hpp"
#include "base/misfit.hpp"
#include "base/rounding.hpp"
#include "dialogs/formtext.hpp"
#include "fileio/textfile.hpp"
#include "mainwindow/commands.hpp"
#include "forward/dcfwd2d.hpp"
#include "forward/modelgrid.hpp"
#include "forward/zparam.hpp"

namespace veld::gui::forms {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// A popup entry for a field value: whole numbers within the entries only.
std::optional<int> entry(const std::optional<double>& v, int entries) {
    if (!v || !std::isfinite(*v) || *v != std::floor(*v) || *v < 0 || *v >= entries) return std::nullopt;
    return static_cast<int>(*v);
}

// The list fitted to n entries: cut, or the last one repeated.
VectorXd fitList(const VectorXd& v, Index n) {
    // An empty list stays empty because there is no value to repeat; callers see this as an empty
    // box. Otherwise the index is clamped to the last entry: 100 200 fitted to four gives 100 200
    // 200 200.
    if (v.size() == 0 || n <= 0) return VectorXd();
    VectorXd out(n);
    for (Index i = 0; i < n; ++i) out(i) = v(std::min(i, v.size() - 1));
    return out;
}

// Pairs the name of each visited field with its value, so records can be compared without listing
// their fields here. An unset field differs from one that is set, whatever the value.
std::vector<std::pair<std::string, std::optional<double>>> fields(const ForOptions& f) {
    std::vector<std::pair<std::string, std::optional<double>>> out;
    f.forEachField([&](const char* n, const auto& v) { out.emplace_back(n, v); });
    return out;
}

// NaN compares unequal to itself, so a record with a NaN field does not even match its own copy.
bool sameSettings(const ForOptions& a, const ForOptions& b) { return fields(a) == fields(b); }

}  // namespace

std::string significant(double v, int digits) { return numText(rndig(v, digits)); }

// %g keeps six significant digits and a space follows each value, the last one too. Grid boxes are
// filled through this, so what is later parsed from them has that precision.
std::string nodeList(const VectorXd& v) {
    std::string s;
    for (Index i = 0; i < v.size(); ++i) s += fmt::sprintf("%g ", v(i));
    return s;
}

// ---------------------------------------------------------------- s_for

void fill(ForForm& f, const ForOptions& FOR) {
    // A field that is unset or unusable leaves the form's present value standing, so the form's
    // defaults show through.
    if (auto e = entry(FOR.method, kForMethods)) f.method = *e;
    // Values past the last popup entry are cut to it. The stored number may be larger than the
    // entry's index, see settings.
    if (FOR.refine && std::isfinite(*FOR.refine) && *FOR.refine >= 0 && *FOR.refine == std::floor(*FOR.refine))
        f.refining = static_cast<int>(std::min(*FOR.refine, double(kRefinings - 1)));
    if (FOR.zref && *FOR.zref >= 1 && *FOR.zref <= kMaxZref && *FOR.zref == std::floor(*FOR.zref))
        f.zref = static_cast<int>(*FOR.zref);
    if (FOR.rand) f.rand = numText(*FOR.rand);
    if (FOR.zusatz) f.zusatz = numText(*FOR.zusatz);
    if (FOR.prolong) f.prolong = numText(*FOR.prolong);
    if (FOR.fillup && std::isfinite(*FOR.fillup)) f.fillup = *FOR.fillup != 0 ? 1 : 0;
}

// FOR comes in by value: fields without a control pass through unchanged, and a refused box throws
// before the caller has received anything to store.
ForOptions settings(const ForForm& f, ForOptions FOR) {
    // Every box is read before any field changes.
    const Range cells = Range::count(1, kMaxBoundaryCells);
    const double rand = requireNumber(f.rand, "Boundary cells", cells);
    const Range growth = Range::between(1, kMaxGrowth, fmt::format("a number from 1 to {}", kMaxGrowth));
    const double prolong = requireNumber(f.prolong, "Growth factor", growth);
    const double zusatz = requireNumber(f.zusatz, "Transition cells", cells);
    FOR.rand = rand;
    FOR.prolong = prolong;
    FOR.zusatz = zusatz;
    FOR.method = f.method;
    // The last entry is stored as 5 rather than as its index; the other entries are stored as they
    // are. Since fill cuts large values to the last entry, a stored 5 selects it again as long as
    // its index is not above 5.
    FOR.refine = f.refining == kRefinings - 1 ? 5 : f.refining;
    FOR.fillup = f.fillup;
    FOR.zref = f.zref;
    return FOR;
}

// Shows the whole CHI^2 history but just the latest RMS, so successive runs can be compared in one
// line.
std::string misfitLine(const std::vector<double>& CHIQ, const std::vector<double>& RMS) {
    std::string line = "CHI^2 = ";
    for (double c : CHIQ) line += fmt::sprintf("%.2f ", c);
    if (!RMS.empty()) line += fmt::sprintf("(RMS=%.2f)", RMS.back());
    return line;
}

// Computes a response with the given options and puts it in the workspace, for closeTrial to judge
// later. The forward run and misfit come before the first change, so an error in them leaves
// workspace and trial as they were.
void testRun(Workspace& ws, const ForOptions& used, std::optional<ForTrial>& trial) {
    const DataSet& N = ws.data();
    Model& Mod = ws.Mod;
    requireModel(ws);
    if (!N.err || N.err->size() != N.r.size())
        throw Error("The data have no errors: set them first (Data > Set Errors)");
    const VectorXd R = dcfwd2d(Mod.x, Mod.z, Mod.M, Mod.Lay, N, used).cwiseAbs();
    const MisfitPair m = misfitOf(N, R, 1);
    // Only the first run of a trial saves the earlier state. With three RMS values before it, two
    // runs leave five, and an undo must go back to three, not four.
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
    // A response computed with other options than the stored ones does not belong to them, so the
    // flag is cleared. With equal options it keeps its value until closeTrial decides.
    if (!sameSettings(used, ws.FOR)) Mod.isfor = false;
    trial->used = used;
    // From here on the trial records the state as this run leaves it. It is renewed on each run
    // and lets closeTrial detect later changes to response, histories or model.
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
    // The trial is emptied before it is judged, so a second call finds nothing and cannot restore
    // an old state.
    const ForTrial t = std::move(*trial);
    trial.reset();
    Model& Mod = ws.Mod;
    // Shapes are compared first because Eigen requires equal sizes for an element-wise ==; the &&
    // keeps that comparison from running on a resized matrix.
    auto same = [](const auto& a, const auto& b) { return a.rows() == b.rows() && a.cols() == b.cols() && a == b; };
    const bool untouched = same(Mod.R, t.leftR) && Mod.isfor == t.leftIsfor && ws.RMS.size() == t.leftRMS &&
                           ws.CHIQ.size() == t.leftCHIQ && same(Mod.x, t.x) && same(Mod.z, t.z) &&
                           same(Mod.Lay, t.Lay) && same(Mod.M, t.M);
    if (!untouched) return;  // a command has made the response its own since
    // The stored options are now those of the last run, so its response fits them and stays.
    // Otherwise response, flag and both histories return to their values from before the first
    // run.
    if (sameSettings(ws.FOR, t.used)) {
        Mod.isfor = true;
        return;
    }
    Mod.R = t.R;
    Mod.isfor = t.isfor;
    ws.RMS = t.RMS;
    ws.CHIQ = t.CHIQ;
}

// ---------------------------------------------------------------- s_inv

bool InvForm::shown(const std::string& tag) const {
    // A tag without an entry counts as shown, so only controls that some rule has touched need
    // one.
    const auto it = hidden.find(tag);
    return it == hidden.end() || !it->second;
}

void fill(InvForm& f, const InvOptions& INV) {
    InvControls& c = f.c;
    if (INV.mico) c.mico = numText(*INV.mico);
    if (INV.lam) {
        c.regutext = significant(*INV.lam, 4);
        // The slider position is log10 of lambda, cut to its range: 100 gives 2 before the upper
        // limit applies, and a lambda below 1 goes to kReguMin. The text keeps the uncut value,
        // and the text is what store reads.
        double r = kReguMin;
        if (*INV.lam >= 1) r = std::log10(*INV.lam);
        if (r > kReguMax) r = kReguMax;
        c.regu = r;
    }
    if (INV.lolo) {
        c.logrhoa = *INV.lolo != 0;
        c.rhoa = *INV.lolo == 0;
        if (*INV.lolo == 0)
            for (const char* t : {"lbound", "ubound", "lboundtext"}) f.show(t, false);
    }
    if (INV.rbzfak) c.zweight = numText(*INV.rbzfak);
    if (auto e = entry(INV.redu, kRedus)) c.redu = *e;
    if (auto e = entry(INV.weight, kWeights)) c.weight = *e;
    if (INV.mitschicht) c.mitschicht = *INV.mitschicht != 0;
    if (INV.const_) c.const_ = *INV.const_ != 0;
    if (INV.lbound) c.lbound = numText(*INV.lbound);
    if (INV.ubound) c.ubound = numText(*INV.ubound);
    if (INV.linesearch) c.linesearch = *INV.linesearch > 0;
    if (INV.glob) c.glob = *INV.glob > 0;
    if (INV.robust) c.robust = *INV.robust > 0;
    if (INV.blocky) c.blocky = *INV.blocky > 0;
    // A threshold above 0 doubles as the switch: 0 or an unset field means off, which matches the
    // 0 that store writes when the box is unticked.
    if (INV.spsens && *INV.spsens > 0) {
        c.sparsify = true;
        f.sptolEnabled = true;
        c.sptol = numText(*INV.spsens);
    } else {
        c.sparsify = false;
        f.sptolEnabled = false;
    }
    if (auto e = entry(INV.auto_, kAutos)) {
        c.auto_ = *e;
        f.text3 = *e == 2 ? "lambda" : "minimum lambda";
        f.show("const", *e != 2);
    }
    if (auto e = entry(INV.method, kInvMethods)) {
        c.method = *e;
        methodRule(f);
    }
}

void methodRule(InvForm& f) {
    // The index is shifted by one, so the tests below count from 1. Index 0 shows both groups,
    // indices 1 and 3 only the lambda group, and index 2 (v = 3) neither.
    const int v = f.c.method + 1;
    const bool constraints = v <= 1, lambda = v <= 1 || v == 2 || v == 4;
    for (const char* t : {"weight", "redu", "mitschicht", "mico", "text16", "text3", "text13", "text2", "text12"})
        f.show(t, constraints);
    for (const char* t : {"const", "lbound", "ubound", "lboundtext", "auto", "regu", "regutext"}) f.show(t, lambda);
}

// Choosing a mode replaces the typed lambda by a start value, 30 for a fixed lambda and 1
// otherwise. The text must be set before regutextRule runs, since that reads it to move the
// slider: 30 gives log10(30), about 1.48.
void autoRule(InvForm& f) {
    const bool fixed = f.c.auto_ == 2;
    f.text3 = fixed ? "lambda" : "minimum lambda";
    f.show("const", !fixed);
    f.c.regutext = fixed ? "30" : "1";
    regutextRule(f);
}

void reguRule(InvForm& f) {
    // Negative positions stand for lambda 0, which has no logarithm; from 0 upwards the value is a
    // power of ten, so 1.5 gives about 31.6.
    const double lam = f.c.regu >= 0 ? std::pow(10.0, f.c.regu) : 0;
    f.c.regutext = significant(lam, 3);
}

void regutextRule(InvForm& f) {
    const double v = gui::readNumber(f.c.regutext);
    // The negated test also turns away NaN, so log10 gets positive values only. A lambda outside
    // the slider's range stays in the text and leaves the slider where it was.
    if (!(v > 0)) return;
    const double r = std::log10(v);
    if (kReguMin <= r && r <= kReguMax) f.c.regu = r;
}

// With logrhoaRule this keeps the two buttons exclusive: each sets one and clears the other.
// Hiding the bound boxes here also relaxes their check, since boxValue tolerates bad text in a
// hidden box.
void rhoaRule(InvForm& f) {
    f.c.logrhoa = false;
    f.c.rhoa = true;
    for (const char* t : {"lbound", "ubound", "lboundtext"}) f.show(t, false);
}

void logrhoaRule(InvForm& f) {
    f.c.rhoa = false;
    f.c.logrhoa = true;
    for (const char* t : {"lbound", "ubound", "lboundtext"}) f.show(t, true);
}

void sparsifyRule(InvForm& f) { f.sptolEnabled = f.c.sparsify; }

namespace {

// A number box at OK: a shown box must hold a number its range takes; a
// hidden one gives its value when it holds one, and nothing otherwise.
std::optional<double> boxValue(const InvForm& f, const char* tag, const std::string& text, const char* label,
                               const Range& r) {
    // The result is always set for a shown box, because a bad entry throws. Callers rely on this
    // when they dereference it after testing shown.
    if (f.shown(tag)) return requireNumber(text, label, r);
    try {
        return requireNumber(text, label, r);
    } catch (const Refused&) {
        return std::nullopt;
    }
}

}  // namespace

void store(InvOptions& INV, const InvForm& f) {
    const InvControls& c = f.c;
    // Every number is read and checked before anything is written.
    const Range noneOrMore = Range::atLeast(0, "a number of 0 or more");
    const Range bound = Range::atLeast(0, "a number of 0 or more (0: no bound)");
    // In mode 2 the box is the lambda itself and must be above 0; in the other modes it is the
    // lower end of a sweep, where 0 is accepted.
    const Range lamRange =
        c.auto_ == 2 ? Range::above(0, "a number above 0")
                     : Range::between(0, kMaxSweepLambda,
                                      fmt::format("the smallest lambda of the sweep, a number from 0 (for 1) to {}",
                                                  kMaxSweepLambda));
    const auto mico = boxValue(f, "mico", c.mico, "Minimum coverage", noneOrMore);
    const auto lam = boxValue(f, "regutext", c.regutext, "Lambda", lamRange);
    const auto lbound = boxValue(f, "lbound", c.lbound, "Lower bound", bound);
    const auto ubound = boxValue(f, "ubound", c.ubound, "Upper bound", bound);
    const auto rbzfak = boxValue(f, "zweight", c.zweight, "Vertical smoothness", noneOrMore);
    // Starts at 0 so that an unticked box writes "off" to the record, without its threshold text
    // being read.
    std::optional<double> spsens = 0.0;
    if (c.sparsify) spsens = boxValue(f, "sptol", c.sptol, "Sparse threshold", Range::above(0, "a number above 0"));
    // The bounds are compared only when both are shown and above 0, as 0 means no bound. Lower 100
    // with upper 50 or 100 is refused, lower 100 with upper 0 passes.
    if (f.shown("lbound") && f.shown("ubound") && *lbound > 0 && *ubound > 0 && !(*lbound < *ubound))
        throw Refused(fmt::format("{} ({}) must be below {} ({}); 0 sets no bound", quoted("Lower bound"),
                                  numText(*lbound), quoted("Upper bound"), numText(*ubound)));

    auto flag = [](bool on) { return on ? 1.0 : 0.0; };
    // An empty optional comes from a hidden box without a usable number; the record then keeps its
    // earlier value. The same holds for the other guarded fields below.
    if (mico) INV.mico = mico;
    INV.method = c.method;
    INV.mitschicht = flag(c.mitschicht);
    INV.redu = c.redu;
    INV.weight = c.weight;
    INV.lolo = flag(c.logrhoa);
    if (lam) INV.lam = lam;
    INV.auto_ = c.auto_;
    INV.const_ = flag(c.const_);
    if (lbound) INV.lbound = lbound;
    if (ubound) INV.ubound = ubound;
    INV.linesearch = flag(c.linesearch);
    INV.glob = flag(c.glob);
    INV.robust = flag(c.robust);
    INV.blocky = flag(c.blocky);
    if (rbzfak) INV.rbzfak = rbzfak;
    if (spsens) INV.spsens = spsens;
}

// ---------------------------------------------------------------- s_mal

void fill(MalForm& f, const MalOptions& MAL) {
    if (MAL.alpha) f.alpha = *MAL.alpha != 0;
    if (MAL.xdir) f.xdir = *MAL.xdir != 0;
    // The logarithmic scale and the automatic range are on when the record does not set them,
    // whatever the form held before.
    f.log = MAL.clog ? *MAL.clog != 0 : true;
    f.cauto = MAL.cauto ? *MAL.cauto != 0 : true;
    if (auto e = entry(MAL.cmap, kCmaps)) f.cmap = *e;
    if (MAL.cmin) f.cmin = numText(*MAL.cmin);
    if (MAL.cmax) f.cmax = numText(*MAL.cmax);
    if (MAL.creverse) f.creverse = *MAL.creverse > 0;
    if (auto e = entry(MAL.style, kStyles)) f.style = *e;
    if (auto e = entry(MAL.showgrid, kShowgrids)) f.showgrid = *e;
    if (auto e = entry(MAL.high, kHighs)) f.high = *e;
    if (!MAL.cauto || *MAL.cauto == 1) f.cminEnable = f.cmaxEnable = Enable::Off;
    if (MAL.elec) f.elec = *MAL.elec != 0;
}

// The limit boxes can be edited only while the automatic range is off, which is also when
// readLimits insists on valid numbers.
void cautoRule(MalForm& f) { f.cminEnable = f.cmaxEnable = f.cauto ? Enable::Inactive : Enable::On; }

namespace {

struct Limits {
    std::optional<double> cmin, cmax;
};

// The limit boxes. Fixed limits must be numbers, the minimum below the
// maximum and above 0 on a logarithmic scale. Boxes that the automatic range
// disables are not checked: a usable value is taken, another leaves its field.
Limits readLimits(const MalForm& f, const MalOptions& MAL) {
    if (f.cauto) {
        auto usable = [](const std::string& t, const std::optional<double>& field) {
            const double v = gui::readNumber(t);
            return std::isfinite(v) ? std::optional(v) : field;
        };
        return {usable(f.cmin, MAL.cmin), usable(f.cmax, MAL.cmax)};
    }
    const Range r = f.log ? Range::above(0, "a number above 0 with a logarithmic scale") : Range{};
    // The maximum is read first, so its refusal is the one reported when both boxes are bad. Equal
    // limits are refused too.
    const double cmax = requireNumber(f.cmax, "Maximum", r);
    const double cmin = requireNumber(f.cmin, "Minimum", r);
    if (!(cmin < cmax))
        throw Refused(fmt::format("{} ({}) must be below {} ({})", quoted("Minimum"), numText(cmin),
                                  quoted("Maximum"), numText(cmax)));
    return {cmin, cmax};
}

// Keeps log equal to clog where the record already has log, but does not add that field to a
// record without it.
void setLog(MalOptions& MAL, bool on) {
    MAL.clog = on ? 1 : 0;
    if (MAL.log) MAL.log = MAL.clog;
}

}  // namespace

// The limits are read before the first assignment because readLimits may throw, and it also needs
// the record's old limits as a fallback.
void storeOk(MalOptions& MAL, const MalForm& f) {
    const Limits l = readLimits(f, MAL);
    MAL.cauto = f.cauto ? 1 : 0;
    setLog(MAL, f.log);
    MAL.creverse = f.creverse ? 1 : 0;
    MAL.cmap = f.cmap;
    MAL.cmax = l.cmax;
    MAL.cmin = l.cmin;
    MAL.style = f.style;
    MAL.showgrid = f.showgrid;
    MAL.high = f.high;
    MAL.xdir = f.xdir ? 1 : 0;
    MAL.elec = f.elec ? 1 : 0;
    MAL.alpha = f.alpha ? 1 : 0;
}

// Writes the same fields as storeOk except creverse and showgrid, which keep the record's values.
void storeApply(MalOptions& MAL, const MalForm& f) {
    const Limits l = readLimits(f, MAL);
    MAL.cauto = f.cauto ? 1 : 0;
    setLog(MAL, f.log);
    MAL.cmap = f.cmap;
    MAL.cmax = l.cmax;
    MAL.cmin = l.cmin;
    MAL.style = f.style;
    MAL.high = f.high;
    MAL.xdir = f.xdir ? 1 : 0;
    MAL.elec = f.elec ? 1 : 0;
    MAL.alpha = f.alpha ? 1 : 0;
}

// ---------------------------------------------------------------- s_mod

namespace {

const char* const kX = "x nodes";
const char* const kZ = "Depth nodes";
const char* const kBg = "Backgrounds";
const char* const kLayers = "Layers";
const char* const kZmax = "Largest depth";
constexpr double kInf = std::numeric_limits<double>::infinity();

// The layer count of the depth generators, when it is above 1.
// The layer count of the depth generators, rounded: from 2 to kMaxGridLayers.
Index layerCount(const ModForm& f) {
    const std::string takes = fmt::format("a number of layers from 2 to {}", kMaxGridLayers);
    // The open range lets the number be rounded before it is judged: 1.6 becomes 2 and is
    // accepted, 1.4 becomes 1 and is refused. The negated test also stops NaN before the cast.
    const double n = std::round(requireNumber(f.layers, kLayers, Range{-kInf, kInf, false, false, takes}));
    if (!(n >= 2 && n <= double(kMaxGridLayers))) throw RangeError(kLayers, f.layers, takes);
    return static_cast<Index>(n);
}

// Writes depth nodes and backgrounds fitted to one per layer.
void sensitivityNodes(ModForm& f, const DataSet* N, Index n, double zmax) {
    if (!N) throw Error("No data set loaded: read a data file first");
    const VectorXd z = zparam(*N, double(n), zmax);
    // n + 1 nodes bound n layers, hence one value fewer than nodes. f.lay keeps the unrounded
    // values, while the box shows them rounded.
    f.lay = fitList(f.lay, z.size() - 1);
    f.editz = nodeList(z);
    f.editbg = nodeList(rndig(f.lay, 2));
}

// Strictly ascending: equal neighbours fail, as their cell would have no width. Lists of fewer
// than two values pass, so store checks the count first.
bool ascending(const VectorXd& v) {
    for (Index i = 1; i < v.size(); ++i)
        if (!(v(i) > v(i - 1))) return false;
    return true;
}

}  // namespace

std::optional<double> suggestedSpacing(const MatrixXd& elec) {
    if (elec.cols() < 2) return std::nullopt;
    std::optional<double> d;
    for (Index i = 1; i < elec.rows(); ++i) {
        // Only electrodes in consecutive rows are compared, not every pair, so the result depends
        // on their order. Coinciding neighbours are skipped.
        const double dist = std::hypot(elec(i, 0) - elec(i - 1, 0), elec(i, 1) - elec(i - 1, 1));
        if (dist > 0 && std::isfinite(dist) && (!d || dist < *d)) d = dist;
    }
    if (!d) return std::nullopt;
    // Rounds to steps of 0.05: 1.27 becomes 25.4, then 25, then 1.25. Results below 0.1 are
    // replaced by 1.
    double D = std::round(*d * 20) / 20;
    if (D < 0.1) D = 1;
    return D;
}

void fill(ModForm& f, const Model& Mod, const DataSet* N) {
    f.editx = nodeList(Mod.x);
    f.editz = nodeList(Mod.z);
    f.layers = Mod.z.size() > 0 ? numText(double(Mod.z.size() - 1)) : "";
    f.zmax = Mod.z.size() > 0 ? numText(Mod.z.maxCoeff()) : "";
    const auto D = N ? suggestedSpacing(N->elec) : std::nullopt;
    f.dx = D ? numText(*D) : "";
    f.minx = Mod.x.size() > 0 ? numText(Mod.x.minCoeff()) : "";
    f.maxx = Mod.x.size() > 0 ? numText(Mod.x.maxCoeff()) : "";
    f.editbg = nodeList(rndig(Mod.Lay, 2));
    // Keeps the full values beside the rounded text; editbgRule and linsp fall back on them when
    // the box is empty.
    f.lay = Mod.Lay;
}

namespace {

// A list box written back in list form, when it holds finite numbers only.
void normalise(std::string& box) {
    const auto l = readNumbers(box);
    if (l && std::all_of(l->begin(), l->end(), [](double v) { return std::isfinite(v); }))
        box = nodeList(Eigen::Map<const VectorXd>(l->data(), static_cast<Index>(l->size())));
}

}  // namespace

void editxRule(ModForm& f) { normalise(f.editx); }

void editzRule(ModForm& f) { normalise(f.editz); }

void editbgRule(ModForm& f) {
    const auto z = readNumbers(f.editz);
    const auto b = readNumbers(f.editbg);
    if (!z || z->empty() || !b) return;
    VectorXd bg = Eigen::Map<const VectorXd>(b->data(), static_cast<Index>(b->size()));
    if (bg.size() == 0) bg = f.lay;
    if (bg.size() == 0) return;
    // Fits the backgrounds to one per depth node, unlike sensitivityNodes: nodes 0 1 3 with
    // background 100 give 100 100 100.
    f.editbg = nodeList(rndig(fitList(bg, static_cast<Index>(z->size())), 2));
}

void makex(ModForm& f) {
    const double D = requireNumber(f.dx, "x spacing", Range::above(0, "a number above 0"));
    const double a = requireNumber(f.minx, "First x");
    const double e = requireNumber(f.maxx, "Last x");
    if (!(e > a))
        throw Refused(fmt::format("{} ({}) must be above {} ({})", quoted("Last x"), numText(e), quoted("First x"),
                                  numText(a)));
    // The small slack saves a last node that rounding would lose: 0.3 / 0.1 comes out just under
    // 3, and a plain floor would give three nodes instead of four. Where the step does not divide
    // the span, the nodes end early: 0 to 10 by 3 gives 0 3 6 9.
    const double n = std::floor((e - a) / D * (1 + 1e-12) + 1e-10) + 1;
    // Tested while n is still a double, so a huge or infinite count is refused before the cast and
    // the allocation.
    if (!(n <= double(kMaxGridColumns + 1)))
        throw Refused(fmt::format("{} {} to {} in steps of {} would give more than {} nodes", quoted("x nodes"),
                                  numText(a), numText(e), numText(D), kMaxGridColumns + 1));
    VectorXd x(static_cast<Index>(n));
    // Each node is computed from the start rather than from its neighbour, so rounding errors do
    // not add up.
    for (Index k = 0; k < x.size(); ++k) x(k) = a + double(k) * D;
    f.editx = nodeList(x);
}

// Passes 0 as largest depth, so logsp with a depth of 0 gives the same nodes.
void zpar(ModForm& f, const DataSet* N) { sensitivityNodes(f, N, layerCount(f), 0); }

void logsp(ModForm& f, const DataSet* N) {
    const Index n = layerCount(f);
    const double t = requireNumber(f.zmax, kZmax, Range::atLeast(0, "a number of 0 or more (0: as from sensitivity)"));
    sensitivityNodes(f, N, n, t);
}

void linsp(ModForm& f) {
    const Index n = layerCount(f);
    const double t = requireNumber(f.zmax, kZmax, Range::above(0, "a number above 0"));
    VectorXd b = readList(f.editbg, kBg);
    if (b.size() == 0) b = f.lay;
    VectorXd z(n + 1);
    // Even steps from 0 to t: depth 10 in 4 layers gives 0 2.5 5 7.5 10. Starting at 0 meets the
    // demand of store.
    for (Index i = 0; i <= n; ++i) z(i) = rndig(t * double(i) / double(n), 3);
    f.editz = nodeList(z);
    f.editbg = nodeList(rndig(fitList(b, n + 1), 2));
}

// Checks everything first and changes the model at the end, so a refusal leaves the old grid,
// backgrounds and cells together.
void store(Model& Mod, const ModForm& f) {
    const VectorXd x = readList(f.editx, kX);
    const VectorXd z = readList(f.editz, kZ);
    const VectorXd Lay = readList(f.editbg, kBg);
    if (x.size() < 2) throw Refused(quoted(kX) + " needs at least two nodes");
    if (!ascending(x)) throw Refused(quoted(kX) + " must ascend");
    if (z.size() < 2) throw Refused(quoted(kZ) + " needs at least two nodes");
    if (!ascending(z)) throw Refused(quoted(kZ) + " must ascend");
    if (z(0) != 0) throw Refused(quoted(kZ) + " must start at 0, the surface");
    const Index I = x.size() - 1, K = z.size() - 1;
    try {
        // A grid limit error is passed on as Refused, the same type as the other rejected entries
        // here.
        requireGridBounds(x, z);
    } catch (const Error& e) {
        throw Refused(e.what());
    }
    if (Lay.size() == 0) throw FieldError(kBg, f.editbg);
    if (Lay.size() > K + 1)
        throw Refused(fmt::format("{} has {} values for {} depth nodes", quoted(kBg), Lay.size(), K + 1));
    double base = Lay(0);
    if (base == 0) {
        if (Mod.M.size() == 0)
            throw Refused(quoted(kBg) + ": a first value of 0 keeps the first cell, but the model has no cells");
        // Must be read before Mod.M is replaced below, since the old first cell supplies the
        // value.
        base = Mod.M(0, 0);
    } else if (base < 0) {
        throw Refused(quoted(kBg) + ": the first value must be above 0 (or 0 for the first cell's value)");
    }
    MatrixXd M = MatrixXd::Constant(I, K, base);
    // The last value fills no column, and values of 0 or less keep the base. With three layers,
    // 100 50 0 200 gives columns of 100, 50 and 100. The size check above keeps l below K.
    for (Index l = 1; l + 1 < Lay.size(); ++l)
        if (Lay(l) > 0) M.col(l).setConstant(Lay(l));
    Mod.x = x;
    Mod.z = z;
    Mod.Lay = Lay;
    Mod.M = std::move(M);
}

}  // namespace veld::gui::forms
