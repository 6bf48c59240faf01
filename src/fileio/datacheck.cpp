#include "fileio/datacheck.hpp"

#include <cmath>
#include <fmt/printf.h>

#include "base/error.hpp"
#include "fileio/textfile.hpp"

namespace veld::fileio {
namespace {

long lineOf(const std::vector<long>& lines, Eigen::Index d) {
    return d >= 0 && static_cast<std::size_t>(d) < lines.size() ? lines[static_cast<std::size_t>(d)] : 0;
}

[[noreturn]] void fail(const std::string& file, long line, const std::string& what) {
    if (line > 0) throw FileError(file, line, what);
    throw FileError(file, what);
}

}  // namespace

std::array<double, 2> finiteRange(const Eigen::VectorXd& v) {
    double lo = NAN, hi = NAN;
    for (Eigen::Index d = 0; d < v.size(); ++d) {
        const double x = v(d);
        if (!std::isfinite(x)) continue;
        if (!(x >= lo)) lo = x;
        if (!(x <= hi)) hi = x;
    }
    return {lo, hi};
}

void requireFinitePositions(const std::string& file, const DataSet& N, const std::vector<long>& elecLines,
                            const std::vector<long>& dataLines) {
    for (Eigen::Index e = 0; e < N.elec.rows(); ++e) {
        for (Eigen::Index c = 0; c < N.elec.cols(); ++c) {
            if (std::isfinite(N.elec(e, c))) continue;
            long line = lineOf(elecLines, e);
            if (line == 0) {
                const int number = static_cast<int>(e + 1);
                for (Eigen::Index d = 0; d < N.size() && line == 0; ++d)
                    if (N.a(d) == number || N.b(d) == number || N.m(d) == number || N.n(d) == number)
                        line = lineOf(dataLines, d);
            }
            fail(file, line,
                 fmt::sprintf("electrode %d has the position %s, not a finite number", static_cast<int>(e + 1),
                              num("%g", N.elec(e, c))));
        }
    }
}

}  // namespace veld::fileio
