#pragma once
// Small numeric helpers shared by the drawing functions.
#include <Eigen/Dense>
#include <vector>

namespace veld::drawutil {

std::vector<double> toVector(const Eigen::Ref<const Eigen::MatrixXd>& m);
std::vector<double> finiteValues(const Eigen::Ref<const Eigen::MatrixXd>& m);
// Number of distinct values; every NaN counts as one value of its own.
int distinctCount(const Eigen::Ref<const Eigen::MatrixXd>& m);

// Linear interpolation in the table (xs, ys), extrapolated beyond its ends.
// The table need not be sorted; one point gives a constant.
double interpExtrap(const Eigen::VectorXd& xs, const Eigen::VectorXd& ys, double x);

// Bins of an equal-width histogram of the values over their range:
// centres and cumulative fractions of the count.
struct Histogram {
    std::vector<double> centre, cumfrac;
};
Histogram cumulativeHistogram(const std::vector<double>& v, int bins);

// Opacity per cell (same shape as its argument) from the logarithm of the
// coverage L: 0 up to the first bin of the cumulative histogram of L (50 bins)
// above 10 %, 1 from the last bin below 70 %, linear between. Cells of NaN L,
// and every cell when L has no spread, get 1.
Eigen::MatrixXd coverageOpacity(const Eigen::MatrixXd& L);

}  // namespace veld::drawutil
