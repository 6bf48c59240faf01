/*
 * Builds a synthetic data set from survey settings: electrodes, configurations, a constant
 * resistivity and an error for each datum. synthdata2d first checks the settings, then takes
 * either a surface line, enumerated by surfaceConfigurations, or a borehole layout from
 * createsxhdata. Both paths meet again where data without a finite k are dropped, and only then
 * are r, ip and err sized to what remains. Bad settings end in an Error, and the number of data is
 * held to kMaxSynthData before large arrays are built.
 */
#include "forward/synthdata.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <array>
#include <cmath>
#include <vector>

#include "base/error.hpp"
#include "data/createsxhdata.hpp"
#include "data/delmeasurement.hpp"
#include "data/estimateerror.hpp"
#include "data/getkonf.hpp"
#include "forward/electrodeerr.hpp"

namespace veld {
namespace {

// Largest count a setting may give (electrodes, separations, borehole electrodes).
constexpr double kMaxCount = 100000;

// Only for these array types do enlarge, every and shift have an effect; for others the dipole
// length and the step stay 1.
bool freeDipole(int arr) { return arr == 3 || arr == 6 || arr == 7 || arr == 8 || arr == 9; }

// Rounds up for positive n and d: 7 by 3 gives 9 / 3 = 3, 6 by 3 gives 8 / 3 = 2. A d of 0 would
// divide by zero, so callers rule it out first.
int ceilDiv(int n, int d) { return (n + d - 1) / d; }

[[noreturn]] void tooMany() {
    throw Error(fmt::format("The settings give more than {} data", kMaxSynthData));
}

int wholeNumber(double v, const char* name, int atLeast) {
    // The range test comes before the cast: kMaxCount keeps the value, and later sums such as s +
    // 3 * n, within int.
    if (!std::isfinite(v) || v != std::floor(v) || v < atLeast || v > kMaxCount)
        throw Error(fmt::sprintf("%s: a whole number of at least %d is needed (not %g)", name, atLeast, v));
    return static_cast<int>(v);
}

double positive(double v, const char* name) {
    // NaN compares false with everything, so v <= 0 alone would let it through.
    if (!std::isfinite(v) || v <= 0) throw Error(fmt::sprintf("%s: a number above 0 is needed (not %g)", name, v));
    return v;
}

double notNegative(double v, const char* name) {
    if (!std::isfinite(v) || v < 0) throw Error(fmt::sprintf("%s: a number of 0 or more is needed (not %g)", name, v));
    return v;
}

// Fewest electrodes a configuration of the array needs.
int electrodesNeeded(int arr) {
    // Electrodes at infinity are not counted. The default also takes in unknown types, which
    // surfaceConfigurations rejects.
    switch (arr) {
        case kPolePole: return 2;
        case kPoleDipole:
        case kDipolePole: return 3;
        default: return 4;
    }
}

}  // namespace

Quadrupoles surfaceConfigurations(int nel, int arr, int nmin, int nmax, bool enlarge, int every, int shift) {
    std::vector<std::array<int, 4>> rows;
    auto push = [&rows](const std::array<int, 4>& r) {
        // Tested before the row is added, so exactly kMaxSynthData rows still pass.
        if (static_cast<Eigen::Index>(rows.size()) >= kMaxSynthData) tooMany();
        rows.push_back(r);
    };
    // No configuration fits a separation beyond the line.
    const int nlast = std::min(nmax, nel);
    for (int n = std::max(nmin, 1); n <= nlast; ++n) {
        int d = 1, step = 1;
        if (enlarge && freeDipole(arr)) {
            // With every = 3 and shift = 2, n = 7 gives dipoles of length 3 and starts 4 apart.
            // Zero for either keeps the value 1 and avoids the division.
            if (every > 0) d = ceilDiv(n, every);
            step = shift == 0 ? 1 : ceilDiv(n, shift);
        }
        for (int s = 1; s <= nel; s += step) {
            // Electrode numbers count from 1, and 0 marks an electrode at infinity. Rows may run
            // off the line here; the test after the switch drops them.
            std::array<int, 4> r{};  // A B M N
            switch (arr) {
                // For s = 1 and n = 2 this is A = 1, M = 3, N = 5, B = 7.
                case kWenner: r = {s, s + 3 * n, s + n, s + 2 * n}; break;
                case kPolePole: r = {s, 0, s + n, 0}; break;
                case kDipoleDipole:
                case kDipoleGradient: r = {s, s + d, s + d + n, s + 2 * d + n}; break;
                case kWennerGamma: r = {s, s + 2 * n, s + n, s + 3 * n}; break;
                case kWennerBeta: r = {s, s + n, s + 2 * n, s + 3 * n}; break;
                case kPoleDipole: r = {s, 0, s + n, s + n + d}; break;
                case kSchlumberger: r = {s, s + 2 * n + d, s + n, s + n + d}; break;
                case kDipolePole: {
                    // Counted from the far end, as the mirror image of pole-dipole: with nel = 10,
                    // s = 1, n = 2, d = 1 the row is 10, 0, 8, 7.
                    const int A = nel + 1 - s;
                    r = {A, 0, A - n, A - n - d};
                    break;
                }
                default: throw Error(fmt::format("Array type {} is not a surface array", arr));
            }
            bool keep = true;
            for (int e : r) keep = keep && e <= nel && e >= 0;
            // N at number 0 would turn into an electrode at infinity.
            if (arr == kDipolePole && r[3] < 1) keep = false;
            if (keep) push(r);
        }
    }
    // Adds rows with the current at both ends of the line and M N stepping through the neighbours
    // between them, whatever n is; 10 electrodes give 7 rows, the last with M = 8 and N = 9.
    if (arr == kDipoleGradient)
        for (int i = 1; i <= nel - 3; ++i) push({1, nel, i + 1, i + 2});

    Quadrupoles q;
    const auto nd = static_cast<Eigen::Index>(rows.size());
    q.a.resize(nd);
    q.b.resize(nd);
    q.m.resize(nd);
    q.n.resize(nd);
    for (Eigen::Index i = 0; i < nd; ++i) {
        q.a(i) = rows[i][0];
        q.b(i) = rows[i][1];
        q.m(i) = rows[i][2];
        q.n(i) = rows[i][3];
    }
    return q;
}

DataSet synthdata2d(const SynthSurvey& s) {
    if (s.arr < 1) throw Error(fmt::format("Array type {} does not exist", s.arr));
    // kSurfaceHole sets both flags: it needs the line's settings and the boreholes'.
    const bool crossHole = s.arr >= kSurfaceHole;
    const bool withLine = s.arr <= kSurfaceHole;

    int nel = 0;
    if (withLine) {
        const int need = s.arr == kSurfaceHole ? 1 + (s.tdip ? 1 : 0) : electrodesNeeded(s.arr);
        nel = wholeNumber(s.nel, "Number of electrodes", need);
        if (!std::isfinite(s.first)) throw Error("First electrode: a number is needed");
        positive(s.spacing, "Spacing");
    }
    positive(s.reslevel, "Resistivity");
    notNegative(s.proz, "Percentage");
    notNegative(s.umin, "Min. voltage");
    positive(s.current, "Current");
    if (!std::isfinite(s.elvar)) throw Error("Electrode position error: a number is needed");

    DataSet N;
    if (!crossHole) {
        const int nmin = wholeNumber(s.nmin, "n min", 1);
        const int nmax = wholeNumber(s.nmax, "n max", 1);
        if (nmin > nmax) throw Error(fmt::format("n min ({}) must not exceed n max ({})", nmin, nmax));
        int every = 0, shift = 0;
        // Checked only where they are used, so a bad value does not stop other arrays.
        if (s.enlarge && freeDipole(s.arr)) {
            every = wholeNumber(s.every, "every", 0);
            shift = wholeNumber(s.shift, "shift", 0);
        }
        const Quadrupoles q = surfaceConfigurations(nel, s.arr, nmin, nmax, s.enlarge, every, shift);
        N.elec = Eigen::MatrixXd::Zero(nel, 2);
        // Row i holds electrode number i + 1; the second column stays zero.
        for (int i = 0; i < nel; ++i) N.elec(i, 0) = s.first + i * s.spacing;
        N.a = q.a;
        N.b = q.b;
        N.m = q.m;
        N.n = q.n;
    } else {
        if (s.bpos.size() == 0) throw Error("Borehole positions: at least one position is needed");
        if (!s.bpos.allFinite()) throw Error("Borehole positions: every position must be a number");
        if (static_cast<double>(s.bpos.size()) > kMaxCount) throw Error("Borehole positions: too many boreholes");
        positive(s.bdeps, "Borehole depth");
        positive(s.bspacing, "Borehole spacing");
        // Stays a double until its bound is checked, so the cast to int cannot overflow. Depth 10
        // at spacing 3 gives 3 electrodes.
        const double perHole = std::trunc(s.bdeps / s.bspacing);
        if (perHole < 1)
            throw Error(fmt::sprintf("Borehole depth %g is less than the borehole spacing %g: no electrode", s.bdeps,
                                     s.bspacing));
        if (perHole > kMaxCount) throw Error("Borehole depth / spacing gives too many electrodes");
        const int nbel = static_cast<int>(perHole);
        const double nh = static_cast<double>(s.bpos.size());
        // A dipole takes two neighbouring electrodes, so n electrodes give n - 1 of them.
        const double t = s.tdip ? 1 : 0, r = s.rdip ? 1 : 0;
        // Counted in double, where the product cannot wrap, and before the data are built. Three
        // boreholes form 3 pairs; with 10 electrodes each and dipoles on both sides that is 3 * 9
        // * 9 = 243.
        const double count = s.arr == kSurfaceHole ? nh * std::max(0.0, nel - t) * std::max(0.0, nbel - r)
                                                   : nh * (nh - 1) / 2 * std::max(0.0, nbel - t) * std::max(0.0, nbel - r);
        if (count > static_cast<double>(kMaxSynthData)) tooMany();
        N = createsxhdata(s.arr == kSurfaceHole ? nel : 0, s.first, s.spacing, s.bpos, nbel, s.rdip, s.tdip,
                          s.bspacing);
    }
    if (!crossHole) N.k = getkonf(N);
    // Configurations that measure no voltage over a homogeneous ground are left out.
    const DeleteMask blind = !N.k.array().isFinite();
    if (blind.any()) N = delmeasurement(N, blind);
    // Must follow the deletion, which can empty the set; minCoeff below needs at least one value.
    if (N.size() == 0) throw Error("The settings give no data");

    const Eigen::Index nd = N.size();
    N.r = Eigen::VectorXd::Constant(nd, s.reslevel);
    if (s.ip) N.ip = Eigen::VectorXd::Zero(nd);
    Eigen::VectorXd err = estimateerror(N, s.proz, s.umin / 1000, s.current / 1000);
    if (s.elvar > 0) err += electrodeerr2d(N, s.elvar).maxerr;
    // Zero is allowed for both percentage and voltage, so the resulting errors are tested
    // themselves before they are stored.
    if (!err.allFinite() || !(err.minCoeff() > 0))
        throw Error(fmt::sprintf("The error settings give errors that are not positive (min=%.1f%%)",
                                 100 * err.minCoeff()));
    N.err = std::move(err);
    return N;
}

std::string synthSummary(const DataSet& N) {
    std::string s = fmt::sprintf("%delec, %ddata", static_cast<int>(N.elec.rows()), static_cast<int>(N.size()));
    // Errors are held as fractions and shown in percent: 0.03 prints as 3.0%. Without errors this
    // part is left out.
    if (N.err && N.err->size() > 0)
        s += fmt::sprintf(", err=%.1f%%-%.1f%%", 100 * N.err->minCoeff(), 100 * N.err->maxCoeff());
    return s;
}

}  // namespace veld
