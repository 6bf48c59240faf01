/*
 * Gives each datum a configuration code, which becomes its row, and a midpoint, which becomes its
 * column. A first pass codes all data except dipoles of equal length and notes whether a gradient
 * layout occurs. That finding must be complete before the next two passes, since it recodes the
 * unequal dipoles and halves the length unit of the equal ones. The codes are then rounded and
 * ranked, and the columns are laid out from the distinct midpoints once their memory has been
 * granted.
 */
#include "data/midkonf2d.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "base/rounding.hpp"
#include "base/stats.hpp"
#include "data/gridlimits.hpp"

namespace veld {

// The column count stays a double so that one too large for an integer, or infinite, still yields
// a size that can be refused.
double pseudosectionBytes(double columns, Eigen::Index data) {
    // The column positions and every datum's column.
    return 8 * columns + 4 * double(data);
}

PseudoPositions midkonf2d(const DataSet& N) {
    checkElectrodeNumbers(N, "The pseudosection", true);
    const Eigen::Index nd = N.a.size();
    const auto x = [&N](int e) { return N.elec(e - 1, 0); };

    // Unit spacing: median gap between distinct electrode positions.
    double dx = 1;
    {
        const std::vector<double> ux = N.elec.rows() ? distinctSorted(N.elec.col(0)) : std::vector<double>{};
        std::vector<double> gaps;
        // Gaps up to 1e-4 count as rounding of one position and would otherwise pull the median
        // down.
        for (size_t j = 1; j < ux.size(); ++j)
            if (ux[j] - ux[j - 1] > 1e-4) gaps.push_back(ux[j] - ux[j - 1]);
        if (!gaps.empty()) dx = roundTo(median(gaps), 1e-4);
    }

    Eigen::VectorXd code(nd), mid(nd);
    std::vector<bool> unequal(nd, false), equal(nd, false);
    Eigen::VectorXd AB = Eigen::VectorXd::Zero(nd), MN = Eigen::VectorXd::Zero(nd);
    bool gradient = false;
    for (Eigen::Index i = 0; i < nd; ++i) {
        const double xa = x(N.a[i]), xm = x(N.m[i]);
        // Pole-pole.
        code[i] = std::abs(xa - xm) / dx;
        mid[i] = (xa + xm) / 2;
        if (N.b[i] > 0 && N.n[i] == 0) {
            // Dipole-pole: coded as its reciprocal pole-dipole, the pole at M.
            const double xb = x(N.b[i]);
            const double ab = std::abs(xa - xb);
            mid[i] = (xa + xb) / 2;
            // With dx = 2, A at 0, B at 2 and M at 6 give 3 + 20000 + 0 = 20003 at midpoint 1, the
            // same code as a pole-dipole whose A lies three spacings right of M.
            code[i] = std::abs(xa - xm) / dx + 10000 + 10000 * (xm > xa ? 1 : 0) + 100 * (ab / dx - 1);
            continue;
        }
        if (N.n[i] > 0) {
            const double xn = x(N.n[i]);
            const double mn = std::abs(xm - xn);
            MN[i] = mn;
            mid[i] = (xm + xn) / 2;
            // With dx = 2, A at 0, M at 4 and N at 6 give 2 + 10000 + 0 = 10002 at midpoint 5; N
            // at 8 doubles the dipole and gives 10102. Four-electrode data pass through here too
            // and are recoded below.
            code[i] = std::abs(xm - xa) / dx + 10000 + 10000 * (xa > xm ? 1 : 0) + 100 * (mn / dx - 1);
        }
        if (N.b[i] > 0) {
            const double xb = x(N.b[i]), xn = x(N.n[i]);
            AB[i] = roundTo(std::abs(xa - xb), 1e-4);
            MN[i] = roundTo(std::abs(xm - xn), 1e-4);
            const double am = roundTo(std::abs(xa - xm), 1e-4);
            const double bn = roundTo(std::abs(xb - xn), 1e-4);
            // The exact comparison relies on both lengths having been rounded to 1e-4. Equal
            // dipoles keep a provisional code here and are coded in the last pass.
            if (AB[i] != MN[i]) {
                unequal[i] = true;
                mid[i] = (xm + xn) / 2;
                const double nb = std::abs(xn - xb);
                // w is zero when AB is three times MN, and the dipole factor is then left out.
                // With dx = 1, A, M, N, B at 0, 3, 6, 9 give 30003; at 0, 4, 5, 9 w is -6 and the
                // code 40004.
                const double w = roundTo(3 * MN[i] - AB[i], 1e-4);
                code[i] = nb / dx + 100 * (MN[i] / dx - 1) * (w != 0 ? 1 : 0) + 30000 + 10000 * (w < 0 ? 1 : 0);
                // A longer AB whose outer distances AM and BN differ is not centred on MN. One
                // such datum switches the whole data set to gradient coding.
                if (AB[i] > MN[i] && std::abs(am - bn) > 1e-4) gradient = true;
            } else {
                equal[i] = true;
            }
        }
    }

    // Gradient layouts: every datum of unequal dipoles is recoded by the
    // current dipole length and the offset of the two dipole centres (in m).
    double dxdd = dx;
    if (gradient) {
        for (Eigen::Index i = 0; i < nd; ++i) {
            if (!unequal[i]) continue;
            const double cab = (x(N.a[i]) + x(N.b[i])) / 2;
            const double cmn = (x(N.m[i]) + x(N.n[i])) / 2;
            // With dx = 1, A and B at 0 and 10, M and N at 3 and 4 give 70000 + 1100 + 1.5 + 10000
            // = 81101.5.
            code[i] = 70000 + 100 * (AB[i] / dx + 1) + std::abs(cmn - cab) + 10000 * (cmn < cab ? 1 : 0);
        }
        dxdd = dx / 2;
    }

    // Dipole-dipole.
    for (Eigen::Index i = 0; i < nd; ++i) {
        if (!equal[i]) continue;
        const double xa = x(N.a[i]), xb = x(N.b[i]), xm = x(N.m[i]), xn = x(N.n[i]);
        const double am = roundTo(std::abs(xa - xm), 1e-4);
        const double bn = roundTo(std::abs(xb - xn), 1e-4);
        const double bm = roundTo(std::abs(xb - xm), 1e-4);
        const double an = std::abs(xa - xn);
        // Taking the smallest of the four distances makes the code independent of the electrode
        // order within each dipole. With dxdd = 1, A, B, M, N at 0, 1, 4, 5 give 50003 and
        // midpoint 2.5; beside gradient data dxdd is 0.5 and the code 50106.
        const double sep = std::min({am, bn, bm, an});
        code[i] = sep / dxdd + 50000 + 100 * (AB[i] / dxdd - 1);
        mid[i] = (xb + xm + xa + xn) / 4;
    }

    // Rounding merges codes that differ only by noise, which would otherwise each open a row of
    // their own.
    for (Eigen::Index i = 0; i < nd; ++i) code[i] = roundTo(code[i], 0.1);

    // A single Schlumberger-type datum is coded by its MN distance.
    Eigen::Index nclass4 = 0, last4 = -1;
    for (Eigen::Index i = 0; i < nd; ++i)
        if (std::floor(code[i] / 10000) == 4) {
            ++nclass4;
            last4 = i;
        }
    if (nclass4 == 1) code[last4] = 70000 + MN[last4];

    if (nd > 0 && code.maxCoeff() < 0) code = code.cwiseAbs();

    PseudoPositions P;
    const std::vector<double> seps = distinctSorted(code);
    P.seps = Eigen::Map<const Eigen::VectorXd>(seps.data(), static_cast<Eigen::Index>(seps.size()));
    P.kk.resize(nd);
    for (Eigen::Index i = 0; i < nd; ++i)
        P.kk[i] = static_cast<int>(std::lower_bound(seps.begin(), seps.end(), code[i]) - seps.begin()) + 1;

    // Columns.
    P.midpoint = mid.unaryExpr([](double v) { return roundTo(v, 0.001); });
    const std::vector<double> u = distinctSorted(P.midpoint);
    double dm = 0;
    bool have = u.size() > 1;
    if (have) {
        dm = u[1] - u[0];
        for (size_t j = 2; j < u.size(); ++j) dm = std::min(dm, u[j] - u[j - 1]);
    }
    // One distinct midpoint gives no step, and a tiny smallest gap on a line over 10 m would give
    // a huge number of columns; both fall back to 1 m. Midpoints 0, 0.02 and 50 are such a case.
    if (!have || (dm < 0.0499 && u.back() - u.front() > 10)) dm = 1;
    dm = roundTo(dm, 0.001);
    P.dm = dm;
    const double h = dm / 2;
    if (u.empty()) {
        P.ii.resize(0);
        return P;
    }
    // The columns grow with the spread of the midpoints: their memory is
    // asked for before they are built, and their number must fit a column index.
    const double cols = std::floor((u.back() - u.front()) / dm + 1e-9) + 1;
    // Built only when a refusal needs its text.
    const auto subject = [&] {
        return fmt::format("{}: the pseudosection of {} columns",
                           gridSpreadCause(N.elec.col(0), N.elec.col(0).minCoeff(), dm, "x", "column step"),
                           std::isfinite(cols) ? fmt::format("{:.0f}", cols) : std::string("infinitely many"));
    };
    const double need = pseudosectionBytes(cols, nd);
    try {
        requireMemory(need, "the pseudosection");
    } catch (const MemoryShortage& e) {
        throw MemoryShortage(subject(), e.need(), e.available());
    }
    // Written as a negation so that a NaN count is refused as well; the cast below depends on it.
    if (!(cols <= double(std::numeric_limits<int>::max())))
        throw Error(fmt::format("{} exceeds the {} columns it can number", subject(), std::numeric_limits<int>::max()));
    const auto ncol = static_cast<Eigen::Index>(cols);
    P.mids.resize(ncol);
    for (Eigen::Index j = 0; j < ncol; ++j) P.mids[j] = roundTo(u.front() + j * dm, h);
    P.ii.resize(nd);
    for (Eigen::Index i = 0; i < nd; ++i) {
        // With step 1 and columns at 0, 1, 2, a midpoint of 0.02 rounds to 0 and gets column 1,
        // while 0.4 rounds to 0.5, matches no column and gets 0.
        const double c = roundTo(P.midpoint[i], h);
        // mids ascends; its entries and c are both round(./h)*h, so equal values compare exactly.
        const auto* it = std::lower_bound(P.mids.data(), P.mids.data() + ncol, c);
        P.ii[i] = (it != P.mids.data() + ncol && *it == c) ? static_cast<int>(it - P.mids.data()) + 1 : 0;
    }
    return P;
}

}  // namespace veld
