/*
 * Measures how far a response lies from data, as a mean squared weighted residual or a relative
 * rms in percent, and maps bounded parameters to a logarithmic scale and back. Both misfits pair
 * elements by column-order position and give NaN for empty input.
 */
#include "base/misfit.hpp"

#include <cmath>
#include <fmt/format.h>

#include "base/error.hpp"

namespace veld {
namespace {

// Element k in column order.
inline double at(const Eigen::Ref<const Eigen::MatrixXd>& a, Eigen::Index k) {
    // With 3 rows, k = 4 is row 1, column 1.
    return a(k % a.rows(), k / a.rows());
}

void checkCounts(const char* fn, const Eigen::Ref<const Eigen::MatrixXd>& soll,
                 const Eigen::Ref<const Eigen::MatrixXd>& ist) {
    // Only the counts must agree, so a row can be compared with a column of the same length.
    if (soll.size() != ist.size())
        throw Error(fmt::format("{}: data and response differ in length ({} and {})", fn, soll.size(), ist.size()));
}

}  // namespace

double chi2(const Eigen::Ref<const Eigen::MatrixXd>& soll, const Eigen::Ref<const Eigen::MatrixXd>& ist,
            const Eigen::Ref<const Eigen::MatrixXd>& err, double lolo) {
    checkCounts("The misfit", soll, ist);
    const Eigen::Index n = soll.size();
    if (err.size() != 1 && err.size() != n)
        throw Error(fmt::format("The misfit: {} errors for {} data", err.size(), n));
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    const bool single = err.size() == 1;
    double sum = 0;
    for (Eigen::Index k = 0; k < n; ++k) {
        const double e = single ? err(0, 0) : at(err, k);
        // With lolo nonzero, e is a relative error: data 100, response 110 and e = 0.1 give
        // log(1.1) / log(1.1) = 1. Otherwise e has the data's unit, and e = 10 gives 1 here too.
        const double d = lolo != 0 ? (std::log(at(ist, k)) - std::log(at(soll, k))) / std::log1p(e)
                                   : (at(ist, k) - at(soll, k)) / e;
        sum += d * d;
    }
    return sum / static_cast<double>(n);
}

double chi2(const Eigen::Ref<const Eigen::MatrixXd>& soll, const Eigen::Ref<const Eigen::MatrixXd>& ist, double err,
            double lolo) {
    // A 1 x 1 matrix makes the other overload use this error for every datum.
    const Eigen::MatrixXd e = Eigen::MatrixXd::Constant(1, 1, err);
    return chi2(soll, ist, e, lolo);
}

double rms(const Eigen::Ref<const Eigen::MatrixXd>& soll, const Eigen::Ref<const Eigen::MatrixXd>& ist) {
    checkCounts("The misfit", soll, ist);
    const Eigen::Index n = soll.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    double sum = 0;
    for (Eigen::Index k = 0; k < n; ++k) {
        // Relative to the data: 100 against 110 contributes 0.01, which alone gives an rms of 10
        // percent.
        const double d = (at(soll, k) - at(ist, k)) / at(soll, k);
        sum += d * d;
    }
    return 100.0 * std::sqrt(sum / static_cast<double>(n));
}

double logtrans(double p, double l, double u) {
    // An upper bound not above l means there is none, and only the distance to l counts.
    if (u > l) return std::log(p - l) - std::log(u - p);
    return std::log(p - l);
}

Eigen::MatrixXd logtrans(const Eigen::Ref<const Eigen::MatrixXd>& p, double l, double u) {
    return p.unaryExpr([&](double x) { return logtrans(x, l, u); });
}

double ilogtrans(double m, double l, double u) {
    const double e = std::exp(m);
    if (u > l) {
        // exp overflows for large m, where the value is the upper bound
        if (std::isinf(e)) return u;
        // Solves logtrans for p: m = 0 with bounds 1 and 3 gives (3 + 1) / 2 = 2.
        return (u * e + l) / (1 + e);
    }
    return e + l;
}

Eigen::MatrixXd ilogtrans(const Eigen::Ref<const Eigen::MatrixXd>& m, double l, double u) {
    return m.unaryExpr([&](double x) { return ilogtrans(x, l, u); });
}

}  // namespace veld
