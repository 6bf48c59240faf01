/*
 * Splits a configuration code by decimal places: the ten-thousands pick the array letters, the
 * hundreds the dipole factor, the last two digits the separation.
 */
#include "plot/konflabel.hpp"

#include <cmath>
#include <fmt/printf.h>

namespace veld {

std::string konfLabel(double c) {
    if (c == 9999) return "cc";
    if (c == 30001) return "ws1";
    static const std::string letters = "pppddpweslddddgr";
    // Code 10203 gives st 3, letters pd, factor 3 and separation 3: "pd3-3".
    const double st = 2 * std::trunc(c / 10000) + 1;
    std::string s = st >= 1 && st < 16 ? letters.substr(static_cast<size_t>(st) - 1, 2) : "gr";
    const double r = c - std::floor(c / 10000) * 10000;
    const double f = std::trunc(r / 100 + 1);
    if (f > 1) s += fmt::sprintf("%g", f) + "-";
    if (st == 15) s.back() = '+';
    s += fmt::sprintf("%g", r - std::floor(r / 100) * 100);
    return s;
}

}  // namespace veld
