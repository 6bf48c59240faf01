/*
 * Merges two data sets by translating the electrode numbers of the second into a joint table. Each
 * electrode of N1 is looked up among those of N by position and gets either the number of its
 * match or a new one past the end of N's table. The electrode columns are then rewritten through
 * that translation, the other per-datum columns are stacked with N's rows first, and the result is
 * sorted last, when numbers and table agree.
 */
#include "data/combdata2d.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/error.hpp"
#include "data/sort2delecs.hpp"

namespace veld {
namespace {

void checkLengths(const DataSet& N, const char* which) {
    const Eigen::Index nd = N.a.size();
    if (N.b.size() != nd || N.m.size() != nd || N.n.size() != nd || N.r.size() != nd) {
        throw Error(fmt::sprintf("Data set %s: the electrode and resistivity columns differ in length", which));
    }
}

template <typename Col>
Col joinRows(const Col& x, const Col& y) {
    Col out(x.rows() + y.rows(), x.cols());
    out.topRows(x.rows()) = x;
    out.bottomRows(y.rows()) = y;
    return out;
}

// A per-datum column survives the merge only when both sets have it.
// A column of the wrong length is dropped rather than misaligned.
template <typename Col>
std::optional<Col> joinOptional(const std::optional<Col>& x, const std::optional<Col>& y, Eigen::Index nd,
                                Eigen::Index nd1) {
    // The widths must agree as well, because the rows of both are stacked into one matrix as wide
    // as the first.
    if (!x || !y || x->cols() != y->cols() || x->rows() != nd || y->rows() != nd1) return std::nullopt;
    return joinRows(*x, *y);
}

}  // namespace

DataSet combdata2d(const DataSet& N, const DataSet& N1) {
    checkLengths(N, "1");
    checkLengths(N1, "2");
    checkElectrodeNumbers(N, "Merging the data sets");
    checkElectrodeNumbers(N1, "Merging the data sets", true);

    const Eigen::Index ne = N.elec.rows(), ne1 = N1.elec.rows();
    const Eigen::Index nd = N.a.size(), nd1 = N1.a.size();
    // An empty table in N has no say in the width; N1's is taken then.
    const Eigen::Index nc = ne > 0 ? N.elec.cols() : N1.elec.cols();
    if (nc < 2 || (ne1 > 0 && N1.elec.cols() != nc)) {
        throw Error(fmt::sprintf("Cannot merge electrode tables of %d and %d columns",
                                 static_cast<int>(N.elec.cols()), static_cast<int>(N1.elec.cols())));
    }

    // Electrodes of N ordered by x, for a range search around each electrode of N1.
    std::vector<Eigen::Index> byx(ne);
    std::iota(byx.begin(), byx.end(), 0);
    // NaN goes last and counts as equal to NaN, which keeps this a valid ordering for std::sort.
    // The search below relies on it too: the scan ends at the first NaN.
    std::sort(byx.begin(), byx.end(), [&](Eigen::Index p, Eigen::Index q) {
        if (std::isnan(N.elec(p, 0))) return false;
        return std::isnan(N.elec(q, 0)) || N.elec(p, 0) < N.elec(q, 0);
    });

    // Indexed by the 1-based number in N1. Entry 0 stays 0, so an absent electrode remains absent
    // after the translation.
    std::vector<int> newnr(ne1 + 1, 0);
    std::vector<Eigen::Index> added;
    for (Eigen::Index j = 0; j < ne1; ++j) {
        const double x = N1.elec(j, 0);
        // Starts at the lower edge of the window: for x = 5 the scan covers 4.999999 to 5.000001,
        // and the other coordinates are compared only there.
        auto lo = std::lower_bound(byx.begin(), byx.end(), x - kSameElectrodeTol,
                                   [&](Eigen::Index p, double v) { return N.elec(p, 0) < v; });
        Eigen::Index match = -1;
        for (auto it = lo; it != byx.end() && N.elec(*it, 0) <= x + kSameElectrodeTol; ++it) {
            if (((N.elec.row(*it) - N1.elec.row(j)).array().abs() <= kSameElectrodeTol).all()) {
                // The scan runs in order of x, not of number, so the highest number has to be kept
                // explicitly.
                match = std::max(match, *it);
            }
        }
        if (match >= 0) {
            newnr[j + 1] = static_cast<int>(match + 1);
        } else {
            // Pushed before the number is taken, so with ne = 10 the first new electrode becomes
            // 11 and the second 12. Electrodes of N1 are compared with N only, not with one
            // another.
            added.push_back(j);
            newnr[j + 1] = static_cast<int>(ne + static_cast<Eigen::Index>(added.size()));
        }
    }

    DataSet C = N;
    // Resizing does not keep the old contents, hence the copy from N afterwards.
    C.elec.resize(ne + static_cast<Eigen::Index>(added.size()), nc);
    if (ne > 0) C.elec.topRows(ne) = N.elec;
    for (std::size_t q = 0; q < added.size(); ++q) C.elec.row(ne + static_cast<Eigen::Index>(q)) = N1.elec.row(added[q]);

    auto renumbered = [&](const Eigen::VectorXi& own, const Eigen::VectorXi& other) {
        Eigen::VectorXi out(nd + nd1);
        out.head(nd) = own;
        for (Eigen::Index d = 0; d < nd1; ++d) out(nd + d) = newnr[other(d)];
        return out;
    };
    C.a = renumbered(N.a, N1.a);
    C.b = renumbered(N.b, N1.b);
    C.m = renumbered(N.m, N1.m);
    C.n = renumbered(N.n, N1.n);
    C.r = joinRows(N.r, N1.r);
    C.k = joinRows(N.k, N1.k);

    C.err = joinOptional(N.err, N1.err, nd, nd1);
    C.rho = joinOptional(N.rho, N1.rho, nd, nd1);
    C.ip = joinOptional(N.ip, N1.ip, nd, nd1);
    C.i = joinOptional(N.i, N1.i, nd, nd1);
    C.u = joinOptional(N.u, N1.u, nd, nd1);
    C.konf = joinOptional(N.konf, N1.konf, nd, nd1);
    C.iperr = joinOptional(N.iperr, N1.iperr, nd, nd1);
    C.allip = joinOptional(N.allip, N1.allip, nd, nd1);
    C.allrho = joinOptional(N.allrho, N1.allrho, nd, nd1);
    // C began as a copy of N, so entries that N1 lacks would otherwise stay behind with only nd
    // rows.
    C.extra.clear();
    for (const auto& [name, col] : N.extra) {
        auto it = N1.extra.find(name);
        if (it == N1.extra.end()) continue;
        if (auto joined = joinOptional(std::optional(col), std::optional(it->second), nd, nd1)) {
            C.extra.emplace(name, std::move(*joined));
        }
    }

    return sort2delecs(C, true);
}

}  // namespace veld
