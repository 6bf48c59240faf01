#pragma once
// Numbers in the edit boxes of the dialogs: written in the short default
// form, read as numbers only (never evaluated).
#include <Eigen/Dense>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veld::gui {

// Whole numbers without a decimal point, others with about five significant
// digits ("0.1", "3.1416", "1234.5"); NaN and infinities as "NaN", "Inf".
std::string numText(double v);

// One number; NaN when the text (blanks around it aside) is not one number.
double readNumber(std::string_view text);

// A list of numbers separated by blanks, commas or semicolons, optionally in
// brackets; nothing when a word is not a number. An empty text is an empty list.
std::optional<std::vector<double>> readNumbers(std::string_view text);

}  // namespace veld::gui

namespace veld::gui::forms {

// v rounded to digits significant digits, as numText writes it.
std::string significant(double v, int digits);
// Every value as "%g " (so the text ends with a blank).
std::string nodeList(const Eigen::VectorXd& v);
// The popup entry showing a field value: whole numbers within the entries only.
std::optional<int> popupEntry(const std::optional<double>& v, int entries);

}  // namespace veld::gui::forms
