/*
 * Cuts a grid survey into 2-D profiles by trying each distinct x or y as a line and gathering the
 * data whose electrodes fit it. The electrodes on the line are renumbered in table order and their
 * positions snapped to a regular spacing, while the measured values are copied from the parent.
 * The four result lists grow together, so one index describes the same profile in all of them.
 */
#include "data/getpseudos.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include "base/error.hpp"
#include "base/rounding.hpp"
#include "base/stats.hpp"

namespace veld {
namespace {

// The shortest text that shows a coordinate the usual way: integers plainly,
// others with five significant digits more than their integer part needs.
std::string numText(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::abs(v) < 1e15) return fmt::sprintf("%.0f", v);
    const double mag = std::abs(v);
    int digits = 5;
    // For 123.4567 the integer part has 3 digits, which gives a precision of 7 and prints the
    // number in full.
    if (std::isfinite(mag) && mag > 0) digits = std::max(1, static_cast<int>(std::floor(std::log10(mag))) + 1) + 4;
    return fmt::sprintf("%.*g", std::min(digits, 16), v);
}

// Positions along the line, snapped to the common electrode spacing.
std::vector<double> regularise(const std::vector<double>& pos) {
    const std::size_t nnel = pos.size();
    if (nnel < 2) return pos;
    // rank lists the indices by position, while the result keeps the order of pos, because the
    // caller's electrode numbers refer to that order.
    std::vector<std::size_t> rank(nnel);
    std::iota(rank.begin(), rank.end(), 0);
    std::stable_sort(rank.begin(), rank.end(), [&](std::size_t p, std::size_t q) { return pos[p] < pos[q]; });
    std::vector<double> di(nnel - 1);
    for (std::size_t q = 1; q < nnel; ++q) di[q - 1] = roundTo(pos[rank[q]] - pos[rank[q - 1]], 0.05);
    const double step = roundTo(median(di), 0.05);
    // A spacing that rounds to nothing gives no grid to snap to.
    if (!(step > 0) || !std::isfinite(step)) return pos;

    std::vector<double> out(nnel);
    // Unequal gaps replace the positions by an even row. Positions 0.3, 1.3, 2.3 and 4.3 have gaps
    // 1, 1 and 2, so the step is 1, the start is rounded up to 1 and the result is 1, 2, 3, 4.
    if (std::set<double>(di.begin(), di.end()).size() > 1) {
        // Equidistant along the line, electrodes keeping their order on it.
        const double start = std::ceil(pos[rank[0]] / step) * step;
        for (std::size_t q = 0; q < nnel; ++q) out[rank[q]] = start + static_cast<double>(q) * step;
    } else {
        for (std::size_t q = 0; q < nnel; ++q) out[q] = roundTo(pos[q], step);
    }
    return out;
}

template <typename Col>
void copyRows(const std::optional<Col>& from, std::optional<Col>& to, const std::vector<Eigen::Index>& rows) {
    // Testing the last row alone suffices because the caller collects rows in ascending order. A
    // column too short for it, such as one current for many data, leaves the target as it was.
    if (!from || rows.empty() || from->size() <= rows.back()) return;
    Col out(static_cast<Eigen::Index>(rows.size()));
    for (std::size_t q = 0; q < rows.size(); ++q) out(static_cast<Eigen::Index>(q)) = (*from)(rows[q]);
    to = std::move(out);
}

}  // namespace

DataSet getpseudos(const DataSet& N, const std::vector<int>& dirsIn) {
    std::vector<int> dirs = dirsIn.empty() ? std::vector<int>{1, 2} : dirsIn;
    int minnr = 1;
    // A list starting with 5 means at least 5 electrodes per line. The rest of such a list is
    // dropped; a number above 2 in a later place is rejected below.
    if (dirs.front() > 2) {
        minnr = dirs.front();
        dirs = {1, 2};
    }
    for (int i : dirs) {
        if (i != 1 && i != 2) throw Error(fmt::sprintf("Profile direction %d is neither 1 (x) nor 2 (y)", i));
    }
    const Eigen::Index nd = N.a.size();
    if (N.b.size() != nd || N.m.size() != nd || N.n.size() != nd || N.r.size() != nd || N.k.size() != nd) {
        throw Error("The electrode, resistivity and factor columns differ in length");
    }
    if (N.elec.cols() < 2 && N.elec.rows() > 0) throw Error("The electrode table needs x and y to cut profiles");
    // NaN would break the ordering of the set of line coordinates and never compare equal to a
    // line.
    if (!N.elec.leftCols(std::min<Eigen::Index>(2, N.elec.cols())).allFinite()) {
        throw Error("An electrode position is not a number");
    }
    // A and M must be present because crd reads row e - 1 for them without testing for 0.
    checkElectrodeNumbers(N, "The pseudosection", true);

    DataSet out = N;
    std::vector<DataSet> zweid;
    std::vector<Eigen::VectorXi> nrs;
    std::vector<std::string> names;
    std::vector<Eigen::MatrixXd> points;
    const Eigen::MatrixXd& E = N.elec;
    const Eigen::Index ne = E.rows();

    for (int i : dirs) {
        const Eigen::Index c = i - 1;      // coordinate that is constant on the line
        const Eigen::Index along = 2 - i;  // coordinate along the line
        // The set removes duplicates and yields lines in ascending order. Coordinates are compared
        // exactly, so positions that differ by rounding belong to different lines.
        const std::set<double> values(E.col(c).data(), E.col(c).data() + ne);
        for (double v : values) {
            auto crd = [&](int e) { return E(e - 1, c); };
            std::vector<Eigen::Index> data;
            for (Eigen::Index d = 0; d < nd; ++d) {
                // On the line x = 0, a datum with B and N both at x = 10 is kept and later treated
                // as having neither. With B at x = 10 and N on the line or absent, it is dropped.
                const int a = N.a(d), b = N.b(d), m = N.m(d), n = N.n(d);
                if (crd(a) != v || crd(m) != v) continue;
                // A remote electrode may leave the line only together with its partner.
                if (b > 0 && crd(b) != v && !(n > 0 && crd(b) == crd(n))) continue;
                if (n > 0 && crd(n) != v && !(b > 0 && crd(n) == crd(b))) continue;
                data.push_back(d);
            }
            if (data.empty()) continue;

            // Entry 0 and electrodes off the line stay 0, so the lookups below turn both into
            // absent electrodes. If electrodes 2 and 4 of 4 lie on the line, the table is 0, 0, 1,
            // 0, 2.
            std::vector<int> profnr(ne + 1, 0);
            std::vector<double> pos;
            for (Eigen::Index e = 0; e < ne; ++e) {
                if (E(e, c) != v) continue;
                pos.push_back(E(e, along));
                profnr[e + 1] = static_cast<int>(pos.size());
            }
            // A short line is skipped; later lines may still be long enough.
            if (static_cast<int>(pos.size()) < minnr) continue;

            const std::vector<double> reg = regularise(pos);
            const auto nnel = static_cast<Eigen::Index>(reg.size());
            const auto np = static_cast<Eigen::Index>(data.size());
            DataSet P;
            P.elec = Eigen::MatrixXd::Zero(nnel, 2);
            for (Eigen::Index e = 0; e < nnel; ++e) P.elec(e, 0) = reg[e];
            P.a.resize(np);
            P.b.resize(np);
            P.m.resize(np);
            P.n.resize(np);
            P.r.resize(np);
            P.k.resize(np);
            Eigen::VectorXi nr(np);
            for (Eigen::Index q = 0; q < np; ++q) {
                const Eigen::Index d = data[q];
                P.a(q) = profnr[N.a(d)];
                P.m(q) = profnr[N.m(d)];
                P.b(q) = profnr[N.b(d)];  // off the line or absent: 0
                P.n(q) = profnr[N.n(d)];
                P.r(q) = N.r(d);
                // The factor comes from the parent and is not recomputed for the snapped
                // positions.
                P.k(q) = N.k(d);
                nr(q) = static_cast<int>(d + 1);
            }
            copyRows(N.err, P.err, data);
            copyRows(N.ip, P.ip, data);
            copyRows(N.i, P.i, data);
            copyRows(N.u, P.u, data);

            const double lo = *std::min_element(reg.begin(), reg.end());
            const double hi = *std::max_element(reg.begin(), reg.end());
            // The end points are stored as x1, y1, x2, y2, taken from the snapped positions along
            // the line.
            Eigen::MatrixXd pts(1, 4);
            if (i == 1) {
                pts << v, lo, v, hi;
            } else {
                pts << lo, v, hi, v;
            }
            zweid.push_back(std::move(P));
            nrs.push_back(std::move(nr));
            names.push_back(fmt::sprintf("%c = %s", "xy"[i - 1], numText(v)));
            points.push_back(std::move(pts));
        }
    }

    if (zweid.empty()) {
        // out started as a copy of N, so profiles from an earlier call would otherwise survive.
        out.zweid.reset();
        out.nr.reset();
        out.names.reset();
        out.points.reset();
    } else {
        out.zweid = std::move(zweid);
        out.nr = std::move(nrs);
        out.names = std::move(names);
        out.points = std::move(points);
    }
    return out;
}

}  // namespace veld
