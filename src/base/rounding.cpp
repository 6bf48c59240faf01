/*
 * Rounds numbers and writes them as labels; the matrix overloads hand their elements to the scalar
 * and vector forms, which hold the rules.
 */
#include "base/rounding.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/printf.h>

#include "base/error.hpp"

namespace veld {

double rndig(double a, double n) {
    if (a == 0 || !std::isfinite(a)) return a;
    const double zn1 = std::pow(10.0, n);
    const double zn = zn1 / 10;
    // b gathers the power of ten applied to a, so dividing by it undoes the scaling: 1234 with n =
    // 2 goes to 12.34 with b = 0.01, rounds to 12 and returns 1200.
    double b = 1;
    // a becomes infinite or zero before either loop could run away
    while (std::isfinite(a) && a != 0 && std::fabs(a) < zn) {
        b = b * 10;
        a = a * 10;
    }
    while (std::isfinite(a) && a != 0 && std::fabs(a) > zn1) {
        b = b / 10;
        a = a / 10;
    }
    return std::round(a) / b;
}

Eigen::MatrixXd rndig(const Eigen::Ref<const Eigen::MatrixXd>& a, double n) {
    return a.unaryExpr([n](double x) { return rndig(x, n); });
}

std::vector<std::string> num2strcell(const std::vector<double>& vec, const std::string& ff) {
    std::vector<std::string> ce;
    ce.reserve(vec.size());
    for (double v : vec) {
        std::string s;
        try {
            s = fmt::sprintf(ff, v);
        } catch (const std::exception& e) {
            throw Error("The axis labels: the format \"" + ff + "\" cannot write a number: " + e.what());
        }
        // Resuming at p + 2 steps over the "e+" just written.
        for (std::size_t p = s.find("e+00"); p != std::string::npos; p = s.find("e+00", p + 2)) s.replace(p, 4, "e+");
        ce.push_back(std::move(s));
    }
    return ce;
}

std::vector<std::string> num2strcell(const Eigen::Ref<const Eigen::MatrixXd>& vec, const std::string& ff) {
    // a matrix gives its first elements in column order, as many as its
    // longest dimension
    const Eigen::Index n = vec.size() == 0 ? 0 : std::max(vec.rows(), vec.cols());
    std::vector<double> v(static_cast<std::size_t>(n));
    // A 1x3 row is walked along its columns (k % 1 is 0); a 2x3 matrix gives (0,0), (1,0), (0,1).
    for (Eigen::Index k = 0; k < n; ++k) v[static_cast<std::size_t>(k)] = vec(k % vec.rows(), k / vec.rows());
    return num2strcell(v, ff);
}

}  // namespace veld
