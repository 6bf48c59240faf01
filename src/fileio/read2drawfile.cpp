// Reader of raw numeric tables whose column layout the user gives.
#include <cmath>
#include <fmt/printf.h>
#include <map>

#include "fileio/datacheck.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/geometry.hpp"
#include "fileio/textfile.hpp"

namespace veld {

// fmt holds the number of header lines, then the columns of A, B, M, N and the apparent
// resistivity, counted from 1. A zero or negative column for B or N means that this electrode is
// absent. Entries after the sixth are ignored.
DataSet read2drawfile(const std::string& datafile, const std::vector<double>& fmt) {
    if (fmt.size() < 6) throw FileError(datafile, "the column layout needs six numbers");
    // The bound also keeps the casts to long below within range.
    for (double v : fmt)
        if (!std::isfinite(v) || v != std::floor(v) || std::abs(v) > 1e6)
            throw FileError(datafile, "the column layout must hold whole numbers");
    const long header = static_cast<long>(fmt[0]);
    const long ca = static_cast<long>(fmt[1]), cb = static_cast<long>(fmt[2]),
               cm = static_cast<long>(fmt[3]), cn = static_cast<long>(fmt[4]),
               cr = static_cast<long>(fmt[5]);
    if (header < 0) throw FileError(datafile, "the number of header lines must not be negative");
    if (ca < 1 || cm < 1 || cr < 1)
        throw FileError(datafile, "the columns of A, M and the apparent resistivity must be given");

    fileio::TextFile f(datafile);
    if (!f.ok()) throw FileError(datafile, "File does not exist!");
    std::vector<std::vector<double>> rows;
    std::vector<long> lineOf;
    std::size_t width = 0;
    // Header lines are counted as they stand in the file, blank ones included. A header longer
    // than the file leaves rows empty and is refused after the loop.
    for (std::size_t i = static_cast<std::size_t>(header); i < f.lineCount(); ++i) {
        if (fileio::isBlank(f.line(i))) continue;
        auto nums = fileio::parseNumberList(f.line(i), false);
        if (!nums) throw FileError(datafile, static_cast<long>(i) + 1, "data line must hold numbers only");
        // The first data line sets the width for the whole table, so one check of the column
        // numbers afterwards covers every row.
        if (rows.empty()) width = nums->size();
        else if (nums->size() != width)
            throw FileError(datafile, static_cast<long>(i) + 1,
                            fmt::sprintf("data line holds %d numbers, the first one %d", nums->size(), width));
        rows.push_back(std::move(*nums));
        lineOf.push_back(static_cast<long>(i) + 1);
    }
    if (rows.empty()) throw FileError(datafile, "no data lines after the header lines");
    const long maxCol = std::max({ca, cb, cm, cn, cr});
    if (maxCol > static_cast<long>(width))
        throw FileError(datafile, lineOf.front(),
                        fmt::sprintf("column %d is beyond the %d columns of the table", maxCol, width));

    const Eigen::Index nd = static_cast<Eigen::Index>(rows.size());
    // Positions are rounded to the millimetre because the map below compares them exactly: 1.0004
    // and 1.0 become one electrode.
    auto mm = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    auto column = [&](long c) {
        std::vector<double> v(rows.size());
        for (std::size_t q = 0; q < rows.size(); ++q) {
            const double x = rows[q][static_cast<std::size_t>(c - 1)];
            fileio::requirePosition(datafile, lineOf[q], x, "the electrode position in column %d", c);
            v[q] = mm(x);
        }
        return v;
    };
    DataSet N;
    N.r.resize(nd);
    for (Eigen::Index l = 0; l < nd; ++l) N.r(l) = rows[l][static_cast<std::size_t>(cr - 1)];
    const auto A = column(ca), M = column(cm);
    // An absent electrode gives an empty list. It adds no position to the map, and number() then
    // leaves its zeros standing.
    const auto B = cb > 0 ? column(cb) : std::vector<double>{};
    const auto Nn = cn > 0 ? column(cn) : std::vector<double>{};
    std::map<double, int> rowOf;
    // The map removes repeated positions and sorts them. The 0 is only a placeholder until the
    // electrodes are numbered.
    for (const auto* v : {&A, &B, &M, &Nn})
        for (std::size_t q = 0; q < v->size(); ++q) rowOf.emplace((*v)[q], 0);
    int r = 0;
    N.elec = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(rowOf.size()), 2);
    // The map runs in ascending order, so the electrodes are sorted by x and numbered from 1:
    // positions 0, 2 and 5 become 1, 2 and 3. The second coordinate stays 0.
    for (auto& [x, idx] : rowOf) {
        N.elec(r, 0) = x;
        idx = ++r;
    }
    auto number = [&](const std::vector<double>& v) {
        Eigen::VectorXi out = Eigen::VectorXi::Zero(nd);
        // at() finds each value, since all four lists were entered in the map with the same
        // rounding.
        for (std::size_t q = 0; q < v.size(); ++q) out(static_cast<Eigen::Index>(q)) = rowOf.at(v[q]);
        return out;
    };
    N.a = number(A);
    N.b = number(B);
    N.m = number(M);
    N.n = number(Nn);
    // Comes last because the factors depend on the electrode positions and on all four numbers.
    N.k = fileio::konf(N);
    return N;
}

}  // namespace veld
