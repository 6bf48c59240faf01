/*
 * Computes apparent resistivities over a horizontally layered ground for the electrode
 * arrangements of a data set. The layers give a kernel over wave number, a digital Hankel filter
 * turns it into a potential over distance, and fwd2d1d combines the potentials of the electrode
 * pairs of each datum. Potentials are computed once for a set of offsets, either an even table
 * that is interpolated or the exact offsets the data take. They hold just the deviation from a
 * uniform ground of the top resistivity, which is added back at the end.
 */
#include "forward/fwd2d1d.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "base/error.hpp"
#include "forward/electrodes.hpp"
#include "forward/hankel801.hpp"

namespace veld {
namespace {

// Kernel at one wave number; rho and h as for kern1d.
double kernel(double lam, const double* rho, Eigen::Index nr, const double* h) {
    // A uniform ground has no deviation, and h is not read in that case.
    if (nr < 2) return 0;
    double T = rho[nr - 1];
    // Works upwards from the deepest layer, folding each one into T, the resistivity transform
    // seen from its top. For large lam h[i], t tends to 1 and T to rho[i], so deeper layers drop
    // out. The top layer is left to the reflection term below.
    for (Eigen::Index i = nr - 2; i >= 1; --i) {
        const double t = std::tanh(lam * h[i]);
        T = rho[i] * (T + t * rho[i]) / (T * t + rho[i]);
    }
    // For positive resistivities p1 lies strictly between -1 and 1, and e is at most 1, so the
    // denominator of the result stays positive. Layers of 100 over 300 Ohm m give p1 = 0.5.
    const double p1 = (T - rho[0]) / (T + rho[0]);
    const double e = std::exp(-2 * lam * h[0]);
    return rho[0] / (2 * std::numbers::pi) * e * p1 / (1 - p1 * e);
}

}  // namespace

Eigen::VectorXd kern1d(const Eigen::VectorXd& lam, const Eigen::VectorXd& rho, const Eigen::VectorXd& h) {
    if (rho.size() == 0) throw Error("The 1-D forward calculation: no layer resistivity");
    // kernel reads raw pointers without bounds, so the thicknesses must be counted here; the
    // lowest layer needs none.
    if (rho.size() > 1 && h.size() < rho.size() - 1)
        throw Error(fmt::format("The 1-D forward calculation: {} resistivities need {} thicknesses", rho.size(),
                                rho.size() - 1));
    Eigen::VectorXd a(lam.size());
    for (Eigen::Index k = 0; k < lam.size(); ++k) a(k) = kernel(lam(k), rho.data(), rho.size(), h.data());
    return a;
}

Eigen::VectorXd pot1d(const Eigen::VectorXd& r, const Eigen::VectorXd& rho, const Eigen::VectorXd& thk) {
    if (rho.size() == 0) throw Error("The 1-D forward calculation: no layer resistivity");
    if (rho.size() > 1 && thk.size() < rho.size() - 1)
        throw Error(fmt::format("The 1-D forward calculation: {} resistivities need {} thicknesses", rho.size(),
                                rho.size() - 1));
    Eigen::VectorXd z0(r.size());
    for (Eigen::Index i = 0; i < r.size(); ++i) {
        const double ar = std::abs(r(i));
        double s = 0;
        // The filter replaces the integral over wave number by a weighted sum at base / r, divided
        // by r. Offsets must therefore be non-zero.
        for (int k = 0; k < 801; ++k)
            s += hankel801J0[k] * 2 * kernel(hankel801Base[k] / ar, rho.data(), rho.size(), thk.data());
        z0(i) = s / ar;
    }
    return z0;
}

namespace {

// The smallest non-zero and the largest electrode distance in the x-z plane,
// and the number of table offsets they give; nt = 0 when no two electrodes
// differ in position.
struct OffsetSpan {
    double mi = 0, ma = 0, nt = 0;
};

OffsetSpan offsetSpan(const Eigen::MatrixXd& elec) {
    const Eigen::Index ne = elec.rows(), nc = std::min<Eigen::Index>(elec.cols(), 2);
    double mi = std::numeric_limits<double>::infinity(), ma = 0;
    for (Eigen::Index i = 0; i < ne; ++i)
        for (Eigen::Index j = i + 1; j < ne; ++j) {
            double s = 0;
            for (Eigen::Index c = 0; c < nc; ++c) s += std::pow(elec(i, c) - elec(j, c), 2);
            const double d = std::sqrt(s);
            // Electrodes at the same place are passed over, or the table step would be 0.
            if (d > 0 && d < mi) mi = d;
            if (d > ma) ma = d;
        }
    if (!std::isfinite(mi) || !std::isfinite(ma)) return {};
    // Rounds the largest distance up to a multiple of mi beyond it, so that interpolation has an
    // upper entry. With mi = 3, a largest distance of 10 becomes 12 and nt = 4.
    ma = ma - std::fmod(ma, mi) + mi;
    double nt = std::round(ma / mi);
    if (nt * mi < ma * (1 - 1e-12)) ++nt;
    return {mi, ma, nt};
}

// mi, 2 mi, ... nt mi.
Eigen::VectorXd tableOffsets(const OffsetSpan& s) {
    const auto nt = static_cast<Eigen::Index>(s.nt);
    return Eigen::VectorXd::LinSpaced(nt, 1, double(nt)) * s.mi;
}

// Beyond this many table offsets (electrodes far closer together than the
// line is long) the potentials are taken at the offsets of the data instead.
constexpr double kMaxTableOffsets = 100000;

}  // namespace

Eigen::VectorXd fwd2d1dOffsets(const Eigen::MatrixXd& elec) {
    const OffsetSpan s = offsetSpan(elec);
    return s.nt == 0 ? Eigen::VectorXd() : tableOffsets(s);
}

Eigen::VectorXd fwd2d1d(const DataSet& N, const Eigen::VectorXd& rho, const Eigen::VectorXd& z) {
    checkElectrodeNumbers(N, "The 1-D forward calculation");
    const Eigen::Index nd = N.a.size(), nr = rho.size();
    if (nr == 0) throw Error("The 1-D forward calculation: no layer resistivity");
    if (z.size() < 2 || z.size() < nr)
        throw Error(
            fmt::format("The 1-D forward calculation: {} resistivities need at least {} depth boundaries, got {}", nr,
                        std::max<Eigen::Index>(nr, 2), z.size()));
    if (N.k.size() != nd) throw Error("The 1-D forward calculation: the data set needs one geometric factor per datum");
    for (Eigen::Index i = 0; i < nd; ++i)
        if (N.a(i) == 0 || N.m(i) == 0)
            throw Error("The 1-D forward calculation: every datum needs electrodes A and M");

    // At least nr - 1 thicknesses result from the check on z; further ones are not read.
    const Eigen::VectorXd h = z.tail(z.size() - 1) - z.head(z.size() - 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    auto xpos = [&](int e) { return N.elec(e - 1, 0); };
    const OffsetSpan span = offsetSpan(N.elec);
    if (span.nt == 0) return Eigen::VectorXd::Constant(nd, nan);
    const double mi = span.mi;

    // P refers to pot and taken, so both are declared at this level to live as long as it does.
    std::function<double(double)> P;
    Eigen::VectorXd pot;
    std::vector<double> taken;
    if (span.nt <= kMaxTableOffsets) {
        // Table potential at horizontal offset d, linear between the entries.
        const auto nt = static_cast<Eigen::Index>(span.nt);
        pot = pot1d(tableOffsets(span), rho, h);
        P = [&pot, mi, nt, nan](double d) {
            double u = d / mi;  // 1 .. nt
            // The table step is the smallest distance in the x-z plane, but d is horizontal, so
            // electrodes nearly above one another can fall below the first entry and give NaN. The
            // margin of 1e-9 allows for rounding.
            if (u < 1 - 1e-9 || u > double(nt) + 1e-9 || !std::isfinite(u)) return nan;
            u = std::clamp(u, 1.0, double(nt));
            // Stops at nt - 1 so that an upper entry exists; the last offset then gets f = 1. With
            // mi = 2 and d = 5, u is 2.5 and the result is the mean of the entries for 4 and 6.
            const auto i = std::min(static_cast<Eigen::Index>(u), nt - 1);  // 1-based lower entry
            if (nt == 1) return pot(0);
            const double f = u - double(i);
            return pot(i - 1) * (1 - f) + pot(i) * f;
        };
    } else {
        // The distinct offsets the data take (below the smallest distance: none).
        auto take = [&](int e1, int e2) {
            const double d = std::abs(xpos(e1) - xpos(e2));
            if (d >= mi * (1 - 1e-9)) taken.push_back(d);
        };
        // These pairs must match those combined in the final loop, or their lookup would give NaN.
        for (Eigen::Index i = 0; i < nd; ++i) {
            take(N.a(i), N.m(i));
            if (N.n(i)) take(N.a(i), N.n(i));
            if (N.b(i)) take(N.b(i), N.m(i));
            if (N.b(i) && N.n(i)) take(N.b(i), N.n(i));
        }
        std::sort(taken.begin(), taken.end());
        // Repeated offsets are dropped because each one costs 801 kernel evaluations; unique needs
        // them sorted.
        taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
        pot = pot1d(Eigen::Map<const Eigen::VectorXd>(taken.data(), Eigen::Index(taken.size())), rho, h);
        P = [&pot, &taken, nan](double d) {
            // Exact equality works since the final loop forms its offsets by the same subtraction
            // as take.
            const auto it = std::lower_bound(taken.begin(), taken.end(), d);
            return it != taken.end() && *it == d ? pot(it - taken.begin()) : nan;
        };
    }


    Eigen::VectorXd R(nd);
    for (Eigen::Index i = 0; i < nd; ++i) {
        const double xa = xpos(N.a(i)), xm = xpos(N.m(i));
        // Signs follow the four-electrode sum AM - AN - BM + BN. An electrode number of 0 means
        // absent, and its terms are left out; a NaN potential carries through to the datum.
        double v = P(std::abs(xa - xm));
        if (N.n(i)) v -= P(std::abs(xa - xpos(N.n(i))));
        if (N.b(i)) v -= P(std::abs(xpos(N.b(i)) - xm));
        if (N.b(i) && N.n(i)) v += P(std::abs(xpos(N.b(i)) - xpos(N.n(i))));
        // The geometric factor turns the deviation into a resistivity; a single layer therefore
        // returns rho(0) wherever the potentials are defined.
        R(i) = v * N.k(i) + rho(0);
    }
    return R;
}

}  // namespace veld
