#pragma once
// Rounding to significant digits and number labels.
#include <Eigen/Dense>
#include <cmath>
#include <string>
#include <vector>

namespace veld {

// Every finite non-zero value rounded to n significant digits (halves away
// from zero); zeros, infinities and NaN unchanged. The value is scaled by
// single steps of ten into [10^(n-1), 10^n], as the labels expect.
double rndig(double a, double n = 2);

// v rounded to a whole multiple of q (halves away from zero).
inline double roundTo(double v, double q) { return std::round(v / q) * q; }
Eigen::MatrixXd rndig(const Eigen::Ref<const Eigen::MatrixXd>& a, double n = 2);

// One text per element, formatted with the printf format ff (default "%g"),
// with "e+00" shortened to "e+".
std::vector<std::string> num2strcell(const Eigen::Ref<const Eigen::MatrixXd>& vec, const std::string& ff = "%g");
std::vector<std::string> num2strcell(const std::vector<double>& vec, const std::string& ff = "%g");

}  // namespace veld
