// Lippmann measurement files (.tx0): electrode line in the header, data table
// with measurement numbers and frequencies.
#include <algorithm>
#include <cmath>
#include <fmt/printf.h>
#include <map>
#include <vector>

#include "base/message.hpp"
#include "base/textscan.hpp"
#include "fileio/datacheck.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/geometry.hpp"
#include "fileio/textfile.hpp"

namespace veld {
namespace {

// Largest electrode count and measurement number taken from a file.
constexpr double kMaxCount = 1e6;

std::string commasToPoints(std::string s) {
    std::replace(s.begin(), s.end(), ',', '.');
    return s;
}

// The text after the first `skip` blank-separated words.
std::string_view afterWords(std::string_view l, int skip) {
    std::size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (int w = 0; w < skip; ++w) {
        while (i < l.size() && blank(l[i])) ++i;
        if (i >= l.size()) return {};
        while (i < l.size() && !blank(l[i])) ++i;
    }
    while (i < l.size() && blank(l[i])) ++i;
    return l.substr(i);
}

// The number at the start of the text after `skip` words (it may end at a
// comma or other text).
std::optional<double> numberAfter(std::string_view l, int skip) {
    double v = 0;
    if (fileio::numberPrefix(afterWords(l, skip), &v) == 0) return std::nullopt;
    return v;
}

struct Row {
    double nr, fr;
    int a, b, m, n;
    double i, u, err, ip;
    long line;
};

// What the header gives: the electrode table and where the data table starts.
struct Header {
    Eigen::MatrixXd elec = Eigen::MatrixXd(0, 2);
    long numel = 0;
    std::size_t firstRow = 0;  // the line after the table header
};

// An "electrode [k]" line: x y z of electrode k after the ninth word; the
// table grows a third column at the first one.
void readElectrodePosition(const std::string& filename, const std::string& l, long lineNo, long numel,
                           Eigen::MatrixXd& elec) {
    const auto o = l.find('['), c = l.find(']');
    const auto num = (c != std::string::npos && c > o)
                         ? fileio::parseNumber(fileio::trim(std::string_view(l).substr(o + 1, c - o - 1)))
                         : std::nullopt;
    if (!num || *num < 1 || *num != std::floor(*num) || *num > static_cast<double>(numel))
        throw FileError(filename, lineNo,
                        fmt::sprintf("the text in brackets is not an electrode number from 1 to %d", numel));
    const std::string conv = commasToPoints(l);
    const auto words = fileio::splitWords(afterWords(conv, 9), false);
    double xyz[3];
    for (int q = 0; q < 3; ++q) {
        const auto v = q < static_cast<int>(words.size()) ? fileio::parseNumber(words[q]) : std::nullopt;
        if (!v) throw FileError(filename, lineNo, "an electrode line needs three coordinates after its ninth word");
        fileio::requirePosition(filename, lineNo, *v, "coordinate %d of electrode %d", q + 1, static_cast<int>(*num));
        xyz[q] = *v;
    }
    if (elec.cols() < 3) {
        elec.conservativeResize(Eigen::NoChange, 3);
        elec.col(2).setZero();
    }
    const auto e = static_cast<Eigen::Index>(*num) - 1;
    for (int q = 0; q < 3; ++q) elec(e, q) = xyz[q];
}

// The header up to the table header line "#    A": electrode count, start
// and separation (an evenly spaced line), and single electrode positions.
Header readHeader(const fileio::TextFile& f, const std::string& filename) {
    Header h;
    double firstel = 0, del = 0;
    std::size_t li = 0;
    bool table = false;
    for (; li < f.lineCount(); ++li) {
        const std::string& l = f.line(li);
        const long lineNo = static_cast<long>(li) + 1;
        if (l.find("#    A") != std::string::npos) {
            table = true;
            ++li;
            break;
        }
        const std::string low = lower(l);
        if (low.find("electrode last num") != std::string::npos) {
            const auto v = numberAfter(l, 5);
            if (!v || *v < 0 || *v != std::floor(*v) || *v > kMaxCount)
                throw FileError(filename, lineNo, "the last electrode number is not a whole number");
            h.numel = static_cast<long>(*v);
            h.elec = Eigen::MatrixXd::Zero(h.numel, 2);
            for (long k = 0; k < h.numel; ++k) h.elec(k, 0) = firstel + static_cast<double>(k) * del;
        }
        if (low.find("electrode start (m)") != std::string::npos) {
            const auto v = numberAfter(l, 5);  // no decimal comma here
            if (!v) throw FileError(filename, lineNo, "the electrode start is not a number");
            fileio::requirePosition(filename, lineNo, *v, "the electrode start");
            firstel = *v;
        }
        if (low.find("electrode separation (m)") != std::string::npos) {
            const auto v = numberAfter(commasToPoints(l), 5);
            if (!v) throw FileError(filename, lineNo, "the electrode separation is not a number");
            fileio::requirePosition(filename, lineNo, *v, "the electrode separation");
            del = *v;
        }
        if (low.find("electrode [") != std::string::npos) readElectrodePosition(filename, l, lineNo, h.numel, h.elec);
    }
    if (!table) throw FileError(filename, "no data table (no line with \"#    A\")");
    h.firstRow = li + 1;
    return h;
}

// The data table: rows of at least 13 numbers (measurement number, A B M N,
// current in mA, voltage in mV, error in %, ..., IP, frequency); other lines
// are counted and skipped.
std::vector<Row> readRows(const fileio::TextFile& f, const std::string& filename, const Header& h) {
    std::vector<Row> rows;
    std::size_t skipped = 0;
    for (std::size_t li = h.firstRow; li < f.lineCount(); ++li) {
        const long lineNo = static_cast<long>(li) + 1;
        const std::string l = commasToPoints(f.line(li));
        if (fileio::isBlank(l)) continue;
        const auto nums = fileio::parseNumberList(l, false);
        // A data row needs its frequency (number 13).
        if (!nums || nums->size() < 13) {
            ++skipped;
            continue;
        }
        const auto& v = *nums;
        Row r{};
        r.line = lineNo;
        if (!std::isfinite(v[0]) || v[0] < 1 || v[0] != std::floor(v[0]) || v[0] > kMaxCount)
            throw FileError(filename, lineNo, fmt::sprintf("measurement number %g is not valid", v[0]));
        r.nr = v[0];
        int* el[4] = {&r.a, &r.b, &r.m, &r.n};
        for (int q = 0; q < 4; ++q) {
            const double e = v[1 + q];
            if (!std::isfinite(e) || e < 0 || e != std::floor(e) || e > static_cast<double>(h.numel))
                throw FileError(filename, lineNo,
                                fmt::sprintf("electrode %g is not in the table of %d electrodes", e, h.numel));
            *el[q] = static_cast<int>(e);
        }
        r.i = 0.001 * v[5];
        r.u = -0.001 * v[6];
        r.err = 0.01 * v[7];
        r.ip = -v[11];
        r.fr = v[12];
        rows.push_back(r);
    }
    if (skipped > 0)
        message(fmt::sprintf("%s: %d lines of the data table are not data rows and were skipped", filename, skipped));
    return rows;
}

// The distinct frequencies, ascending.
std::vector<double> distinctFrequencies(const std::vector<Row>& rows) {
    std::vector<double> fr;
    for (const Row& r : rows) fr.push_back(r.fr);
    std::sort(fr.begin(), fr.end());
    fr.erase(std::unique(fr.begin(), fr.end()), fr.end());
    return fr;
}

// Several frequencies: one row per measurement number; the lowest frequency
// makes the data set, and N.allip/N.allrho hold every frequency of the
// measurement numbers kept.
std::vector<const Row*> lowestFrequencyRows(const std::vector<Row>& rows, const std::vector<double>& fr,
                                            const std::string& filename, DataSet& N) {
    std::vector<const Row*> sel;
    long maxnr = 0;
    for (const Row& r : rows) maxnr = std::max(maxnr, static_cast<long>(r.nr));
    Eigen::MatrixXd allip = Eigen::MatrixXd::Zero(maxnr, static_cast<Eigen::Index>(fr.size()));
    Eigen::MatrixXd allrho = allip;
    std::vector<const Row*> low(static_cast<std::size_t>(maxnr), nullptr);
    for (const Row& r : rows) {
        const auto c = std::lower_bound(fr.begin(), fr.end(), r.fr) - fr.begin();
        const auto p = static_cast<Eigen::Index>(r.nr) - 1;
        allip(p, c) = r.ip;
        allrho(p, c) = r.u / r.i;
        if (c == 0) low[static_cast<std::size_t>(p)] = &r;
    }
    std::size_t missing = 0;
    for (const Row* r : low) {
        if (r) sel.push_back(r);
        else ++missing;
    }
    if (missing > 0)
        message(fmt::sprintf("%s: %d measurement numbers have no row at the lowest frequency and are left out",
                             filename, missing));
    // Rows of allip/allrho stay one per measurement number; keep the ones
    // that have a datum.
    Eigen::MatrixXd ip2(static_cast<Eigen::Index>(sel.size()), allip.cols()), rho2 = ip2;
    for (std::size_t q = 0; q < sel.size(); ++q) {
        const auto p = static_cast<Eigen::Index>(sel[q]->nr) - 1;
        ip2.row(static_cast<Eigen::Index>(q)) = allip.row(p);
        rho2.row(static_cast<Eigen::Index>(q)) = allrho.row(p);
    }
    N.allip = ip2;
    N.allrho = rho2;
    return sel;
}

// The chosen rows become the data set: electrodes, current, voltage, error,
// IP, factors and apparent resistivities.
void storeRows(const std::vector<const Row*>& sel, const Eigen::MatrixXd& elec, DataSet& N) {
    const auto nd = static_cast<Eigen::Index>(sel.size());
    N.elec = elec;
    N.a.resize(nd), N.b.resize(nd), N.m.resize(nd), N.n.resize(nd);
    Eigen::VectorXd i(nd), u(nd), err(nd), ip(nd);
    for (Eigen::Index d = 0; d < nd; ++d) {
        const Row& r = *sel[static_cast<std::size_t>(d)];
        N.a(d) = r.a, N.b(d) = r.b, N.m(d) = r.m, N.n(d) = r.n;
        i(d) = r.i, u(d) = r.u, err(d) = r.err, ip(d) = r.ip;
    }
    N.i = i;
    N.u = u;
    N.err = err;
    N.ip = ip;
    N.k = fileio::konf2d(N);
    N.rho = (u.array() / i.array()).matrix();
    N.r = (N.rho->array() * N.k.array()).matrix();
}

}  // namespace

DataSet readtx0file(const std::string& filename, Eigen::VectorXd& ff) {
    const fileio::TextFile f(filename);
    if (!f.ok()) throw FileError(filename, "Could not open file");

    const Header h = readHeader(f, filename);
    const std::vector<Row> rows = readRows(f, filename, h);
    const std::vector<double> fr = distinctFrequencies(rows);
    ff = Eigen::Map<const Eigen::VectorXd>(fr.data(), static_cast<Eigen::Index>(fr.size()));

    DataSet N;
    std::vector<const Row*> sel;
    if (fr.size() > 1)
        sel = lowestFrequencyRows(rows, fr, filename, N);
    else
        for (const Row& r : rows) sel.push_back(&r);
    if (sel.empty()) throw FileError(filename, "the data table holds no data rows");

    storeRows(sel, h.elec, N);
    std::vector<long> lines;
    for (const Row* r : sel) lines.push_back(r->line);
    fileio::requirePositions(filename, N, {}, lines);
    message(fmt::sprintf("%s: %d Measurements with %d Electrodes", filename, N.a.size(), N.elec.rows()));
    return N;
}

DataSet readtx0file(const std::string& filename) {
    Eigen::VectorXd ff;
    return readtx0file(filename, ff);
}

}  // namespace veld
