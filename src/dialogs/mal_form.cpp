/*
 * Carries the drawing options between their record and the form of the dialog. fill sets the
 * controls, cautoRule enables or disables the limit boxes, and storeOk and storeApply write back,
 * the first by way of the second. Both pass through readLimits before the first write, so a
 * refused limit leaves the whole record as it was.
 */
#include "dialogs/mal_form.hpp"

#include <fmt/format.h>

#include <cmath>

#include "dialogs/formtext.hpp"
#include "dialogs/numberbox.hpp"

namespace veld::gui::forms {

void fill(MalForm& f, const MalOptions& MAL) {
    if (MAL.alpha) f.alpha = *MAL.alpha != 0;
    if (MAL.xdir) f.xdir = *MAL.xdir != 0;
    // An unset clog or cauto ticks its box, where other unset fields keep what the form has.
    f.log = MAL.clog ? *MAL.clog != 0 : true;
    f.cauto = MAL.cauto ? *MAL.cauto != 0 : true;
    if (auto e = popupEntry(MAL.cmap, kCmaps)) f.cmap = *e;
    if (MAL.cmin) f.cmin = numText(*MAL.cmin);
    if (MAL.cmax) f.cmax = numText(*MAL.cmax);
    if (MAL.creverse) f.creverse = *MAL.creverse > 0;
    if (auto e = popupEntry(MAL.style, kStyles)) f.style = *e;
    if (auto e = popupEntry(MAL.showgrid, kShowgrids)) f.showgrid = *e;
    if (auto e = popupEntry(MAL.high, kHighs)) f.high = *e;
    if (!MAL.cauto || *MAL.cauto == 1) f.cminEnable = f.cmaxEnable = Enable::Off;
    if (MAL.elec) f.elec = *MAL.elec != 0;
}

// The texts stay, so the limits typed before are there again when the automatic range is switched
// off.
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
            // With a field of 5, the text "abc" gives 5; an infinity counts as unusable too. The
            // order of the two limits is not checked here.
            const double v = gui::readNumber(t);
            return std::isfinite(v) ? std::optional(v) : field;
        };
        return {usable(f.cmin, MAL.cmin), usable(f.cmax, MAL.cmax)};
    }
    const Range r = f.log ? Range::above(0, "a number above 0 with a logarithmic scale") : Range{};
    // The maximum is read first, so its refusal is the one shown when both boxes are wrong.
    const double cmax = requireNumber(f.cmax, "Maximum", r);
    const double cmin = requireNumber(f.cmin, "Minimum", r);
    // Equal limits are refused as well.
    if (!(cmin < cmax))
        throw Refused(fmt::format("{} ({}) must be below {} ({})", quoted("Minimum"), numText(cmin),
                                  quoted("Maximum"), numText(cmax)));
    return {cmin, cmax};
}

void setLog(MalOptions& MAL, bool on) {
    MAL.clog = on ? 1 : 0;
    // A record without log does not gain one.
    if (MAL.log) MAL.log = MAL.clog;
}

}  // namespace

void storeOk(MalOptions& MAL, const MalForm& f) {
    // Must come first: it can throw, and the two fields below would already be changed.
    storeApply(MAL, f);
    MAL.creverse = f.creverse ? 1 : 0;
    MAL.showgrid = f.showgrid;
}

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

}  // namespace veld::gui::forms
