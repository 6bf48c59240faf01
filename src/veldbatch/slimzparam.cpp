/*
 * Places layer boundaries from electrode geometry. Squared electrode distances give each datum's
 * half-space response at the surface and, with a depth term added, its sensitivity down to a
 * depth; the mean over the data is sampled at growing depths. Boundaries are read off at equal
 * steps of that mean, or log-spaced when a maximum depth is given. Thinning is then evened out,
 * growth limited and the result rounded, in that order.
 */
#include "veldbatch/slimzparam.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "base/error.hpp"
#include "forward/electrodes.hpp"

namespace veld::batch {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

Eigen::Vector2d electrodeXZ(const DataSet& N, int e, int datum) {
    if (e < 1 || e > N.elec.rows()) {
        throw Error("The model layers: datum " + std::to_string(datum + 1) + " names electrode " + std::to_string(e) +
                    ", which the electrode table does not have");
    }
    // With three or more columns the second is left out of the distances; with a single column the
    // height is 0.
    const Eigen::Index zc = N.elec.cols() >= 3 ? 2 : 1;
    return {N.elec(e - 1, 0), N.elec.cols() > 1 ? N.elec(e - 1, zc) : 0.0};
}

double sqDist(const DataSet& N, int p, int q, int datum) {
    // A number of 0 or below stands for no electrode: the reciprocal of the infinite distance is
    // 0, so its term drops out.
    if (p <= 0 || q <= 0) return kInf;
    return (electrodeXZ(N, p, datum) - electrodeXZ(N, q, datum)).squaredNorm();
}

// Equally spaced values from a to b (n of them), as linspace.
std::vector<double> linspace(double a, double b, int n) {
    std::vector<double> v(std::max(n, 0));
    // With n = 1 the formula would divide 0 by 0.
    for (int i = 0; i < n; ++i) v[i] = (n == 1) ? b : a + (b - a) * i / (n - 1);
    return v;
}

}  // namespace

double roundDepth(double z) {
    // Zero or a negative depth would never reach 30 in the loop. A depth of 2.347 grows to 234.7
    // with mul 100 and returns 2.35.
    if (!(z > 0) || !std::isfinite(z)) return z;
    double mul = 1, zb = z;
    while (zb < 30) {
        zb *= 10;
        mul *= 10;
    }
    return std::round(zb) / mul;
}

Eigen::VectorXd slimzparam(const DataSet& N, int anz, double lolo) {
    const Eigen::Index nd = N.a.size();
    if (nd == 0) throw Error("The model layers: the data set is empty");
    if (N.m.size() != nd || N.b.size() != nd || N.n.size() != nd) {
        throw Error("The model layers: electrode columns of unequal length");
    }
    if (!(lolo >= 0) || !std::isfinite(lolo)) throw Error("The model layers: the maximum depth must be 0 or positive");

    std::vector<double> amq(nd), anq(nd), bmq(nd), bnq(nd), scal(nd);
    for (Eigen::Index i = 0; i < nd; ++i) {
        const int d = static_cast<int>(i);
        amq[i] = sqDist(N, N.a(i), N.m(i), d);
        anq[i] = sqDist(N, N.a(i), N.n(i), d);
        bmq[i] = sqDist(N, N.b(i), N.m(i), d);
        bnq[i] = sqDist(N, N.b(i), N.n(i), d);
        scal[i] = 1 / std::sqrt(amq[i]) - 1 / std::sqrt(anq[i]) - 1 / std::sqrt(bmq[i]) + 1 / std::sqrt(bnq[i]);
        if (std::string why = coincidentElectrodes(N, i); !why.empty()) throw Error(why);
        if (!std::isfinite(scal[i]) || scal[i] == 0)
            throw Error(datumText(N, i) + " has coincident electrodes or no potential difference in a half-space");
    }

    // Cumulative depth sensitivity on depths 0.1*1.1^k; bounded so that data
    // with degenerate geometry cannot keep it going.
    std::vector<double> zi, si;
    double depth = 0.1, sens = 0;
    constexpr int kMaxSamples = 2000;  // 0.1 * 1.1^2000 is far beyond any survey
    while (sens < 0.99) {
        if (static_cast<int>(zi.size()) >= kMaxSamples) {
            throw Error(
                "The model layers: the depth sensitivity of the data does not converge (check the electrode "
                "positions)");
        }
        // With just electrodes a and m, 1 m apart, depth 1 gives 1 - 1/sqrt(1 + 4) = 0.55; the
        // value is 0 at the surface.
        const double zzq = 4 * depth * depth;
        double sum = 0;
        for (Eigen::Index i = 0; i < nd; ++i) {
            const double ss = 1 / std::sqrt(amq[i] + zzq) - 1 / std::sqrt(anq[i] + zzq) -
                              1 / std::sqrt(bmq[i] + zzq) + 1 / std::sqrt(bnq[i] + zzq);
            sum += 1 - ss / scal[i];
        }
        sens = sum / static_cast<double>(nd);
        zi.push_back(depth);
        si.push_back(sens);
        depth *= 1.1;
    }

    if (anz <= 0) {
        std::set<double> ks(N.k.data(), N.k.data() + N.k.size());
        anz = static_cast<int>(ks.size());
        // 13 or more distinct factors give 10 layers, while 11 and 12 stand; a count passed in is
        // not limited.
        if (anz > 12) anz = 10;
    }

    std::vector<double> zpar{0.0};
    if (lolo == 0) {
        for (double b : linspace(0, 0.95, anz + 1)) {
            int nb = -1;
            // Keeps the last sample below b, as the mean need not rise steadily. A b that finds
            // none adds no boundary.
            for (int s = 0; s < static_cast<int>(si.size()); ++s)
                if (si[s] < b) nb = s;
            if (nb >= 0) zpar.push_back(zi[nb]);
        }
    } else {
        for (double u : linspace(std::log(lolo / anz), std::log(lolo), anz)) zpar.push_back(std::exp(u));
    }

    // No thinning with depth: spread boundaries while a second difference is negative.
    const int nz = static_cast<int>(zpar.size());
    auto dd = [&](int i) { return zpar[i + 2] - 2 * zpar[i + 1] + zpar[i]; };
    for (int pass = 0; pass <= nz; ++pass) {
        bool thinning = false;
        int ma = -1;
        for (int i = 0; i + 2 < nz; ++i) {
            if (dd(i) < -0.001) thinning = true;
            // The tolerance decides whether to spread, but the stretch runs to the last negative
            // difference, however small: 0, 2, 3.17, 5.04, 8 becomes 0, 1.59, 3.17, 5.04, 8.
            if (dd(i) < 0) ma = i;
        }
        if (!thinning) break;
        const auto spread = linspace(zpar[0], zpar[ma + 2], ma + 3);
        std::copy(spread.begin(), spread.end(), zpar.begin());
    }

    // Growth limit of 1.5 from one thickness to the next.
    for (int i = 0; i + 2 < nz; ++i) {
        const double dzi = zpar[i + 1] - zpar[i];
        // Runs downwards, so a lowered boundary limits the next. After 1.59, 3.17 and 5.04, a
        // boundary at 8 drops to about 7.84, so the grid can end short of lolo.
        if (zpar[i + 2] - zpar[i + 1] > 1.5 * dzi) zpar[i + 2] = zpar[i + 1] + 1.5 * dzi;
    }

    Eigen::VectorXd out(nz);
    out(0) = zpar[0];
    for (int i = 1; i < nz; ++i) out(i) = roundDepth(zpar[i]);
    return out;
}

}  // namespace veld::batch
