#include "fileio/datacheck.hpp"

#include <cmath>
#include <fmt/printf.h>

#include "base/error.hpp"
#include "fileio/textfile.hpp"

namespace veld::fileio {
namespace {

struct Column {
    const char* name;
    const Eigen::VectorXd* values;
};

long lineOf(const std::vector<long>& lines, Eigen::Index d) {
    return d >= 0 && static_cast<std::size_t>(d) < lines.size() ? lines[static_cast<std::size_t>(d)] : 0;
}

[[noreturn]] void fail(const std::string& file, long line, const std::string& what) {
    if (line > 0) throw FileError(file, line, what);
    throw FileError(file, what);
}

}  // namespace

void requireFiniteData(const std::string& file, const DataSet& N, const std::vector<long>& lines,
                       unsigned columns) {
    const Eigen::Index nd = N.size();
    std::vector<Column> cols;
    auto add = [&](unsigned which, const char* name, const Eigen::VectorXd* v) {
        if (v && (columns & which)) cols.push_back({name, v});
    };
    auto opt = [](const std::optional<Eigen::VectorXd>& v) { return v ? &*v : nullptr; };
    add(kR, "apparent resistivity", &N.r);
    add(kRho, "resistance", opt(N.rho));
    add(kErr, "error", opt(N.err));
    add(kIp, "IP value", opt(N.ip));
    add(kI, "current", opt(N.i));
    add(kU, "voltage", opt(N.u));
    add(kK, "geometric factor", &N.k);
    // A column of another length (a single current for all data, a single k
    // of a ring) is checked as a whole after the per-datum ones.
    for (Eigen::Index d = 0; d < nd; ++d)
        for (const Column& c : cols)
            if (c.values->size() == nd && !std::isfinite((*c.values)(d)))
                fail(file, lineOf(lines, d),
                     fmt::sprintf("the %s is %s, not a finite number", c.name, num("%g", (*c.values)(d))));
    for (const Column& c : cols)
        if (c.values->size() != nd)
            for (Eigen::Index q = 0; q < c.values->size(); ++q)
                if (!std::isfinite((*c.values)(q)))
                    fail(file, 0, fmt::sprintf("the %s is %s, not a finite number", c.name, num("%g", (*c.values)(q))));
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
