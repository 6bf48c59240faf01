#include "data/getkonf.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <fmt/format.h>
#include <numbers>

#include "base/error.hpp"

namespace veld {
namespace {

// 1/|P-Q| + 1/|P'-Q|, P' being P with column `mirror` negated; 0 when either
// electrode is absent.
double term(const Eigen::MatrixXd& el, int p, int q, Eigen::Index mirror) {
    if (p == 0 || q == 0) return 0.0;
    const auto P = el.row(p - 1);
    const auto Q = el.row(q - 1);
    double d2 = 0, d2img = 0;
    for (Eigen::Index c = 0; c < el.cols(); ++c) {
        const double d = P[c] - Q[c];
        const double di = (c == mirror ? -P[c] : P[c]) - Q[c];
        d2 += d * d;
        d2img += di * di;
    }
    return 1.0 / std::sqrt(d2) + 1.0 / std::sqrt(d2img);
}

Eigen::VectorXd factors(const DataSet& N, const Eigen::MatrixXd& el, Eigen::Index mirror) {
    checkElectrodeNumbers(N, "The geometric factors");
    constexpr double fourPi = 4.0 * std::numbers::pi;  // 12.566370614359172
    const Eigen::Index nd = N.a.size();
    Eigen::VectorXd k(nd);
    for (Eigen::Index i = 0; i < nd; ++i) {
        const int a = N.a[i], b = N.b[i], m = N.m[i], n = N.n[i];
        const double am = term(el, a, m, mirror), an = term(el, a, n, mirror);
        const double bm = term(el, b, m, mirror), bn = term(el, b, n, mirror);
        const double s = am - an - bm + bn;
        // A symmetric layout measures no voltage: its sum is zero up to rounding.
        const double scale = am + an + bm + bn;
        if (std::isfinite(scale) && std::abs(s) <= 1e-12 * scale) {
            k[i] = std::numeric_limits<double>::infinity();
            continue;
        }
        k[i] = std::round(fourPi / s / 1e-12) * 1e-12;
    }
    return k;
}

// Electrodes at the surface, or in vertical boreholes (each buried electrode
// shares its x with at least two others), make an open layout whatever their
// numbering: a closed ring has neither.
bool surfaceOrBoreholes(const Eigen::MatrixXd& el) {
    if (el.cols() < 2) return true;
    const Eigen::Index ne = el.rows();
    const double tol = 1e-9 * std::max(1.0, el.cwiseAbs().maxCoeff());
    for (Eigen::Index e = 0; e < ne; ++e) {
        if (std::abs(el(e, 1)) <= tol) continue;
        int sameX = 0;
        for (Eigen::Index q = 0; q < ne; ++q)
            if (q != e && std::abs(el(q, 0) - el(e, 0)) <= tol) ++sameX;
        if (sameX < 2) return false;
    }
    return true;
}

}  // namespace

Eigen::VectorXd getkonf(const DataSet& N, double negz) {
    if (N.elec.rows() == 0) throw Error("No electrodes present!");
    if (N.elec.cols() > 2) return getkonf3d(N, negz);
    const Eigen::Index ne = N.elec.rows();
    const Eigen::RowVectorXd first = N.elec.row(0);
    const double fl = (N.elec.row(ne - 1) - first).norm();
    const double fm = (N.elec.colwise().mean() - first).norm();
    if (fl < fm && !surfaceOrBoreholes(N.elec)) return Eigen::VectorXd::Ones(1);
    return getkonf2d(N);
}

Eigen::VectorXd getkonf2d(const DataSet& N) {
    if (N.elec.cols() < 2) throw Error("The electrode table needs at least two columns");
    return factors(N, N.elec, 1);
}

Eigen::VectorXd getkonf3d(const DataSet& N, double negz) {
    if (N.elec.cols() < 3) throw Error("The electrode table needs three columns [x y z]");
    if (negz == 0) return factors(N, N.elec, 2);
    Eigen::MatrixXd el = N.elec;
    el.col(2).setZero();
    return factors(N, el, 2);
}

}  // namespace veld
