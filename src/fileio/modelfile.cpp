// Model text file.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <set>

#include "base/error.hpp"
#include "fileio/datacheck.hpp"
#include "fileio/modelfile.hpp"
#include "fileio/textfile.hpp"

namespace veld {

namespace {
// Values with two decimals, tab-separated.
std::string row2(std::initializer_list<double> v) {
    std::string s;
    for (double d : v) {
        if (!s.empty()) s += '\t';
        s += fileio::num("%.2f", d);
    }
    return s;
}
}  // namespace

// Rows run along x first, then layer by layer downwards. The whole text is built in memory and
// written by one call at the end, so a size error throws before the output file is touched.
void modelexport2d(const std::string& outfile, const Eigen::MatrixXd& M, const Eigen::VectorXd& x,
                   const Eigen::VectorXd& z, const Eigen::MatrixXd& Cov, bool midp,
                   const Eigen::VectorXd& xz0, bool isip) {
    const Eigen::Index nx = M.rows(), nz = M.cols();
    // x and z are cell boundaries, so each needs one entry more than there are cells: 3 x 2 cells
    // need 4 and 3. Longer vectors pass, and their surplus entries are not used.
    if (x.size() < nx + 1 || z.size() < nz + 1)
        throw Error(fmt::sprintf("Writing the model file: %d x %d cells need %d and %d boundaries, not %d and %d", nx,
                                 nz, nx + 1, nz + 1, x.size(), z.size()));
    // The flat default takes its length from x, which was checked just above, so it also passes
    // the length test that follows.
    Eigen::VectorXd xz = xz0.size() == 0 ? Eigen::VectorXd::Zero(x.size()) : xz0;
    if (xz.size() < nx + 1) throw Error("Writing the model file: one surface height per boundary across is needed");
    // A Cov of another shape is left out without an error. The test on M.size() keeps an empty Cov
    // from matching an empty M.
    const bool withCov = Cov.rows() == nx && Cov.cols() == nz && M.size() > 0;
    std::string out;
    if (midp) {
        out += fmt::sprintf("#%s\t%s\t%s\r\n", "xm/m", "zm/m", "rho/Ohmm");
        for (Eigen::Index k = 0; k < nz; ++k)
            for (Eigen::Index i = 0; i < nx; ++i) {
                const double xm = (x(i) + x(i + 1)) / 2, zm = (z(k) + z(k + 1)) / 2;
                // Where the left surface height is above zero, the depth of the midpoint becomes
                // an elevation below the mean of both heights: heights 10 and 12 with zm = 1 give
                // 11 - 1 = 10. Otherwise the depth itself is written.
                const double v = xz(i) > 0 ? (xz(i) + xz(i + 1)) / 2 - zm : zm;
                out += row2({xm, v, M(i, k)}) + "\r\n";
            }
    } else {
        out += fmt::sprintf("#%s\t%s\t%s\t%s\t%s", "x1/m", "x2/m", "z1/m", "z2/m", "rho/Ohmm");
        if (withCov) out += isip ? " phase" : " coverage";
        out += "\r\n";
        for (Eigen::Index k = 0; k < nz; ++k)
            for (Eigen::Index i = 0; i < nx; ++i) {
                // At height zero the row holds plain depths. Otherwise top and bottom are given as
                // elevations at the left and then the right boundary: heights 10 and 12 with z =
                // 0..2 give 10, 8, 12, 10.
                if (xz(i) == 0)
                    out += row2({x(i), x(i + 1), z(k), z(k + 1), M(i, k)});
                else
                    out += row2({x(i), x(i + 1), xz(i) - z(k), xz(i) - z(k + 1), xz(i + 1) - z(k),
                                 xz(i + 1) - z(k + 1), M(i, k)});
                if (withCov) {
                    out += '\t';
                    out += fileio::num("%.3f", Cov(i, k));
                }
                out += "\r\n";
            }
    }
    fileio::writeTextFile(outfile, out, "File cannot be opened!");
}

// The first row fixes the number of columns for the whole file. The numbers after it are collected
// as one stream, cut into rows of that width and checked. The grid is then built from the distinct
// coordinates, and each of its cells must have been named by a row.
ModelFile modelimport2d(const std::string& modfile) {
    fileio::TextFile f(modfile);
    if (!f.ok()) throw Error("File " + modfile + " does not exist!");
    std::size_t i = 0;
    while (i < f.lineCount() && fileio::isBlank(fileio::destrip(f.line(i)))) ++i;
    if (i >= f.lineCount()) throw FileError(modfile, "the file holds no model rows");
    // Numbers in front of a text are appended to out even when the result is false, so callers
    // must look at out as well as at the result.
    auto numbersAtStart = [](std::string_view s, std::vector<double>& out) {
        // Numbers up to the first text that is not one; true when the whole line was numbers.
        for (auto w : fileio::splitWords(s, false)) {
            auto v = fileio::parseNumber(w);
            if (!v) return false;
            out.push_back(*v);
        }
        return true;
    };
    std::vector<double> first;
    numbersAtStart(fileio::destrip(f.line(i)), first);
    // Three or four numbers mean midpoint rows (x, z, value, perhaps a second value), five or more
    // mean cell rows (x1, x2, z1, z2, value, perhaps more).
    const std::size_t n = first.size();
    const long firstLine = static_cast<long>(i) + 1;
    if (n < 3) throw FileError(modfile, firstLine, "a model row needs at least three values");
    // The remaining numbers as one stream, up to the first text.
    std::vector<double> stream;
    std::vector<long> lineOf;  // of each number
    std::vector<std::size_t> lineEnds;  // where the numbers of each line with numbers end in the stream
    for (std::size_t j = i + 1; j < f.lineCount(); ++j) {
        const std::size_t before = stream.size();
        const bool more = numbersAtStart(f.line(j), stream);
        // lineOf grows in step with stream: the new entries all get the current line, counted from
        // 1, so lineOf[p] names the line of stream[p].
        lineOf.resize(stream.size(), static_cast<long>(j) + 1);
        if (stream.size() > before) lineEnds.push_back(stream.size());
        // The first text ends the reading for good. Numbers before it on the same line still
        // count, later lines are not looked at. A blank line has no text and does not end it.
        if (!more) break;
    }
    // Every line holds whole rows: a row cut short is named at its own line,
    // not where the rows after it come out short at the end of the file.
    for (std::size_t q = 0, start = 0; q < lineEnds.size(); start = lineEnds[q++]) {
        const std::size_t count = lineEnds[q] - start;
        // One line may hold several whole rows: with n = 5, ten numbers are two rows and twelve
        // are refused.
        if (count % n == 0) continue;
        const long line = lineOf[start];
        // On the last line with numbers a remainder means the file stops within a row: 8 values
        // with n = 5 are reported as 3 of 5.
        if (q + 1 == lineEnds.size())
            throw FileError(modfile, line,
                            fmt::format("the file ends inside a model row ({} of {} values)", count % n, n));
        if (count < n)
            throw FileError(modfile, line, fmt::format("the model row is cut short ({} of {} values)", count, n));
        throw FileError(modfile, line, fmt::format("the line holds {} values, not whole model rows of {}", count, n));
    }
    std::vector<std::vector<double>> rows;
    // These pointers lead into lineOf and firstLines, so neither may be resized or go out of scope
    // while rowLines is in use.
    std::vector<const long*> rowLines;  // the line of each value of a row
    for (std::size_t p = 0; p < stream.size(); p += n) {
        rows.emplace_back(stream.begin() + p, stream.begin() + p + n);
        rowLines.push_back(lineOf.data() + p);
    }
    // The first row goes in last. The fill loops below let later rows overwrite earlier ones, so
    // for a cell named twice the first line of the file wins. It also means rows is never empty.
    rows.push_back(first);
    const std::vector<long> firstLines(n, firstLine);
    rowLines.push_back(firstLines.data());

    // The values come out ascending and are compared exactly, so two positions that differ only in
    // the last digit make two grid lines.
    auto distinct = [&](std::size_t col) {
        std::set<double> s;
        for (const auto& r : rows) s.insert(r[col]);
        return std::vector<double>(s.begin(), s.end());
    };
    // Gives the right index only for a value that is in v. The callers pass coordinates from the
    // same rows that v was made from.
    auto posOf = [](const std::vector<double>& v, double x) {
        return static_cast<Eigen::Index>(std::lower_bound(v.begin(), v.end(), x) - v.begin());
    };
    {
        // Positions as the data readers take them, a resistivity the forward
        // calculation can use, a finite second value.
        static const char* const kCellColumns[] = {"the boundary x1", "the boundary x2", "the boundary z1",
                                                   "the boundary z2"};
        static const char* const kMidColumns[] = {"the midpoint x", "the midpoint z"};
        // Index of the resistivity column. The columns before it are positions, those after it
        // need only be finite.
        const std::size_t value = n < 5 ? 2 : 4;
        for (std::size_t q = 0; q < rows.size(); ++q)
            for (std::size_t c = 0; c < n; ++c) {
                const double v = rows[q][c];
                const long line = rowLines[q][c];
                if (c < value)
                    fileio::requirePosition(modfile, line, v, "%s",
                                            n < 5 ? kMidColumns[c] : kCellColumns[c]);
                else if (c == value && !fileio::usableResistivity(v))
                    throw FileError(modfile, line, fileio::resistivityRefusal(v));
                else if (c > value && !std::isfinite(v))
                    throw FileError(modfile, line, fmt::sprintf("the %s value is %s, not a finite number",
                                                                c == value + 1 ? "second" : "further",
                                                                fileio::num("%g", v)));
            }
    }
    {
        // One row per cell: a grid far larger than the rows is not a model.
        const double cells = static_cast<double>(distinct(0).size()) *
                             static_cast<double>(distinct(n < 5 ? 1 : 2).size());
        // The limit is tested before the matrices are allocated. A thousand rows whose x and z all
        // differ would span 1,000,000 cells, far above the 17,024 allowed. The count is kept in
        // double so that the product cannot overflow an integer.
        if (cells > 16.0 * static_cast<double>(rows.size()) + 1024)
            throw FileError(modfile, "the rows do not form a grid of cells");
    }
    ModelFile R;
    std::size_t nr;
    std::vector<double> xs, zs;
    if (n < 5) {
        nr = 2;
        const auto zm = distinct(1), xm = distinct(0);
        // The left edge is worked out from the distance between the first two midpoints, so a
        // single column gives no width.
        if (xm.size() < 2) throw FileError(modfile, "a midpoint model needs at least two columns of cells");
        R.z.resize(static_cast<Eigen::Index>(zm.size()) + 1);
        R.z(0) = 0;
        // Starting from the surface at 0, each boundary is the previous one mirrored at the
        // midpoint between them: midpoints 1 and 3 give boundaries 0, 2 and 4.
        for (std::size_t q = 0; q < zm.size(); ++q) R.z(q + 1) = R.z(q) + 2 * (zm[q] - R.z(q));
        R.x.resize(static_cast<Eigen::Index>(xm.size()) + 1);
        // The left edge lies half the first spacing before the first midpoint: midpoints 1 and 3
        // give 1.5 - 1.5 = 0. The loop then mirrors onwards to 2 and 4.
        R.x(0) = 1.5 * xm[0] - 0.5 * xm[1];
        for (std::size_t q = 0; q < xm.size(); ++q) R.x(q + 1) = R.x(q) + 2 * (xm[q] - R.x(q));
        xs = xm;
        zs = zm;
        R.M = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(xm.size()), static_cast<Eigen::Index>(zm.size()));
    } else {
        nr = 4;
        // The inner boundaries come from x1 and z1 alone. Of x2 and z2 only the largest is used,
        // to close the last column and layer: cells 0..1 and 1..3 give x = 0, 1, 3.
        xs = distinct(0);
        zs = distinct(2);
        // Starting at minus infinity keeps the maximum right for a model that lies wholly at
        // negative positions.
        double xmax = -INFINITY, zmax = -INFINITY;
        for (const auto& r : rows) {
            xmax = std::max(xmax, r[1]);
            zmax = std::max(zmax, r[3]);
        }
        R.x.resize(static_cast<Eigen::Index>(xs.size()) + 1);
        for (std::size_t q = 0; q < xs.size(); ++q) R.x(q) = xs[q];
        R.x(R.x.size() - 1) = xmax;
        R.z.resize(static_cast<Eigen::Index>(zs.size()) + 1);
        for (std::size_t q = 0; q < zs.size(); ++q) R.z(q) = zs[q];
        R.z(R.z.size() - 1) = zmax;
        R.M = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(xs.size()), static_cast<Eigen::Index>(zs.size()));
    }
    const std::size_t zc = n < 5 ? 1 : 2;
    using Marks = Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic>;
    // M is filled with zeros beforehand, so these marks are what tells a cell with a row from one
    // without.
    Marks has = Marks::Constant(R.M.rows(), R.M.cols(), false);
    for (const auto& r : rows) {
        const Eigen::Index ix = posOf(xs, r[0]), iz = posOf(zs, r[zc]);
        R.M(ix, iz) = r[nr];
        has(ix, iz) = true;
    }
    // A cell without a row: the rows end before the grid does.
    for (Eigen::Index k = 0; k < R.M.cols(); ++k)
        for (Eigen::Index c = 0; c < R.M.rows(); ++c)
            if (!has(c, k))
                throw FileError(modfile, fmt::format("the cell x = {:g}..{:g} m, z = {:g}..{:g} m has no row: the file "
                                                     "is cut short or lacks rows",
                                                     R.x(c), R.x(c + 1), R.z(k), R.z(k + 1)));
    // True for midpoint rows of four numbers and cell rows of six or more. Columns after the
    // second value have been checked but are not kept.
    if (n > nr + 1) {
        R.Cov = Eigen::MatrixXd::Zero(R.M.rows(), R.M.cols());
        // The rows are walked in the same order as for M, so with a repeated cell both values come
        // from the same row.
        for (const auto& r : rows) R.Cov(posOf(xs, r[0]), posOf(zs, r[zc])) = r[nr + 1];
    }
    return R;
}

// Copies the grid and the second values into the record. Errors of modelimport2d pass through
// unchanged.
Model modelimport2dRecord(const std::string& modfile) {
    ModelFile F = modelimport2d(modfile);
    Model Mod;
    Mod.M = F.M;
    Mod.x = F.x;
    Mod.z = F.z;
    Mod.Lay = Eigen::VectorXd::Zero(1);
    Mod.Cov = F.Cov;
    return Mod;
}

}  // namespace veld
