#include <gtest/gtest.h>
#include <matio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "matfile/child.hpp"
#include "matfile/matfile.hpp"
#include "matfile/matiofiles.hpp"
#include "base/memory.hpp"
#include "support/childrun.hpp"
#include "support/matfiles.hpp"

namespace veld {
namespace {

namespace fs = std::filesystem;
using Eigen::MatrixXd;

class MatChildTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("veld_matchild_") + info->name() + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        // Every child was reaped: none is left, running or a zombie.
        errno = 0;
        int status = 0;
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A matrix of values that do not repeat, so that it compresses little.
MatrixXd numbered(Eigen::Index rows, Eigen::Index cols, double scale = 1) {
    MatrixXd m(rows, cols);
    for (Eigen::Index i = 0; i < m.size(); ++i) m(i) = scale * (0.5 + double(i)) / 7.0;
    return m;
}

// Variables of every kind a reader gives.
MatVars everyKind() {
    Eigen::SparseMatrix<double> sp(5, 4);
    sp.insert(0, 0) = 1.5;
    sp.insert(4, 1) = -2;
    sp.insert(2, 3) = 1e10;
    sp.makeCompressed();
    MatStruct inner;
    inner.set("x", MatValue::row({0, 1, 2.5}));
    inner.set("names", MatValue::textList({"first", "", "dritte Zeile"}));
    MatStruct rec;
    rec.set("z", 3.0);
    rec.set("inner", inner);
    rec.set("empty", MatValue());
    MatStruct e1, e2;
    e1.set("a", 1.0);
    e1.set("b", "one");
    e2.set("a", 2.0);
    e2.set("b", "two");
    MatVars vars;
    vars.set("S", numbered(40, 60));
    vars.set("xsave", MatValue::row({0, 1, 2, 3.5}));
    vars.set("sp", sp);
    vars.set("t", "Gr\u00fc\u00dfe");
    vars.set("l", MatValue(MatList{MatValue(1.0), MatValue("x"), MatValue(MatList{})}));
    vars.set("rec", rec);
    vars.set("recs", MatStructArray{{e1, e2}});
    vars.set("e", MatValue());
    return vars;
}

// A level-5 file of the variables, stored as they are: matio, which copies
// it to a v7.3 file, leaks what it inflates a compressed variable with.
void writeStored(const std::string& path, const MatVars& vars) {
    std::vector<MatOut> out;
    for (const auto& [name, value] : vars.all()) {
        out.emplace_back(name, value);
        out.back().compressed = false;
    }
    writeMat(path, out);
}

std::vector<std::string> namesOf(const MatVars& vars) {
    std::vector<std::string> names;
    for (const auto& [name, v] : vars.all()) names.push_back(name);
    return names;
}

// The variables by name: matio lists those of a v7.3 file in the order of
// their names.
std::vector<std::pair<std::string, MatValue>> byName(const MatVars& vars) {
    auto all = vars.all();
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return all;
}

template <class Fn>
std::string errorText(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// A v7.3 file as matio writes it reads, in the child, value for value as
// matio reads it here: every variable in order, or the named ones in the
// order named; `use` runs in this process (what it records is seen here) and
// is asked with the variables read before, as read; a variable it declines
// stays absent, and what it throws refuses the file as it was thrown.
TEST_F(MatChildTest, AMat73FileReadsAsMatioReadsItWithUseAskedHere) {
    const std::string level5 = path("every.mat");
    const MatVars every = everyKind();
    writeStored(level5, every);
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "stored as it is");
        const std::string file = path(compressed ? "z73.mat" : "s73.mat");
        ASSERT_TRUE(testing::copyToMat73(level5, file, compressed));

        const MatVars direct = matiofiles::readOther(file);
        ASSERT_EQ(byName(direct), byName(every));
        const MatVars all = readMat(file);
        EXPECT_EQ(namesOf(all), namesOf(direct));
        EXPECT_EQ(all.all(), direct.all());
        EXPECT_EQ(all.get("S").matrix(), numbered(40, 60));
        EXPECT_EQ(all.get("sp").sparse().nonZeros(), 3);

        std::vector<std::string> asked;
        const MatUse use = [&](const std::string& name, const MatShape& shape, const MatVars& read) {
            std::string seen;
            for (const auto& [n, v] : read.all()) seen += " " + n + "=" + v.describe();
            asked.push_back(name + " " + shape.describe() + ":" + seen);
            if (name == "xsave") {
                EXPECT_EQ(read.get("S").matrix(), numbered(40, 60));
            }
            return name != "t";
        };
        const MatVars named = readMat(file, {"S", "absent", "xsave", "t", "recs"}, use);
        EXPECT_EQ(asked, (std::vector<std::string>{"S 40x60 matrix:", "xsave 1x4 matrix: S=40x60 matrix",
                                                   "t text: S=40x60 matrix xsave=1x4 matrix",
                                                   "recs array of 2 records: S=40x60 matrix xsave=1x4 matrix"}));
        ASSERT_EQ(namesOf(named), (std::vector<std::string>{"S", "xsave", "recs"}));
        EXPECT_EQ(named.get("recs").value(), direct.get("recs").value());

        struct Refusal : std::runtime_error {
            using std::runtime_error::runtime_error;
        };
        EXPECT_THROW(
            {
                try {
                    readMat(file, {"xsave", "S"}, [](const std::string& name, const MatShape&, const MatVars&) -> bool {
                        if (name == "S") throw Refusal("S does not fit");
                        return true;
                    });
                } catch (const Refusal& e) {
                    EXPECT_STREQ(e.what(), "S does not fit");
                    throw;
                }
            },
            Refusal);
    }
}

// Page faults of the children this process has reaped so far.
double childFaults() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_minflt + ru.ru_majflt);
}

// A v7.3 file is read by a child process; a level-5 or level-4 file here.
TEST_F(MatChildTest, OnlyFilesOfNeitherLevel5NorLevel4AreReadInAChild) {
    const std::string level5 = path("v5.mat"), v73 = path("v73.mat"), level4 = path("v4.mat");
    MatVars vars;
    vars.set("x", MatValue::row({1, 2}));
    writeStored(level5, vars);
    ASSERT_TRUE(testing::copyToMat73(level5, v73, false));
    mat_t* mat = Mat_CreateVer(level4.c_str(), nullptr, MAT_FT_MAT4);
    ASSERT_NE(mat, nullptr);
    double pair[2] = {1, 2};
    size_t dims[2] = {1, 2};
    matvar_t* v = Mat_VarCreate("x", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, pair, 0);
    EXPECT_EQ(Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE), 0);
    Mat_VarFree(v);
    Mat_Close(mat);
    for (const std::string& file : {level5, level4, v73}) {
        SCOPED_TRACE(file);
        const double before = childFaults();
        EXPECT_EQ(readMat(file).get("x").numbers(), (std::vector<double>{1, 2}));
        EXPECT_EQ(readMat(file, {"x"}).get("x").numbers(), (std::vector<double>{1, 2}));
        if (file == v73) EXPECT_GT(childFaults(), before);
        else EXPECT_EQ(childFaults(), before);
    }
}

// Whatever a reader gives comes through the child's answer as it was: large
// matrices in pieces, sparse ones, texts, lists, records and arrays of
// records (whose records share their names here too), unsupported values.
TEST_F(MatChildTest, EveryKindOfValueComesBackWhole) {
    const std::string file = path("any.bin");
    spit(file, "x");
    MatVars expected = everyKind();
    expected.set("big", numbered(1500, 1100, -3));  // 13 MB: several pieces
    expected.set("odd", MatValue(MatUnsupported{"complex matrix"}));
    const MatVars got = readInChild(file, nullptr, {},
                                    [&](const std::string&, const std::vector<std::string>*, const MatUse&) {
                                        return expected;
                                    });
    EXPECT_EQ(namesOf(got), namesOf(expected));
    EXPECT_EQ(got.all(), expected.all());
    EXPECT_EQ(got.file(), file);
    const MatStructArray& recs = got.get("recs").records();
    ASSERT_EQ(recs.elements.size(), 2u);
    EXPECT_EQ(&recs.elements[0].names(), &recs.elements[1].names());
}

// Writes bytes to every socket this process holds: in the child, to its
// parent.
void tellParent(const std::string& bytes) {
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
}

std::string u64(std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

// A reader that crashes, ends, hangs, runs out of memory or answers with
// what does not decode costs the file only: it is refused naming it, as
// damaged where the reader did not end as a reader ends, and this process
// goes on with no child left behind. What a reader throws comes back as the
// same kind with its text.
TEST_F(MatChildTest, AReaderThatFailsCostsOnlyItsFile) {
    const std::string file = path("victim.mat");
    spit(file, "x");
    enum Kind { Incomplete, File, Plain };
    struct Case {
        const char* what;
        std::function<void()> reader;
        Kind kind;
        std::string text;  // what the error says after the file's name
        ChildLimits limits = {30, 30};
    };
    const std::string damaged = file + ": it could not be read: ";
    const std::string garbled = damaged + "its reader ended unexpectedly (its answer does not decode)";
    std::vector<Case> cases{
        {"a segmentation fault", [] { std::raise(SIGSEGV); }, Incomplete,
         damaged + "its reader ended unexpectedly (signal 11)"},
        {"abort", [] { std::abort(); }, Incomplete, damaged + "its reader ended unexpectedly (signal 6)"},
        {"an exit", [] { std::_Exit(7); }, Incomplete, damaged + "its reader ended unexpectedly (status 7)"},
        {"a loop", [] {
             volatile unsigned long spin = 0;
             for (;;) spin = spin + 1;
         },
         Incomplete, damaged + "its reading did not end within 1 s of processor time", {1, 30}},
        {"a wait", [] {
             for (;;) pause();
         },
         Incomplete, damaged + "its reading did not end within 2 s", {30, 2}},
        {"a damaged file", [&] { throw IncompleteMatFile(file, "its variable S is damaged"); }, Incomplete,
         file + ": its variable S is damaged"},
        {"a file error at a line", [&] { throw FileError(file, 12, "no such thing"); }, File,
         file + ", line 12: no such thing"},
        {"a shortage", [] { throw MemoryShortage("its variable S", 8e12, 1e9); }, File,
         file + ": " + MemoryShortage("its variable S", 8e12, 1e9).what()},
        {"another error", [] { throw std::runtime_error("odd"); }, Plain, "odd"},
        {"an ask of a name beyond any", [] { tellParent(std::string(1, char(1)) + u64(1ull << 40)); }, Incomplete,
         garbled},
        {"a matrix beyond the memory", [] {
             tellParent(std::string(1, char(2)) + u64(1) + "S" + std::string(1, char(0)) + u64(2147483647) +
                        u64(2147483647));
         },
         Incomplete, garbled},
        {"a sparse matrix whose rows lie outside it", [] {
             const int outer[2] = {0, 1}, inner = 5;
             const double value = 1;
             tellParent(std::string(1, char(2)) + u64(1) + "S" + std::string(1, char(1)) + u64(3) + u64(1) + u64(1) +
                        std::string(reinterpret_cast<const char*>(outer), 8) +
                        std::string(reinterpret_cast<const char*>(&inner), 4) +
                        std::string(reinterpret_cast<const char*>(&value), 8));
         },
         Incomplete, garbled},
        {"lists nested beyond any", [] {
             std::string b = std::string(1, char(2)) + u64(1) + "L";
             for (int k = 0; k < 200; ++k) b += std::string(1, char(3)) + u64(1);
             tellParent(b);
         },
         Incomplete, garbled},
        {"a tag no child sends", [] { tellParent(std::string(1, char(99))); }, Incomplete, garbled},
    };
    if (testing::systemAllocator()) {
        // A sanitizer's allocator ends the child instead.
        cases.push_back({"an allocation without bound", [] {
                             for (std::vector<std::vector<char>> held;;) held.emplace_back(std::size_t(64) << 20, 'x');
                         },
                         File, file + ": reading it ran out of memory: "});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reader = [&](const std::string&, const std::vector<std::string>*, const MatUse&) -> MatVars {
            c.reader();
            _exit(0);  // after an answer written behind the reader's back
        };
        std::string text;
        Kind kind = Plain;
        try {
            MemoryCap cap(256e6);
            readInChild(file, nullptr, {}, reader, c.limits);
            ADD_FAILURE() << "read";
        } catch (const IncompleteMatFile& e) {
            kind = Incomplete;
            text = e.what();
        } catch (const FileError& e) {
            kind = File;
            text = e.what();
        } catch (const Error& e) {
            text = e.what();
        }
        EXPECT_EQ(kind, c.kind);
        if (c.kind == Incomplete && !testing::systemAllocator()) {
            // A sanitizer reports a crash and ends the child with its own status.
            EXPECT_EQ(text.rfind(file + ": ", 0), 0u) << text;
        } else {
            EXPECT_EQ(text.substr(0, c.text.size()), c.text) << text;
        }
    }
}

// A reader that allocates and touches far more than the memory this process
// may use (a cap stands for the machine) runs out of it in the child, which
// the limit set at its start stops: the file is refused as one that needs more
// memory, naming the figures the child held against what it was allowed.
TEST_F(MatChildTest, TheChildRunsOutOfTheMemoryThisProcessMayUse) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's allocator ends the child instead of failing";
    const std::string file = path("greedy.mat");
    spit(file, "x");
    double touched = 0;
    const auto reader = [&](const std::string&, const std::vector<std::string>*, const MatUse&) -> MatVars {
        std::vector<std::vector<char>> held;
        // 40 GB in all, were it allowed
        for (int k = 0; k < 640; ++k) {
            held.emplace_back(std::size_t(64) << 20, 'x');
            touched += 64e6;
        }
        throw Error(fmt::format("took {} bytes", touched));
    };
    MemoryCap cap(300e6);
    const std::string text = errorText([&] { readInChild(file, nullptr, {}, reader); });
    EXPECT_EQ(text.rfind(file + ": reading it ran out of memory: ", 0), 0u) << text;
    EXPECT_NE(text.find(" allowed"), std::string::npos) << text;
}

// A v7.3 file that is cut short, or whose data libhdf5 cannot decode, is
// refused as damaged naming the file, not read to fewer variables or to an
// unreadable one.
TEST_F(MatChildTest, AMat73FileCutShortOrDamagedIsRefused) {
    const std::string level5 = path("cache5.mat"), whole = path("cache73.mat"), bad = path("bad.mat");
    MatVars vars;
    vars.set("xsave", MatValue::row({0, 1, 2, 3}));
    vars.set("zsave", MatValue::row({0, 0.5, 1}));
    vars.set("S", numbered(40, 60));
    writeStored(level5, vars);
    ASSERT_TRUE(testing::copyToMat73(level5, whole, true));
    const std::string bytes = slurp(whole);
    ASSERT_EQ(byName(readMat(whole)), byName(vars));

    for (const std::size_t len : {std::size_t(200), std::size_t(515), std::size_t(600), std::size_t(2048),
                                  bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(len);
        const std::string cut = path("cut.mat");
        spit(cut, bytes.substr(0, len));
        for (const bool named : {false, true}) {
            try {
                if (named) readMat(cut, {"S", "xsave"});
                else readMat(cut);
                ADD_FAILURE() << "read";
            } catch (const IncompleteMatFile& e) {
                EXPECT_EQ(std::string(e.what()).rfind(cut + ": the file is cut short: it ends at byte " +
                                                          std::to_string(len),
                                                      0),
                          0u)
                    << e.what();
            }
        }
    }

    // S's data: its chunks are the only zlib streams that inflate to more than 4 kB.
    std::size_t at = 0;
    for (std::size_t k = 512; k + 2 < bytes.size() && !at; ++k) {
        std::vector<unsigned char> out(1 << 16);
        uLongf n = out.size();
        const auto* p = reinterpret_cast<const Bytef*>(bytes.data() + k);
        if (bytes[k] == 0x78 && uncompress(out.data(), &n, p, bytes.size() - k) == Z_OK && n > 4096) at = k;
    }
    ASSERT_NE(at, 0u);
    std::string damaged = bytes;
    for (std::size_t k = at + 40; k < at + 60; ++k) damaged[k] = char(damaged[k] ^ 0x55);
    spit(bad, damaged);
    for (const bool named : {false, true}) {
        try {
            if (named) readMat(bad, {"xsave", "S"});
            else readMat(bad);
            ADD_FAILURE() << "read";
        } catch (const IncompleteMatFile& e) {
            EXPECT_EQ(std::string(e.what()).rfind(bad + ": its variable S cannot be read", 0), 0u) << e.what();
        }
    }
}

// A v7.3 cache whose bytes make matio and libhdf5 crash (made by mutating
// one, see tests/fixtures/hostile-mat73/README.md) is refused as damaged, by
// a full read and by a named one: by the programs' own reader, which finds
// it damaged, and by matio in a child, which crashes and costs only the child.
TEST_F(MatChildTest, AMat73FileThatCrashesItsReaderIsRefusedAsDamaged) {
    const std::string file = std::string(VELD_TEST_DATA) + "/hostile-mat73/cache-crashes-libhdf5.mat";
    const std::vector<std::string> names = {"xsave", "zsave", "S"};
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "all");
        try {
            if (named) readMat(file, names);
            else readMat(file);
            ADD_FAILURE() << "read";
        } catch (const IncompleteMatFile& e) {
            EXPECT_EQ(std::string(e.what()).rfind(file + ": its variable xsave is damaged: ", 0), 0u) << e.what();
        }
        try {
            readInChild(file, named ? &names : nullptr, {},
                        [](const std::string& p, const std::vector<std::string>* n, const MatUse& u) {
                            return n ? matiofiles::readOther(p, *n, u) : matiofiles::readOther(p);
                        });
            ADD_FAILURE() << "read by matio";
        } catch (const IncompleteMatFile& e) {
            EXPECT_EQ(std::string(e.what()).rfind(file + ": it could not be read: its reader ended unexpectedly (", 0), 0u)
                << e.what();
        }
    }
}

// A part of a v7.3 file that libhdf5 itself allocates for at the size it
// states, before any check can look at it (a struct's field name stating
// 3.7 GB, see tests/fixtures/hostile-mat73/README.md), fails in the reading
// child within the memory the file's bytes justify: the file is refused at
// once, its reader never near the gigabytes (it took 7 GB and two minutes).
TEST_F(MatChildTest, APartTheLibraryAllocatesForBeyondItsBytesIsRefusedWithinThem) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's allocator ends the process where an allocation fails";
    const std::string file = std::string(VELD_TEST_DATA) + "/hostile-mat73/struct-field-names-state-3-gb.mat";
    const testing::ChildOutcome c = testing::runInChild([&] {
        std::string said;
        try {
            readMat(file);
            said = "read";
        } catch (const IncompleteMatFile& e) {
            said = e.what();
        }
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);
        return fmt::format("{}\n{}", said, children.ru_maxrss);
    });
    ASSERT_EQ(c.status, 0) << c.text;
    const std::size_t cut = c.text.rfind('\n');
    EXPECT_EQ(c.text.substr(0, cut), file + ": its variable FOR cannot be read");
    EXPECT_LT(std::stod(c.text.substr(cut + 1)) * 1024, 1e9) << "the reading child's peak";
}

// A program's own handler of faults (the window's ends it with a status)
// is not the reading child's: a crash there is told as its signal.
TEST_F(MatChildTest, AReaderCrashIsToldAsItsSignalWhateverTheProgramsFaultHandler) {
    const std::string file = path("victim.mat");
    spit(file, "x");
    const testing::ChildOutcome c = testing::runInChild([&] {
        std::signal(SIGSEGV, [](int sig) { _exit(128 + sig); });
        try {
            readInChild(file, nullptr, {}, [](const std::string&, const std::vector<std::string>*, const MatUse&) -> MatVars {
                std::raise(SIGSEGV);
                return {};
            });
        } catch (const IncompleteMatFile& e) {
            return std::string(e.what());
        }
        return std::string("read");
    });
    ASSERT_EQ(c.status, 0) << c.text;
    if (!testing::systemAllocator()) {
        // A sanitizer reports a crash and ends the child with its own status.
        EXPECT_EQ(c.text.rfind(file + ": it could not be read: its reader ended unexpectedly (", 0), 0u) << c.text;
    } else {
        EXPECT_EQ(c.text, file + ": it could not be read: its reader ended unexpectedly (signal 11)");
    }
}

}  // namespace
}  // namespace veld
