/*
 * Rounds numbers to significant digits, prints them as label texts and estimates percentiles from
 * a histogram. The functions share no state, and the vector form of rndig applies the scalar one
 * to each element. Percentiles are mostly bin centres, so they need not be values that occur in
 * the data.
 */
#include "plot/labels.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/printf.h>

#include "base/error.hpp"

namespace veld::plotlabels {

double rndig(double a, double n) {
    if (a == 0 || !std::isfinite(a)) return a;
    // With n = 2, 1234 is scaled to 12.34 while b becomes 0.01; it rounds to 12 and returns as
    // 1200.
    const double zn1 = std::pow(10.0, n), zn = zn1 / 10;
    double b = 1;
    // Bounded: a finite double needs at most ~650 steps of ten either way.
    for (int guard = 0; guard < 2000; ++guard) {
        if (std::abs(a) < zn) {
            b *= 10;
            a *= 10;
        } else if (std::abs(a) > zn1) {
            b /= 10;
            a /= 10;
        } else {
            break;
        }
    }
    return std::round(a) / b;
}

std::vector<double> rndig(const std::vector<double>& a, double n) {
    std::vector<double> c(a.size());
    for (size_t i = 0; i < a.size(); ++i) c[i] = rndig(a[i], n);
    return c;
}

std::vector<std::string> num2strcell(const std::vector<double>& vec, const std::string& ff) {
    std::vector<std::string> ce;
    ce.reserve(vec.size());
    for (double v : vec) {
        std::string s = fmt::sprintf(ff, v);
        // Each replacement shortens the text by two characters, so the loop ends.
        for (size_t p; (p = s.find("e+00")) != std::string::npos;) s.replace(p, 4, "e+");
        ce.push_back(std::move(s));
    }
    return ce;
}

std::vector<double> interperc(const std::vector<double>& att, const std::vector<double>& perc) {
    std::vector<double> v;
    for (double a : att)
        if (std::isfinite(a)) v.push_back(a);
    // The iterators below are dereferenced, so an empty list must stop here.
    if (v.empty()) throw Error("interperc: no finite values");
    const auto [mnIt, mxIt] = std::minmax_element(v.begin(), v.end());
    const double mn = *mnIt, mx = *mxIt;
    constexpr int nb = 100;
    std::vector<double> centre(nb), count(nb, 0);
    if (mx > mn) {
        const double w = (mx - mn) / nb;
        for (int j = 0; j < nb; ++j) centre[j] = mn + (j + 0.5) * w;
        // The maximum works out to index 100 and is put into the last bin, 99.
        for (double a : v) count[std::min(nb - 1, static_cast<int>((a - mn) / w))] += 1;
    } else {
        // All equal: the bin holding them is centred on the value.
        for (int j = 0; j < nb; ++j) centre[j] = mn + (j - nb / 2);
        count[nb / 2] = static_cast<double>(v.size());
    }
    std::vector<double> C(nb);
    double s = 0;
    // s grows inside the expression, so C[j] is the percentage of values in bins 0 to j.
    for (int j = 0; j < nb; ++j) C[j] = 100 * (s += count[j]) / static_cast<double>(v.size());
    std::vector<double> res;
    for (double p : perc) {
        // Values 0 and 100 make bins of width 1: p = 5 gives 0.5, but p = 50 gives 99.5, because
        // the first bin holds exactly 50 % and the test is strict.
        double r = mx;
        for (int j = 0; j < nb; ++j)
            if (C[j] > p) {
                r = centre[j];
                break;
            }
        // Overrides the search, which would return the centre of the first bin instead of the
        // minimum.
        if (p <= 0) r = mn;
        res.push_back(r);
    }
    return res;
}

}  // namespace veld::plotlabels
