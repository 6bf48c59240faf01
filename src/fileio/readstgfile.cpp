// Sting device files (.stg) with the optional topography file (.trn).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/printf.h>
#include <vector>

#include "fileio/datacheck.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/geometry.hpp"
#include "fileio/textfile.hpp"

namespace veld {
namespace {

// The count is taken from the second line, so "Records: 120" gives 120. Zero passes here and is
// rejected by readstgfile after its record loop.
long recordCount(const fileio::TextFile& f) {
    if (f.lineCount() < 2) throw FileError(f.path(), 2, "file ends before the record count");
    const std::string& l = f.line(1);
    const auto p = l.find("Records");
    if (p == std::string::npos) throw FileError(f.path(), 2, "no \"Records\" count in the second line");
    // One character (a colon) stands between the word and the number.
    const std::string_view rest = p + 8 <= l.size() ? std::string_view(l).substr(p + 8) : std::string_view();
    const auto v = fileio::parseNumber(fileio::trim(rest));
    // Finiteness, sign, wholeness and the upper limit are all tested before the cast, which would
    // be undefined for a value that long cannot hold.
    if (!v || !std::isfinite(*v) || *v < 0 || *v != std::floor(*v) || *v > 1e9)
        throw FileError(f.path(), 2, "the record count after \"Records\" is not a whole number");
    return static_cast<long>(*v);
}

// Topography is optional: for "line.stg" the file "line.trn" is looked up, and if it does not
// exist or has no data rows, N.topo is left as it was. N.topo is assigned after every point has
// passed its check, so a bad point throws without leaving a partial table.
void readTopography(DataSet& N, const std::string& fname) {
    const std::string trnfile = std::filesystem::path(fname).replace_extension(".trn").string();
    std::error_code ec;
    if (!std::filesystem::exists(trnfile, ec)) return;
    const fileio::TextFile t(trnfile);
    if (!t.ok()) throw FileError(trnfile, "File not found!");
    const auto sc = fileio::scanDataLines(t, 3, "%f%f");
    if (sc.rows() == 0) return;
    Eigen::MatrixXd topo(static_cast<Eigen::Index>(sc.rows()), 2);
    for (std::size_t q = 0; q < sc.rows(); ++q) {
        fileio::requirePosition(trnfile, sc.lines[q], sc.cols[0][q], "the topography point's x");
        fileio::requirePosition(trnfile, sc.lines[q], sc.cols[1][q], "the topography point's height");
        topo(static_cast<Eigen::Index>(q), 0) = sc.cols[0][q];
        topo(static_cast<Eigen::Index>(q), 1) = sc.cols[1][q];
    }
    N.topo = std::move(topo);
}

}  // namespace

// The announced number of records is read into parallel vectors, one entry per record. The x
// positions of all four electrodes are then pooled into a sorted table, and each record's
// positions are turned into numbers in that table. Geometric factors and topography follow once
// the electrodes stand.
DataSet readstgfile(const std::string& fname) {
    const fileio::TextFile f(fname);
    if (!f.ok()) throw FileError(fname, "File not found!");
    const long ndata = recordCount(f);

    // Used fields (1-based): 5-8 and 10-20; field 9 is skipped.
    static constexpr int used[] = {5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    std::vector<double> rho, cur, ra, pos[4];
    for (long r = 0; r < ndata; ++r) {
        const std::size_t li = 3 + static_cast<std::size_t>(r);
        const long lineNo = static_cast<long>(li) + 1;
        if (li >= f.lineCount())
            throw FileError(fname, lineNo, fmt::sprintf("file ends after %d of %d records", r, ndata));
        const std::string& l = f.line(li);
        std::vector<std::string_view> fields;
        std::size_t s = 0;
        // Empty fields are kept, so two adjacent commas do not shift the field numbers. The text
        // after the last comma becomes the final field.
        for (;;) {
            const auto c = l.find(',', s);
            fields.emplace_back(std::string_view(l).substr(s, c == std::string::npos ? std::string::npos : c - s));
            if (c == std::string::npos) break;
            s = c + 1;
        }
        // Twenty commas make 21 fields, so field 20, the last one used, is always closed by a
        // comma.
        if (fields.size() < 21)
            throw FileError(fname, lineNo,
                            fmt::sprintf("a record needs at least 20 commas, this line has %d", fields.size() - 1));
        double v[15];
        // All 15 used fields must be numeric, even those not stored. Because field 9 is left out,
        // v[3] is field 8 but v[4] is field 10.
        for (int q = 0; q < 15; ++q) {
            const auto x = fileio::parseNumber(fileio::trim(fields[used[q] - 1]));
            if (!x)
                throw FileError(fname, lineNo,
                                fmt::sprintf("field %d (\"%s\") is not a number", used[q],
                                             std::string(fileio::trim(fields[used[q] - 1]))));
            v[q] = *x;
        }
        // These indices stand for fields 10, 13, 16 and 19, the values stored below in pos[0] to
        // pos[3]. The same index serves v and used, so the message names the right field.
        for (int e : {4, 7, 10, 13})
            fileio::requirePosition(fname, lineNo, v[e], "the electrode position in field %d", used[e]);
        rho.push_back(v[0]);
        // The current is divided by 1000, so 500 in the file is stored as 0.5.
        cur.push_back(v[2] / 1000.0);
        ra.push_back(v[3]);
        pos[0].push_back(v[4]);
        pos[1].push_back(v[7]);
        pos[2].push_back(v[10]);
        pos[3].push_back(v[13]);
    }
    if (ndata == 0) throw FileError(fname, 2, "the file announces no records");

    std::vector<double> xs;
    for (const auto& p : pos) xs.insert(xs.end(), p.begin(), p.end());
    // Sorting makes equal positions adjacent for std::unique and gives the order that lower_bound
    // relies on below.
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());

    DataSet N;
    const auto nd = static_cast<Eigen::Index>(ndata);
    // The x positions go into the first column; the second stays zero.
    N.elec = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(xs.size()), 2);
    for (std::size_t e = 0; e < xs.size(); ++e) N.elec(static_cast<Eigen::Index>(e), 0) = xs[e];
    // The order a, b, m, n must match pos[0] to pos[3].
    Eigen::VectorXi* num[4] = {&N.a, &N.b, &N.m, &N.n};
    // Numbers are 1-based: with xs = 0, 2, 4, a position of 4 is found at index 2 and becomes
    // electrode 3.
    for (int q = 0; q < 4; ++q) {
        num[q]->resize(nd);
        for (Eigen::Index d = 0; d < nd; ++d)
            (*num[q])(d) = static_cast<int>(std::lower_bound(xs.begin(), xs.end(), pos[q][d]) - xs.begin()) + 1;
    }
    N.r = Eigen::Map<const Eigen::VectorXd>(ra.data(), nd);
    N.i = Eigen::Map<const Eigen::VectorXd>(cur.data(), nd);
    N.rho = Eigen::Map<const Eigen::VectorXd>(rho.data(), nd);
    N.k = fileio::konf(N);
    readTopography(N, fname);
    return N;
}

}  // namespace veld
