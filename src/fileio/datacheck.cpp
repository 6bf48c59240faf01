/*
 * Decides which numbers read from files can be used and words the errors for those that cannot.
 * Positions pass through usablePosition, and a failing one ends in refusePosition, which throws.
 * requirePositions applies this to whole electrode tables and looks up the line to blame.
 */
#include "fileio/datacheck.hpp"

#include <cmath>
#include <fmt/printf.h>

#include "base/error.hpp"
#include "data/usablevalue.hpp"
#include "fileio/textfile.hpp"

namespace veld::fileio {
namespace {

// Returns 0, meaning no known line, when the index lies outside the list.
long lineOf(const std::vector<long>& lines, Eigen::Index d) {
    return d >= 0 && static_cast<std::size_t>(d) < lines.size() ? lines[static_cast<std::size_t>(d)] : 0;
}

}  // namespace

std::array<double, 2> usableRange(const Eigen::VectorXd& v) {
    double lo = NAN, hi = NAN;
    for (Eigen::Index d = 0; d < v.size(); ++d) {
        const double x = v(d);
        if (!usableValue(x)) continue;
        // Both limits start as NaN, and comparisons with NaN are false, so the negated tests let
        // the first usable value set both.
        if (!(x >= lo)) lo = x;
        if (!(x <= hi)) hi = x;
    }
    return {lo, hi};
}

bool usableResistivity(double v) { return v > 0 && usableValue(v); }

std::string resistivityRefusal(double v) {
    return fmt::sprintf("the resistivity %s Ohmm is not a positive number from %g to %g Ohmm", num("%g", v),
                        kLeastValue, kMostValue);
}

bool usablePosition(double v) { return std::isfinite(v) && std::abs(v) <= kMaxPosition; }

void refusePosition(const std::string& file, long line, double v, const std::string& what) {
    const std::string why =
        std::isfinite(v)
            ? fmt::sprintf("%s is %g m, more than %g m from 0: too far for the model grid", what, v, kMaxPosition)
            : fmt::sprintf("%s is %s, not a finite number", what, num("%g", v));
    if (line > 0) throw FileError(file, line, why);
    throw FileError(file, why);
}

void requirePositions(const std::string& file, const DataSet& N, const std::vector<long>& elecLines,
                      const std::vector<long>& dataLines) {
    for (Eigen::Index e = 0; e < N.elec.rows(); ++e) {
        for (Eigen::Index c = 0; c < N.elec.cols(); ++c) {
            const double v = N.elec(e, c);
            if (usablePosition(v)) continue;
            long line = lineOf(elecLines, e);
            // Electrode numbers in the data start at 1, so row 2 is searched as 3 in a, b, m and
            // n. The search goes on until a datum yields a known line; if none does, the error
            // names only the file.
            if (line == 0) {
                const int number = static_cast<int>(e + 1);
                for (Eigen::Index d = 0; d < N.size() && line == 0; ++d)
                    if (N.a(d) == number || N.b(d) == number || N.m(d) == number || N.n(d) == number)
                        line = lineOf(dataLines, d);
            }
            refusePosition(file, line, v, fmt::sprintf("the position of electrode %d", static_cast<int>(e + 1)));
        }
    }
}

}  // namespace veld::fileio
