#pragma once
// Number boxes of the dialogs: a box text is read as a number (never
// evaluated) and checked against what the box takes. A refusal names the box
// by its label and says what it takes; the dialog then stores nothing.
#include <Eigen/Dense>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace veld::gui::forms {

// Input a dialog refuses; the dialog shows the text and stores nothing.
class Refused : public Error {
public:
    using Error::Error;
};

// A label or a box text in double quotes, as the messages name them.
std::string quoted(std::string_view s);

// The values one box takes, and the words that say so in a message.
struct Range {
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    bool aboveLo = false;  // lo itself is refused
    bool whole = false;    // whole numbers only
    std::string words = "a finite number";

    // Finite, within the bounds, and whole where asked.
    bool holds(double v) const;

    static Range atLeast(double lo, std::string words) { return {lo, kInf, false, false, std::move(words)}; }
    static Range above(double lo, std::string words) { return {lo, kInf, true, false, std::move(words)}; }
    static Range between(double lo, double hi, std::string words) { return {lo, hi, false, false, std::move(words)}; }
    static Range count(double lo, double hi);

private:
    static constexpr double kInf = std::numeric_limits<double>::infinity();
};

// A box whose text is not a number, or is empty where a number is needed,
// named by the label of the box; with the range's words when given.
class FieldError : public Refused {
public:
    FieldError(const std::string& label, const std::string& text, const std::string& takes = "");
};

// A number outside the range of its box (infinite ones included).
class RangeError : public Refused {
public:
    RangeError(const std::string& label, const std::string& text, const std::string& takes);
};

// A box text as one number within r; nothing for an empty box. Text that is
// not one number is a FieldError, a number outside r a RangeError.
std::optional<double> readNumber(std::string_view text, const std::string& label, const Range& r = {});
// As readNumber, and an empty box is refused too.
double requireNumber(std::string_view text, const std::string& label, const Range& r = {});
// A list of finite numbers; an empty text is an empty list.
Eigen::VectorXd readList(std::string_view text, const std::string& label);

}  // namespace veld::gui::forms
