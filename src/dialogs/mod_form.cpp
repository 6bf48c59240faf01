/*
 * Edits a model grid as text lists and turns them back into a model. fill writes the lists from
 * the model, the generators and box rules rewrite them, and store parses the texts again, checks
 * them and builds the layered model. The lay vector of the form backs up the backgrounds box: it
 * supplies values when the box is empty, and the sensitivity generators fit and replace it.
 * Generators read their input before they touch the form, and store assigns to the model last, so
 * a refusal changes neither.
 */
#include "dialogs/mod_form.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/rounding.hpp"
#include "dialogs/formtext.hpp"
#include "dialogs/numberbox.hpp"
#include "forward/modelgrid.hpp"
#include "forward/zparam.hpp"

namespace veld::gui::forms {

namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// The list fitted to n entries: cut, or the last one repeated.
VectorXd fitList(const VectorXd& v, Index n) {
    // No values to repeat, or no entries wanted, gives an empty list.
    if (v.size() == 0 || n <= 0) return VectorXd();
    VectorXd out(n);
    // The list 100 50 fitted to 4 entries becomes 100 50 50 50; fitted to 1 it becomes 100.
    for (Index i = 0; i < n; ++i) out(i) = v(std::min(i, v.size() - 1));
    return out;
}

const char* const kX = "x nodes";
const char* const kZ = "Depth nodes";
const char* const kBg = "Backgrounds";
const char* const kLayers = "Layers";
const char* const kZmax = "Largest depth";
constexpr double kInf = std::numeric_limits<double>::infinity();

// The layer count of the depth generators, rounded: from 2 to kMaxGridLayers.
Index layerCount(const ModForm& f) {
    const std::string takes = fmt::format("a number of layers from 2 to {}", kMaxGridLayers);
    // The range is left open here because the limits apply to the rounded count: 1.6 becomes 2 and
    // passes, 1.4 becomes 1 and is refused below.
    const double n = std::round(requireNumber(f.layers, kLayers, Range{-kInf, kInf, false, false, takes}));
    if (!(n >= 2 && n <= double(kMaxGridLayers))) throw RangeError(kLayers, f.layers, takes);
    return static_cast<Index>(n);
}

// Writes depth nodes and backgrounds fitted to one per layer.
void sensitivityNodes(ModForm& f, const DataSet* N, Index n, double zmax) {
    if (!N) throw Error("No data set loaded: read a data file first");
    const VectorXd z = zparam(*N, double(n), zmax);
    // n + 1 nodes bound n layers, hence one entry less than nodes. The fitted list replaces the
    // old one, so after a run with fewer layers the values cut off do not come back with more
    // layers. Only the text is rounded, not lay.
    f.lay = fitList(f.lay, z.size() - 1);
    f.editz = nodeList(z);
    f.editbg = nodeList(rndig(f.lay, 2));
}

bool ascending(const VectorXd& v) {
    // Equal neighbours fail too, since they would enclose a cell of no width.
    for (Index i = 1; i < v.size(); ++i)
        if (!(v(i) > v(i - 1))) return false;
    return true;
}

}  // namespace

std::optional<double> suggestedSpacing(const MatrixXd& elec) {
    if (elec.cols() < 2) return std::nullopt;
    std::optional<double> d;
    for (Index i = 1; i < elec.rows(); ++i) {
        const double dist = std::hypot(elec(i, 0) - elec(i - 1, 0), elec(i, 1) - elec(i - 1, 1));
        // Electrodes at the same place and unusable coordinates are passed over, so they cannot
        // make the spacing 0 or NaN.
        if (dist > 0 && std::isfinite(dist) && (!d || dist < *d)) d = dist;
    }
    if (!d) return std::nullopt;
    // Rounds to steps of 0.05: 1.03 gives 20.6, then 21, then 1.05. A distance of 0.07 gives 0.05,
    // which is below 0.1 and becomes 1.
    double D = std::round(*d * 20) / 20;
    if (D < 0.1) D = 1;
    return D;
}

void fill(ModForm& f, const Model& Mod, const DataSet* N) {
    f.editx = nodeList(Mod.x);
    f.editz = nodeList(Mod.z);
    // Layers are one fewer than depth nodes: 11 nodes show as 10.
    f.layers = Mod.z.size() > 0 ? numText(double(Mod.z.size() - 1)) : "";
    f.zmax = Mod.z.size() > 0 ? numText(Mod.z.maxCoeff()) : "";
    const auto D = N ? suggestedSpacing(N->elec) : std::nullopt;
    f.dx = D ? numText(*D) : "";
    f.minx = Mod.x.size() > 0 ? numText(Mod.x.minCoeff()) : "";
    f.maxx = Mod.x.size() > 0 ? numText(Mod.x.maxCoeff()) : "";
    f.editbg = nodeList(rndig(Mod.Lay, 2));
    f.lay = Mod.Lay;
}

namespace {

// A list box written back in list form, when it holds finite numbers only.
void normalise(std::string& box) {
    const auto l = readNumbers(box);
    // The text "1,2;3" becomes "1 2 3 ". Since %g writes six significant digits, 1234.5678 becomes
    // 1234.57, and store later reads that shorter value.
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
    // Clearing the box brings back the backgrounds held in lay.
    if (bg.size() == 0) bg = f.lay;
    if (bg.size() == 0) return;
    // One value per depth node here: nodes 0 1 3 and a background of 100 give 100 three times.
    f.editbg = nodeList(rndig(fitList(bg, static_cast<Index>(z->size())), 2));
}

void makex(ModForm& f) {
    const double D = requireNumber(f.dx, "step", Range::above(0, "a number above 0"));
    const double a = requireNumber(f.minx, "from");
    const double e = requireNumber(f.maxx, "to");
    if (!(e > a))
        throw Refused(fmt::format("{} ({}) must be above {} ({})", quoted("to"), numText(e), quoted("from"),
                                  numText(a)));
    // The small slack keeps the last node when the division falls just short: 0.3 / 0.1 comes out
    // slightly below 3 and would lose the node at 0.3. A last x off the step is not reached: 0 to
    // 10 by 3 ends at 9.
    const double n = std::floor((e - a) / D * (1 + 1e-12) + 1e-10) + 1;
    // Tested while still a double, before the cast and the allocation, so a tiny step cannot ask
    // for a huge vector.
    if (!(n <= double(kMaxGridColumns + 1)))
        throw Refused(fmt::format("{} {} to {} in steps of {} would give more than {} nodes", quoted("x nodes"),
                                  numText(a), numText(e), numText(D), kMaxGridColumns + 1));
    VectorXd x(static_cast<Index>(n));
    // Multiplying instead of adding up D keeps rounding errors from growing along the line.
    for (Index k = 0; k < x.size(); ++k) x(k) = a + double(k) * D;
    f.editx = nodeList(x);
}

// Passes 0 as the largest depth, so the depth box is not read.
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
    // A depth of 12 in 4 layers gives 0 3 6 9 12.
    for (Index i = 0; i <= n; ++i) z(i) = rndig(t * double(i) / double(n), 3);
    f.editz = nodeList(z);
    f.editbg = nodeList(rndig(fitList(b, n + 1), 2));
}

void store(Model& Mod, const ModForm& f) {
    const VectorXd x = readList(f.editx, kX);
    const VectorXd z = readList(f.editz, kZ);
    const VectorXd Lay = readList(f.editbg, kBg);
    if (x.size() < 2) throw Refused(quoted(kX) + " needs at least two nodes");
    if (!ascending(x)) throw Refused(quoted(kX) + " must ascend");
    if (z.size() < 2) throw Refused(quoted(kZ) + " needs at least two nodes");
    if (!ascending(z)) throw Refused(quoted(kZ) + " must ascend");
    // The size check above must come first, as this reads the first node.
    if (z(0) != 0) throw Refused(quoted(kZ) + " must start at 0, the surface");
    const Index I = x.size() - 1, K = z.size() - 1;
    try {
        // A grid size error is passed on as a refusal with the same text.
        requireGridBounds(x, z);
    } catch (const Error& e) {
        throw Refused(e.what());
    }
    if (Lay.size() == 0) throw FieldError(kBg, f.editbg);
    // Fewer values than nodes are accepted; layers without a value of their own take the base
    // value.
    if (Lay.size() > K + 1)
        throw Refused(fmt::format("{} has {} values for {} depth nodes", quoted(kBg), Lay.size(), K + 1));
    double base = Lay(0);
    if (base == 0) {
        if (Mod.M.size() == 0)
            throw Refused(quoted(kBg) + ": a first value of 0 keeps the first cell, but the model has no cells");
        base = Mod.M(0, 0);
    } else if (base < 0) {
        throw Refused(quoted(kBg) + ": the first value must be above 0 (or 0 for the first cell's value)");
    }
    MatrixXd M = MatrixXd::Constant(I, K, base);
    // With depths 0 1 3 6 and backgrounds 100 50 20 10 the three layers get 100, 50 and 20. The
    // last value sets no layer and is kept only in Lay; stopping before it also keeps l within the
    // K columns. A value of 0 or less leaves the layer at the base value, not at that of the layer
    // above.
    for (Index l = 1; l + 1 < Lay.size(); ++l)
        if (Lay(l) > 0) M.col(l).setConstant(Lay(l));
    // The old cells must last until here, because a first background of 0 reads its value from
    // them.
    Mod.x = x;
    Mod.z = z;
    Mod.Lay = Lay;
    Mod.M = std::move(M);
}

}  // namespace veld::gui::forms
