/*
 * Computes the response of four-electrode data over a model grid. The geo2d overloads fill in
 * omitted positions and pass on to potkern. compute builds the forward grid, obtains the
 * potentials between electrodes and combines them into one value per datum, with current and
 * potential electrodes in their own roles, swapped, or both. dcfwd2dAll returns these results as
 * they are, while dcfwd2d merges them into one finite vector.
 */
#include "forward/dcfwd2d.hpp"

#include "base/error.hpp"
#include "base/memory.hpp"
#include "base/message.hpp"
#include "base/textscan.hpp"
#include "forward/electrodes.hpp"
#include "forward/forwardgrid.hpp"

#include <fmt/printf.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace veld {

Eigen::MatrixXd geo2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& sigma,
                      const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                      const Eigen::VectorXd& pz, const PotkernSettings& kernel) {
    return potkern(x, z, sigma, sx, sz, px, pz, kernel);
}

// Places all receiver points at depth 0.
Eigen::MatrixXd geo2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& sigma,
                      const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                      const PotkernSettings& kernel) {
    return potkern(x, z, sigma, sx, sz, px, Eigen::VectorXd::Zero(px.size()), kernel);
}

// The sources serve as receivers too, so row and column of the result refer to the same set of
// positions.
Eigen::MatrixXd geo2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& sigma,
                      const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const PotkernSettings& kernel) {
    return potkern(x, z, sigma, sx, sz, sx, sz, kernel);
}

Eigen::MatrixXd geo2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& sigma,
                      const Eigen::VectorXd& sx, const PotkernSettings& kernel) {
    const Eigen::VectorXd sz = Eigen::VectorXd::Zero(sx.size());
    return potkern(x, z, sigma, sx, sz, sx, sz, kernel);
}

namespace {

// Percent with one decimal; NaN and Inf as words.
std::string percent(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    return fmt::sprintf("%.1f", v);
}

// Tells which electrodes act as sources: A and B, M and N, or every electrode, which gives both
// directions and so an error estimate.
enum class Sources { Current, Potential, All };

// What compute hands to its two callers: the response itself and the figures that ready reports.
struct Computed {
    ForwardResponse out;
    Sources method = Sources::All;
    double seconds = 0;
    bool silent = false;
    // Fractions, not percent; they are filled only when all electrodes are sources.
    double stdrez = 0, maxrez = 0;
};

// Solves for the potentials once per source and then only looks them up for each datum, so many
// data can share a source.
Computed compute(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& M,
                 const Eigen::VectorXd& Lay, const DataSet& N, const ForOptions& FORin,
                 const PotkernSettings& kernel) {
    checkElectrodeNumbers(N, "The forward calculation");
    if (N.elec.cols() < 2) throw Error("The forward calculation: the electrode table needs x and depth columns");
    const Eigen::Index nd = N.size();
    if (N.k.size() != nd) throw Error("The forward calculation: the geometric factors do not match the data");

    const ForOptions FOR = forwardDefaults(FORin);
    Computed c;
    c.silent = FOR.silent.value_or(0) != 0;
    if (FOR.method && *FOR.method == 1)
        c.method = Sources::Current;
    else if (FOR.method && *FOR.method == 2)
        c.method = Sources::Potential;

    const ForwardGrid G = forwardgrid(x, z, M, Lay, N.elec, FOR);
    // The clock starts after the grid has been built, so the reported time covers the solution and
    // the evaluation only.
    const auto start = std::chrono::steady_clock::now();

    const Eigen::Index ne = N.elec.rows();
    const Eigen::VectorXd ex = N.elec.col(0), ez = N.elec.col(1);
    // One entry more than there are electrodes, so that electrode numbers index it directly.
    // Entries left at -1 are not sources and must not be looked up.
    std::vector<Eigen::Index> map(ne + 1, -1);  // electrode number -> column of MEA
    // The element mesh's refusal names the forward grid and what shaped it.
    auto potentials = [&](const auto& solve) {
        try {
            return solve();
        } catch (const MemoryShortage& e) {
            throw MemoryShortage(forwardGridText(G, N.elec) + ": " + e.subject(), e.need(), e.available());
        }
    };
    if (c.method == Sources::All) {
        c.out.MEA = potentials([&] { return geo2d(G.X, G.Z, G.Sigmac, ex, ez, kernel); });
        // The diagonal is the potential of a source at its own position; set to zero, it cannot
        // enter the count of negative values or make a response non-finite.
        c.out.MEA.diagonal().setZero();
        for (Eigen::Index e = 1; e <= ne; ++e) map[e] = e - 1;
    } else {
        const Eigen::VectorXi& p = c.method == Sources::Current ? N.a : N.m;
        const Eigen::VectorXi& q = c.method == Sources::Current ? N.b : N.n;
        // Each source is solved once, however many data use it. With a = 3, 1, 3 and b = 0, 4, 0
        // the set is 1, 3, 4, which become columns 0, 1, 2.
        std::set<int> used;
        for (Eigen::Index l = 0; l < nd; ++l) {
            if (p[l] > 0) used.insert(p[l]);
            if (q[l] > 0) used.insert(q[l]);
        }
        Eigen::VectorXd sx(used.size()), sz(used.size());
        Eigen::Index j = 0;
        for (int e : used) {
            sx[j] = ex[e - 1];
            sz[j] = ez[e - 1];
            map[e] = j++;
        }
        // The receivers are still all electrodes, so rows are found by electrode number and only
        // columns need map.
        c.out.MEA = potentials([&] { return geo2d(G.X, G.Z, G.Sigmac, sx, sz, ex, ez, kernel); });
    }

    // Negative potentials are reported but kept; they still enter the responses.
    const Eigen::Index negative = (c.out.MEA.array() < 0).count();
    if (negative > 0 && !c.silent)
        message(fmt::sprintf("Found %d=%.f%% values below zero", static_cast<int>(negative),
                             100.0 * negative / static_cast<double>(c.out.MEA.size())));

    // U(P, S): potential at electrode P of the source at electrode S; a pair
    // with an absent electrode contributes nothing.
    const Eigen::MatrixXd& MEA = c.out.MEA;
    auto U = [&](int P, int S) { return (P > 0 && S > 0) ? MEA(P - 1, map[S]) : 0.0; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A direction that is not computed stays NaN and cannot be mistaken for a result.
    c.out.R = Eigen::VectorXd::Constant(nd, nan);
    c.out.Rrez = Eigen::VectorXd::Constant(nd, nan);
    for (Eigen::Index l = 0; l < nd; ++l) {
        const int A = N.a[l], B = N.b[l], Mm = N.m[l], Nn = N.n[l];
        // Potential difference between M and N for current in at A and out at B, times the
        // geometric factor. With B and N absent only U(M, A) remains.
        if (c.method != Sources::Potential)
            c.out.R[l] = (U(Mm, A) - U(Mm, B) - U(Nn, A) + U(Nn, B)) * N.k[l];
        // The same sum with the two pairs exchanged. By reciprocity an exact solution gives the
        // same value, so the difference measures the numerical error.
        if (c.method != Sources::Current)
            c.out.Rrez[l] = (U(A, Mm) - U(B, Mm) - U(A, Nn) + U(B, Nn)) * N.k[l];
    }
    // R thus holds the response whichever single direction was asked for.
    if (c.method == Sources::Potential) c.out.R = c.out.Rrez;
    if (c.method == Sources::All && nd > 0) {
        // Difference relative to the mean of both directions: 102 against 98 gives 2 * 4 / 200 =
        // 0.04, reported as 4%.
        const Eigen::ArrayXd dev = 2.0 * (c.out.R - c.out.Rrez).array() / (c.out.R + c.out.Rrez).array();
        c.maxrez = dev.abs().maxCoeff();
        // Sample standard deviation; a single datum has no spread, so it gives NaN, which percent
        // prints as a word.
        c.stdrez = nd > 1 ? std::sqrt((dev - dev.mean()).square().sum() / static_cast<double>(nd - 1)) : nan;
    }
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return c;
}

void ready(const Computed& c) {
    if (c.silent) return;
    if (c.method == Sources::All)
        message(fmt::sprintf("ready(%.1fs), reciprocity error: sd=%s%%, max %s%%", c.seconds,
                             percent(c.stdrez * 100), percent(c.maxrez * 100)));
    else
        message(fmt::sprintf("ready(%.1fs)", c.seconds));
}

}  // namespace

// Returns both directions and the potentials unmerged, and does not refuse values that are not
// finite.
ForwardResponse dcfwd2dAll(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& M,
                           const Eigen::VectorXd& Lay, const DataSet& N, const ForOptions& FOR,
                           const PotkernSettings& kernel) {
    Computed c = compute(x, z, M, Lay, N, FOR, kernel);
    ready(c);
    // A member of a local is not moved by a plain return; without std::move the potential matrix
    // would be copied.
    return std::move(c.out);
}

Eigen::VectorXd dcfwd2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& M,
                        const Eigen::VectorXd& Lay, const DataSet& N, const ForOptions& FOR,
                        const PotkernSettings& kernel) {
    Computed c = compute(x, z, M, Lay, N, FOR, kernel);
    Eigen::VectorXd R = c.out.R;
    if (c.method == Sources::All) {
        const Eigen::VectorXd& Rn = c.out.R;
        const Eigen::VectorXd& Rr = c.out.Rrez;
        // An absent electrode counts as lying at the surface, so it never triggers the choices for
        // buried ones below.
        auto depth = [&](int e) { return e > 0 ? N.elec(e - 1, 1) : 0.0; };
        for (Eigen::Index l = 0; l < R.size(); ++l) {
            // Geometric mean of both directions: 102 and 98 give about 99.98. The absolute value
            // keeps the root real when the signs differ, and makes the mean non-negative.
            R[l] = std::sqrt(std::fabs(Rn[l] * Rr[l]));
            // With M buried and no B the mean gives way to the normal direction, with A buried and
            // no N to the reciprocal one. If both hold, the later line decides.
            if (depth(N.m[l]) > 0 && N.b[l] == 0) R[l] = Rn[l];
            if (depth(N.a[l]) > 0 && N.n[l] == 0) R[l] = Rr[l];
        }
    }
    // No response from which a misfit, a step or a model could be made.
    for (Eigen::Index l = 0; l < R.size(); ++l)
        if (!std::isfinite(R[l]))
            throw Error(datumText(N, l) + " has a forward response that is not finite: " + num("%g", R[l]));
    // Comes after the finiteness check, so a refused response is not announced as ready.
    ready(c);
    return R;
}

}  // namespace veld
