#pragma once
// Rounding to significant digits, label texts and histogram percentiles as the
// figures use them.
#include <Eigen/Dense>
#include <string>
#include <vector>

namespace veld::plotlabels {

// Every finite non-zero value rounded to n significant digits (halves away
// from zero), scaled into [10^(n-1), 10^n] by single steps of ten; zeros,
// infinities and NaN unchanged.
double rndig(double a, double n = 2);
std::vector<double> rndig(const std::vector<double>& a, double n = 2);

// One text per number, printf format ff (default "%g"), "e+00" shortened to "e+".
std::vector<std::string> num2strcell(const std::vector<double>& vec, const std::string& ff = "%g");

// Percentiles from a 100-bin cumulative histogram over [min, max] of the
// finite values: the centre of the first bin whose cumulative share exceeds p,
// the maximum when none does, the minimum for p <= 0.
std::vector<double> interperc(const std::vector<double>& att, const std::vector<double>& perc = {5, 95});

}  // namespace veld::plotlabels
