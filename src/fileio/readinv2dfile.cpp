// Reader of the unified data file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fmt/printf.h>

#include "base/message.hpp"
#include "base/textscan.hpp"
#include "data/delmeasurement.hpp"
#include "fileio/datacheck.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/geometry.hpp"
#include "fileio/textfile.hpp"
#include "fileio/topography.hpp"

namespace veld {
namespace {

using fileio::TextFile;

// Walks the lines of one file forward. The readers below share a single Cursor, so each block
// starts where the one before it stopped and the order of the calls is the order of the blocks in
// the file. It holds a reference, so the TextFile must outlive it.
struct Cursor {
    const TextFile& f;
    std::size_t next = 0;  // index of the next unread line

    bool eof() const { return next >= f.lineCount(); }
    long lineNo(std::size_t idx) const { return static_cast<long>(idx) + 1; }
    // Next line that is not empty after the comment cut; npos at the end.
    std::size_t nextNonEmpty() {
        // next is moved on before the line is tested, so it stands just past the returned line.
        // Callers may read cur.next directly to take the following line even when it is blank.
        while (next < f.lineCount()) {
            const std::size_t i = next++;
            if (!fileio::isBlank(fileio::destrip(f.line(i)))) return i;
        }
        return std::string::npos;
    }
    [[noreturn]] void fail(std::size_t idx, const std::string& what) const {
        if (idx >= f.lineCount()) throw FileError(f.path(), static_cast<long>(std::max<std::size_t>(f.lineCount(), 1)), what);
        throw FileError(f.path(), lineNo(idx), what);
    }
};

// r is the apparent resistivity and rho the resistance. The names in a file header do not follow
// this: a column headed "r" becomes rho, and "rhoa" becomes r.
enum class Col { a, b, m, n, r, rho, err, ip, i, u, k, t, skip };

struct Column {
    Col what = Col::skip;
    // Multiplied into each value read, so that currents are kept in A, voltages in V and errors
    // given in % as fractions. Electrode numbers are stored without it.
    double factor = 1;
};

// Splits a header token at its first slash into name and unit and compares both in lower case.
// "I/mA" gives Col::i with factor 1e-3, so 250 is stored as 0.25. A unit not listed leaves the
// factor at 1, and an unknown name stays Col::skip.
Column recognise(std::string_view token) {
    const auto slash = token.find('/');
    const std::string name = lower(token.substr(0, slash));
    const std::string unit = slash == std::string_view::npos ? "" : lower(token.substr(slash + 1));
    Column c;
    if (name == "a" || name == "c1") c.what = Col::a;
    else if (name == "b" || name == "c2") c.what = Col::b;
    else if (name == "m" || name == "p1") c.what = Col::m;
    else if (name == "n" || name == "p2") c.what = Col::n;
    else if (name == "rhoa" || name == "ra" || name == "rho_a") c.what = Col::r;
    else if (name == "rho" || name == "r" || name == "z") c.what = Col::rho;
    else if (name == "err" || name == "error") {
        c.what = Col::err;
        if (unit == "%") c.factor = 0.01;
    } else if (name == "ip") c.what = Col::ip;
    else if (name == "i") {
        c.what = Col::i;
        if (unit == "ma") c.factor = 1e-3;
        else if (unit == "ua") c.factor = 1e-6;
        else if (unit == "na") c.factor = 1e-9;
        else if (unit == "ka") c.factor = 1e3;
    } else if (name == "u" || name == "v") {
        c.what = Col::u;
        if (unit == "mv") c.factor = 1e-3;
        else if (unit == "uv") c.factor = 1e-6;
        else if (unit == "nv") c.factor = 1e-9;
        else if (unit == "kv") c.factor = 1e3;
    } else if (name == "k") c.what = Col::k;
    else if (name == "t") c.what = Col::t;
    return c;
}

Eigen::VectorXd toVec(const std::vector<double>& v) {
    return Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// Per-datum values as read, before they become the fields of N.
struct Columns {
    // Plain vectors, because both forms fill them for each datum, with 0 where the header lacks
    // the column. The optional ones below tell a column that the file does not have from one that
    // it has.
    std::vector<double> a, b, m, n;
    std::optional<std::vector<double>> r, rho, err, ip, i, u, k, t;
    std::vector<long> line;  // file line of each datum
    std::size_t count() const { return line.size(); }

    // Gives the vector a column is stored in, or null for the electrode columns and skip, which
    // callers must handle apart.
    std::optional<std::vector<double>>* field(Col c) {
        switch (c) {
            case Col::r: return &r;
            case Col::rho: return &rho;
            case Col::err: return &err;
            case Col::ip: return &ip;
            case Col::i: return &i;
            case Col::u: return &u;
            case Col::k: return &k;
            case Col::t: return &t;
            default: return nullptr;
        }
    }
};

void readHeaderForm(Cursor& cur, std::string header, long long nm, Columns& D) {
    // Tokens of the header, without its leading '#'.
    std::vector<Column> cols;
    std::string printed;
    // substr(1) needs a header that is not empty. readDataBlock calls this only when the first
    // character is '#'.
    for (auto tok : fileio::splitWords(std::string_view(header).substr(1), false)) {
        const auto slash = tok.find('/');
        if (slash == 0) break;  // empty name ends the header
        printed += (printed.empty() ? "" : " ") + std::string(tok.substr(0, slash));
        cols.push_back(recognise(tok));
    }
    // The names form a line of their own, so that what follows starts a new one.
    if (!printed.empty()) printed += "\n";
    std::fputs(printed.c_str(), stdout);
    std::fflush(stdout);

    // Counts the recognised columns only, since a data line has to supply just these. Words for
    // skipped columns may be missing at the end of a line.
    std::size_t nrec = 0;
    bool hasA = false, hasB = false, hasM = false, hasN = false;
    for (const auto& c : cols) {
        if (c.what != Col::skip) ++nrec;
        hasA |= c.what == Col::a;
        hasB |= c.what == Col::b;
        hasM |= c.what == Col::m;
        hasN |= c.what == Col::n;
        // Creating the empty vector marks the column as present, and the push_back further down
        // relies on it.
        if (auto* f = D.field(c.what)) *f = std::vector<double>{};
    }
    long long got = 0;
    while (got < nm) {
        const std::size_t li = cur.nextNonEmpty();
        if (li == std::string::npos) {
            // Too few data is not fatal: the rows read so far are kept, and the count is later
            // taken from them and not from nm.
            message(fmt::sprintf("Error: Only %d of %d data present", got, nm));
            break;
        }
        // Decimal comma in this form.
        std::string text(fileio::destrip(cur.f.line(li)));
        // Commas become points before the split, so "57,3" is read as 57.3 and a comma cannot
        // separate two values here.
        std::replace(text.begin(), text.end(), ',', '.');
        const auto words = fileio::splitWords(text, false);
        std::size_t w = 0;
        std::size_t filled = 0;
        double va = 0, vb = 0, vm = 0, vn = 0;
        for (const auto& c : cols) {
            if (w >= words.size()) break;
            // A word is taken for a skipped column too, which keeps the later words under their
            // own names. With the header "# a b m n foo rhoa" the line "1 2 3 4 x 57.3" passes
            // over x without parsing it and stores 57.3 as r. Words beyond the last column are
            // ignored.
            const auto word = words[w++];
            if (c.what == Col::skip) continue;
            auto v = fileio::parseNumber(word);
            if (!v) cur.fail(li, fmt::sprintf("\"%s\" is not a number", std::string(word)));
            ++filled;
            switch (c.what) {
                case Col::a: va = *v; break;
                case Col::b: vb = *v; break;
                case Col::m: vm = *v; break;
                case Col::n: vn = *v; break;
                default: (*D.field(c.what))->push_back(*v * c.factor); break;
            }
        }
        // Each recognised column must get a value, otherwise the value vectors would differ in
        // length from D.line. Throwing here means that a half-stored row is not used.
        if (filled < nrec)
            cur.fail(li, fmt::sprintf("data line holds %d of the %d values its header names", filled, nrec));
        // An electrode column that the header does not name gives 0 for each datum, a number that
        // refers to no electrode row.
        D.a.push_back(hasA ? va : 0);
        D.b.push_back(hasB ? vb : 0);
        D.m.push_back(hasM ? vm : 0);
        D.n.push_back(hasN ? vn : 0);
        D.line.push_back(cur.lineNo(li));
        ++got;
    }
}

// candidate is the line readDataBlock took while looking for a header. It may already be the first
// datum, so it is tried before the cursor moves on.
void readFixedForm(Cursor& cur, std::size_t candidate, long long nm, Columns& D) {
    D.err = std::vector<double>{};
    long long got = 0;
    std::size_t li = candidate;
    bool iSeen = false, uSeen = false;
    std::vector<double> iv, uv;
    bool haveI = false, haveU = false;
    while (got < nm) {
        if (li == std::string::npos || li >= cur.f.lineCount()) {
            message(fmt::sprintf("Error: Only %d of %d data present", got, nm));
            break;
        }
        const std::string_view text = fileio::destrip(cur.f.line(li));
        if (!fileio::isBlank(text)) {
            auto nums = fileio::parseNumberList(text, true);
            if (!nums) cur.fail(li, "data line holds text that is not a number");
            if (nums->size() < 5)
                cur.fail(li, fmt::sprintf("data line holds %d numbers, at least 5 expected", nums->size()));
            const auto& v = *nums;
            D.a.push_back(v[0]);
            D.b.push_back(v[1]);
            D.m.push_back(v[2]);
            D.n.push_back(v[3]);
            if (!D.r) D.r = std::vector<double>{};
            D.r->push_back(v[4]);
            // A missing error is stored as 0, so err keeps one entry per datum even when only some
            // lines have a sixth number.
            D.err->push_back(v.size() > 5 ? v[5] : 0.0);
            haveI = v.size() > 6;
            haveU = v.size() > 7;
            iSeen |= haveI;
            uSeen |= haveU;
            // Current and voltage are padded with 0 to stay in step with the rows. They reach D
            // only if at least one line held them, so files without these columns leave D.i and
            // D.u unset.
            iv.push_back(haveI ? v[6] : 0.0);
            uv.push_back(haveU ? v[7] : 0.0);
            D.line.push_back(cur.lineNo(li));
            ++got;
        }
        // The next line is taken only while data are still wanted. Without this test the line
        // after the last datum would be used up, and topographyBlock would miss its count.
        if (got < nm) {
            li = cur.next < cur.f.lineCount() ? cur.next++ : std::string::npos;
        }
    }
    // Keeps r present even when no datum was read, so the later steps treat it as given by the
    // file.
    if (!D.r) D.r = std::vector<double>{};
    if (iSeen) D.i = iv;
    if (uSeen) D.u = uv;
}

// The electrode block: its count and one line per electrode (x, or x z, or
// x y z; more numbers are cut).
struct Electrodes {
    Eigen::MatrixXd elec;
    std::vector<long> lines;
    long long count = 0;
};

Electrodes readElectrodes(Cursor& cur) {
    std::size_t li = cur.nextNonEmpty();
    if (li == std::string::npos) cur.fail(li, "file holds no electrode count");
    const auto neOpt = fileio::leadingCount(cur.f.line(li));
    if (!neOpt) cur.fail(li, "electrode count expected");
    Electrodes E;
    E.count = *neOpt;
    std::vector<std::vector<double>> rows;
    // Widest electrode line so far, which sets the column count of the whole matrix.
    std::size_t ncol = 1;
    for (long long e = 0; e < E.count; ++e) {
        li = cur.nextNonEmpty();
        if (li == std::string::npos)
            cur.fail(li, fmt::sprintf("file ends after %d of %d electrodes", e, E.count));
        auto nums = fileio::parseNumberList(fileio::destrip(cur.f.line(li)), true);
        if (!nums || nums->empty()) cur.fail(li, "electrode line must hold numbers only");
        if (nums->size() > 3) nums->resize(3);
        ncol = std::max(ncol, nums->size());
        rows.push_back(std::move(*nums));
        E.lines.push_back(cur.lineNo(li));
    }
    // One number per line: x only, z is 0.
    ncol = std::max<std::size_t>(ncol, 2);
    // Starting from zeros fills up the shorter lines: with the lines "0" and "1 0.5" the matrix
    // has two columns and the first electrode gets 0 in the second.
    E.elec = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(ncol));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            E.elec(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = rows[r][c];
    return E;
}

// The data count, the form line after it (a "# numbers" line before it is
// passed over) and the data in the form it names: a header of column names,
// or the fixed columns a b m n rhoa [err [i [u]]].
void readDataBlock(Cursor& cur, Columns& D) {
    std::size_t li = cur.nextNonEmpty();
    if (li == std::string::npos) cur.fail(li, "file ends before the data count");
    const auto nmOpt = fileio::leadingCount(cur.f.line(li));
    if (!nmOpt) cur.fail(li, "data count expected");
    const long long nm = *nmOpt;

    const TextFile& f = cur.f;
    // Takes the very next line, blank or not, and reads it without the comment cut, because the
    // tests below look at its leading '#'.
    std::size_t formIdx = cur.next < f.lineCount() ? cur.next++ : std::string::npos;
    std::string form;
    auto tabsToBlanks = [](std::string s) {
        std::replace(s.begin(), s.end(), '\t', ' ');
        return s;
    };
    if (formIdx != std::string::npos) {
        // With tabs turned to blanks, a header that separates its names by tabs still matches the
        // "a " looked for below.
        form = tabsToBlanks(f.line(formIdx));
        if (!form.empty() && form[0] == '#' && form.find("numbers") != std::string::npos) {
            formIdx = cur.next < f.lineCount() ? cur.next++ : std::string::npos;
            form = formIdx != std::string::npos ? tabsToBlanks(f.line(formIdx)) : std::string();
        }
    }
    // A '#' line counts as a header only if it contains "a " in either case. Any other line, a
    // missing one included, goes to readFixedForm as its first candidate.
    const bool header = formIdx != std::string::npos && !form.empty() && form[0] == '#' &&
                        lower(form).find("a ") != std::string::npos;
    if (header)
        readHeaderForm(cur, form, nm, D);
    else
        readFixedForm(cur, formIdx, nm, D);
}

// The topography block after the data, if any: a count line, then the points.
std::optional<Eigen::MatrixXd> topographyBlock(Cursor& cur) {
    std::optional<Eigen::MatrixXd> topo;
    std::size_t li = cur.nextNonEmpty();
    // Nothing but blank or comment lines after the data means there is no topography, which is not
    // an error.
    if (li == std::string::npos) return topo;
    auto cnt = fileio::parseNumberList(fileio::destrip(cur.f.line(li)), true);
    if (!cnt || cnt->empty()) cur.fail(li, "topography count expected");
    // A line with several numbers here is most likely a datum beyond the stated count, so reading
    // stops instead of taking its first number as a point count.
    if (cnt->size() > 1)
        cur.fail(li, "topography count expected (more data lines than the data count says?)");
    // Only a positive count has to be a whole number. Zero or less passes and gives no topography.
    if ((*cnt)[0] > 0 && !fileio::asIndex((*cnt)[0])) cur.fail(li, "topography count expected");
    const double ntd = (*cnt)[0];
    // Point lines are the next non-empty ones, after the comment cut.
    auto next = [&]() -> std::optional<fileio::NumberedLine> {
        const std::size_t p = cur.nextNonEmpty();
        if (p == std::string::npos) return std::nullopt;
        // The line number goes along with the text, because the comment cut and the skipped lines
        // hide where a point stood in the file.
        return fileio::NumberedLine{std::string(fileio::destrip(cur.f.line(p))), cur.lineNo(p)};
    };
    if (ntd > 0) topo = fileio::readTopography(cur.f, static_cast<long long>(ntd), next);
    return topo;
}

// Data that name electrodes beyond the electrode lines, and the highest
// number named.
struct BeyondTable {
    DeleteMask undefined;
    long long highest = 0;
};

// Electrode numbers must be whole numbers of 0 or more.
BeyondTable storeElectrodeNumbers(const std::string& fname, const Columns& D, DataSet& N) {
    const Eigen::Index nd = static_cast<Eigen::Index>(D.count());
    N.a.resize(nd);
    N.b.resize(nd);
    N.m.resize(nd);
    N.n.resize(nd);
    const auto mo = N.elec.rows();
    // The mask has one entry per datum and starts with nothing marked.
    BeyondTable out{DeleteMask::Constant(nd, false), 0};
    for (Eigen::Index l = 0; l < nd; ++l) {
        const double vals[4] = {D.a[l], D.b[l], D.m[l], D.n[l]};
        int* dst[4] = {&N.a(l), &N.b(l), &N.m(l), &N.n(l)};
        for (int q = 0; q < 4; ++q) {
            auto idx = fileio::asIndex(vals[q]);
            if (!idx) throw FileError(fname, D.line[l], "electrode numbers must be whole numbers of 0 or more");
            *dst[q] = *idx;
            // Numbers count from 1, so with 21 electrode rows 21 is the last valid one and 22
            // marks the datum. A single such electrode is enough, and 0 does not mark it.
            out.undefined(l) = out.undefined(l) || *idx > mo;
            out.highest = std::max<long long>(out.highest, *idx);
        }
    }
    return out;
}

// The value columns become the fields of N. Returns the factors the file gave.
std::optional<Eigen::VectorXd> storeValueColumns(const Columns& D, DataSet& N) {
    // Leaves the target unset when the file has no such column, so later steps can still tell
    // absent from given.
    auto put = [&](const std::optional<std::vector<double>>& src, std::optional<Eigen::VectorXd>& dst) {
        if (src) dst = toVec(*src);
    };
    if (D.r) N.r = toVec(*D.r);
    put(D.rho, N.rho);
    put(D.err, N.err);
    put(D.ip, N.ip);
    put(D.i, N.i);
    put(D.u, N.u);
    std::optional<Eigen::VectorXd> k;
    put(D.k, k);
    // Factors from the file are kept twice: N.k may be replaced by computed ones later, while that
    // step leaves N.konf alone.
    if (k) {
        N.konf = *k;
        N.k = *k;
    }
    if (D.t) N.extra["t"] = toVec(*D.t);
    return k;
}

// Errors: absolute values, percent when all are above 0.3.
void errorsAsFractions(DataSet& N) {
    if (!N.err) return;
    *N.err = N.err->cwiseAbs();
    // Errors of 3 and 5 become 0.03 and 0.05, whereas a set whose lowest value is 0.1 is taken as
    // fractions already and stays as it is.
    if (fileio::usableRange(*N.err)[0] > 0.3) *N.err /= 100.0;
}

// Electrodes given as x y z: the heights become the topography and x the
// distance along the ground (rounded to cm per step).
void positionsAlongGround(DataSet& N) {
    // The topography keeps the original x with the height, and must be filled before N.elec is
    // overwritten at the end.
    Eigen::MatrixXd t(N.elec.rows(), 2);
    t.col(0) = N.elec.col(0);
    t.col(1) = N.elec.col(2);
    N.topo = t;
    Eigen::MatrixXd e(N.elec.rows(), 2);
    e.col(1) = N.elec.col(1);
    // The first electrode keeps its own x, and the other positions are summed from there.
    if (e.rows() > 0) e(0, 0) = N.elec(0, 0);
    for (Eigen::Index r = 1; r < e.rows(); ++r) {
        // The step uses x and height only, not y. Moving from x 0, height 0 to x 3, height 4 gives
        // 5, so that electrode stands 5 further along. Since each step is rounded before it is
        // added, a step of 1.414 counts as 1.41.
        const double d = std::hypot(t(r, 0) - t(r - 1, 0), t(r, 1) - t(r - 1, 1));
        e(r, 0) = e(r - 1, 0) + std::round(d * 100.0) / 100.0;
    }
    N.elec = e;
}

// Factors where the file gave none (or zeros), and apparent resistivities
// from resistances (or voltage and current) where it gave none.
void fillFactorsAndResistivities(const Columns& D, const std::optional<Eigen::VectorXd>& k, bool iscirc,
                                 DataSet& N) {
    // k only tells whether the file had a factor column. Its length is that before any data were
    // deleted, so the calculations use N.k.
    const bool noK = N.k.size() == 0 && !k;
    // One zero factor is enough to have the whole vector computed anew, including the factors that
    // were not zero. For iscirc the factors stay as the file gave them, or empty.
    if (!iscirc && (noK || (N.k.array() == 0).any())) N.k = fileio::konf2d(N);
    // Runs only when the file had no apparent resistivity column. A voltage of 50 mV and a current
    // of 100 mA, stored as 0.05 and 0.1, give a resistance of 0.5, and a factor of 100 then makes
    // r 50.
    if (N.r.size() == 0 && !D.r) {
        if (!N.rho && N.u && N.i) N.rho = N.u->cwiseQuotient(*N.i);
        // The size check leaves r empty when there are no factors, as for iscirc without a k
        // column, instead of multiplying vectors of unequal length.
        if (N.rho && (N.k.size() == N.rho->size())) N.r = N.rho->cwiseProduct(N.k);
    }
}

}  // namespace

// Opens the file and hands its lines on. A file that cannot be read throws here, so readinv2dlines
// expects a text already loaded.
DataSet readinv2dfile(const std::string& fname, bool iscirc) {
    const TextFile f(fname);
    if (!f.ok()) throw FileError(fname, "File not found!");
    return readinv2dlines(f, iscirc);
}

// Reads the three blocks in file order through one cursor, then turns the columns into N. The
// later steps depend on each other: data with unknown electrodes go first, then positions are
// settled, and factors are computed last from the final positions.
DataSet readinv2dlines(const TextFile& f, bool iscirc) {
    const std::string& fname = f.path();
    Cursor cur{f};

    const Electrodes E = readElectrodes(cur);
    DataSet N;
    N.elec = E.elec;
    Columns D;
    readDataBlock(cur, D);
    // Taken before any data are deleted, so the closing message counts the data read and not those
    // kept.
    const long long nm = static_cast<long long>(D.count());
    const std::optional<Eigen::MatrixXd> topo = topographyBlock(cur);

    const BeyondTable beyond = storeElectrodeNumbers(fname, D, N);
    const std::optional<Eigen::VectorXd> k = storeValueColumns(D, N);
    // Data naming electrodes beyond the electrode lines are left out.
    const auto mo = N.elec.rows();
    if (beyond.highest > mo) {
        message(fmt::sprintf("Electrodes %d-%d are not specified in data file!", mo + 1, beyond.highest));
        message("Deleting accordant data");
        // Comes after storeValueColumns, because the mask has one entry per datum read and must
        // match the vectors in N.
        N = delmeasurement(N, beyond.undefined);
    }
    errorsAsFractions(N);
    fileio::requirePositions(fname, N, E.lines, D.line);
    // For iscirc the x y z coordinates stay as read, since distances along a ground line are meant
    // for a profile only.
    if (!iscirc && N.elec.cols() >= 3) {
        positionsAlongGround(N);
        // The distances along the ground, summed from the coordinates.
        fileio::requirePositions(fname, N, E.lines, D.line);
    }
    // Must follow positionsAlongGround, which writes N.topo itself: a topography block in the file
    // takes precedence over heights from the electrode lines.
    if (topo) N.topo = *topo;
    fillFactorsAndResistivities(D, k, iscirc, N);
    message(fmt::sprintf("%s: %d Measurements with %d Electrodes", fname, nm, E.count));
    return N;
}

}  // namespace veld
