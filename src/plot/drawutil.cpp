/*
 * Numeric helpers for choosing colour limits and opacities from a matrix of values. Non-finite
 * entries are filtered out first, the cumulative histogram then describes how the remaining values
 * spread, and coverageOpacity and autoColorLimits derive their ranges from such results. The
 * functions keep no state, and empty input gives a defined result instead of an error.
 */
#include "plot/drawutil.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace veld::drawutil {

std::vector<double> toVector(const Eigen::Ref<const Eigen::MatrixXd>& m) {
    std::vector<double> v;
    v.reserve(m.size());
    for (Eigen::Index j = 0; j < m.cols(); ++j)
        for (Eigen::Index i = 0; i < m.rows(); ++i) v.push_back(m(i, j));
    return v;
}

std::vector<double> finiteValues(const Eigen::Ref<const Eigen::MatrixXd>& m) {
    std::vector<double> v;
    for (Eigen::Index j = 0; j < m.cols(); ++j)
        for (Eigen::Index i = 0; i < m.rows(); ++i)
            if (std::isfinite(m(i, j))) v.push_back(m(i, j));
    return v;
}

int distinctCount(const Eigen::Ref<const Eigen::MatrixXd>& m) {
    std::vector<double> v;
    int nans = 0;
    // NaN is kept out of the sorted list because it compares false with everything, which would
    // break the ordering that std::sort requires.
    for (double x : toVector(m)) {
        if (std::isnan(x))
            ++nans;
        else
            v.push_back(x);
    }
    std::sort(v.begin(), v.end());
    return static_cast<int>(std::unique(v.begin(), v.end()) - v.begin()) + nans;
}

double interpExtrap(const Eigen::VectorXd& xs, const Eigen::VectorXd& ys, double x) {
    const Eigen::Index n = std::min(xs.size(), ys.size());
    if (n == 0) return 0;
    std::vector<Eigen::Index> idx(n);
    std::iota(idx.begin(), idx.end(), 0);
    // The sort must be stable: among equal positions the one given first stays in front and is the
    // one kept below.
    std::stable_sort(idx.begin(), idx.end(), [&](auto a, auto b) { return xs[a] < xs[b]; });
    // Drop repeated positions (the first one stands).
    std::vector<double> X, Y;
    for (auto i : idx)
        if (X.empty() || xs[i] > X.back()) {
            X.push_back(xs[i]);
            Y.push_back(ys[i]);
        }
    if (X.size() == 1) return Y[0];
    size_t j = std::upper_bound(X.begin(), X.end(), x) - X.begin();
    // Keeps j on an existing segment, so a position outside the table continues the first or last
    // line. With the points (0, 0), (1, 10), (3, 20), x = 5 uses the last segment with t = 2 and
    // gives 30.
    j = std::clamp<size_t>(j, 1, X.size() - 1);
    const double t = (x - X[j - 1]) / (X[j] - X[j - 1]);
    return Y[j - 1] + t * (Y[j] - Y[j - 1]);
}

Histogram cumulativeHistogram(const std::vector<double>& v, int bins) {
    Histogram h;
    if (v.empty() || bins < 1) return h;
    const auto [a, b] = std::minmax_element(v.begin(), v.end());
    const double lo = *a, hi = *b;
    std::vector<double> count(bins, 0);
    h.centre.resize(bins);
    if (hi > lo) {
        const double w = (hi - lo) / bins;
        for (int j = 0; j < bins; ++j) h.centre[j] = lo + (j + 0.5) * w;
        // The maximum would fall one past the last bin, so it is counted in the last one: over 0
        // to 10 with 5 bins, 10 / 2 is 5 and goes to index 4.
        for (double x : v) count[std::min(bins - 1, static_cast<int>((x - lo) / w))] += 1;
    } else {
        // Without a range the bins are placed one unit apart and all values go into the middle
        // bin, whose centre is the value itself.
        for (int j = 0; j < bins; ++j) h.centre[j] = lo + (j - bins / 2);
        count[bins / 2] = static_cast<double>(v.size());
    }
    h.cumfrac.resize(bins);
    double s = 0;
    for (int j = 0; j < bins; ++j) h.cumfrac[j] = (s += count[j]) / static_cast<double>(v.size());
    return h;
}

Eigen::MatrixXd coverageOpacity(const Eigen::MatrixXd& L) {
    const Histogram h = cumulativeHistogram(finiteValues(L), 50);
    int lo = -1, hi = -1;
    for (int j = 0; j < static_cast<int>(h.cumfrac.size()); ++j) {
        if (lo < 0 && h.cumfrac[j] > 0.1) lo = j;
        if (h.cumfrac[j] < 0.7) hi = j;
    }
    // A constant L has all its counts in bin 25 of 50, which gives lo = 25 and hi = 24, so the
    // range is rejected. This also prevents a division by zero below.
    const bool usableRange = lo >= 0 && hi >= 0 && h.centre[hi] > h.centre[lo];
    Eigen::MatrixXd F(L.rows(), L.cols());
    for (Eigen::Index i = 0; i < F.size(); ++i) {
        double a;
        if (!usableRange)
            a = 1;  // coverage without spread: nothing to fade
        else if (std::isnan(L(i)))
            a = 1;
        else
            a = (L(i) - h.centre[lo]) / (h.centre[hi] - h.centre[lo]);
        F(i) = std::clamp(a, 0.0, 1.0);
    }
    return F;
}

Limits autoColorLimits(const std::vector<double>& fin, int distinct,
                       const std::function<Limits(const std::vector<double>&)>& spread,
                       const std::function<Limits(double)>& single) {
    if (fin.empty()) return {0, 1};
    const auto [lo, hi] = std::minmax_element(fin.begin(), fin.end());
    Limits c = distinct < 10 ? Limits{*lo, *hi} : spread(fin);
    // The spread can be empty: if more than 99 % of the values lie in the first bin, drawLimits
    // gets the same bin for both ends. The full range then replaces it.
    if (c[1] <= c[0]) c = {*lo, *hi};
    if (c[1] <= c[0]) c = single(c[0]);
    return c;
}

}  // namespace veld::drawutil
