/*
 * Turns box texts into checked numbers and words the refusals. readNumber() handles one box: an
 * empty text gives no value, then the text is parsed, then the range is checked. requireNumber()
 * builds on it and refuses the empty box as well, while readList() checks a list for finite
 * numbers only. Both error classes derive from Refused, so a dialog can catch them together.
 */
#include "dialogs/numberbox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "dialogs/formtext.hpp"
#include "fileio/textfile.hpp"

namespace veld::gui::forms {
namespace {

std::string takesPart(const std::string& takes) { return takes.empty() ? "" : "; it takes " + takes; }

}  // namespace

std::string quoted(std::string_view s) { return fmt::format("\"{}\"", s); }

// With aboveLo and lo = 0, 0 is refused and 0.1 taken; with whole, 2.5 fails because its floor is
// 2.
bool Range::holds(double v) const {
    if (!std::isfinite(v) || v < lo || v > hi || (aboveLo && v == lo)) return false;
    return !whole || v == std::floor(v);
}

Range Range::count(double lo, double hi) {
    return {lo, hi, false, true, fmt::format("a whole number from {} to {}", lo, hi)};
}

FieldError::FieldError(const std::string& label, const std::string& text, const std::string& takes)
    : Refused((fileio::trim(text).empty() ? quoted(label) + " is empty"
                                          : quoted(label) + ": " + quoted(text) + " is not a number") +
              takesPart(takes)) {}

RangeError::RangeError(const std::string& label, const std::string& text, const std::string& takes)
    : Refused(quoted(label) + ": " + quoted(fileio::trim(text)) + " is out of range" + takesPart(takes)) {}

std::optional<double> readNumber(std::string_view text, const std::string& label, const Range& r) {
    if (fileio::trim(text).empty()) return std::nullopt;
    // Qualified, because the function of the same name here hides the parser. NaN means unreadable
    // text; an infinity gets past that test and is refused by the range.
    const double v = gui::readNumber(text);
    if (std::isnan(v)) throw FieldError(label, std::string(text), r.words);
    if (!r.holds(v)) throw RangeError(label, std::string(text), r.words);
    return v;
}

double requireNumber(std::string_view text, const std::string& label, const Range& r) {
    const auto v = readNumber(text, label, r);
    if (!v) throw FieldError(label, std::string(text), r.words);
    return *v;
}

Eigen::VectorXd readList(std::string_view text, const std::string& label) {
    const auto l = readNumbers(text);
    if (!l || std::any_of(l->begin(), l->end(), [](double v) { return std::isnan(v); }))
        throw FieldError(label, std::string(text));
    if (!std::all_of(l->begin(), l->end(), [](double v) { return std::isfinite(v); }))
        throw RangeError(label, std::string(text), "finite numbers");
    // The map only views the local list; the returned vector is a copy of its own.
    return Eigen::Map<const Eigen::VectorXd>(l->data(), static_cast<Eigen::Index>(l->size()));
}

}  // namespace veld::gui::forms
