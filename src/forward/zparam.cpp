/*
 * Turns the depth sensitivity of a data set into layer boundaries, and gives the share each layer
 * has in every datum. Both results rest on depthSum, whose drop from its surface value, relative
 * to that value, is the share of the signal from above z. zparamCurve averages this share over the
 * data, samples it downwards until it reaches 99 %, takes raw boundaries from the curve or from
 * logarithmic spacing, and passes them through zparamShape. sens1d keeps the data apart and takes
 * differences between given boundaries.
 */
#include "forward/zparam.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/error.hpp"
#include "forward/electrodes.hpp"

namespace veld {
namespace {

// s_i(z) for every datum.
Eigen::VectorXd depthSum(const PairDistances& p, double z) {
    // The mirrored source lies 2z off vertically, so 4z^2 joins each squared distance: with AM = 3
    // m and z = 2 m the AM term falls from 1/3 to 1/5.
    const double z4 = 4 * z * z;
    return (p.AM2.array() + z4).rsqrt() - (p.AN2.array() + z4).rsqrt() - (p.BM2.array() + z4).rsqrt() +
           (p.BN2.array() + z4).rsqrt();
}

int distinctCount(const Eigen::VectorXd& v) {
    std::vector<double> s(v.data(), v.data() + v.size());
    std::sort(s.begin(), s.end(), [](double a, double b) { return a < b; });
    int n = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (i == 0 || !(s[i] == s[i - 1])) ++n;  // every NaN counts on its own
    return n;
}

Eigen::VectorXd linspace(double a, double b, Eigen::Index n) {
    if (n == 1) return Eigen::VectorXd::Constant(1, b);
    return Eigen::VectorXd::LinSpaced(n, a, b);
}

// The curve runs from 0.1 m in steps of 10 %; 1000 steps reach beyond 1e40 m,
// far deeper than any real layout needs.
constexpr int maxCurveSteps = 1000;

}  // namespace

Eigen::VectorXd zparamShape(Eigen::VectorXd z) {
    const Eigen::Index n = z.size();
    // Smoothing: thicknesses must not decrease downwards. Every pass evens
    // out at least one more layer, so n passes always suffice.
    for (Eigen::Index pass = 0; n >= 3 && pass <= n; ++pass) {
        Eigen::VectorXd t = z.tail(n - 1) - z.head(n - 1);
        Eigen::VectorXd dd = t.tail(n - 2) - t.head(n - 2);
        if (!(dd.array() < -0.001).any()) break;
        Eigen::Index q = 0;
        // The last thinning counts, so one line from the top covers all those above it. Depths 0,
        // 2, 3, 6 have thicknesses 2, 1, 3, giving q = 1 and new depths 0, 1.5, 3, 6.
        for (Eigen::Index i = 0; i < dd.size(); ++i)
            if (dd(i) < 0) q = i + 1;
        z.head(q + 2) = Eigen::VectorXd::LinSpaced(q + 2, z(0), z(q + 1));
    }
    // Growth limit.
    for (Eigen::Index k = 0; k + 1 < n - 1; ++k) {
        // Works downwards on depths already limited, so a boundary that is pulled up thickens the
        // next layer, which is then tested in turn. In 0, 1.5, 3, 6 the last thickness 3 exceeds
        // 2.25 and the boundary moves to 5.25.
        const double tk = z(k + 1) - z(k), tk1 = z(k + 2) - z(k + 1);
        if (tk1 > 1.5 * tk) z(k + 2) = z(k + 1) + 1.5 * tk;
    }
    for (Eigen::Index i = 1; i < n; ++i) {
        // A negative depth would keep the scaling loop running forever, and zero would come out as
        // NaN.
        if (!(z(i) > 0) || !std::isfinite(z(i))) continue;
        double f = 1;
        while (z(i) * f < 30) f *= 10;
        // Depths below 30 m are scaled into 30 to 300 before rounding, so 5.25 becomes 5.3; from
        // 30 m on they round to whole metres.
        z(i) = std::round(z(i) * f) / f;
    }
    return z;
}

ZParam zparamCurve(const DataSet& N, double anz, double lolo) {
    checkElectrodeNumbers(N, "The model layers");
    const Eigen::Index nd = N.a.size();
    if (nd == 0) throw Error("Cannot derive layer depths: the data set holds no data");
    for (Eigen::Index i = 0; i < nd; ++i)
        if (std::string why = coincidentElectrodes(N, i); !why.empty())
            throw Error("Cannot derive layer depths: " + why);
    const PairDistances p = pairDistances2(N);
    const Eigen::VectorXd s0 = depthSum(p, 0);

    ZParam out;
    std::vector<double> depth, curve;
    double d = 0.1;
    for (int step = 0;; ++step) {
        if (step == maxCurveSteps)
            throw Error("Cannot derive layer depths: the depth sensitivity of the data never reaches 99 %");
        const double c = (1.0 - depthSum(p, d).cwiseQuotient(s0).array()).sum() / double(nd);
        // Must come before the 99 % test: a NaN never passes it, and the loop would run on to the
        // step limit and report the wrong cause.
        if (!std::isfinite(c))
            throw Error(
                "Cannot derive layer depths: the depth sensitivity is undefined (coincident electrodes or a "
                "datum without signal)");
        depth.push_back(d);
        curve.push_back(c);
        if (c >= 0.99) break;
        d *= 1.1;
    }
    out.depth = Eigen::Map<Eigen::VectorXd>(depth.data(), Eigen::Index(depth.size()));
    out.curve = Eigen::Map<Eigen::VectorXd>(curve.data(), Eigen::Index(curve.size()));

    Eigen::Index nl = std::isfinite(anz) ? Eigen::Index(std::round(anz)) : 0;
    if (nl <= 0) {
        // Factors count as equal only when they match exactly. Twelve distinct ones still give 12
        // layers, thirteen give 10.
        nl = distinctCount(N.k);
        if (nl > 12) nl = 10;
        nl = std::max<Eigen::Index>(nl, 1);
    }

    std::vector<double> z{0.0};
    if (!(lolo > 0)) {
        const Eigen::VectorXd bounds = linspace(0, 0.95, nl + 1);
        for (double b : bounds) {
            Eigen::Index last = -1;
            // Takes the deepest sample still below the bound, as the mean curve need not rise
            // steadily. Two bounds may pick the same depth; zparamShape spreads the resulting zero
            // thickness.
            for (Eigen::Index i = 0; i < out.curve.size(); ++i)
                if (out.curve(i) < b) last = i;
            if (last >= 0) z.push_back(out.depth(last));
        }
    } else {
        // With lolo = 10 and two layers the raw depths are 5 and 10. The growth limit may still
        // lift the deepest boundary above lolo.
        const Eigen::VectorXd e = linspace(std::log10(lolo / double(nl)), std::log10(lolo), nl);
        for (double v : e) z.push_back(std::pow(10.0, v));
    }
    out.zpar = zparamShape(Eigen::Map<Eigen::VectorXd>(z.data(), Eigen::Index(z.size())));
    return out;
}

Eigen::VectorXd zparam(const DataSet& N, double anz, double lolo) { return zparamCurve(N, anz, lolo).zpar; }

Eigen::MatrixXd sens1d(const Eigen::VectorXd& Z, const DataSet& N) {
    checkElectrodeNumbers(N, "The 1-D sensitivity");
    const Eigen::Index nd = N.a.size();
    for (Eigen::Index i = 0; i < nd; ++i)
        if (N.a(i) == 0 || N.m(i) == 0) throw Error("The 1-D sensitivity: every datum needs electrodes A and M");
    if (Z.size() == 0) throw Error("The 1-D sensitivity: no depth boundaries");
    const PairDistances p = pairDistances2(N);
    const Eigen::VectorXd s0 = depthSum(p, 0);
    Eigen::MatrixXd S(nd, Z.size());
    // The first layer starts at the surface whatever Z(0) holds. Relative sums of 1, 0.7 and 0.2
    // at successive boundaries give the columns 0.3, 0.5 and, for the half-space, 0.2.
    Eigen::VectorXd prev = s0;
    for (Eigen::Index j = 1; j < Z.size(); ++j) {
        Eigen::VectorXd sj = depthSum(p, Z(j));
        S.col(j - 1) = (prev - sj).cwiseQuotient(s0);
        prev = sj;
    }
    S.col(Z.size() - 1) = prev.cwiseQuotient(s0);
    return S;
}

}  // namespace veld
