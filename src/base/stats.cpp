/*
 * Condenses sets of numbers into a few values and writes single numbers as short text. The Eigen
 * overloads of median and distinctSorted copy into a std::vector and call the vector forms, which
 * reorder their own copy, so the caller's data keeps its order. No state is kept between calls.
 */
#include "base/stats.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <limits>

#include "base/error.hpp"

namespace veld {

// One pass finds the range and the count, a second fills the bins, so nothing is sorted and the
// result is only as fine as a bin. For 0, 1, 2, 4 and p = 50 the bins are 0.04 wide; the share is
// 50 from bin 25 and first exceeds 50 in bin 50, which gives 2.02.
std::vector<double> interperc(const Eigen::Ref<const Eigen::MatrixXd>& att, const std::vector<double>& perc) {
    constexpr int nbins = 100;
    double mn = std::numeric_limits<double>::infinity();
    double mx = -mn;
    Eigen::Index count = 0;
    for (Eigen::Index j = 0; j < att.cols(); ++j) {
        for (Eigen::Index i = 0; i < att.rows(); ++i) {
            const double v = att(i, j);
            if (std::isnan(v)) continue;
            mn = std::min(mn, v);
            mx = std::max(mx, v);
            ++count;
        }
    }
    if (count == 0) throw Error("The colour scale: no values to take percentiles of");

    std::vector<double> res;
    res.reserve(perc.size());
    // A range of zero would make the bin index below 0/0.
    if (!(mx > mn)) {  // all equal: the bin holding them is centred on the value
        for (std::size_t k = 0; k < perc.size(); ++k) res.push_back(mn);
        return res;
    }
    const double width = (mx - mn) / nbins;
    std::array<double, nbins> cum{};
    for (Eigen::Index j = 0; j < att.cols(); ++j) {
        for (Eigen::Index i = 0; i < att.rows(); ++i) {
            const double v = att(i, j);
            if (std::isnan(v)) continue;
            // half-open bins [edge, next edge); the maximum falls into the last
            int b = static_cast<int>(std::floor((v - mn) / (mx - mn) * nbins));
            b = std::clamp(b, 0, nbins - 1);
            cum[static_cast<std::size_t>(b)] += 1;
        }
    }
    double run = 0;
    for (auto& c : cum) {
        run += c;
        // From here on cum holds running percentages instead of counts.
        c = 100.0 * run / static_cast<double>(count);
    }
    for (double p : perc) {
        double r = mx;
        for (int j = 0; j < nbins; ++j) {
            if (cum[static_cast<std::size_t>(j)] > p) {
                r = mn + width * (j + 0.5);
                break;
            }
        }
        // The loop would have given the centre of the first bin, as the minimum lies in it.
        if (p <= 0) r = mn;
        res.push_back(r);
    }
    return res;
}

std::string int2hum(double nn) {
    if (std::isnan(nn)) return "NaN";
    if (nn < 0) {
        std::string s = int2hum(-nn);
        s.insert(s.begin(), '-');
        return s;
    }
    if (nn == 0) return "0";
    if (std::isinf(nn)) return "Inf";
    constexpr int nprefix = 4;
    std::string text;
    int l = 0;
    const char* prefix = nullptr;
    if (nn > 1) {
        static const char* const large[nprefix] = {"k", "M", "G", "T"};
        // Exactly 1000 is not divided and stays "1000"; 1500000 is divided twice and gives "1.5M".
        while (nn > 1000 && l < nprefix) {
            nn /= 1000;
            ++l;
        }
        text = nn > 20 ? fmt::sprintf("%.0f", std::round(nn)) : fmt::sprintf("%.1f", nn);
        if (l > 0) prefix = large[l - 1];
    } else {
        static const char* const small[nprefix] = {"m", "\xC2\xB5", "n", "p"};  // µ in UTF-8
        const double original = nn;
        while (nn < 1 && l < nprefix) {
            nn *= 1000;
            ++l;
        }
        // Four steps were not enough, so the untouched value is written: 1e-14 gives "1e-14".
        if (nn < 1) return fmt::sprintf("%g", original);  // below the pico range
        text = nn > 100 ? fmt::sprintf("%.0f", std::round(nn)) : fmt::sprintf("%.1f", nn);
        if (l > 0) prefix = small[l - 1];
    }
    if (prefix) text += prefix;
    return text;
}

double median(std::vector<double> v) {
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t h = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + h, v.end());
    const double hi = v[h];
    if (v.size() % 2) return hi;
    // nth_element leaves the lower half in front of h, unsorted, so its maximum is the other
    // middle value: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
    return 0.5 * (*std::max_element(v.begin(), v.begin() + h) + hi);
}

double median(const Eigen::Ref<const Eigen::VectorXd>& v) {
    return median(std::vector<double>(v.data(), v.data() + v.size()));
}

std::vector<double> distinctSorted(const Eigen::Ref<const Eigen::VectorXd>& v) {
    return distinctSorted(std::vector<double>(v.data(), v.data() + v.size()));
}

std::vector<double> distinctSorted(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // unique drops only neighbouring duplicates and so relies on the sort.
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

}  // namespace veld
