/*
 * Converts numbers and lists between values and the text of dialog boxes. Reading reports unusable
 * text through NaN or an empty optional and leaves the message to the caller.
 */
#include "dialogs/formtext.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include "base/rounding.hpp"
#include "fileio/textfile.hpp"

namespace veld::gui {

std::string numText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    // Negative zero is replaced so that it prints "0", not "-0".
    if (v == std::floor(v) && std::abs(v) < 1e15) return fmt::sprintf("%.0f", v == 0 ? 0.0 : v);
    // Keeps about four decimals for larger values: 1234.56789 gets 8 digits and prints 1234.5679,
    // while small values get 5 digits.
    const int digits = std::clamp(static_cast<int>(std::floor(std::log10(std::abs(v)))) + 5, 5, 15);
    return fmt::sprintf("%.*g", digits, v);
}

double readNumber(std::string_view text) {
    const auto v = fileio::parseNumber(fileio::trim(text));
    return v ? *v : NAN;
}

std::optional<std::vector<double>> readNumbers(std::string_view text) {
    std::string t(fileio::trim(text));
    // Accepts a bracketed list: "[1;2 3]" is parsed as "1 2 3".
    if (!t.empty() && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
    std::replace(t.begin(), t.end(), ';', ' ');
    return fileio::parseNumberList(t, true);
}

}  // namespace veld::gui

namespace veld::gui::forms {

std::string significant(double v, int digits) { return numText(rndig(v, digits)); }

std::string nodeList(const Eigen::VectorXd& v) {
    std::string s;
    for (Eigen::Index i = 0; i < v.size(); ++i) s += fmt::sprintf("%g ", v(i));
    return s;
}

std::optional<int> popupEntry(const std::optional<double>& v, int entries) {
    // With 3 entries, 0 to 2 pass; the checks precede the cast, which is undefined for NaN.
    if (!v || !std::isfinite(*v) || *v != std::floor(*v) || *v < 0 || *v >= entries) return std::nullopt;
    return static_cast<int>(*v);
}

}  // namespace veld::gui::forms
