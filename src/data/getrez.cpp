/*
 * Finds pairs of data that swap current and potential electrodes, and their relative difference.
 * Electrode numbers are first replaced by one number per place, then each datum is reduced to a
 * key that ignores polarity and is the same for both directions. Matching keys give the pairs,
 * from which the differences are written back to both partners.
 */
#include "data/getrez.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <map>
#include <numeric>
#include <vector>

#include "base/error.hpp"
#include "data/combdata2d.hpp"

namespace veld {
namespace {

// For every electrode number (index 0 = absent), the number that stands for
// all electrodes in that place: the first of them in order of x.
std::vector<int> sameElectrodes(const Eigen::MatrixXd& elec) {
    const auto ne = static_cast<int>(elec.rows());
    std::vector<int> id(ne + 1);
    std::iota(id.begin(), id.end(), 0);
    if (ne == 0) return id;
    std::vector<int> byx(ne);
    std::iota(byx.begin(), byx.end(), 0);
    std::stable_sort(byx.begin(), byx.end(), [&](int p, int q) { return elec(p, 0) < elec(q, 0); });
    for (int s = 0; s < ne; ++s) {
        const int e = byx[s];
        // Sorting by x lets the search stop at the first electrode too far away in x, since
        // earlier ones are no nearer.
        for (int t = s - 1; t >= 0 && elec(e, 0) - elec(byx[t], 0) <= kSameElectrodeTol; --t) {
            const int f = byx[t];
            if (((elec.row(e) - elec.row(f)).array().abs() <= kSameElectrodeTol).all()) {
                // Taking the number of f, already settled, lets a chain of near neighbours share
                // one number even if its ends lie further apart than the tolerance.
                id[e + 1] = id[f + 1];
                break;
            }
        }
    }
    return id;
}

}  // namespace

ReciprocalPairs getrezpairs(const DataSet& N) {
    const Eigen::Index nd = N.a.size();
    if (N.b.size() != nd || N.m.size() != nd || N.n.size() != nd)
        throw Error(fmt::format("Electrode columns differ in length (a {}, b {}, m {}, n {})", nd,
                                N.b.size(), N.m.size(), N.n.size()));
    const std::vector<int> id = sameElectrodes(N.elec);
    const auto ne = static_cast<int>(N.elec.rows());
    auto electrode = [&](int e, Eigen::Index i) {
        if (e < 0 || e > ne)
            throw Error(fmt::format("Electrode number {} in datum {} is not in the electrode table "
                                    "({} electrodes)",
                                    e, i + 1, ne));
        return id[e];
    };

    using Quad = std::array<int, 4>;  // larger and smaller current, larger and smaller potential
    std::map<Quad, int> normal, reverse;
    for (Eigen::Index i = 0; i < nd; ++i) {
        const int a = electrode(N.a[i], i), b = electrode(N.b[i], i);
        const int m = electrode(N.m[i], i), n = electrode(N.n[i], i);
        const int ap = std::max(a, b), am = std::min(a, b);
        const int mp = std::max(m, n), mm = std::min(m, n);
        const int datum = static_cast<int>(i) + 1;
        // Currents 1, 2 with potentials 3, 4 give the key 2, 1, 4, 3; currents 4, 3 with
        // potentials 2, 1 give the same key in reverse. When the larger numbers are equal, the
        // datum enters neither map. try_emplace keeps the first datum of a repeated arrangement.
        if (ap < mp)
            normal.try_emplace(Quad{ap, am, mp, mm}, datum);
        else if (ap > mp)
            reverse.try_emplace(Quad{mp, mm, ap, am}, datum);
    }

    std::vector<int> f1, f2;
    // Pairs come out in key order, not datum order.
    for (const auto& [quad, datum] : normal) {
        const auto it = reverse.find(quad);
        if (it == reverse.end()) continue;
        f1.push_back(datum);
        f2.push_back(it->second);
    }
    ReciprocalPairs P;
    P.fi1 = Eigen::Map<const Eigen::VectorXi>(f1.data(), static_cast<Eigen::Index>(f1.size()));
    P.fi2 = Eigen::Map<const Eigen::VectorXi>(f2.data(), static_cast<Eigen::Index>(f2.size()));
    return P;
}

Reciprocity getrez(const DataSet& N) { return getrez(N, N.r); }

Reciprocity getrez(const DataSet& N, const Eigen::Ref<const Eigen::VectorXd>& field) {
    Reciprocity R;
    static_cast<ReciprocalPairs&>(R) = getrezpairs(N);
    // Data without a partner keep 0, the same value as a perfect match.
    R.rez = Eigen::VectorXd::Zero(N.a.size());
    for (Eigen::Index j = 0; j < R.fi1.size(); ++j) {
        const int p = R.fi1[j], q = R.fi2[j];
        // The length is tested per pair, so a short field throws only if a pair needs a missing
        // value.
        if (std::max(p, q) > field.size())
            throw Error(fmt::format("Reciprocity check: {} values for datum {}", field.size(), std::max(p, q)));
        const double r1 = field[p - 1], r2 = field[q - 1];
        // Values 110 and 90 give 20 / 200 = 0.1; both partners get this same sign, positive when
        // the fi1 value is larger and the sum is positive.
        const double d = (r1 - r2) / (r1 + r2);
        R.rez[p - 1] = d;
        R.rez[q - 1] = d;
    }
    return R;
}

}  // namespace veld
