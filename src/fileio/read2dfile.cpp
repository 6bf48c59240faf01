// The read entries and the format probe.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <fmt/printf.h>

#include <sys/stat.h>

#include "base/inputfile.hpp"
#include "base/message.hpp"
#include "base/textscan.hpp"
#include "data/delmeasurement.hpp"
#include "fileio/datacheck.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/pickprofile.hpp"
#include "fileio/textfile.hpp"

namespace veld {
namespace {

// The result keeps its dot and is in lower case, so "LINE.AMP" gives ".amp".
std::string lowerExtension(const std::string& path) {
    return lower(std::filesystem::path(path).extension().string());
}

void requireFile(const std::string& datfile) {
    struct stat st {};
    // A directory or a device is refused like a missing file, before any reader opens it.
    if (statToRead(datfile, st) != 0 || !S_ISREG(st.st_mode)) throw FileError(datfile, "File does not exist!");
}

// A unified file whose electrode lines hold one number each looks like a
// Res2dinv file to the count of numbers; its structure tells them apart:
// electrode count, that many lines of 1-3 numbers, data count, then a
// column header or a data line of at least five numbers.
bool looksUnified(const fileio::TextFile& f) {
    std::size_t i = 0;
    // Returns the next line that is not blank and leaves i just behind it, so the checks below
    // walk through the file strictly forwards.
    auto next = [&]() -> std::optional<std::string_view> {
        while (i < f.lineCount()) {
            auto cut = fileio::destrip(f.line(i++));
            if (!fileio::isBlank(cut)) return cut;
        }
        return std::nullopt;
    };
    auto first = next();
    if (!first) return false;
    const auto ne = fileio::leadingCount(*first);
    if (!ne || *ne < 1) return false;
    // A count larger than the file runs into the missing line and returns false, so a large number
    // that is no electrode count costs one pass at most.
    for (long long e = 0; e < *ne; ++e) {
        auto l = next();
        if (!l) return false;
        auto nums = fileio::parseNumberList(*l, true);
        if (!nums || nums->empty() || nums->size() > 3) return false;
    }
    auto cnt = next();
    if (!cnt) return false;
    const auto nd = fileio::leadingCount(*cnt);
    if (!nd || *nd < 1 || i >= f.lineCount()) return false;
    // This line is taken raw and not through next(), because the leading '#' of a column header
    // has to be seen here.
    const std::string& form = f.line(i);
    if (!form.empty() && form[0] == '#') {
        std::string low = lower(form);
        // Turning tabs into blanks lets one search cover both separators: "#a<tab>b" becomes "#a
        // b" and contains "a ".
        std::replace(low.begin(), low.end(), '\t', ' ');
        return low.find("a ") != std::string::npos || low.find("numbers") != std::string::npos;
    }
    auto data = next();
    if (!data) return false;
    auto nums = fileio::parseNumberList(*data, true);
    return nums && nums->size() >= 5;
}

}  // namespace

int check2dfile(const std::string& fname) { return check2dlines(fileio::TextFile(fname)); }

// Returns 1 for Res2dinv, 2 for unified, 3 for a raw table, 4 for a RESECS export and 0 for
// unknown. The first two nonempty lines decide. Only when the second holds a single number is the
// structure of the file looked at too.
int check2dlines(const fileio::TextFile& f) {
    if (!f.ok()) return 0;
    std::size_t i = 0;
    auto nextNonEmpty = [&]() -> const std::string* {
        while (i < f.lineCount()) {
            const std::string& l = f.line(i++);
            // Only a line with nothing at all left counts as empty.
            if (!fileio::destrip(l).empty()) return &l;
        }
        return nullptr;
    };
    const std::string* first = nextNonEmpty();
    if (!first) return 0;
    if (std::string(fileio::destrip(*first)).find("C1(x)") != std::string::npos) return 4;
    const std::string* second = nextNonEmpty();
    if (!second) return 0;
    const std::string cut(fileio::destrip(*second));
    int count = 0;
    std::string_view rest(cut);
    for (;;) {
        rest = fileio::trim(rest);
        if (rest.empty()) break;
        double v = 0;
        const std::size_t n = fileio::numberPrefix(rest, &v);
        if (n == 0) break;
        ++count;
        rest = rest.substr(n);
        // A number with other text directly behind it still counts but ends the count: "1 2x 3"
        // gives 2.
        if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') break;
    }
    if (count > 3) return 3;
    if (count >= 2) return 2;
    // A single number fits both formats, so the structure test has to come before the result 1 is
    // returned.
    if (count == 1 && looksUnified(f)) return 2;
    return count;
}

// A known extension picks the reader directly, otherwise the content is probed. Whatever reader
// ran, its data then pass through the exchange of B and A at the end.
DataSet read2dfile(const std::string& datfile, Prompter* prompter) {
    requireFile(datfile);
    const std::string ext = lowerExtension(datfile);
    DataSet N;
    if (ext == ".amp") N = readampfile(datfile);
    else if (ext == ".stg") N = readstgfile(datfile);
    else if (ext == ".flw") N = readflwfile(datfile);
    else if (ext == ".tx0") N = readtx0file(datfile);
    else if (ext == ".s2d") N = readsnd2d(datfile);
    else {
        int cf = check2dfile(datfile);
        // The extension overrides the probe: a .txt file goes to the RESECS reader whatever its
        // second line looks like.
        if (ext == ".txt") cf = 4;
        switch (cf) {
            case 1: N = readres2dinvfile(datfile); break;
            case 2:
                N = readinv2dfile(datfile);
                // A range reaching above 10 is taken as thousandths and the whole vector is
                // scaled, so 250 becomes 0.25. Current and voltage are judged separately.
                if (N.i && fileio::usableRange(*N.i)[1] > 10) *N.i /= 1000.0;
                if (N.u && fileio::usableRange(*N.u)[1] > 10) *N.u /= 1000.0;
                break;
            case 3: {
                const std::string prompt =
                    "Please specify the number of headerlines and the row numbers for A,B,M,N and the "
                    "apparent resistivity (space separated)!";
                std::optional<std::string> ans;
                // The suggested answer reads as one header line, A in column 1, B in 4, M in 7, N
                // in 10 and the apparent resistivity in 13.
                if (prompter) ans = prompter->inputdlg(prompt, "Raw file format", "1  1  4  7  10  13");
                if (!ans) throw Cancelled(datfile + ": reading cancelled, the column layout of the raw file was not given");
                auto fmtv = fileio::parseNumberList(*ans, false);
                if (!fmtv) throw FileError(datfile, "the column layout must be numbers separated by blanks");
                N = read2drawfile(datfile, *fmtv);
                break;
            }
            case 4: {
                N = readresecsfile(datfile);
                if (N.u && N.u->size() == N.size()) {
                    // A voltage that is not a number compares false here and stays in the data
                    // set.
                    const DeleteMask over = N.u->array().abs() > 9.9;
                    const Eigen::Index removed = over.count();
                    // Without this test the deletion would leave an empty data set to choose a
                    // profile from.
                    if (removed == N.size()) throw FileError(datfile, "every datum has a voltage above 9.9 V");
                    if (removed > 0) {
                        message(fmt::sprintf("%s: %d data with a voltage above 9.9 V removed", datfile, removed));
                        N = delmeasurement(N, over);
                    }
                }
                N = fileio::pickProfile(N, datfile, prompter);
                break;
            }
            default:
                // An unknown format is no exception here: the caller gets an empty data set and
                // has to test for it.
                std::puts("File format unknown!");
                std::fflush(stdout);
                return DataSet{};
        }
    }
    // Data without an A electrode: B becomes A.
    for (Eigen::Index l = 0; l < N.size(); ++l) {
        if (N.a(l) != 0 || l >= N.b.size()) continue;
        N.a(l) = N.b(l);
        N.b(l) = 0;
        // Moving the current electrode from B to A reverses the polarity, so k and the voltage
        // both change sign and their product stays the same: -6 and -0.1 become 6 and 0.1.
        if (N.k.size() == N.size()) N.k(l) = -N.k(l);
        // The file's factor belongs to the datum as written: it turns with it.
        if (N.konf && N.konf->size() == N.size()) (*N.konf)(l) = -(*N.konf)(l);
        if (N.u && N.u->size() == N.size()) (*N.u)(l) = -(*N.u)(l);
    }
    return N;
}

// Reads without asking anything, from one parsed copy of the file for both probe and reader. Only
// the content counts, not the extension. A raw table gives an empty data set because its layout
// would need an answer; a RESECS export is refused as unknown.
DataSet read2dfileBatch(const std::string& datfile) {
    requireFile(datfile);
    const fileio::TextFile f(datfile);
    switch (check2dlines(f)) {
        case 1: return readres2dinvlines(f);
        case 2: return readinv2dlines(f);
        case 3: return DataSet{};
        default: throw FileError(datfile, "File type unknown!");
    }
}

}  // namespace veld
