/*
 * Checks a data set's electrode positions and throws an Error that names the electrodes and places
 * concerned. One check covers heights, one the spacing within the whole table, and one the
 * electrodes of each datum; the last two share a rounding allowance and a text builder, so they
 * agree on what counts as one place. The spacing check lets electrodes at one place pass, and the
 * datum check rejects them only where a single datum uses both. The squared pair distances need
 * valid electrode numbers on entry, as these index the table directly.
 */
#include "forward/electrodes.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
        // A run's last number is 1-based and so equals the 0-based index of the electrode after
        // it; equality means the run goes on. Electrodes 3, 4, 5 and 8 give "3-5, 8".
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

namespace {

// Rounding of positions as large as scale, with room for their difference.
double roundingOf(double scale) { return 4 * std::numeric_limits<double>::epsilon() * std::fabs(scale); }

// v as it was written: the fewest digits, at least those of "%g", that read
// back to within tol of it.
std::string writtenNumber(double v, double tol) {
    // Seventeen significant digits reproduce any double, so the loop ends there at the latest.
    // With a tiny tol, 1234.5678 prints as 1234.57, then 1234.568, and is accepted at eight
    // digits.
    for (int digits = 6;; ++digits) {
        const std::string text = fmt::sprintf("%.*g", digits, v);
        if (digits == 17 || std::fabs(std::strtod(text.c_str(), nullptr) - v) <= tol) return text;
    }
}

// A distance in "%g", with more digits while it would print as one of the
// limits it is measured against does, though it differs from that by more
// than tol.
std::string distanceText(double d, double tol) {
    // A distance of 0.0009999999 would print as 0.001 with six digits, just like the 1 mm limit,
    // and the message would seem to contradict itself; the seventh digit separates them. A
    // distance within tol of a limit may print the same.
    for (int digits = 6;; ++digits) {
        const std::string text = fmt::sprintf("%.*g", digits, d);
        bool alike = false;
        for (double limit : {kMinElectrodeDistance, kSameElectrodeTol})
            alike = alike || (std::fabs(d - limit) > tol && fmt::sprintf("%.*g", digits, limit) == text);
        if (!alike || digits == 17) return text;
    }
}

}  // namespace

// The allowance widens the limit into a band, about 9e-13 m to either side at a scale of 1000 m,
// in which neither this nor fartherThan holds.
bool closerThan(double distance, double limit, double scale) { return distance < limit - roundingOf(scale); }

bool fartherThan(double distance, double limit, double scale) { return distance > limit + roundingOf(scale); }

std::string electrodePairText(const Eigen::MatrixXd& elec, Eigen::Index a, Eigen::Index b, double distance) {
    const bool depths = elec.cols() > 1 && (elec(a, 1) != 0 || elec(b, 1) != 0);
    const double tol = roundingOf(std::max(elec.row(a).cwiseAbs().maxCoeff(), elec.row(b).cwiseAbs().maxCoeff()));
    auto place = [&](Eigen::Index e) {
        std::string text = "x=" + writtenNumber(elec(e, 0), tol);
        if (depths) text += ", z=" + writtenNumber(elec(e, 1), tol);
        return text;
    };
    return fmt::sprintf("electrodes %d and %d lie %s m apart (%s and %s m)", static_cast<int>(a + 1),
                        static_cast<int>(b + 1), distanceText(distance, tol), place(a), place(b));
}

void requireSeparateElectrodes(const DataSet& N) {
    const Eigen::Index ne = N.elec.rows(), nc = N.elec.cols();
    // The maxCoeff calls below need at least one coefficient, so a table without columns has to
    // leave here.
    if (ne < 2 || nc == 0) return;
    std::vector<Eigen::Index> order(static_cast<std::size_t>(ne));
    for (Eigen::Index e = 0; e < ne; ++e) order[static_cast<std::size_t>(e)] = e;
    std::sort(order.begin(), order.end(), [&](Eigen::Index a, Eigen::Index b) { return N.elec(a, 0) < N.elec(b, 0); });
    double best = kMinElectrodeDistance;
    Eigen::Index first = -1, second = -1;
    for (std::size_t i = 0; i < order.size(); ++i)
        for (std::size_t j = i + 1; j < order.size(); ++j) {
            const Eigen::Index a = order[i], b = order[j];
            // With the electrodes sorted by x, every later b is at least this far away, and a
            // distance is never less than its x part. The factor 2 leaves room for rounding.
            if (N.elec(b, 0) - N.elec(a, 0) > 2 * kMinElectrodeDistance) break;
            const double d = (N.elec.row(a) - N.elec.row(b)).norm();
            const double scale = std::max(N.elec.row(a).cwiseAbs().maxCoeff(), N.elec.row(b).cwiseAbs().maxCoeff());
            if (!atOnePlace(d, scale) && closerThan(d, kMinElectrodeDistance, scale) && d < best) {
                best = d;
                // Sorting by x can put the higher electrode number first; the message gives them
                // in ascending order.
                first = std::min(a, b);
                second = std::max(a, b);
            }
        }
    if (first < 0) return;
    throw Error(fmt::sprintf("%s: electrodes closer than %g mm cannot be told apart; give them one position or their "
                             "true ones",
                             electrodePairText(N.elec, first, second, best), kMinElectrodeDistance * 1000));
}

std::string datumText(const DataSet& N, Eigen::Index l) {
    std::string text = fmt::format("datum {} (", l + 1);
    const char* sep = "";
    const struct {
        const Eigen::VectorXi& col;
        char name;
    } cols[] = {{N.a, 'A'}, {N.b, 'B'}, {N.m, 'M'}, {N.n, 'N'}};
    for (const auto& c : cols) {
        if (l >= c.col.size() || c.col(l) == 0) continue;
        text += fmt::format("{}{}={}", sep, c.name, c.col(l));
        sep = ", ";
    }
    return text + ")";
}

std::string coincidentElectrodes(const DataSet& N, Eigen::Index l) {
    const Eigen::Index ne = N.elec.rows();
    auto number = [&](const Eigen::VectorXi& col) { return l < col.size() ? col(l) : 0; };
    const int e[4] = {number(N.a), number(N.b), number(N.m), number(N.n)};
    const char names[4] = {'A', 'B', 'M', 'N'};
    // Current with potential electrodes first, then the two of each kind.
    constexpr int pairs[6][2] = {{0, 2}, {0, 3}, {1, 2}, {1, 3}, {0, 1}, {2, 3}};
    for (const auto& [p, q] : pairs) {
        if (e[p] < 1 || e[q] < 1 || e[p] > ne || e[q] > ne) continue;
        // Positions 0 to 3 stand for A, B, M and N, so halving gives 0 for current and 1 for
        // potential electrodes; equal halves mark the pairs A-B and M-N.
        const std::string head = fmt::format("{} has coincident electrodes {} and {}", datumText(N, l), names[p],
                                             names[q]) +
                                 (p / 2 == q / 2 ? " and so no potential difference in a half-space" : "");
        // Compared by number before any position is read, so this also works for a table without
        // coordinate columns.
        if (e[p] == e[q]) return fmt::format("{}: both are electrode {}", head, e[p]);
        if (N.elec.cols() == 0) continue;
        const Eigen::Index a = e[p] - 1, b = e[q] - 1;
        const double d = (N.elec.row(a) - N.elec.row(b)).norm();
        const double scale = std::max(N.elec.row(a).cwiseAbs().maxCoeff(), N.elec.row(b).cwiseAbs().maxCoeff());
        if (atOnePlace(d, scale))
            return fmt::format("{}: {}, at one place", head, electrodePairText(N.elec, a, b, d));
    }
    return {};
}

void requireDatumElectrodesApart(const DataSet& N) {
    for (Eigen::Index l = 0; l < N.a.size(); ++l)
        if (std::string why = coincidentElectrodes(N, l); !why.empty()) throw Error(why);
}

PairDistances pairDistances2(const DataSet& N) {
    const Eigen::Index nd = N.a.size();
    const Eigen::Index nc = std::min<Eigen::Index>(N.elec.cols(), 2);
    const double inf = std::numeric_limits<double>::infinity();
    auto d2 = [&](const Eigen::VectorXi& p, const Eigen::VectorXi& q) {
        Eigen::VectorXd r(nd);
        for (Eigen::Index i = 0; i < nd; ++i) {
            // Number 0 means an absent electrode and must be caught before the subtraction of 1
            // below, which would give row -1.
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
    // The order must match the fields AM2, AN2, BM2, BN2, which are filled by position.
    return {d2(N.a, N.m), d2(N.a, N.n), d2(N.b, N.m), d2(N.b, N.n)};
}

}  // namespace veld
