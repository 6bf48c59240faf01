// One vertical electrical sounding: AB/2, MN/2 and apparent resistivity.
#include <cmath>
#include <fmt/printf.h>
#include <numbers>
#include <vector>

#include "base/textscan.hpp"
#include "fileio/datacheck.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/textfile.hpp"

namespace veld {
namespace {

// The first line's pieces: runs of blanks count as one blank, every blank or
// tab separates, and two separators side by side enclose an empty piece.
std::vector<std::string> headerPieces(const std::string& line) {
    // Runs of spaces shrink to one, but tabs are kept one by one. Two tabs in a row therefore give
    // an empty piece, which still counts as a column.
    std::string l;
    for (char c : line)
        if (!(c == ' ' && !l.empty() && l.back() == ' ')) l.push_back(c);
    std::vector<std::size_t> seps;  // 1-based positions
    for (std::size_t q = 0; q < l.size(); ++q)
        if (l[q] == ' ' || l[q] == '\t') seps.push_back(q + 1);
    std::vector<std::string> out;
    // A line without any separator yields no pieces, so readvesfile finds no header in it and
    // reads it as data.
    if (seps.empty()) return out;
    // A virtual separator at 0 lets the first word start at the line's beginning, and one past the
    // end closes the last word. "AB/2 MN/2" has a separator at 5, the list becomes 0, 5, 10, and
    // the pieces are "AB/2" and "MN/2".
    if (seps.front() != 1) seps.insert(seps.begin(), 0);
    seps.push_back(l.size() + 1);
    for (std::size_t q = 0; q + 1 < seps.size(); ++q) out.push_back(l.substr(seps[q], seps[q + 1] - seps[q] - 1));
    return out;
}

}  // namespace

// The result has one row per data line: AB/2, MN/2 and apparent resistivity. Columns are found by
// header names, or by the order 0, 1, 2 when there is no header.
Eigen::MatrixXd readvesfile(const std::string& vesfile) {
    const fileio::TextFile f(vesfile);
    if (!f.ok()) throw FileError(vesfile, "the VES file cannot be opened");
    if (f.lineCount() == 0) throw FileError(vesfile, "the VES file is empty");

    int ab = -1, mn = -1, app = -1, res = -1;  // 0-based columns
    const auto pieces = headerPieces(f.line(0));
    for (std::size_t q = 0; q < pieces.size(); ++q) {
        const std::string p = lower(pieces[q]);
        const int col = static_cast<int>(q);
        // Names match by their lower-cased beginning, and a later match replaces an earlier one.
        // "Rhoa" selects the apparent resistivity, while "Rho" without the a counts as a
        // resistance column.
        if (p.size() >= 2 && p.compare(0, 2, "ab") == 0) ab = col;
        else if (p.size() >= 2 && p.compare(0, 2, "mn") == 0) mn = col;
        else if (p.size() >= 3 && p.compare(0, 3, "app") == 0) app = col;
        else if (p.size() >= 3 && p.compare(0, 3, "rho") == 0) (p.size() >= 4 && p[3] == 'a' ? app : res) = col;
        else if (p.size() >= 10 && p.compare(0, 10, "resistance") == 0) res = col;
    }
    // The AB column alone decides whether there is a header. Without it the first line is parsed
    // as data, so a line of other words fails as not being a list of numbers.
    const bool header = ab >= 0;
    if (header && mn < 0) throw FileError(vesfile, 1, "the header names AB/2 but no MN/2 column");

    std::vector<std::vector<double>> rows;
    std::vector<long> lines;
    for (std::size_t li = header ? 1 : 0; li < f.lineCount(); ++li) {
        const auto cut = fileio::destrip(f.line(li));
        if (fileio::isBlank(cut)) continue;
        const long lineNo = static_cast<long>(li) + 1;
        auto nums = fileio::parseNumberList(cut, false);
        if (!nums) throw FileError(vesfile, lineNo, "the line is not a list of numbers");
        // Every row must be as wide as the first, so the column check against ncol below holds for
        // all rows.
        if (!rows.empty() && nums->size() != rows.front().size())
            throw FileError(vesfile, lineNo, fmt::sprintf("%d numbers, %d expected", nums->size(), rows.front().size()));
        rows.push_back(std::move(*nums));
        lines.push_back(lineNo);
    }
    if (rows.empty()) throw FileError(vesfile, "no data lines");
    const int ncol = static_cast<int>(rows.front().size());
    if (!header) {
        if (ncol < 3) throw FileError(vesfile, lines.front(), fmt::sprintf("%d columns, at least 3 expected", ncol));
        ab = 0, mn = 1, app = 2;
    }
    // Columns that were not found are -1 and pass this test; it stops indices beyond the end of a
    // row.
    for (int c : {ab, mn, app, res})
        if (c >= ncol)
            throw FileError(vesfile, 1, fmt::sprintf("the header names column %d, the data have %d", c + 1, ncol));

    const auto nd = static_cast<Eigen::Index>(rows.size());
    Eigen::MatrixXd out(nd, 3);
    for (Eigen::Index d = 0; d < nd; ++d) {
        const auto& v = rows[static_cast<std::size_t>(d)];
        const double AB = v[ab], MN = v[mn];
        out(d, 0) = AB;
        out(d, 1) = MN;
        // An apparent resistivity column takes precedence. Otherwise a resistance is multiplied by
        // the geometric factor: AB = 10 and MN = 2 give (100 - 4) / 2 * pi / 2, about 75.4. With
        // neither column the value is 1.
        if (app >= 0) out(d, 2) = v[app];
        else if (res >= 0) out(d, 2) = v[res] * (AB * AB - MN * MN) / std::min(AB, MN) * std::numbers::pi / 2;
        else out(d, 2) = 1;
        // Distances place the datum; a value that is not usable only loses it.
        const std::pair<int, const char*> read[] = {{ab, "AB/2 distance"}, {mn, "MN/2 distance"}};
        for (const auto& [c, name] : read)
            fileio::requirePosition(vesfile, lines[static_cast<std::size_t>(d)], v[static_cast<std::size_t>(c)],
                                    "the %s", name);
    }
    return out;
}

}  // namespace veld
