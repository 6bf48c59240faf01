#pragma once
// The inversion-options dialog (s_inv) without its widgets: the controls,
// the rules that show and hide them, and the store rule of OK.
#include <map>
#include <string>

#include "base/options.hpp"

namespace veld::gui::forms {

inline constexpr int kInvMethods = 4, kWeights = 6, kRedus = 4, kAutos = 3;
inline constexpr double kReguMin = -0.1, kReguMax = 3;
// The largest smallest lambda of a sweep: the sweep runs down from 1000 by
// the factor 0.8, and up to 1000 / 0.8 it keeps 1000 as its one value.
inline constexpr double kMaxSmallestLambda = 1250;

struct InvControls {
    int method = 0, weight = 1, redu = 0, auto_ = 2;
    bool mitschicht = false, const_ = true, logrhoa = true, rhoa = false;
    bool linesearch = true, glob = true, robust = false, blocky = false, sparsify = false;
    std::string mico = "0.4", regutext = "30", lbound = "0", ubound = "0", zweight = "0.3", sptol = "0.0005";
    double regu = 1.4771212547196624;  // slider position, log10 of lambda
    bool operator==(const InvControls&) const = default;
};

struct InvForm {
    InvControls c;
    std::string text3 = "lambda";
    bool sptolEnabled = false;
    std::map<std::string, bool> hidden;  // tags of hidden controls
    bool shown(const std::string& tag) const;
    void show(const std::string& tag, bool on) { hidden[tag] = !on; }
};

void fill(InvForm& f, const InvOptions& INV);
// Constraint group and lambda group by the method.
void methodRule(InvForm& f);
// Lambda label, const and a fresh lambda by the lambda choice.
void autoRule(InvForm& f);
// Slider to box and box to slider.
void reguRule(InvForm& f);
void regutextRule(InvForm& f);
// The radio pair of data transform: linear hides the bounds, log shows them.
void rhoaRule(InvForm& f);
void logrhoaRule(InvForm& f);
void sparsifyRule(InvForm& f);
// OK: writes the seventeen fields as the controls show them. A shown number
// box outside what it takes is refused before anything is written (lambda
// above 0, or from 0 to kMaxSmallestLambda as the smallest of a sweep; bounds,
// minimum coverage and vertical smoothness 0 or more, the lower bound below
// the upper where both are set; a sparse threshold above 0). A hidden box is
// not checked: its field takes its value when usable and keeps its own
// otherwise.
void store(InvOptions& INV, const InvForm& f);

}  // namespace veld::gui::forms
