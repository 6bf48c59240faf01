#pragma once
// The drawing-options dialog (s_mal) without its widgets: the form and the
// store rules of OK and Apply.
#include <string>

#include "base/options.hpp"

namespace veld::gui::forms {

inline constexpr int kCmaps = 7, kStyles = 4, kShowgrids = 3, kHighs = 6;

enum class Enable { On, Inactive, Off };

struct MalForm {
    bool alpha = true, xdir = false, log = true, cauto = true, creverse = false, elec = false;
    int cmap = 0, style = 0, showgrid = 0, high = 1;
    std::string cmin = "1", cmax = "1000";
    Enable cminEnable = Enable::On, cmaxEnable = Enable::On;
};

void fill(MalForm& f, const MalOptions& MAL);
// The limit boxes follow the automatic-range box.
void cautoRule(MalForm& f);
// OK and Apply. With fixed limits both refuse, before anything is written, a
// limit that is not a number, a minimum not below the maximum and, with a
// logarithmic scale, a minimum not above 0. Limits disabled by the automatic
// range are not checked: a usable one is stored, another keeps the field. The
// log box sets the one flag of the colour scale (clog, and log where the
// record has it). Apply leaves creverse and showgrid.
void storeOk(MalOptions& MAL, const MalForm& f);
void storeApply(MalOptions& MAL, const MalForm& f);

}  // namespace veld::gui::forms
