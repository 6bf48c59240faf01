#pragma once
// Percentiles from a histogram, the median, distinct values and SI-prefixed counts.
#include <Eigen/Dense>
#include <string>
#include <vector>

namespace veld {

// Percentiles of att from a 100-bin cumulative histogram over [min, max]: for
// each p the centre of the first bin whose cumulative share exceeds p, the
// maximum when none does (p >= 100), the minimum for p <= 0. NaN values are
// not counted; att without values is an Error.
std::vector<double> interperc(const Eigen::Ref<const Eigen::MatrixXd>& att,
                              const std::vector<double>& perc = {5, 95});

// Median of the values (mean of the middle two for an even count); NaN for none.
double median(std::vector<double> v);
double median(const Eigen::Ref<const Eigen::VectorXd>& v);

// The distinct values in ascending order (compared exactly).
std::vector<double> distinctSorted(const Eigen::Ref<const Eigen::VectorXd>& v);
std::vector<double> distinctSorted(std::vector<double> v);

// A positive count as short text with an SI prefix: 1234 -> "1.2k",
// 25000 -> "25k", 0.5 -> "500m". Zero gives "0", a negative number the text
// of its magnitude with a minus sign; beyond T and p no further prefix.
std::string int2hum(double nn);

}  // namespace veld
