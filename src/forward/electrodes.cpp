#include "forward/electrodes.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "data/combdata2d.hpp"

namespace veld {

void requireElectrodesInGround(const DataSet& N) {
    if (N.elec.cols() < 2) return;
    // Runs of electrode numbers above the ground, 1-based.
    std::vector<std::pair<Eigen::Index, Eigen::Index>> runs;
    Eigen::Index count = 0;
    for (Eigen::Index e = 0; e < N.elec.rows(); ++e) {
        if (!(N.elec(e, 1) < 0)) continue;
        ++count;
        if (!runs.empty() && runs.back().second == e) runs.back().second = e + 1;
        else runs.emplace_back(e + 1, e + 1);
    }
    if (count == 0) return;
    const Eigen::Index e = runs.front().first - 1;
    std::string text = fmt::sprintf("electrode %d at x=%g m lies %g m above the ground surface (depth z=%g m; a "
                                    "negative z means above ground)",
                                    static_cast<int>(e + 1), N.elec(e, 0), -N.elec(e, 1), N.elec(e, 1));
    if (count > 1) {
        std::string list;
        for (const auto& [a, b] : runs)
            list += (list.empty() ? "" : ", ") + (a == b ? fmt::format("{}", a) : fmt::format("{}-{}", a, b));
        text += fmt::format("; {} electrodes lie above the ground: {}", count, list);
    }
    throw Error(text);
}

void requireSeparateElectrodes(const DataSet& N) {
    const Eigen::Index ne = N.elec.rows(), nc = N.elec.cols();
    if (ne < 2 || nc == 0) return;
    std::vector<Eigen::Index> order(static_cast<std::size_t>(ne));
    for (Eigen::Index e = 0; e < ne; ++e) order[static_cast<std::size_t>(e)] = e;
    std::sort(order.begin(), order.end(), [&](Eigen::Index a, Eigen::Index b) { return N.elec(a, 0) < N.elec(b, 0); });
    double best = kMinElectrodeDistance;
    Eigen::Index first = -1, second = -1;
    for (std::size_t i = 0; i < order.size(); ++i)
        for (std::size_t j = i + 1; j < order.size(); ++j) {
            const Eigen::Index a = order[i], b = order[j];
            if (!(N.elec(b, 0) - N.elec(a, 0) < kMinElectrodeDistance)) break;
            const double d = (N.elec.row(a) - N.elec.row(b)).norm();
            if (d > kSameElectrodeTol && d < best) {
                best = d;
                first = std::min(a, b);
                second = std::max(a, b);
            }
        }
    if (first < 0) return;
    auto place = [&](Eigen::Index e) {
        std::string text = fmt::sprintf("x=%g", N.elec(e, 0));
        if (nc > 1 && (N.elec(first, 1) != 0 || N.elec(second, 1) != 0)) text += fmt::sprintf(", z=%g", N.elec(e, 1));
        return text;
    };
    throw Error(fmt::sprintf("electrodes %d and %d lie %g m apart (%s and %s m): electrodes closer than %g mm "
                             "cannot be told apart; give them one position or their true ones",
                             static_cast<int>(first + 1), static_cast<int>(second + 1), best, place(first),
                             place(second), kMinElectrodeDistance * 1000));
}

PairDistances pairDistances2(const DataSet& N) {
    const Eigen::Index nd = N.a.size();
    const Eigen::Index nc = std::min<Eigen::Index>(N.elec.cols(), 2);
    const double inf = std::numeric_limits<double>::infinity();
    auto d2 = [&](const Eigen::VectorXi& p, const Eigen::VectorXi& q) {
        Eigen::VectorXd r(nd);
        for (Eigen::Index i = 0; i < nd; ++i) {
            if (p(i) == 0 || q(i) == 0) {
                r(i) = inf;
                continue;
            }
            double s = 0;
            for (Eigen::Index c = 0; c < nc; ++c) {
                const double d = N.elec(p(i) - 1, c) - N.elec(q(i) - 1, c);
                s += d * d;
            }
            r(i) = s;
        }
        return r;
    };
    return {d2(N.a, N.m), d2(N.a, N.n), d2(N.b, N.m), d2(N.b, N.n)};
}

}  // namespace veld
