/*
 * Carries the inversion options between their record and the form of the dialog, and keeps the
 * controls consistent in between. fill copies the fields that are set onto the controls, the rule
 * functions react to a changed control, and store writes the controls back. Visibility is shared
 * state: several rules set the same tags in the hidden map, so the last one run decides, and store
 * uses it to tell which number boxes must hold a usable value. store evaluates the number boxes
 * before it writes a field, so a refusal leaves the record as it was.
 */
#include "dialogs/inv_form.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <iterator>
#include <utility>

#include "dialogs/formtext.hpp"
#include "dialogs/numberbox.hpp"

namespace veld::gui::forms {

// A tag that no rule has touched has no entry and counts as shown.
bool InvForm::shown(const std::string& tag) const {
    const auto it = hidden.find(tag);
    return it == hidden.end() || !it->second;
}

// An unset field, or a popup value outside the entries, leaves its control as it is, so on a new
// form the defaults of InvControls stay.
void fill(InvForm& f, const InvOptions& INV) {
    InvControls& c = f.c;
    if (INV.mico) c.mico = numText(*INV.mico);
    if (INV.lam) {
        c.regutext = significant(*INV.lam, 4);
        // Lambdas below 1 put the slider at its lower end, which also keeps log10 away from 0 and
        // negative values. A lambda of 30 gives 1.477; 5000 gives 3.7 and is held at 3, while the
        // box still shows 5000.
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
    if (auto e = popupEntry(INV.redu, kRedus)) c.redu = *e;
    if (auto e = popupEntry(INV.weight, kWeights)) c.weight = *e;
    if (INV.mitschicht) c.mitschicht = *INV.mitschicht != 0;
    if (INV.const_) c.const_ = *INV.const_ != 0;
    if (INV.lbound) c.lbound = numText(*INV.lbound);
    if (INV.ubound) c.ubound = numText(*INV.ubound);
    // A negative value counts as off for these four, but as on where the test is for non-zero.
    if (INV.linesearch) c.linesearch = *INV.linesearch > 0;
    if (INV.glob) c.glob = *INV.glob > 0;
    if (INV.robust) c.robust = *INV.robust > 0;
    if (INV.blocky) c.blocky = *INV.blocky > 0;
    // One field holds both the tick and the threshold: 0, a negative value or none unticks the box
    // and leaves its text alone.
    if (INV.spsens && *INV.spsens > 0) {
        c.sparsify = true;
        f.sptolEnabled = true;
        c.sptol = numText(*INV.spsens);
    } else {
        c.sparsify = false;
        f.sptolEnabled = false;
    }
    if (auto e = popupEntry(INV.auto_, kAutos)) {
        c.auto_ = *e;
        f.text3 = *e == 2 ? "lambda" : "minimum lambda";
        f.show("const", *e != 2);
    }
    if (auto e = popupEntry(INV.method, kInvMethods)) {
        c.method = *e;
        methodRule(f);
    }
}

void methodRule(InvForm& f) {
    // Counted from 1 here: method 1 has both groups, 2 and 4 only the lambda group, 3 neither.
    const int v = f.c.method + 1;
    const bool constraints = v <= 1, lambda = v <= 1 || v == 2 || v == 4;
    for (const char* t : {"weight", "redu", "mitschicht", "mico", "text16", "text3", "text13", "text2", "text12"})
        f.show(t, constraints);
    for (const char* t : {"const", "lbound", "ubound", "lboundtext", "auto", "regu", "regutext"}) f.show(t, lambda);
}

void autoRule(InvForm& f) {
    const bool fixed = f.c.auto_ == 2;
    f.text3 = fixed ? "lambda" : "minimum lambda";
    f.show("const", !fixed);
    // The lambda typed before is lost: the box restarts at 30 or 1, and regutextRule then moves
    // the slider to 1.477 or 0.
    f.c.regutext = fixed ? "30" : "1";
    regutextRule(f);
}

void reguRule(InvForm& f) {
    // Positions below 0 stand for lambda 0, not for 10^-0.1 = 0.79. Position 1.5 gives 31.62,
    // written as 31.6.
    const double lam = f.c.regu >= 0 ? std::pow(10.0, f.c.regu) : 0;
    f.c.regutext = significant(lam, 3);
}

void regutextRule(InvForm& f) {
    const double v = gui::readNumber(f.c.regutext);
    // The negated test also stops on NaN, which readNumber gives for text that is not one number.
    if (!(v > 0)) return;
    const double r = std::log10(v);
    // A lambda the slider cannot reach, such as 5000, stays in the box and the slider keeps its
    // place.
    if (kReguMin <= r && r <= kReguMax) f.c.regu = r;
}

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

// The threshold text survives unticking; boxValue then ignores it and gives 0.
void sparsifyRule(InvForm& f) { f.sptolEnabled = f.c.sparsify; }

namespace {

// The store rule of OK, control -> field: every field is written as the
// dialog shows it.
using InvField = std::optional<double> InvOptions::*;

// Popups: the entry.
const std::pair<int InvControls::*, InvField> kInvPopups[] = {
    {&InvControls::method, &InvOptions::method},
    {&InvControls::redu, &InvOptions::redu},
    {&InvControls::weight, &InvOptions::weight},
    {&InvControls::auto_, &InvOptions::auto_},
};

// Check boxes and the data-transform radio pair: 1 ticked, 0 not.
const std::pair<bool InvControls::*, InvField> kInvFlags[] = {
    {&InvControls::mitschicht, &InvOptions::mitschicht},
    {&InvControls::logrhoa, &InvOptions::lolo},
    {&InvControls::const_, &InvOptions::const_},
    {&InvControls::linesearch, &InvOptions::linesearch},
    {&InvControls::glob, &InvOptions::glob},
    {&InvControls::robust, &InvOptions::robust},
    {&InvControls::blocky, &InvOptions::blocky},
};

// These three ignore the controls but must take them, so that their signature fits InvBox::takes;
// lambda needs them for its choice of range.
Range noneOrMore(const InvControls&) { return Range::atLeast(0, "a number of 0 or more"); }
Range bound(const InvControls&) { return Range::atLeast(0, "a number of 0 or more (0: no bound)"); }
Range aboveZero(const InvControls&) { return Range::above(0, "a number above 0"); }
// A fixed lambda, or the smallest lambda of a sweep.
Range lambda(const InvControls& c) {
    if (c.auto_ == 2) return Range::above(0, "a number above 0");
    return Range::between(
        0, kMaxSmallestLambda,
        fmt::format("the smallest lambda of the sweep, a number from 0 (for 1) to {}", kMaxSmallestLambda));
}

// Number boxes, read and checked in this order before any field is written.
struct InvBox {
    const char* tag;
    std::string InvControls::*text;
    const char* label;  // the box's name in a refusal
    InvField field;
    Range (*takes)(const InvControls&);
    bool InvControls::*onlyWhen = nullptr;  // unticked: the box is not read and the field is 0
};
// Each field has one row, since store looks a number up by its field and stops at the first match.
const InvBox kInvBoxes[] = {
    {"mico", &InvControls::mico, "Minimum coverage", &InvOptions::mico, noneOrMore},
    {"regutext", &InvControls::regutext, "Lambda", &InvOptions::lam, lambda},
    {"lbound", &InvControls::lbound, "Lower bound", &InvOptions::lbound, bound},
    {"ubound", &InvControls::ubound, "Upper bound", &InvOptions::ubound, bound},
    {"zweight", &InvControls::zweight, "Vertical smoothness", &InvOptions::rbzfak, noneOrMore},
    {"sptol", &InvControls::sptol, "Sparse threshold", &InvOptions::spsens, aboveZero, &InvControls::sparsify},
};

// A number box at OK: a shown box must hold a number its range takes; a
// hidden one gives its value when it holds one, and nothing otherwise.
std::optional<double> boxValue(const InvForm& f, const InvBox& b) {
    const InvControls& c = f.c;
    // This 0 ends up in spsens, where fill reads it back as an unticked box.
    if (b.onlyWhen && !(c.*b.onlyWhen)) return 0.0;
    const std::string& text = c.*b.text;
    if (f.shown(b.tag)) return requireNumber(text, b.label, b.takes(c));
    // A refusal here would name a box the user cannot see, so it becomes nothing and store leaves
    // the field alone.
    try {
        return requireNumber(text, b.label, b.takes(c));
    } catch (const Refused&) {
        return std::nullopt;
    }
}

}  // namespace

void store(InvOptions& INV, const InvForm& f) {
    const InvControls& c = f.c;
    std::array<std::optional<double>, std::size(kInvBoxes)> numbers;
    for (std::size_t k = 0; k < numbers.size(); ++k) numbers[k] = boxValue(f, kInvBoxes[k]);
    auto number = [&](InvField field) {
        for (std::size_t k = 0; k < numbers.size(); ++k)
            if (kInvBoxes[k].field == field) return numbers[k];
        return std::optional<double>();
    };
    const auto lbound = number(&InvOptions::lbound), ubound = number(&InvOptions::ubound);
    // Both boxes being shown guarantees that the two values exist, because boxValue then returns a
    // number or throws. Bounds 5 and 5 are refused; 100 and 0 pass, since 0 means no bound.
    if (f.shown("lbound") && f.shown("ubound") && *lbound > 0 && *ubound > 0 && !(*lbound < *ubound))
        throw Refused(fmt::format("{} ({}) must be below {} ({}); 0 sets no bound", quoted("Lower bound"),
                                  numText(*lbound), quoted("Upper bound"), numText(*ubound)));

    // Nothing is refused from here on. Popups and flags are written even when their controls are
    // hidden.
    for (const auto& [control, field] : kInvPopups) INV.*field = c.*control;
    for (const auto& [control, field] : kInvFlags) INV.*field = c.*control ? 1.0 : 0.0;
    for (std::size_t k = 0; k < numbers.size(); ++k)
        if (numbers[k]) INV.*kInvBoxes[k].field = numbers[k];
}

}  // namespace veld::gui::forms
