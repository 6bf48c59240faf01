// Reader of Res2dinv data files: surface arrays 1-7, general array 11 and
// the surface/borehole general array 12.
#include <algorithm>
#include <cmath>
#include <fmt/printf.h>
#include <map>
#include <numeric>

#include "base/message.hpp"
#include "fileio/datacheck.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/geometry.hpp"
#include "fileio/textfile.hpp"
#include "fileio/topography.hpp"

namespace veld {
namespace {

using fileio::TextFile;

constexpr double kRemoteX = 9999.0;
constexpr int kMaxIpWindows = 1000;

// Reads numbers in sequence across lines and whole lines, as a formatted
// scan and a line read on one open file would.
class Scanner {
public:
    explicit Scanner(const TextFile& f) : f_(f) {}

    const TextFile& file() const { return f_; }
    bool eof() const { return li_ >= f_.lineCount(); }
    long lineNo() const { return static_cast<long>(std::min(li_, f_.lineCount() > 0 ? f_.lineCount() - 1 : 0)) + 1; }

    [[noreturn]] void fail(const std::string& what) const { throw FileError(f_.path(), lineNo(), what); }
    [[noreturn]] void failAt(long line, const std::string& what) const { throw FileError(f_.path(), line, what); }

    // The rest of the current line; nullopt at the end of the file.
    std::optional<std::string> wholeLine() {
        if (eof()) return std::nullopt;
        std::string s = f_.line(li_).substr(std::min(col_, f_.line(li_).size()));
        lastLine_ = static_cast<long>(li_) + 1;
        ++li_;
        col_ = 0;
        return s;
    }
    long lastLine() const { return lastLine_; }
    long numberLine() const { return numLine_; }

    // Next number, skipping blanks and line ends; nullopt when the next item
    // is not a number or the file ends (nothing consumed then).
    std::optional<double> number() {
        for (;;) {
            if (eof()) return std::nullopt;
            const std::string& L = f_.line(li_);
            while (col_ < L.size() && (L[col_] == ' ' || L[col_] == '\t' || L[col_] == '\r' ||
                                       L[col_] == '\v' || L[col_] == '\f'))
                ++col_;
            if (col_ >= L.size()) {
                ++li_;
                col_ = 0;
                continue;
            }
            double v = 0;
            const std::size_t n = fileio::numberPrefix(std::string_view(L).substr(col_), &v);
            if (n == 0) return std::nullopt;
            col_ += n;
            numLine_ = static_cast<long>(li_) + 1;
            return v;
        }
    }

    int integer(const char* what) {
        auto v = number();
        if (!v) fail(fmt::sprintf("%s expected", what));
        if (!std::isfinite(*v) || *v != std::floor(*v) || std::abs(*v) > 1e9)
            fail(fmt::sprintf("%s must be a whole number", what));
        return static_cast<int>(*v);
    }

    // Rest of the line and the blank lines after it.
    void skipBlankLines() {
        if (eof()) return;
        ++li_;
        col_ = 0;
        while (!eof() && fileio::isBlank(f_.line(li_))) ++li_;
    }

    // Next line that is not blank, whole; nullopt at the end.
    std::optional<std::string> nonBlankLine() {
        while (!eof()) {
            auto s = wholeLine();
            if (!fileio::isBlank(*s)) return s;
        }
        return std::nullopt;
    }

private:
    const TextFile& f_;
    std::size_t li_ = 0;
    std::size_t col_ = 0;
    long lastLine_ = 0;
    long numLine_ = 0;
};

double round5mm(double v) { return std::round(v * 200.0) / 200.0; }

struct Pos {
    double x = 0, z = 0;
};

// What the header says.
struct Header {
    std::string title;
    int typ = 0;
    long typLine = 0;  // where the array type stands, for its errors
    int isR = 0;       // type 11: values are resistances
    int data = 0;
    int location = 0;
    int ippresent = 0;
    int nip = 0;  // IP values per datum
    bool general() const { return typ == 11 || typ == 12; }
};

// The data rows as read: four positions, the value, IP windows and error per row.
struct Rows {
    std::vector<Pos> A, B, M, Nn;
    std::vector<double> val;
    std::vector<std::vector<double>> ipv;
    std::vector<double> errv;
    std::vector<long> rowLine;
    bool hasB = true, hasN = true;
    std::string arrayText;
};

// IP values per datum: none, one, or several time windows.
int readIpHeader(Scanner& sc, int ippresent) {
    int nip = 0;
    if (ippresent == 1) {
        nip = 1;
        for (int q = 0; q < 3; ++q)
            if (!sc.wholeLine()) sc.fail("file ends in the IP header");
    } else if (ippresent > 1) {
        // Several windows: the third IP line starts with their number.
        std::optional<std::string> l3;
        for (int q = 0; q < 3; ++q)
            if (!(l3 = sc.wholeLine())) sc.fail("file ends in the IP header");
        double g = 0;
        const std::string_view t = fileio::trim(*l3);
        if (fileio::numberPrefix(t, &g) == 0 || g != std::floor(g) || g < 1 || g > kMaxIpWindows)
            sc.failAt(sc.lastLine(), fmt::sprintf("IP flag %d: the line should start with the number of IP windows", ippresent));
        nip = static_cast<int>(g);
    }
    return nip;
}

// Title, spacing, array type, data count, flags and the IP header; then the
// array type is checked.
Header readHeader(Scanner& sc) {
    Header h;
    auto title = sc.wholeLine();
    if (!title) sc.fail("file is empty");
    h.title = *title;
    if (!sc.number()) sc.fail("unit electrode spacing expected");
    h.typ = sc.integer("array type");
    h.typLine = sc.numberLine();
    if (h.typ == 11) {
        sc.integer("sub-array type");
        sc.skipBlankLines();
        if (!sc.wholeLine()) sc.fail("file ends in the header");
        h.isR = sc.integer("measurement type");
    }
    h.data = sc.integer("number of data");
    if (h.data < 0) sc.fail("number of data must not be negative");
    h.location = sc.integer("x-location flag");
    h.ippresent = sc.integer("IP flag");
    sc.skipBlankLines();
    h.nip = readIpHeader(sc, h.ippresent);

    if (h.typ == 8) sc.failAt(h.typLine, "Dipol-Dipol-Equatorial NOT yet supported!");
    if (!(h.general() || (h.typ >= 1 && h.typ <= 7)))
        sc.failAt(h.typLine, fmt::sprintf("array type %d is not supported", h.typ));
    return h;
}

// Type 12: the surface and borehole electrode lists, checked and passed over
// (the rows give the positions).
void skipElectrodeLists(Scanner& sc) {
    auto readList = [&](const char* what) {
        const int cnt = sc.integer(what);
        if (cnt < 0) sc.fail(fmt::sprintf("%s must not be negative", what));
        sc.skipBlankLines();
        for (int e = 0; e < cnt; ++e) {
            auto l = sc.wholeLine();
            if (!l) sc.fail(fmt::sprintf("file ends after %d of %d electrode lines", e, cnt));
            auto nums = fileio::parseNumberList(*l, true);
            if (!nums || nums->size() != 2) sc.failAt(sc.lastLine(), "electrode line must hold x and z");
        }
    };
    if (!sc.wholeLine()) sc.fail("file ends before the surface electrodes");
    readList("number of surface electrodes");
    auto l = sc.wholeLine();
    if (!l || l->size() < 4) sc.failAt(sc.lastLine(), "borehole caption expected");
    int nb = 2;
    if (l->compare(0, 4, "Bore") != 0) {
        nb = sc.integer("number of boreholes");
        if (nb < 0) sc.fail("number of boreholes must not be negative");
        sc.skipBlankLines();
    }
    for (int h = 0; h < nb; ++h) {
        readList("number of borehole electrodes");
        if (!sc.wholeLine()) sc.fail("file ends in the borehole lists");
    }
}

// General arrays (11, 12): electrode count, x/z per electrode, value, IP
// windows. Missing B and N stand at the remote position.
void readGeneralRows(Scanner& sc, const Header& h, Rows& R) {
    R.arrayText = fmt::sprintf("Mixed Array %d Datum Points", h.data);
    for (int l = 0; l < h.data; ++l) {
        auto line = sc.nonBlankLine();
        if (!line) sc.fail(fmt::sprintf("file ends after %d of %d data rows", l, h.data));
        const long ln = sc.lastLine();
        auto nums = fileio::parseNumberList(*line, true);
        if (!nums || nums->empty()) sc.failAt(ln, "data row must be a list of numbers");
        const auto& v = *nums;
        R.rowLine.push_back(ln);
        const double c = v[0];
        if (c != 2 && c != 3 && c != 4)
            sc.failAt(ln, "electrode count of a data row must be 2, 3 or 4");
        const int nc = static_cast<int>(c);
        const std::size_t need = 1 + 2 * nc + 1 + h.nip;
        if (v.size() < need)
            sc.failAt(ln, fmt::sprintf("data row holds %d numbers, %d expected", v.size(), need));
        auto p = [&](int q) { return Pos{v[1 + 2 * q], v[2 + 2 * q]}; };
        const Pos remote{kRemoteX, 0};
        R.A.push_back(p(0));
        if (nc == 2) {
            R.M.push_back(p(1));
            R.B.push_back(remote);
            R.Nn.push_back(remote);
        } else if (nc == 3) {
            R.M.push_back(p(1));
            R.Nn.push_back(p(2));
            R.B.push_back(remote);
        } else {
            R.B.push_back(p(1));
            R.M.push_back(p(2));
            R.Nn.push_back(p(3));
        }
        if (h.nip <= 1) {
            R.val.push_back(v[v.size() - 1 - h.nip]);
            if (h.nip == 1) R.ipv.push_back({v.back()});
        } else {
            R.val.push_back(v[2 * nc + 1]);
            R.ipv.emplace_back(v.begin() + 2 * nc + 2, v.begin() + 2 * nc + 2 + h.nip);
        }
    }
}

struct SurfacePositions {
    double xa = 0, xb = 0, xm = 0, xn = 0;
};

// Positions of a surface array (types 1-7) from the x-location x, spacing a
// and factor n; ell is the x-location flag.
SurfacePositions surfacePositions(int typ, double x, double a, double n, double ell) {
    double xa = 0, xb = 0, xm = 0, xn = 0;
    switch (typ) {
        case 1: xa = x - 1.5 * a * ell; xm = xa + a; xn = xm + a; xb = xn + a; break;
        case 2: xa = x - 0.5 * a * ell; xm = xa + a; break;
        case 3: xa = x - ell * a * (n / 2 + 1); xb = xa + a; xm = xb + n * a; xn = xm + a; break;
        case 4: xa = x - 1.5 * a * ell; xb = xa + a; xm = xb + a; xn = xm + a; break;
        case 5: xa = x - 1.5 * a * ell; xm = xa + a; xb = xm + a; xn = xb + a; break;
        case 6:
            xa = x - ell * n * a;
            if (n < 0) xa -= (n - 1) * a;
            xm = xa + n * a;
            xn = xm + (n > 0 ? 1.0 : (n < 0 ? -1.0 : 0.0)) * a;
            break;
        case 7: xa = x - ell * a * (n + 0.5); xm = xa + n * a; xn = xm + a; xb = xn + n * a; break;
    }
    return {xa, xb, xm, xn};
}

// Surface arrays (1-7): x-location, spacing, [n], value, IP windows, [error];
// the first row may be the error header instead.
void readSurfaceRows(Scanner& sc, const Header& h, Rows& R) {
    static const char* words[] = {"", "Wenner", "Pole-Pole", "Dipole-Dipole", "Wenner-Beta",
                                  "Wenner-Gamma", "Pole-Dipole", "Schlumberger"};
    const int typ = h.typ, data = h.data, nip = h.nip;
    R.arrayText = fmt::sprintf("%s Array %d Datum Points", words[typ], data);
    const bool withN = typ == 3 || typ == 6 || typ == 7;
    const int base = withN ? 4 : 3;
    R.hasB = !(typ == 2 || typ == 6);
    R.hasN = typ != 2;
    bool iserr = false;
    int errtype = 0;
    const double ell = h.location;
    for (int l = 0; l < data; ++l) {
        auto line = sc.nonBlankLine();
        if (!line) sc.fail(fmt::sprintf("file ends after %d of %d data rows", l, data));
        if (l == 0 && line->find("Error") != std::string::npos) {
            iserr = true;
            if (!sc.wholeLine()) sc.fail("file ends in the error header");
            auto et = sc.wholeLine();
            double e = 0;
            if (!et || fileio::numberPrefix(fileio::trim(*et), &e) == 0)
                sc.failAt(sc.lastLine(), "error type expected");
            errtype = static_cast<int>(e);
            line = sc.nonBlankLine();
            if (!line) sc.fail(fmt::sprintf("file ends after %d of %d data rows", l, data));
        }
        const long ln = sc.lastLine();
        auto nums = fileio::parseNumberList(*line, true);
        if (!nums) sc.failAt(ln, "data row must be a list of numbers");
        const std::size_t need = base + nip + (iserr ? 1 : 0);
        if (nums->size() != need)
            sc.failAt(ln, fmt::sprintf("data row holds %d numbers, %d expected", nums->size(), need));
        const auto& v = *nums;
        R.rowLine.push_back(ln);
        const double x = v[0], a = v[1];
        double n = withN ? std::round(v[2] * 1200.0) / 1200.0 : 0;
        const double value = v[base - 1];
        R.val.push_back(value);
        if (nip > 0) R.ipv.emplace_back(v.begin() + base, v.begin() + base + nip);
        if (iserr) R.errv.push_back(errtype == 0 ? v.back() / value : v.back());
        const SurfacePositions s = surfacePositions(typ, x, a, n, ell);
        R.A.push_back({s.xa, 0});
        R.B.push_back({s.xb, 0});
        R.M.push_back({s.xm, 0});
        R.Nn.push_back({s.xn, 0});
    }
}

// Topography after the rows: a flag and the point count, then the points.
std::optional<Eigen::MatrixXd> topographyBlock(Scanner& sc) {
    std::optional<Eigen::MatrixXd> topo;
    if (auto flag = sc.number(); flag && *flag != 0) {
        const int nt = sc.integer("number of topography points");
        if (nt < 0) sc.fail("number of topography points must not be negative");
        sc.skipBlankLines();
        topo = fileio::readTopography(sc.file(), nt, [&]() -> std::optional<fileio::NumberedLine> {
            auto l = sc.wholeLine();
            if (!l) return std::nullopt;
            return fileio::NumberedLine{std::move(*l), sc.lastLine()};
        });
    }
    return topo;
}

// Positions on a 5 mm grid; one that is not a position a file may give is an error.
void snapPositions(Rows& R, const std::string& datafile) {
    const std::pair<std::vector<Pos>*, char> roles[] = {{&R.A, 'A'}, {&R.B, 'B'}, {&R.M, 'M'}, {&R.Nn, 'N'}};
    for (const auto& [v, role] : roles)
        for (std::size_t l = 0; l < v->size(); ++l) {
            fileio::requirePosition(datafile, R.rowLine[l], (*v)[l].x, "the x position of electrode %c", role);
            fileio::requirePosition(datafile, R.rowLine[l], (*v)[l].z, "the z position of electrode %c", role);
        }
    for (auto* v : {&R.A, &R.B, &R.M, &R.Nn})
        for (auto& p : *v) {
            p.x = round5mm(p.x);
            p.z = round5mm(p.z);
        }
}

// The two opening lines of the message list: file and title, array and range.
void reportFile(const std::string& datafile, const Header& h, const Rows& R, const Eigen::VectorXd& r) {
    auto trimRight = [](std::string s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
        return s;
    };
    const std::string msg1 = fmt::sprintf("Opening datafile: %s ", datafile);
    message(trimRight(msg1) + " -->" + trimRight(h.title));
    const auto range = fileio::usableRange(r);
    message(fmt::sprintf("%s min=%.1f,max=%.1f", R.arrayText, std::isnan(range[0]) ? 0.0 : range[0],
                         std::isnan(range[1]) ? 0.0 : range[1]));
}

using ElectrodeRows = std::map<std::pair<double, double>, int>;

// Electrode table: distinct positions, by x then z; the numbering matches
// the exact position. Fills N.elec and N.a, b, m, n.
ElectrodeRows numberElectrodes(const Rows& R, bool general, DataSet& N) {
    const Eigen::Index nd = static_cast<Eigen::Index>(R.val.size());
    ElectrodeRows rowOf;
    auto add = [&](const std::vector<Pos>& v) {
        for (const auto& p : v) rowOf.emplace(std::make_pair(p.x, p.z), 0);
    };
    add(R.A);
    add(R.M);
    if (R.hasB) add(R.B);
    if (R.hasN) add(R.Nn);
    int row = 0;
    for (auto& [key, idx] : rowOf) idx = ++row;
    N.elec.resize(row, 2);
    for (const auto& [key, idx] : rowOf) {
        N.elec(idx - 1, 0) = key.first;
        N.elec(idx - 1, 1) = general ? key.second : 0.0;
    }
    auto number = [&](const std::vector<Pos>& v, bool present) {
        Eigen::VectorXi out = Eigen::VectorXi::Zero(nd);
        if (present)
            for (Eigen::Index l = 0; l < nd; ++l) out(l) = rowOf.at({v[l].x, v[l].z});
        return out;
    };
    N.a = number(R.A, true);
    N.m = number(R.M, true);
    N.b = number(R.B, R.hasB);
    N.n = number(R.Nn, R.hasN);
    return rowOf;
}

// General arrays: the remote position stands for an absent B or N; it leaves
// the table and those electrodes become 0. A or M there is an error.
void dropRemoteElectrode(const ElectrodeRows& rowOf, const std::string& datafile, DataSet& N) {
    auto it = rowOf.find({kRemoteX, 0.0});
    if (it == rowOf.end()) return;
    const Eigen::Index nd = N.a.size();
    const int rr = it->second;
    for (Eigen::Index l = 0; l < nd; ++l)
        if (N.a(l) == rr || N.m(l) == rr)
            throw FileError(datafile,
                            fmt::sprintf("datum %d has its A or M electrode at the remote position x=9999", l + 1));
    for (Eigen::VectorXi* v : {&N.a, &N.b, &N.m, &N.n})
        for (Eigen::Index l = 0; l < nd; ++l) {
            int& e = (*v)(l);
            if (e == rr) e = 0;
            else if (e > rr) --e;
        }
    Eigen::MatrixXd e(N.elec.rows() - 1, 2);
    e.topRows(rr - 1) = N.elec.topRows(rr - 1);
    e.bottomRows(N.elec.rows() - rr) = N.elec.bottomRows(N.elec.rows() - rr);
    N.elec = e;
}

// Values, IP (mean of the windows, all windows when several), errors,
// topography and factors; type 11 resistances become apparent resistivities.
void storeValues(const Header& h, const Rows& R, const Eigen::VectorXd& r,
                 std::optional<Eigen::MatrixXd> topo, DataSet& N) {
    const Eigen::Index nd = r.size();
    N.r = r;
    if (!R.ipv.empty()) {
        Eigen::MatrixXd all(nd, h.nip);
        for (Eigen::Index l = 0; l < nd; ++l)
            for (int q = 0; q < h.nip; ++q) all(l, q) = R.ipv[l][q];
        N.ip = all.rowwise().mean();
        if (h.nip > 1) N.allip = all;
    }
    if (!R.errv.empty()) N.err = Eigen::Map<const Eigen::VectorXd>(R.errv.data(), nd);
    if (topo) N.topo = *topo;
    N.k = fileio::konf(N);
    if (h.typ == 11 && h.isR != 0) {
        N.rho = r;
        if (N.k.size() == nd) N.r = r.cwiseProduct(N.k);
        else if (N.k.size() == 1) N.r = r * N.k(0);
    }
}

}  // namespace

DataSet readres2dinvfile(const std::string& datafile) {
    const TextFile f(datafile);
    if (!f.ok()) {
        message(fmt::sprintf("Could not open datafile: %s", datafile));
        return DataSet{};
    }
    return readres2dinvlines(f);
}

DataSet readres2dinvlines(const TextFile& f) {
    const std::string& datafile = f.path();
    DataSet N;
    Scanner sc(f);
    const Header h = readHeader(sc);
    if (h.typ == 12) skipElectrodeLists(sc);
    Rows R;
    if (h.general())
        readGeneralRows(sc, h, R);
    else
        readSurfaceRows(sc, h, R);
    std::optional<Eigen::MatrixXd> topo = topographyBlock(sc);
    snapPositions(R, datafile);

    const Eigen::Index nd = static_cast<Eigen::Index>(R.val.size());
    const Eigen::VectorXd r = Eigen::Map<const Eigen::VectorXd>(R.val.data(), nd);
    reportFile(datafile, h, R, r);
    const ElectrodeRows rowOf = numberElectrodes(R, h.general(), N);
    if (h.general()) dropRemoteElectrode(rowOf, datafile, N);
    storeValues(h, R, r, std::move(topo), N);
    return N;
}

}  // namespace veld
