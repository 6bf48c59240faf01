#pragma once
// Small numeric helpers shared by the drawing functions.
#include <Eigen/Dense>
#include <array>
#include <functional>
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

// Automatic colour limits of the finite values fin: their range when fewer
// than 10 are distinct, else spread(fin); their range again when spread gives
// an empty interval, and single(v) when that is one value v; 0..1 when fin is
// empty.
using Limits = std::array<double, 2>;
Limits autoColorLimits(const std::vector<double>& fin, int distinct,
                       const std::function<Limits(const std::vector<double>&)>& spread,
                       const std::function<Limits(double)>& single);

}  // namespace veld::drawutil
