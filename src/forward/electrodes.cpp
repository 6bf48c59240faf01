#include "forward/electrodes.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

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
