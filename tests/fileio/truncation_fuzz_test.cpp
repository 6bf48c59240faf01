// Truncated and garbled copies of every fixture: each read ends in a data
// set or in a veld::Error, never in a crash or another exception.
#include <gtest/gtest.h>

#include <random>

#include "fileio/datafiles.hpp"
#include "fileio/loadborfile.hpp"
#include "fileio/modelfile.hpp"
#include "helpers.hpp"

namespace veld {
namespace {

using testing::CaptureMessages;
using testing::fixture;
using testing::slurp;
using testing::TempDir;

// Answers any question with the same six numbers that readAll passes straight to read2drawfile, so
// read2dfile runs without a user.
struct RawAnswer : Prompter {
    std::optional<std::string> inputdlg(const std::string&, const std::string&, const std::string&) override {
        return std::string("1 1 3 4 5 11");
    }
};

// Chooses the readers in readAll: a data file goes through five of them, each other kind through
// one.
enum class Kind { data, raw, model, borehole, instrument };

// Answers "1" to any question, for the instrument files.
struct FirstProfile : Prompter {
    std::optional<std::string> inputdlg(const std::string&, const std::string&, const std::string&) override {
        return std::string("1");
    }
};

// Runs every reader that takes this kind of file; fails the test on anything
// but a result or a veld::Error.
void readAll(const std::string& path, Kind kind, const std::string& what) {
    // Runs one reader and lets a normal return or an Error pass. The Error handler must stay
    // first, since the first matching handler wins and the second one records a test failure.
    auto guard = [&](const char* reader, auto&& fn) {
        try {
            fn();
        } catch (const Error&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << reader << " on " << what << ": " << typeid(e).name() << ": " << e.what();
        }
    };
    switch (kind) {
        case Kind::data:
            guard("check2dfile", [&] { check2dfile(path); });
            guard("readinv2dfile", [&] { readinv2dfile(path); });
            guard("readres2dinvfile", [&] { readres2dinvfile(path); });
            guard("read2dfile", [&] {
                RawAnswer ans;
                read2dfile(path, &ans);
            });
            guard("read2dfileBatch", [&] { read2dfileBatch(path); });
            break;
        case Kind::raw:
            guard("read2drawfile", [&] { read2drawfile(path, {1, 1, 3, 4, 5, 11}); });
            break;
        case Kind::model:
            guard("modelimport2d", [&] { modelimport2d(path); });
            break;
        case Kind::instrument:
            guard("read2dfile", [&] {
                FirstProfile ans;
                read2dfile(path, &ans);
            });
            break;
        case Kind::borehole:
            // The second argument is the six evenly spaced values 0, 2, 4, 6, 8 and 10.
            guard("loadborfile", [&] { loadborfile(path, Eigen::VectorXd::LinSpaced(6, 0, 10)); });
            break;
    }
}

// Cuts after each newline and keeps it, so join gives back the exact text, CR included. "a\nb"
// becomes "a\n" and "b"; an empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t s = 0;
    // After a final newline s equals the size; find then returns npos and the loop ends without
    // adding an empty line.
    while (s <= text.size()) {
        std::size_t e = text.find('\n', s);
        if (e == std::string::npos) {
            if (s < text.size()) out.push_back(text.substr(s));
            break;
        }
        out.push_back(text.substr(s, e - s + 1));
        s = e + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l;
    return s;
}

struct Fixture {
    std::string name;
    std::string text;
    Kind kind;
};

// Collects the unharmed texts in memory. The two model files are first written into dir by
// modelexport2d and read back, so dir must exist during the call but the result does not depend on
// it later.
std::vector<Fixture> fixtures(const TempDir& dir) {
    std::vector<Fixture> out;
    for (const char* n : {"unified_full.dat", "unified_fixed.dat", "unified_heights.dat", "res_wenner_err.dat",
                          "res_dd_ip.dat", "res_general.dat", "res_type12.dat"})
        out.push_back({n, slurp(fixture(n)), Kind::data});
    // The head of a field line: 20 rows of the multi-window IP layout.
    auto field = splitLines(slurp(fixture("field/Project4_Wenner_1.dat")));
    // Index 6 holds the data count, which must agree with the rows kept below. The fixture needs
    // at least 32 lines, or the end iterator of the head would run past the vector.
    field[6] = "20\r\n";
    std::vector<std::string> head(field.begin(), field.begin() + 32);
    head.push_back("0\r\n");
    out.push_back({"field_head.dat", join(head), Kind::data});
    out.push_back({"raw_table.dat", slurp(fixture("raw_table.dat")), Kind::raw});
    out.push_back({"holes.bor", slurp(fixture("holes.bor")), Kind::borehole});
    // Instrument files, read by extension.
    for (const char* n : {"sting/line_old.stg", "sting/line_new.stg", "geotom/line.flw", "geotom/ip.flw",
                          "abem/line.amp", "abem/pole.amp", "lippmann/backwards.tx0", "lippmann/multi.tx0",
                          "resecs/grid.txt", "resecs/pole.txt"}) {
        std::string name(n);
        // The tests put a prefix before the name and use it as a file name in one folder, so a
        // slash would point into a subfolder that does not exist. The extension stays, because the
        // instrument format is chosen by it.
        name.replace(name.find('/'), 1, "-");
        out.push_back({name, slurp(std::string(VELD_TEST_DATA) + "/" + n), Kind::instrument});
    }
    Eigen::MatrixXd M(2, 2);
    M << 10, 20, 30, 40;
    Eigen::Vector3d x(0, 1, 2), z(0, 1, 3);
    modelexport2d(dir.file("m.mod"), M, x, z, M / 100);
    out.push_back({"m.mod", slurp(dir.file("m.mod")), Kind::model});
    // The second variant has no fifth matrix and sets the last flag, so that modelimport2d meets
    // both forms of the file.
    modelexport2d(dir.file("mid.mod"), M, x, z, Eigen::MatrixXd(), true);
    out.push_back({"mid.mod", slurp(dir.file("mid.mod")), Kind::model});
    return out;
}

// Discards what the readers print for as long as the object lives. GoogleTest allows one stdout
// capture at a time, so a test holding this object must not start another.
class QuietStdout {
public:
    QuietStdout() { ::testing::internal::CaptureStdout(); }
    ~QuietStdout() { (void)::testing::internal::GetCapturedStdout(); }
};

TEST(ReaderRobustness, EveryPrefix) {
    TempDir dir;
    CaptureMessages msgs;
    QuietStdout quiet;
    for (const auto& f : fixtures(dir)) {
        const auto path = dir.file("cut-" + f.name);
        // Every byte of the small fixtures; the longer field head in steps.
        const std::size_t step = f.text.size() < 1000 ? 1 : 7;
        // The bound is inclusive: length 0 gives an empty file, and with step 1 the last round
        // reads the whole text.
        for (std::size_t len = 0; len <= f.text.size(); len += step) {
            testing::TempDir::writeTo(path, f.text.substr(0, len));
            readAll(path, f.kind, f.name + " cut at " + std::to_string(len));
        }
    }
}

TEST(ReaderRobustness, FieldLineCutAtLineEnds) {
    TempDir dir;
    CaptureMessages msgs;
    QuietStdout quiet;
    const auto lines = splitLines(slurp(fixture("field/Wenner_1-2024-07-30-142945.dat")));
    const auto path = dir.file("field.dat");
    // Steps singly through the first lines and then in strides: 0, 1, up to 16, then 39, 62 and so
    // on. The inclusive bound is valid, as begin() + size() is the end iterator.
    for (std::size_t n = 0; n <= lines.size(); n += (n < 16 ? 1 : 23)) {
        testing::TempDir::writeTo(path, join(std::vector<std::string>(lines.begin(), lines.begin() + n)));
        readAll(path, Kind::data, "field line cut after " + std::to_string(n) + " lines");
    }
}

TEST(ReaderRobustness, GarbledLines) {
    // Among these are values just outside a type's range: 2147483648 is one more than a 32-bit int
    // holds, and 1e999 overflows a double. Others put nan or inf where a coordinate or reading
    // belongs, or give a line too many or too few numbers.
    const std::vector<std::string> garbage = {
        "",      "x",          "-1",         "0",           "1e308",     "-1e308",       "nan",
        "inf",   "-inf",       "1e999",      "99999999999", "2147483648", "-2147483649", "#",
        ",,,",   "1,5",        "1.5",        "+-3",         "0x10",      "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21",
        "4 0 0 1 0 2 0 3 0 nan", "4 nan 0 1 0 2 0 3 0 100", "2 inf 0 1 0 5", "1 2 3 4 nan", "\t \t",
        "Bore",  "Error",      "#a b m n rhoa err ip i u k t",  "3 # count", "Ωμ§",
    };
    TempDir dir;
    CaptureMessages msgs;
    QuietStdout quiet;
    for (const auto& f : fixtures(dir)) {
        const auto lines = splitLines(f.text);
        const auto path = dir.file("mut-" + f.name);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The replacement keeps the line's own ending, so only the content changes. The size
            // check comes first because size() - 2 would wrap around for a lone "\n".
            const std::string eol = lines[i].size() > 1 && lines[i][lines[i].size() - 2] == '\r' ? "\r\n" : "\n";
            for (const auto& g : garbage) {
                auto m = lines;
                m[i] = g + eol;
                testing::TempDir::writeTo(path, join(m));
                readAll(path, f.kind, f.name + " line " + std::to_string(i + 1) + " -> " + g);
            }
            // Dropping or doubling a line leaves each line well formed but shifts those after it,
            // so counts in the file may no longer fit what follows them.
            auto del = lines;
            del.erase(del.begin() + static_cast<long>(i));
            testing::TempDir::writeTo(path, join(del));
            readAll(path, f.kind, f.name + " without line " + std::to_string(i + 1));
            auto dup = lines;
            dup.insert(dup.begin() + static_cast<long>(i), lines[i]);
            testing::TempDir::writeTo(path, join(dup));
            readAll(path, f.kind, f.name + " line " + std::to_string(i + 1) + " twice");
        }
    }
}

TEST(ReaderRobustness, RandomByteFlips) {
    const std::string alphabet = "0123456789.-+eE,# \t\r\nabcxyzN";
    // The fixed seed makes each run flip the same bytes, so a reported trial can be repeated. The
    // generator runs on from fixture to fixture; a changed text or a new entry also alters the
    // flips in the fixtures after it.
    std::mt19937 rng(20261214);
    TempDir dir;
    CaptureMessages msgs;
    QuietStdout quiet;
    for (const auto& f : fixtures(dir)) {
        // An empty text would make the modulo below divide by zero.
        if (f.text.empty()) continue;
        const auto path = dir.file("flip-" + f.name);
        for (int trial = 0; trial < 200; ++trial) {
            std::string t = f.text;
            // Trials cycle through 1, 2 and 3 flips. Two flips may hit the same byte, or put back
            // the character already there, so fewer bytes may differ.
            const int flips = 1 + trial % 3;
            for (int q = 0; q < flips; ++q)
                t[rng() % t.size()] = alphabet[rng() % alphabet.size()];
            testing::TempDir::writeTo(path, t);
            readAll(path, f.kind, f.name + " flip trial " + std::to_string(trial));
        }
    }
}

}  // namespace
}  // namespace veld
