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

}  // namespace

DataSet readres2dinvfile(const std::string& datafile) {
    DataSet N;
    TextFile f(datafile);
    if (!f.ok()) {
        message(fmt::sprintf("Could not open datafile: %s", datafile));
        return N;
    }
    Scanner sc(f);
    std::string msg1 = fmt::sprintf("Opening datafile: %s ", datafile);

    auto title = sc.wholeLine();
    if (!title) sc.fail("file is empty");
    if (!sc.number()) sc.fail("unit electrode spacing expected");
    const int typ = sc.integer("array type");
    const long typLine = sc.numberLine();
    int isR = 0;
    if (typ == 11) {
        sc.integer("sub-array type");
        sc.skipBlankLines();
        if (!sc.wholeLine()) sc.fail("file ends in the header");
        isR = sc.integer("measurement type");
    }
    const int data = sc.integer("number of data");
    if (data < 0) sc.fail("number of data must not be negative");
    const int location = sc.integer("x-location flag");
    const int ippresent = sc.integer("IP flag");
    sc.skipBlankLines();
    // IP values per datum: none, one, or several time windows.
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

    if (typ == 8) sc.failAt(typLine, "Dipol-Dipol-Equatorial NOT yet supported!");
    const bool general = typ == 11 || typ == 12;
    if (!(general || (typ >= 1 && typ <= 7)))
        sc.failAt(typLine, fmt::sprintf("array type %d is not supported", typ));

    if (typ == 12) {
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

    // Data rows.
    std::vector<Pos> A, B, M, Nn;
    std::vector<double> val;
    std::vector<std::vector<double>> ipv;
    std::vector<double> errv;
    std::vector<long> rowLine;
    bool hasB = true, hasN = true;
    std::string arrayText;
    if (general) {
        arrayText = fmt::sprintf("Mixed Array %d Datum Points", data);
        for (int l = 0; l < data; ++l) {
            auto line = sc.nonBlankLine();
            if (!line) sc.fail(fmt::sprintf("file ends after %d of %d data rows", l, data));
            const long ln = sc.lastLine();
            auto nums = fileio::parseNumberList(*line, true);
            if (!nums || nums->empty()) sc.failAt(ln, "data row must be a list of numbers");
            const auto& v = *nums;
            rowLine.push_back(ln);
            const double c = v[0];
            if (c != 2 && c != 3 && c != 4)
                sc.failAt(ln, "electrode count of a data row must be 2, 3 or 4");
            const int nc = static_cast<int>(c);
            const std::size_t need = 1 + 2 * nc + 1 + nip;
            if (v.size() < need)
                sc.failAt(ln, fmt::sprintf("data row holds %d numbers, %d expected", v.size(), need));
            auto p = [&](int q) { return Pos{v[1 + 2 * q], v[2 + 2 * q]}; };
            const Pos remote{kRemoteX, 0};
            A.push_back(p(0));
            if (nc == 2) {
                M.push_back(p(1));
                B.push_back(remote);
                Nn.push_back(remote);
            } else if (nc == 3) {
                M.push_back(p(1));
                Nn.push_back(p(2));
                B.push_back(remote);
            } else {
                B.push_back(p(1));
                M.push_back(p(2));
                Nn.push_back(p(3));
            }
            if (nip <= 1) {
                val.push_back(v[v.size() - 1 - nip]);
                if (nip == 1) ipv.push_back({v.back()});
            } else {
                val.push_back(v[2 * nc + 1]);
                ipv.emplace_back(v.begin() + 2 * nc + 2, v.begin() + 2 * nc + 2 + nip);
            }
        }
    } else {
        static const char* words[] = {"", "Wenner", "Pole-Pole", "Dipole-Dipole", "Wenner-Beta",
                                      "Wenner-Gamma", "Pole-Dipole", "Schlumberger"};
        arrayText = fmt::sprintf("%s Array %d Datum Points", words[typ], data);
        const bool withN = typ == 3 || typ == 6 || typ == 7;
        const int base = withN ? 4 : 3;
        hasB = !(typ == 2 || typ == 6);
        hasN = typ != 2;
        bool iserr = false;
        int errtype = 0;
        const double ell = location;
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
            rowLine.push_back(ln);
            const double x = v[0], a = v[1];
            double n = withN ? std::round(v[2] * 1200.0) / 1200.0 : 0;
            const double value = v[base - 1];
            val.push_back(value);
            if (nip > 0) ipv.emplace_back(v.begin() + base, v.begin() + base + nip);
            if (iserr) errv.push_back(errtype == 0 ? v.back() / value : v.back());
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
            A.push_back({xa, 0});
            B.push_back({xb, 0});
            M.push_back({xm, 0});
            Nn.push_back({xn, 0});
        }
    }

    // Topography.
    std::optional<Eigen::MatrixXd> topo;
    if (auto flag = sc.number(); flag && *flag != 0) {
        const int nt = sc.integer("number of topography points");
        if (nt < 0) sc.fail("number of topography points must not be negative");
        sc.skipBlankLines();
        std::vector<std::pair<double, double>> pts;
        for (int p = 0; p < nt; ++p) {
            auto l = sc.wholeLine();
            if (!l) sc.fail(fmt::sprintf("file ends after %d of %d topography points", p, nt));
            auto nums = fileio::parseNumberList(*l, true);
            if (!nums || nums->size() < 2) sc.failAt(sc.lastLine(), "topography point needs x and height");
            pts.emplace_back((*nums)[0], (*nums)[1]);
        }
        topo = Eigen::MatrixXd(nt, 2);
        for (int p = 0; p < nt; ++p) {
            (*topo)(p, 0) = pts[p].first;
            (*topo)(p, 1) = pts[p].second;
        }
    }

    // Positions on a 5 mm grid; a huge one becomes infinite there.
    for (auto* v : {&A, &B, &M, &Nn})
        for (auto& p : *v) {
            p.x = round5mm(p.x);
            p.z = round5mm(p.z);
        }
    for (auto* v : {&A, &B, &M, &Nn})
        for (std::size_t l = 0; l < v->size(); ++l)
            if (!std::isfinite((*v)[l].x) || !std::isfinite((*v)[l].z))
                throw FileError(datafile, rowLine[l], "electrode positions must be finite numbers");

    auto trimRight = [](std::string s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
        return s;
    };
    message(trimRight(msg1) + " -->" + trimRight(*title));
    const Eigen::Index nd = static_cast<Eigen::Index>(val.size());
    const Eigen::VectorXd r = Eigen::Map<const Eigen::VectorXd>(val.data(), nd);
    const auto range = fileio::finiteRange(r);
    message(fmt::sprintf("%s min=%.1f,max=%.1f", arrayText, std::isnan(range[0]) ? 0.0 : range[0],
                         std::isnan(range[1]) ? 0.0 : range[1]));

    // Electrode table: distinct positions, by x then z; the numbering matches
    // the exact position.
    std::map<std::pair<double, double>, int> rowOf;
    auto add = [&](const std::vector<Pos>& v) {
        for (const auto& p : v) rowOf.emplace(std::make_pair(p.x, p.z), 0);
    };
    add(A);
    add(M);
    if (hasB) add(B);
    if (hasN) add(Nn);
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
    N.a = number(A, true);
    N.m = number(M, true);
    N.b = number(B, hasB);
    N.n = number(Nn, hasN);

    if (general) {
        auto it = rowOf.find({kRemoteX, 0.0});
        if (it != rowOf.end()) {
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
    }

    N.r = r;
    if (!ipv.empty()) {
        Eigen::MatrixXd all(nd, nip);
        for (Eigen::Index l = 0; l < nd; ++l)
            for (int q = 0; q < nip; ++q) all(l, q) = ipv[l][q];
        N.ip = all.rowwise().mean();
        if (nip > 1) N.allip = all;
    }
    if (!errv.empty()) N.err = Eigen::Map<const Eigen::VectorXd>(errv.data(), nd);
    if (topo) N.topo = *topo;
    N.k = fileio::konf(N);
    if (typ == 11 && isR != 0) {
        N.rho = r;
        if (N.k.size() == nd) N.r = r.cwiseProduct(N.k);
        else if (N.k.size() == 1) N.r = r * N.k(0);
    }
    return N;
}

}  // namespace veld
