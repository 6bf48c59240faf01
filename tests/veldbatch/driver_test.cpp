#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/printf.h>
#include <sys/stat.h>
#include <unistd.h>

#include "matfile/matfile.hpp"
#include "base/memory.hpp"
#include "base/message.hpp"
#include "support/childrun.hpp"
#include "support/files.hpp"
#include "support/matfiles.hpp"
#include "support/lines.hpp"
#include "support/names.hpp"
#include "data/getkonf.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/modelfile.hpp"
#include "forward/dcfwd2d.hpp"
#include "forward/forwardgrid.hpp"
#include "forward/potkern.hpp"
#include "veldbatch/batchfwd.hpp"
#include "veldbatch/batchsens.hpp"
#include "veldbatch/driver.hpp"

namespace veld::batch {
namespace {

namespace fs = std::filesystem;

// Runs the batch program with the given words; returns stdout, stderr and status.
struct RunResult {
    std::string out, err;
    int status = 0;
};

std::string slurp(std::FILE* f) {
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

RunResult runBatch(const std::vector<std::string>& words) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunResult r;
    r.status = run(words, out, err);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// Timings vary from run to run.
std::string masked(const std::string& s) {
    static const std::regex secs(R"(\d+\.\d+s)");
    static const std::regex ready(R"(ready\(\d+\.\d+\))");
    return std::regex_replace(std::regex_replace(s, ready, "ready(*)"), secs, "*s");
}

std::string helpText() {
    std::FILE* f = std::tmpfile();
    helptext(f);
    return slurp(f);
}

// A dipole-dipole line of 21 electrodes at 1 m over 100 Ohm m with a
// conductive block (30 Ohm m) on the left and a resistive one (300 Ohm m) on
// the right, computed with the forward solver; 5 % errors (the inversion grid cannot hold the blocks exactly), no noise.
struct Synthetic {
    DataSet N;
    Eigen::VectorXd x, z;
    Eigen::MatrixXd M;
};

Synthetic twoBlocks() {
    Synthetic s;
    const int ne = 21;
    s.N.elec = Eigen::MatrixXd::Zero(ne, 2);
    for (int e = 0; e < ne; ++e) s.N.elec(e, 0) = e;
    std::vector<int> a, b, m, n;
    for (int sep = 1; sep <= 6; ++sep)
        for (int e = 1; e + sep + 2 <= ne; ++e) {
            b.push_back(e), a.push_back(e + 1), m.push_back(e + 1 + sep), n.push_back(e + 2 + sep);
        }
    s.N.a = Eigen::Map<Eigen::VectorXi>(a.data(), a.size());
    s.N.b = Eigen::Map<Eigen::VectorXi>(b.data(), b.size());
    s.N.m = Eigen::Map<Eigen::VectorXi>(m.data(), m.size());
    s.N.n = Eigen::Map<Eigen::VectorXi>(n.data(), n.size());
    s.N.k = getkonf(s.N);
    s.x = Eigen::VectorXd::LinSpaced(41, 0, 20);
    s.z = Eigen::VectorXd::LinSpaced(9, 0, 4);
    s.M = Eigen::MatrixXd::Constant(40, 8, 100);
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 8; ++j) {
            const double xc = 0.5 * i + 0.25, zc = 0.5 * j + 0.25;
            if (zc > 0.4 && zc < 1.6 && xc > 4 && xc < 7) s.M(i, j) = 30;
            if (zc > 0.4 && zc < 1.6 && xc > 13 && xc < 16) s.M(i, j) = 300;
        }
    ForOptions FOR;
    FOR.silent = 1;
    s.N.r = dcfwd2d(s.x, s.z, s.M, Eigen::VectorXd::Constant(1, 100), s.N, FOR);
    s.N.err = Eigen::VectorXd::Constant(a.size(), 0.05);
    return s;
}

class BatchRun : public ::testing::Test {
protected:
    std::string writeSynthetic(const std::string& name) {
        static const Synthetic s = twoBlocks();
        saveinv2dfile(name, s.N);
        return name;
    }
    veld::testing::WorkingFolder folder_;
};

TEST_F(BatchRun, NoArgumentPrintsTheHelpText) {
    const auto r = runBatch({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, helpText());
    EXPECT_EQ(r.out.rfind("VELDBATCH - Script version of Veldrin\n", 0), 0u);
}

TEST_F(BatchRun, BadInputEndsWithAnErrorAndStatusOne) {
    struct Case {
        std::vector<std::string> words;
        const char* err;
        const char* out;
    };
    const Case cases[] = {
        {{"-labc", "x.dat"}, "Error: option -l needs a number, not \"abc\"\n", "Arg 1: "},
        {{"-"}, "Error: option \"-\" has no letter\n", "Arg 1: "},
        {{"missing.dat"}, "Error: missing.dat: File does not exist!\n", "Arg 1: processing data file missing.dat\n"},
    };
    for (const auto& c : cases) {
        const auto r = runBatch(c.words);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
    }
}

// A data file or a layered model file that is no regular file (a FIFO no one
// writes into, a folder) is refused naming it, without waiting for a writer.
TEST_F(BatchRun, AFileThatIsNoRegularFileIsRefusedWithoutWaitingForIt) {
    writeSynthetic("line.dat");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    ASSERT_EQ(mkdir("folder", 0700), 0);
    struct Case {
        std::vector<std::string> words;
        const char* err;
    };
    const Case cases[] = {
        {{"-i1", "pipe"}, "Error: pipe: File does not exist!\n"},
        {{"-i1", "folder"}, "Error: folder: File does not exist!\n"},
        {{"-i1", "-Spipe", "line.dat"}, "Error: line.dat: pipe: cannot open the layered model file\n"},
        {{"-i1", "-Sfolder", "line.dat"}, "Error: line.dat: folder: cannot open the layered model file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[1]);
        // A run that waited would end by the alarm.
        const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
            alarm(60);
            const RunResult r = runBatch(c.words);
            return std::to_string(r.status) + " " + r.err;
        });
        EXPECT_TRUE(o.exited) << "ended by signal " << o.signal;
        EXPECT_EQ(o.text, std::string("1 ") + c.err);
    }
}

// A log that cannot be written whole (a full disk, a file-size limit) is a
// failed run, though every model was written.
TEST_F(BatchRun, AnOutputThatCannotBeWrittenWholeEndsWithStatusOne) {
    const std::string file = writeSynthetic("full.dat");
    const std::vector<std::string> runs[] = {{}, {"-h"}, {"-i1", file}};
    for (const auto& words : runs) {
        SCOPED_TRACE(words.empty() ? std::string("no words") : words.back());
        std::FILE* out = std::fopen("/dev/full", "w");
        ASSERT_NE(out, nullptr);
        std::FILE* err = std::tmpfile();
        const int status = run(words, out, err);
        std::fclose(out);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(slurp(err), "Error: standard output: could not be written whole (No space left on device)\n");
    }
    EXPECT_TRUE(fs::exists("full.mod"));
}

TEST_F(BatchRun, InversionFindsTheBlocks) {
    const std::string file = writeSynthetic("blocks.dat");
    const auto r = runBatch({"-i8", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Arg 1: Set maxiter to 8\nArg 2: processing data file blocks.dat\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Error estimate"), std::string::npos);  // errors from the file
    EXPECT_NE(r.out.find("Model build of "), std::string::npos);
    EXPECT_NE(r.out.find("exporting model to file blocks.mod\n"), std::string::npos);
    ASSERT_TRUE(fs::exists("blocks.mod"));
    ASSERT_TRUE(fs::exists("blocks-sens.mat"));

    // Chi-square of the last accepted line falls below 2.
    std::smatch m;
    std::string rest = r.out;
    double first = -1, last = -1;
    static const std::regex chi(R"(Chi\^2 = ([0-9.]+))");
    while (std::regex_search(rest, m, chi)) {
        const double v = std::stod(m[1]);
        if (first < 0) first = v;
        last = v;
        rest = m.suffix();
    }
    EXPECT_GT(first, 2);
    EXPECT_LT(last, 2) << r.out;

    const ModelFile mod = modelimport2d("blocks.mod");
    auto at = [&](double xq, double zq) {
        Eigen::Index i = 0, j = 0;
        while (i + 1 < mod.x.size() - 1 && mod.x(i + 1) <= xq) ++i;
        while (j + 1 < mod.z.size() - 1 && mod.z(j + 1) <= zq) ++j;
        return mod.M(i, j);
    };
    EXPECT_LT(at(5.5, 1.0), 70) << "conductive block";
    EXPECT_GT(at(14.5, 1.0), 140) << "resistive block";
    EXPECT_NEAR(at(10, 0.2), 100, 30) << "background between the blocks";
}

TEST_F(BatchRun, CacheWrittenBesideTheInversionHoldsTheComputedSensitivity) {
    // The cache is written from the sensitivity the run then updates: the
    // file must keep the matrix as computed, complete when the run ends.
    // With a start model the first update follows a single forward
    // calculation, long before a cache of many data is written, unless the
    // run waits for it.
    Synthetic many = twoBlocks();
    const int ne = int(many.N.elec.rows());
    std::vector<int> abmn;
    for (int a = 1; a <= ne; ++a)
        for (int m = a + 1; m <= ne; ++m)
            for (int n = m + 1; n <= ne; ++n)
                for (int b = n + 1; b <= ne; ++b) abmn.insert(abmn.end(), {a, b, m, n});
    const Eigen::Index nd = Eigen::Index(abmn.size() / 4);
    const Eigen::Map<const Eigen::Matrix<int, 4, Eigen::Dynamic>> q(abmn.data(), 4, nd);
    many.N.a = q.row(0), many.N.b = q.row(1), many.N.m = q.row(2), many.N.n = q.row(3);
    many.N.k = getkonf(many.N);
    ForOptions FOR;
    FOR.silent = 1;
    many.N.r = dcfwd2d(many.x, many.z, many.M, Eigen::VectorXd::Constant(1, 100), many.N, FOR);
    many.N.err = Eigen::VectorXd::Constant(nd, 0.05);
    saveinv2dfile("many.dat", many.N);
    modelexport2d("start.mod", Eigen::MatrixXd::Constant(many.M.rows(), many.M.cols(), 80), many.x, many.z);

    const std::string file = writeSynthetic("cached.dat");
    const std::vector<std::string> runs[] = {{"-i3", file}, {"-sstart.mod", "-i1", "many.dat"}};
    for (const auto& words : runs) {
        const std::string& datfile = words.back();
        const auto r = runBatch(words);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_NE(r.out.find("Broyden"), std::string::npos) << r.out;
        const SensCache c = readSensCache(sensCacheName(datfile));
        ASSERT_TRUE(c.S && c.S->dense());
        const Eigen::MatrixXd expected = calcsens2d(c.xsave, c.zsave, read2dfileBatch(datfile));
        EXPECT_TRUE(c.S->dense()->isApprox(expected, 1e-12)) << datfile;
    }
}

TEST_F(BatchRun, AFailedCacheWriteEndsTheRunWithItsError) {
    // The cache's name takes the longest a file name may be, so there is no
    // room for the name of its temporary.
    const std::string name = std::string(255 - 9, 'l') + ".dat";
    fs::rename(writeSynthetic("short.dat"), name);
    const auto r = runBatch({"-i1", "-omodel.mod", name});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string cache = sensCacheName(name);
    EXPECT_EQ(r.err.rfind("Error: " + name + ": " + cache + ": cannot be created", 0), 0u) << r.err;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(".")) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{name, "model.mod"}));
}

// A sensitivity file cut short counts as none: the run computes and writes it
// anew, and the model is the fresh run's, byte for byte.
TEST_F(BatchRun, CacheCutShortIsComputedAnewAndGivesTheFreshModel) {
    const std::string file = writeSynthetic("cut.dat");
    const auto fresh = runBatch({"-i2", file});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    const std::string model = veld::testing::slurp("cut.mod");
    const std::string cache = veld::testing::slurp("cut-sens.mat");
    ASSERT_FALSE(model.empty());
    const SensCache whole = readSensCache("cut-sens.mat");
    for (const std::size_t len : {cache.size() / 4, cache.size() / 2, 3 * cache.size() / 4}) {
        SCOPED_TRACE(len);
        veld::testing::TempDir::writeTo("cut-sens.mat", cache.substr(0, len));
        fs::remove("cut.mod");
        const auto r = runBatch({"-i2", file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Sens-File found\ncut-sens.mat: the file is cut short: its variable S runs to byte " +
                             std::to_string(cache.size()) + ", the file ends at byte " + std::to_string(len) +
                             ": recomputation will be necessary\nSensitivity Integration...\n"),
                  std::string::npos)
            << masked(r.out);
        EXPECT_EQ(veld::testing::slurp("cut.mod"), model);
        const SensCache again = readSensCache("cut-sens.mat");
        ASSERT_TRUE(again.S && again.S->dense());
        EXPECT_EQ(*again.S->dense(), *whole.S->dense());
    }
}

// A sensitivity file of a wrong S with the right one appended after it (an
// append writes a variable again at the end of a file), level 5 or level 4,
// is read from its last S: the run computes nothing anew, and the model is
// the fresh run's, byte for byte.
TEST_F(BatchRun, CacheWithTheRightSAppendedAfterAWrongOneGivesTheFreshModel) {
    const std::string file = writeSynthetic("twice.dat");
    const auto fresh = runBatch({"-i2", file});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    const std::string model = veld::testing::slurp("twice.mod");
    const SensCache whole = readSensCache("twice-sens.mat");
    ASSERT_TRUE(whole.S && whole.S->dense());
    const Eigen::MatrixXd S = *whole.S->dense(), wrong = 2 * S;
    // Level 5: the cache with the wrong S, then the right S's variable.
    writeMat("one.mat", {MatOut("S", S)});
    const std::string right5 = veld::testing::slurp("one.mat").substr(128);
    writeSensCache("twice-sens.mat", Sensitivity(wrong), whole.xsave, whole.zsave);
    const std::string level5 = veld::testing::slurp("twice-sens.mat") + right5;
    // Level 4: xsave, zsave, the wrong S and the right one.
    const auto v4 = [](const std::string& name, const Eigen::MatrixXd& m) {
        std::string b;
        for (const std::int32_t w : {0, std::int32_t(m.rows()), std::int32_t(m.cols()), 0, std::int32_t(name.size() + 1)})
            b.append(reinterpret_cast<const char*>(&w), 4);
        return b + name + std::string(1, '\0') + std::string(reinterpret_cast<const char*>(m.data()), 8 * std::size_t(m.size()));
    };
    const std::string level4 = v4("xsave", whole.xsave) + v4("zsave", whole.zsave) + v4("S", wrong) + v4("S", S);
    for (const std::string& cache : {level5, level4}) {
        SCOPED_TRACE(cache == level5 ? "level 5" : "level 4");
        veld::testing::TempDir::writeTo("twice-sens.mat", cache);
        fs::remove("twice.mod");
        const auto r = runBatch({"-i2", file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Sens-File found\n"), std::string::npos) << masked(r.out);
        EXPECT_EQ(r.out.find("Sensitivity Integration"), std::string::npos) << masked(r.out);
        EXPECT_EQ(veld::testing::slurp("twice.mod"), model);
        EXPECT_TRUE(veld::testing::slurp("twice-sens.mat") == cache) << "the cache is not made anew";
    }
}

// A sensitivity file that holds beside its own variables an array of records
// without fields (as Octave writes repmat(struct(), 1, n)) is taken: the run
// computes nothing anew, and the model is the fresh run's, byte for byte.
TEST_F(BatchRun, CacheWithAnExtraArrayOfRecordsWithoutFieldsIsTaken) {
    const std::string file = writeSynthetic("extra.dat");
    const auto fresh = runBatch({"-i2", file});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    const std::string model = veld::testing::slurp("extra.mod");
    const std::string cache = veld::testing::slurp("extra-sens.mat");
    ASSERT_FALSE(model.empty());
    for (const std::uint32_t count : {100u, 1'000'000u}) {
        SCOPED_TRACE(count);
        veld::testing::TempDir::writeTo("extra-sens.mat", cache);
        veld::testing::appendRecordsWithoutFields("extra-sens.mat", "empties", count);
        const std::string extended = veld::testing::slurp("extra-sens.mat");
        fs::remove("extra.mod");
        const auto r = runBatch({"-i2", file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Sens-File found\n"), std::string::npos) << masked(r.out);
        EXPECT_EQ(r.out.find("Sensitivity Integration"), std::string::npos) << masked(r.out);
        EXPECT_EQ(veld::testing::slurp("extra.mod"), model);
        EXPECT_TRUE(veld::testing::slurp("extra-sens.mat") == extended) << "the cache is not made anew";
    }
}

// A sensitivity file whose matrix holds a value that is not finite counts as
// none too: a model is never made from it.
TEST_F(BatchRun, CacheHoldingAValueThatIsNotFiniteIsComputedAnew) {
    const std::string file = writeSynthetic("bad.dat");
    const auto fresh = runBatch({"-i2", file});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    const std::string model = veld::testing::slurp("bad.mod");
    const SensCache whole = readSensCache("bad-sens.mat");
    ASSERT_TRUE(whole.S && whole.S->dense());
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(bad);
        Eigen::MatrixXd S = *whole.S->dense();
        S(S.rows() / 2, S.cols() / 3) = bad;
        writeSensCache("bad-sens.mat", Sensitivity(S), whole.xsave, whole.zsave);
        fs::remove("bad.mod");
        const auto r = runBatch({"-i2", file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Sens-File found\nbad-sens.mat: its variable S holds a value that is not finite: "
                             "recomputation will be necessary\nSensitivity Integration...\n"),
                  std::string::npos)
            << masked(r.out);
        EXPECT_EQ(veld::testing::slurp("bad.mod"), model);
        EXPECT_TRUE(*readSensCache("bad-sens.mat").S->dense() == *whole.S->dense()) << "the cache is not made anew";
    }
}

// A sensitivity file whose matrix states another size is set aside at its
// header, unread (here its data do not decode past the header), saying its
// size as before; the run computes it anew and the model is the fresh run's.
TEST_F(BatchRun, CacheOfAnotherSizeIsSetAsideUnreadAndGivesTheFreshModel) {
    const std::string file = writeSynthetic("other.dat");
    const auto fresh = runBatch({"-i2", file});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    const std::string model = veld::testing::slurp("other.mod");
    const SensCache whole = readSensCache("other-sens.mat");
    ASSERT_TRUE(whole.S && whole.S->dense());
    const Eigen::Index nd = whole.S->dense()->rows(), nc = whole.S->dense()->cols();
    for (const auto& [rows, cols] : {std::pair{23170, 23170}, std::pair{int(nd) + 1, int(nc)}}) {
        SCOPED_TRACE(rows);
        veld::testing::writeCacheWithUndecodableS("other-sens.mat", whole.xsave, whole.zsave, rows, cols);
        fs::remove("other.mod");
        const auto r = runBatch({"-i2", file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(fmt::format("Sens-File found\n{} {} {} {} {} {}\nSize does not match\nSensitivity "
                                         "Integration...\n",
                                         rows, cols, nd, nc, whole.xsave.size(), whole.zsave.size())),
                  std::string::npos)
            << masked(r.out);
        EXPECT_EQ(veld::testing::slurp("other.mod"), model);
        EXPECT_TRUE(*readSensCache("other-sens.mat").S->dense() == *whole.S->dense()) << "the cache is made anew";
    }
}

TEST_F(BatchRun, CheckOnlyEndsTheRunWithoutModel) {
    const std::string f1 = writeSynthetic("one.dat");
    const std::string f2 = writeSynthetic("two.dat");
    const auto r = runBatch({"-C", f1, f2});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Sensitivity will need "), std::string::npos);
    EXPECT_EQ(r.out.find("two.dat"), std::string::npos);
    EXPECT_TRUE(fs::exists("one-sens.mat"));
    EXPECT_FALSE(fs::exists("one.mod"));
}

TEST_F(BatchRun, OutfileNamesOnlyTheNextModelAndTheCacheIsReused) {
    const std::string f1 = writeSynthetic("one.dat");
    const std::string f2 = writeSynthetic("two.dat");
    const auto r = runBatch({"-i1", "-h", f1, "-otwo-model.mod", f2, "-i3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists("one.mod"));
    EXPECT_TRUE(fs::exists("two-model.mod"));
    EXPECT_FALSE(fs::exists("two.mod"));
    EXPECT_NE(r.out.find("Arg 2: " + helpText() + "Arg 3: processing data file one.dat\n"), std::string::npos)
        << masked(r.out);
    EXPECT_NE(r.out.find("Arg 4: set outfile to two-model.mod\nArg 5: processing data file two.dat\n"),
              std::string::npos);
    EXPECT_EQ(r.out.find("Sens-File found"), std::string::npos);

    // Second run: the caches fit; another layer count does not.
    const auto again = runBatch({"-i1", f1});
    EXPECT_NE(again.out.find("Sens-File found\n"), std::string::npos);
    EXPECT_EQ(again.out.find("does not match"), std::string::npos);
    const auto other = runBatch({"-i1", "-n5", f1});
    EXPECT_NE(other.out.find("Sens-File found\nz does not match\n"), std::string::npos) << masked(other.out);
}


// A Wenner line of 14 electrodes 1 m apart in the unified format, with one
// line per electrode and per datum so that a test can change single values.
struct LineFile {
    std::vector<std::string> elec, data;
    std::string header = "a b m n rhoa";
    LineFile() {
        for (int e = 0; e < 14; ++e) elec.push_back(std::to_string(e) + " 0");
        for (int s = 1; s <= 4; ++s)
            for (int a = 1; a + 3 * s <= 14; ++a)
                data.push_back(fmt::sprintf("%d %d %d %d %.1f", a, a + 3 * s, a + s, a + 2 * s, 100.0 + 3 * s + a % 3));
    }
    std::string write(const std::string& name) const {
        std::ofstream out(name);
        out << elec.size() << "\n# x z\n";
        for (const auto& l : elec) out << l << "\n";
        out << data.size() << "\n# " << header << "\n";
        for (const auto& l : data) out << l << "\n";
        out << "0\n";
        return name;
    }
};

TEST_F(BatchRun, BadFilesEndWithAnErrorThatNamesTheFile) {
    struct Case {
        const char* name;
        std::function<void(LineFile&)> change;
        std::string err;
    };
    const Case cases[] = {
        {"outlier.dat", [](LineFile& f) { f.elec[8] = "99999 0"; },
         "Error: outlier.dat: electrode 9 at x=99999 m lies 99986 m from its neighbour: the model grid would need "
         "200008 columns (at most 20000)\n"},
        {"far.dat", [](LineFile& f) { f.elec[8] = "1e11 0"; },
         "Error: far.dat: electrode 9 at x=1e+11 m lies 1e+11 m from its neighbour: the model grid would need "
         "200000000010 columns (at most 20000)\n"},
        {"above.dat", [](LineFile& f) { f.elec[3] = "3 -0.23"; },
         "Error: above.dat: electrode 4 at x=3 m lies 0.23 m above the ground surface (depth z=-0.23 m; a negative z "
         "means above ground)\n"},
        {"close.dat", [](LineFile& f) { f.elec[3] = "2.0002 0"; },
         "Error: close.dat: electrodes 3 and 4 lie 0.0002 m apart (x=2 and x=2.0002 m): electrodes closer than 1 mm "
         "cannot be told apart; give them one position or their true ones\n"},
        // A close pair sets the batch grid's cell width: a millimetre apart
        // it is taken by the reading, wherever it lies, and the grid names it.
        {"pair.dat", [](LineFile& f) { f.elec[3] = "2.0012 0"; },
         "Error: pair.dat: electrodes 3 and 4 lie 0.0012 m apart (x=2 and x=2.0012 m): the model grid would need "
         "21676 columns (at most 20000)\n"},
        {"start.dat", [](LineFile& f) { f.elec[1] = "0.001 0"; },
         "Error: start.dat: electrodes 1 and 2 lie 0.001 m apart (x=0 and x=0.001 m): the model grid would need "
         "26010 columns (at most 20000)\n"},
        {"end.dat", [](LineFile& f) { f.elec[13] = "12.001 0"; },
         "Error: end.dat: electrodes 13 and 14 lie 0.001 m apart (x=12 and x=12.001 m): the model grid would need "
         "24012 columns (at most 20000)\n"},
        {"digits.dat", [](LineFile& f) { f.elec[13] = "12.0000015 0"; },
         "Error: digits.dat: electrodes 13 and 14 lie 1.5e-06 m apart (x=12 and x=12.0000015 m): electrodes closer "
         "than 1 mm cannot be told apart; give them one position or their true ones\n"},
        {"deep.dat", [](LineFile& f) { f.elec[3] = "3 1e308"; },
         "Error: deep.dat, line 6: the position of electrode 4 is 1e+308 m, more than 9e+12 m from 0: too far for "
         "the model grid\n"},
        {"nan.dat",
         [](LineFile& f) {
             for (auto& l : f.data) l = l.substr(0, l.rfind(' ')) + " NaN";
         },
         "Error: nan.dat: no datum has finite values: nothing to invert\n"},
        {"negative.dat",
         [](LineFile& f) {
             for (auto& l : f.data) l.insert(l.rfind(' ') + 1, "-");
         },
         "Error: negative.dat: no apparent resistivity lies above 0 Ohmm: nothing to invert\n"},
    };
    for (const auto& c : cases) {
        LineFile f;
        c.change(f);
        const auto r = runBatch({"-i1", f.write(c.name)});
        EXPECT_EQ(r.status, 1) << c.name;
        // The extent of the forward grid is left open ("$").
        const std::string head = c.err.substr(0, c.err.find('$'));
        EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
        if (head.size() == c.err.size()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_FALSE(fs::exists(fs::path(c.name).replace_extension(".mod"))) << c.name;
    }
}

TEST_F(BatchRun, ElectrodesAtOnePlaceKeepTheGridOfTheLine) {
    const auto plain = runBatch({"-i1", LineFile().write("plain.dat")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    auto buildLine = [](const std::string& out) {
        const auto at = out.find("Model build of ");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    ASSERT_FALSE(buildLine(plain.out).empty()) << plain.out;
    // An electrode given a second number a hair off its place, as the reading
    // takes it wherever it lies: a datum uses it in place of the first.
    struct Case {
        const char* position;
        int datum;
        const char* line;
    };
    const Case cases[] = {
        {"3.0000001 0", 0, "1 15 2 3 104.0"},
        {"3.000001 0", 0, "1 15 2 3 104.0"},
        {"13.000001 0", 10, "11 15 12 13 105.0"},
    };
    for (const Case& c : cases) {
        LineFile f;
        f.elec.push_back(c.position);
        f.data[c.datum] = c.line;
        const auto r = runBatch({"-i1", f.write("twice.dat")});
        ASSERT_EQ(r.status, 0) << c.position << ": " << r.err;
        EXPECT_EQ(buildLine(r.out), buildLine(plain.out)) << c.position;
    }
}

// A gallery-like line of 21 electrodes 2 m apart with Wenner data, and a 22nd
// electrode at x that datum 64 uses.
LineFile galleryLine(const std::string& x, const std::string& datum) {
    LineFile f;
    f.elec.clear();
    f.data.clear();
    for (int e = 0; e < 21; ++e) f.elec.push_back(std::to_string(2 * e) + " 0");
    f.elec.push_back(x + " 0");
    for (int s = 1; s <= 6; ++s)
        for (int a = 1; a + 3 * s <= 21; ++a)
            f.data.push_back(fmt::sprintf("%d %d %d %d %.1f", a, a + 3 * s, a + s, a + 2 * s, 100.0 + 3 * s + a % 3));
    f.data.push_back(datum);
    return f;
}

TEST_F(BatchRun, ADatumWithTwoElectrodesAtOnePlaceIsRefusedBeforeTheSensitivity) {
    // Electrodes up to 1e-6 m apart lie at one place, as the reading takes
    // them: a datum that uses two such as current and potential electrode,
    // or as its two current electrodes, or one electrode twice, is named.
    struct Case {
        const char* x;
        const char* datum;
        std::string err;  // behind "Error: line.dat: datum 64 "
    };
    const Case cases[] = {
        {"1e-7", "1 21 22 20 100",
         "(A=1, B=21, M=22, N=20) has coincident electrodes A and M: electrodes 1 and 22 lie 1e-07 m apart (x=0 and "
         "x=1e-07 m), at one place"},
        {"1e-6", "1 21 22 20 100",
         "(A=1, B=21, M=22, N=20) has coincident electrodes A and M: electrodes 1 and 22 lie 1e-06 m apart (x=0 and "
         "x=1e-06 m), at one place"},
        {"0", "1 21 22 20 100",
         "(A=1, B=21, M=22, N=20) has coincident electrodes A and M: electrodes 1 and 22 lie 0 m apart (x=0 and x=0 "
         "m), at one place"},
        {"1e-7", "1 21 1 20 100", "(A=1, B=21, M=1, N=20) has coincident electrodes A and M: both are electrode 1"},
        {"1e-7", "22 1 10 11 100",
         "(A=22, B=1, M=10, N=11) has coincident electrodes A and B and so no potential difference in a half-space: "
         "electrodes 22 and 1 lie 1e-07 m apart (x=1e-07 and x=0 m), at one place"},
    };
    for (const Case& c : cases) {
        fs::remove("line.mod");
        fs::remove("line-sens.mat");
        galleryLine(c.x, c.datum).write("line.dat");
        const auto r = runBatch({"-i3", "line.dat"});
        EXPECT_EQ(r.status, 1) << c.x << ": " << c.datum;
        EXPECT_EQ(r.err, "Error: line.dat: datum 64 " + c.err + "\n") << c.x;
        EXPECT_EQ(r.out.find("Sensitivity"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists("line.mod")) << c.x << ": " << c.datum;
        EXPECT_FALSE(fs::exists("line-sens.mat")) << c.x << ": " << c.datum;
    }
}

TEST_F(BatchRun, AFileWhoseForwardCalculationDoesNotFitBesideTheSensitivityIsRefusedBeforeIt) {
    // An electrode typed 2 km off: a long grid, whose forward calculation and
    // sensitivity each fit, but not both. On a machine with room for both
    // (372 MB) and for the forward calculation's largest table, whatever this
    // one has available; the cases' caps stand for smaller ones.
    const MemoryCap machine(2e9);
    LineFile f;
    f.elec[8] = "2000 0";
    f.write("far.dat");
    const auto check = runBatch({"-C", "far.dat"});
    ASSERT_EQ(check.status, 0) << check.err;
    const SensCache c = readSensCache("far-sens.mat");
    fs::remove("far-sens.mat");
    const DataSet N = read2dfileBatch("far.dat");
    const Eigen::Index nd = N.r.size(), nc = (c.xsave.size() - 1) * (c.zsave.size() - 1);
    const double sens = 8.0 * double(nd) * double(nc);
    const ForOptions FOR = Settings::defaults().FOR;
    const double least = forwardLeastBytes(c.xsave, c.zsave, N.elec, FOR);
    // The need on the element mesh the calculation builds on the grid of the
    // start, of one conductivity.
    ForOptions quiet = FOR;
    quiet.silent = 1;
    const ForwardGrid G = forwardgrid(c.xsave, c.zsave, Eigen::MatrixXd::Ones(c.xsave.size() - 1, c.zsave.size() - 1),
                                      Eigen::VectorXd(), N.elec, quiet);
    const Eigen::VectorXd ex = N.elec.col(0), ez = N.elec.col(1);
    const double mesh = 8.0 * double(G.Sigmac.size()) +
                        potkernMeshBytes(G.X, G.Z, Eigen::MatrixXd::Ones(G.rows(), G.cols()), ex, ez, ex, ez);
    ASSERT_GT(sens, 1e6);
    ASSERT_GT(least, 1e6);
    ASSERT_GT(mesh, 1.3 * least);
    const struct {
        double cap;
        std::string head;
    } cases[] = {
        // Not even the forward grid's least need fits beside the sensitivity.
        {std::max(sens, least) + std::min(sens, least) / 2, "Error: far.dat: the forward grid of "},
        // That fits; the need on the element mesh does not.
        {sens + (least + mesh) / 2, "Error: far.dat: the forward calculation on the forward grid of "},
    };
    const std::string beside = fmt::sprintf("electrode 9 at x=2000 m lies 1987 m from its neighbour, with the "
                                            "sensitivity of %d data x %d cells beside it would need ",
                                            int(nd), int(nc));
    for (const auto& k : cases) {
        MemoryCap cap(k.cap);
        const auto r = runBatch({"-i1", "far.dat"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, k.head.size()), k.head) << r.err;
        EXPECT_NE(r.err.find(beside), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Sensitivity"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists("far-sens.mat"));
    }
}

// Lines whose element mesh the first step refines most: a close pair, a far
// electrode and a thin top layer (given with the run's words).
struct Layout {
    const char* name;
    std::function<void(LineFile&)> change;
    std::vector<std::string> words;
    std::string refusal;  // what a refusal of the forward calculation on this line begins with
};

std::vector<Layout> refinedLayouts() {
    veld::testing::TempDir::writeTo("thin.txt", "0.01 50\n");
    return {
        {"close pair",
         [](LineFile& f) {
             // Electrode 15 5 cm beside electrode 7, in its place in a copy of each of its data.
             f.elec.push_back("6.05 0");
             for (std::size_t l = 0, nd = f.data.size(); l < nd; ++l) {
                 std::istringstream in(f.data[l]);
                 int e[4];
                 std::string r;
                 in >> e[0] >> e[1] >> e[2] >> e[3] >> r;
                 if (std::find(e, e + 4, 7) == e + 4) continue;
                 for (int& v : e) v = v == 7 ? 15 : v;
                 f.data.push_back(fmt::sprintf("%d %d %d %d %s", e[0], e[1], e[2], e[3], r));
             }
         },
         {}, "Error: line.dat: "},
        {"far electrode", [](LineFile& f) { f.elec[8] = "200 0"; }, {}, "Error: line.dat: "},
        {"thin top layer", [](LineFile&) {}, {"-Sthin.txt"},
         "Error: line.dat: thin.txt, line 1: the depth \"0.01\" gives layers the forward grid cannot hold: "},
    };
}

// What the first step's forward calculation of a run takes: its need on one
// worker, the need counted before the sensitivity on its grid (on the
// start's ground: the backgrounds, which the start's cells take) and the
// sensitivity beside it.
struct FirstStep {
    double need = 0, start = 0, sens = 0;
};

FirstStep firstStep(const std::vector<std::string>& words) {
    FirstStep s;
    LineListSink quietly;
    ScopedMessageSink scope(&quietly);
    std::FILE* out = std::tmpfile();
    Driver d(out, [&](const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& M,
                      const Eigen::VectorXd& Lay, const DataSet& N, const ForOptions& FOR) {
        if (s.need == 0) {
            ForOptions quiet = forwardDefaults(FOR);
            quiet.silent = 1;
            const Eigen::VectorXd ex = N.elec.col(0), ez = N.elec.col(1);
            const ForwardGrid G = forwardgrid(x, z, M, Lay, N.elec, quiet);
            PotkernSettings one;
            one.threads = 1;
            s.need = 8.0 * double(G.Sigmac.size()) + potkernBytes(G.X, G.Z, G.Sigmac, ex, ez, ex, ez, one, 1);
            const Eigen::MatrixXd M0 = Lay.size() > 1
                                           ? Eigen::MatrixXd(Lay.head(M.cols()).transpose().replicate(M.rows(), 1))
                                           : Eigen::MatrixXd::Constant(M.rows(), M.cols(), Lay(0));
            const ForwardGrid G0 = forwardgrid(x, z, M0, Lay, N.elec, quiet);
            s.start = 8.0 * double(G0.Sigmac.size()) + potkernMeshBytes(G0.X, G0.Z, G0.Sigmac, ex, ez, ex, ez);
            s.sens = 8.0 * double(N.r.size()) * double(M.size());
        }
        return dcfwd2d(x, z, M, Lay, N, FOR);
    });
    d.run(words);
    std::fclose(out);
    fs::remove("line-sens.mat");
    fs::remove("line.mod");
    return s;
}

TEST_F(BatchRun, AFirstStepThatFitsIsNotRefusedForTheFinestMeshAStepCouldMake) {
    // The sensitivity's and the step's freed memory must go back before the
    // next stage counts what is left.
    if (!veld::testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: it holds the freed memory of the sensitivity and "
                        "of the start back, and the first step counts it as spent";
    // Data near 100 Ohm m: the first step varies the model smoothly and its
    // element mesh stays near that of the start. Room for the sensitivity
    // and a third more than the first step takes on one worker.
    for (const Layout& k : refinedLayouts()) {
        SCOPED_TRACE(k.name);
        LineFile f;
        k.change(f);
        f.write("line.dat");
        std::vector<std::string> words = k.words;
        words.insert(words.end(), {"-i1", "line.dat"});
        const FirstStep s = firstStep(words);
        ASSERT_GT(s.need, 0);
        MemoryCap cap(s.sens + 1.33 * s.need);
        const auto r = runBatch(words);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists("line.mod"));
        fs::remove("line-sens.mat");
    }
}

TEST_F(BatchRun, AStartWhoseForwardCalculationDoesNotFitBesideTheSensitivityIsRefusedBeforeIt) {
    for (const Layout& k : refinedLayouts()) {
        SCOPED_TRACE(k.name);
        LineFile f;
        k.change(f);
        f.write("line.dat");
        std::vector<std::string> words = k.words;
        words.insert(words.end(), {"-i1", "line.dat"});
        const FirstStep s = firstStep(words);
        ASSERT_GT(s.start, 0);
        MemoryCap cap(s.sens + 0.9 * s.start);
        const auto r = runBatch(words);
        EXPECT_EQ(r.status, 1);
        const std::string head = k.refusal + "the forward calculation on the forward grid of ";
        EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
        EXPECT_EQ(r.out.find("Sensitivity"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists("line-sens.mat"));
    }
}

// A start model given with -s is counted as it is before the sensitivity:
// its contrasts refine the element mesh around the electrodes and set the
// wavenumbers of the forward calculation on it. Two layers 1e4 apart are
// refused before the sensitivity under room for it and less than the
// forward calculation on them takes on one worker, though a cheaper ground on
// their grid would fit there: one resistivity (a coarser mesh), or the layers
// at a tenfold contrast (fewer wavenumbers). With room for that calculation
// the run reaches its end.
TEST_F(BatchRun, AStartModelIsCountedWithItsOwnContrasts) {
    const DataSet N = veld::testing::wennerLine(61, 4);
    saveinv2dfile("line.dat", N);
    const Eigen::Index nx = 128, nz = 20;
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(nx + 1, -2, 62);
    Eigen::VectorXd z(nz + 1);
    z(0) = 0;
    for (Eigen::Index k = 1; k <= nz; ++k) z(k) = z(k - 1) + 0.5 * std::pow(1.15, double(k - 1));
    auto layers = [&](double top, double below) {
        Eigen::MatrixXd M(nx, nz);
        for (Eigen::Index j = 0; j < nz; ++j) M.col(j).setConstant(j < 2 ? top : below);
        return M;
    };
    const Eigen::MatrixXd start = layers(10, 1e5);
    modelexport2d("start.mod", start, x, z);
    ForOptions quiet = Settings::defaults().FOR;
    quiet.silent = 1;
    const Eigen::VectorXd ex = N.elec.col(0), ez = N.elec.col(1);
    // The forward calculation's need on a ground, its grid's conductivities
    // included: as a call takes it on one worker, or as counted before the
    // work.
    auto need = [&](const Eigen::MatrixXd& M, bool counted) {
        const ForwardGrid G = forwardgrid(x, z, M, Eigen::VectorXd::Zero(1), N.elec, quiet);
        PotkernSettings one;
        one.threads = 1;
        return 8.0 * double(G.Sigmac.size()) + (counted ? potkernMeshBytes(G.X, G.Z, G.Sigmac, ex, ez, ex, ez)
                                                        : potkernBytes(G.X, G.Z, G.Sigmac, ex, ez, ex, ez, one, 1));
    };
    const double forward = need(start, false), sens = 8.0 * double(N.r.size()) * double(nx * nz);
    const std::string beside = fmt::sprintf(", with the sensitivity of %d data x %d cells beside it would need ",
                                            int(N.r.size()), int(nx * nz));
    const struct {
        const char* name;
        Eigen::MatrixXd ground;
    } cheaper[] = {
        {"one resistivity", Eigen::MatrixXd::Constant(nx, nz, 100)},
        {"a tenfold contrast", layers(10, 100)},
    };
    for (const auto& c : cheaper) {
        SCOPED_TRACE(c.name);
        const double less = need(c.ground, true);
        ASSERT_LT(less, 0.95 * forward) << less << " " << forward;
        MemoryCap cap(sens + (less + forward) / 2);
        const auto r = runBatch({"-sstart.mod", "-i1", "line.dat"});
        EXPECT_EQ(r.status, 1);
        const std::string head = "Error: line.dat: the forward calculation on the forward grid of ";
        EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
        EXPECT_NE(r.err.find(beside), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Sensitivity"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists("line-sens.mat"));
        fs::remove("line-sens.mat");
    }
    // The sensitivity's freed memory must go back before the forward
    // calculation counts what is left.
    if (!veld::testing::systemAllocator()) return;
    MemoryCap cap(sens + 1.3 * forward);
    const auto r = runBatch({"-sstart.mod", "-C", "line.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("loaded starting model, calculating forward response\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Sensitivity will need"), std::string::npos) << r.out;
}

TEST_F(BatchRun, AFirstStepWhoseElementMeshDoesNotFitIsRefusedBeforeItIsFactorised) {
    // The sensitivity's and the step's freed memory must go back before the
    // next stage counts what is left.
    if (!veld::testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: it holds the freed memory of the sensitivity and "
                        "of the start back, and the first step counts it as spent";
    // Every third datum tenfold: the first step makes contrasts that refine
    // the element mesh around a close pair far beyond that of the start.
    LineFile f;
    for (std::size_t l = 0; l < f.data.size(); l += 3) {
        const std::size_t at = f.data[l].rfind(' ') + 1;
        f.data[l] = f.data[l].substr(0, at) + fmt::sprintf("%.1f", 10 * std::stod(f.data[l].substr(at)));
    }
    refinedLayouts().front().change(f);
    f.write("line.dat");
    const std::vector<std::string> words = {"-i1", "line.dat"};
    const FirstStep s = firstStep(words);
    ASSERT_LT(s.start, 0.5 * s.need) << s.start << " " << s.need;
    // Room for the sensitivity and the start, not for the first step: the
    // refusal names the forward grid, the element mesh and the figures. The
    // sensitivity's cache is whole; no model is written.
    MemoryCap cap(s.sens + 1.1 * s.start);
    const auto r = runBatch(words);
    EXPECT_EQ(r.status, 1);
    static const std::regex refusal("Error: line\\.dat: the forward grid of [0-9]+ cells \\([^)]*\\): the forward "
                                    "calculation on an element mesh of [0-9]+x[0-9]+ nodes would need [0-9.]+ [kMG]B; "
                                    "[0-9.]+ [kMG]B are available\n");
    EXPECT_TRUE(std::regex_match(r.err, refusal)) << r.err;
    EXPECT_NE(r.out.find("Sensitivity"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists("line.mod"));
    const SensCache c = readSensCache("line-sens.mat");
    ASSERT_TRUE(c.S && c.S->dense());
    EXPECT_EQ(c.S->dense()->rows(), read2dfileBatch("line.dat").r.size());
}

TEST_F(BatchRun, ErrorsOfTheNumericLayersNameTheFile) {
    // A start model whose grid lies beside the electrodes.
    const LineFile f;
    f.write("line.dat");
    const Eigen::MatrixXd M = Eigen::MatrixXd::Constant(26, 4, 100);
    modelexport2d("start.mod", M, Eigen::VectorXd::LinSpaced(27, 1000, 1019), Eigen::VectorXd::LinSpaced(5, 0, 4));
    const auto r = runBatch({"-sstart.mod", "line.dat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: line.dat: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("grid"), std::string::npos) << r.err;
}

TEST_F(BatchRun, NotFiniteValuesCostTheirDatumInsteadOfTheFile) {
    LineFile f;
    f.header = "a b m n rhoa R";
    for (auto& l : f.data) l += " 1.5";
    f.data[4] = "5 8 6 7 NaN 1.5";
    f.data[9] = "10 13 11 12 104.0 -inf";
    const auto r = runBatch({"-i2", f.write("nonfinite.dat")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Found invalid (Inf,NaN) app. res.! Neglecting 1 data\n"
                         "Found invalid (Inf,NaN) resistances! Neglecting 1 data\n"),
              std::string::npos)
        << r.out;
    ASSERT_TRUE(fs::exists("nonfinite.mod"));
    // Apart from the messages' own words, no value is printed or written as NaN.
    auto noNan = [](std::string text, const char* what) {
        for (const std::string quote : {"(Inf,NaN)"})
            for (auto p = text.find(quote); p != std::string::npos; p = text.find(quote)) text.erase(p, quote.size());
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(text.find("nan"), std::string::npos) << what << ":\n" << text;
    };
    noNan(r.out + r.err, "output");
    noNan(veld::testing::slurp("nonfinite.mod"), "model file");
    const MatVars cache = readMat("nonfinite-sens.mat");
    EXPECT_EQ(cache.get("S").matrix().rows(), static_cast<Eigen::Index>(f.data.size()) - 2);
}

TEST_F(BatchRun, NegativeAndZeroResistivitiesAreLeftOut) {
    LineFile f;
    f.data[2] = "3 6 4 5 -12.5";
    f.data[7] = "8 11 9 10 0";
    const auto r = runBatch({"-i1", f.write("line.dat")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" Electrodes\nFound negative or zero app. res.! Neglecting 2 data\nError estimate: "),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::exists("line.mod"));
    // The sensitivity belongs to the data that are left.
    const MatVars cache = readMat("line-sens.mat");
    EXPECT_EQ(cache.get("S").matrix().rows(), static_cast<Eigen::Index>(f.data.size()) - 2);
}
}  // namespace
}  // namespace veld::batch

namespace veld::batch {
namespace {

TEST_F(BatchRun, FieldLinesInvertAndChiSquareFalls) {
    for (const char* name : {"Project4_Wenner_1.dat", "Wenner_1-2024-07-30-142945.dat"}) {
        fs::copy_file(fs::path(VELD_TEST_DATA) / "files" / "field" / name, name);
        const auto r = runBatch({"-i3", name});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        std::vector<double> chiq;
        static const std::regex chi(R"(Chi\^2 = ([0-9.]+))");
        for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), chi); it != std::sregex_iterator(); ++it)
            chiq.push_back(std::stod((*it)[1]));
        ASSERT_GE(chiq.size(), 2u) << name;
        EXPECT_LT(*std::min_element(chiq.begin() + 1, chiq.end()), chiq.front()) << name;
        EXPECT_TRUE(fs::exists(fs::path(name).replace_extension(".mod"))) << name;
    }
}

}  // namespace
}  // namespace veld::batch

namespace veld::batch {
namespace {

// Chi-square of every "RMS = .. Chi^2 = .." line, in the order printed.
std::vector<double> chiSquares(const std::string& out) {
    static const std::regex chi(R"(Chi\^2 = ([0-9.]+))");
    std::vector<double> v;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), chi); it != std::sregex_iterator(); ++it)
        v.push_back(std::stod((*it)[1]));
    return v;
}

// Chi-square of the first misfit line after the line that begins with head.
double chiSquareAfter(const std::string& out, const std::string& head) {
    const auto at = out.find(head);
    if (at == std::string::npos) return NAN;
    const auto v = chiSquares(out.substr(at));
    return v.empty() ? NAN : v.front();
}

// Wenner data of 41 electrodes 5 m apart over a layered earth: rho(j) from
// z(j) down to z(j + 1), the last down to any depth.
std::string writeLayered(const std::string& name, const Eigen::VectorXd& rho, const Eigen::VectorXd& z) {
    DataSet N = veld::testing::wennerLine(41, 13, 5);
    N.r = fwd2d1dBatch(N, rho, z);
    saveinv2dfile(name, N);
    return name;
}

bool hasBoundary(const Eigen::VectorXd& z, double depth) {
    return ((z.array() - depth).abs() < 0.006).any();
}

// A value the reader takes but the arithmetic after it cannot (1e308 made
// the model overflow to a conductivity of 0, 1e-300 the error model) costs its
// datum only: the rest is inverted, in a Res2dinv general array and in the
// own format alike.
TEST_F(BatchRun, AValueThatWouldOverflowLaterCostsItsDatumOnly) {
    struct Case {
        const char* file;
        double value;
        std::function<void(const std::string&, const DataSet&)> write;
    };
    const Case cases[] = {
        {"general.dat", 1e308, [](const std::string& f, const DataSet& N) { saveres2dinvfile(f, N); }},
        {"own.dat", 1e-300, [](const std::string& f, const DataSet& N) { saveinv2dfile(f, N); }},
    };
    static const Synthetic blocks = twoBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        DataSet N = blocks.N;
        N.r(10) = c.value;
        c.write(c.file, N);
        const auto r = runBatch({"-i3", c.file});
        if (r.status != 0) {
            ADD_FAILURE() << r.err;
            continue;
        }
        EXPECT_NE(r.out.find("Found invalid (Inf,NaN) app. res.! Neglecting 1 data\n"), std::string::npos) << r.out;
        // The misfit falls from the start model's and stays a sane figure.
        const auto chiq = chiSquares(r.out);
        EXPECT_GE(chiq.size(), 2u) << r.out;
        if (!chiq.empty()) {
            EXPECT_LT(chiq.back(), std::min(chiq.front(), 20.0)) << r.out;
        }
        static const std::regex rms(R"(RMS = ([0-9.]+))");
        std::smatch m;
        std::string rest = r.out;
        while (std::regex_search(rest, m, rms)) {
            EXPECT_LT(std::stod(m[1]), 100) << r.out;
            rest = m.suffix();
        }
        // The model written is an inverted one, not the start model.
        const ModelFile mod = modelimport2d(fs::path(c.file).replace_extension(".mod").string());
        EXPECT_GT(mod.M.maxCoeff() / mod.M.minCoeff(), 1.5);
        EXPECT_EQ(readMat(fs::path(c.file).stem().string() + "-sens.mat").get("S").matrix().rows(), N.size() - 1);
    }
}

TEST_F(BatchRun, LayeredStartFilePutsEachBoundaryWhereItsLineAsks) {
    const Eigen::Vector3d rho(150, 40, 400), z(0, 8, 30);
    const std::string file = writeLayered("layered.dat", rho, z);
    struct Case {
        const char* lines;
        bool wholeEarth;  // the file describes the earth of the data, from the surface
    };
    for (const Case& c : {Case{"8 100\n30 500\n", false}, Case{"0 150\n8 40\n30 400\n\n9 1\n", true}}) {
        veld::testing::TempDir::writeTo("lay.txt", c.lines);
        const auto r = runBatch({"-Slay.txt", "-i1", file});
        ASSERT_EQ(r.status, 0) << r.err;
        const ModelFile mod = modelimport2d("layered.mod");
        EXPECT_TRUE(hasBoundary(mod.z, 8) && hasBoundary(mod.z, 30)) << c.lines << mod.z.transpose();
        const double chiLayered = chiSquareAfter(r.out, "Changed layers and resistivities");
        ASSERT_TRUE(std::isfinite(chiLayered)) << r.out;
        if (c.wholeEarth) {
            EXPECT_LT(chiLayered, 0.05) << r.out;  // the start model is the earth itself
        }
    }
}

TEST_F(BatchRun, EstimatedLayeredStartFitsBetterThanTheHomogeneous) {
    const std::string file = writeLayered("twolayer.dat", Eigen::Vector2d(50, 400), Eigen::Vector2d(0, 10));
    const auto r = runBatch({"-1", "-i1", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto head = r.out.find("estimated 1D-Model:\n");
    ASSERT_NE(head, std::string::npos) << r.out;
    std::istringstream values(r.out.substr(head + 20, r.out.find('\n', head + 20) - head - 20));
    std::vector<int> lay;
    for (int v; values >> v;) lay.push_back(v);
    ASSERT_GE(lay.size(), 3u);
    EXPECT_NEAR(lay.front(), 50, 10) << r.out;
    EXPECT_GT(lay.back(), 150) << r.out;
    EXPECT_LT(chiSquareAfter(r.out, "estimated 1D-Model:"), chiSquares(r.out).front()) << r.out;
}

TEST_F(BatchRun, StartModelFileServesEveryFileWithItsGrid) {
    static const Synthetic s = twoBlocks();
    saveinv2dfile("one.dat", s.N);
    saveinv2dfile("two.dat", s.N);
    modelexport2d("true.mod", s.M, s.x, s.z);
    veld::testing::TempDir::writeTo("lay.txt", "1 500\n");
    // -S and -1 have no effect while a start model is set.
    const auto r = runBatch({"-strue.mod", "-Slay.txt", "-1", "-i1", "one.dat", "two.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Model build of"), std::string::npos);
    EXPECT_EQ(r.out.find("Changed layers"), std::string::npos);
    EXPECT_EQ(r.out.find("estimated 1D-Model"), std::string::npos);
    const std::string loaded = "loaded starting model, calculating forward response\n";
    const auto first = r.out.find(loaded);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(loaded, first + 1), std::string::npos) << r.out;
    // The data were computed from this very model: it fits from the start.
    const auto chiq = chiSquares(r.out);
    EXPECT_LT(chiSquareAfter(r.out, loaded), std::min(0.2, chiq.front() / 10)) << r.out;
    for (const char* name : {"one.mod", "two.mod"}) {
        const ModelFile mod = modelimport2d(name);
        EXPECT_TRUE(mod.x.isApprox(s.x, 1e-9)) << name;
        EXPECT_TRUE(mod.z.isApprox(s.z, 1e-9)) << name;
    }
}

// A start model with a value the forward calculation cannot use is refused
// as it is read, naming the file and the line, before any data file is worked
// on: no sensitivity, no cache, no model.
TEST_F(BatchRun, AStartModelWithAValueTheForwardCalculationCannotUseIsRefusedAtReading) {
    static const Synthetic s = twoBlocks();
    saveinv2dfile("one.dat", s.N);
    for (const char* v : {"-5", "0", "1e308", "1e-300"}) {
        SCOPED_TRACE(v);
        Eigen::MatrixXd M = s.M;
        modelexport2d("neg.mod", M, s.x, s.z);
        // The cell (1, 2) is on line 42: the header, then the 40 cells of the first layer.
        std::vector<std::string> lines;
        {
            std::ifstream in("neg.mod", std::ios::binary);
            for (std::string l; std::getline(in, l);) lines.push_back(l);
        }
        ASSERT_GT(lines.size(), 42u);
        std::string& row = lines[41];
        row = row.substr(0, row.rfind('\t') + 1) + v + "\r";
        {
            std::ofstream out("neg.mod", std::ios::binary | std::ios::trunc);
            for (const auto& l : lines) out << l << "\n";
        }
        const auto r = runBatch({"-sneg.mod", "one.dat"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, fmt::format("Error: neg.mod, line 42: the resistivity {} Ohmm is not a positive number from "
                                     "1e-50 to 1e+50 Ohmm\n",
                                     fmt::sprintf("%g", std::stod(v))));
        EXPECT_EQ(r.out.find("processing data file"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists("one-sens.mat"));
        EXPECT_FALSE(fs::exists("one.mod"));
    }
}

}  // namespace
}  // namespace veld::batch

namespace veld::batch {
namespace {

// Text lowercased, so that "NaN", "nan" and "-nan" are all found.
std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

TEST_F(BatchRun, BadLayerFileValuesNameTheFileAndLine) {
    // The line's grid: cells 0.5 m wide, boundaries 0, 0.15, 0.31, .., 0.93,
    // 1.08, .., 2.16, 2.93 m; median apparent resistivity 106.5 Ohm m.
    const std::string range = "it takes a number from 0.0001065 to 1.065e+08 Ohm m (a factor of 1e6 around the "
                              "median apparent resistivity 106.5 Ohm m)";
    struct Case {
        const char* lines;
        std::string err;       // behind "Error: line.dat: "
        const char* option = "";
        bool wholeText = true;  // else err is the beginning of the text
    };
    const Case cases[] = {
        {"nan 100\n", "lay.txt, line 1: the depth \"nan\" is out of range; it takes a finite number"},
        {"0 100\n1e999 50\n", "lay.txt, line 2: the depth \"1e999\" is out of range; it takes a finite number"},
        {"0 100\n2 inf\n", "lay.txt, line 2: the resistivity \"inf\" is out of range; " + range},
        {"0 100\n2 1e400\n3 5\n", "lay.txt, line 2: the resistivity \"1e400\" is out of range; " + range},
        {"0 100\n2 1e308\n", "lay.txt, line 2: the resistivity \"1e308\" is out of range; " + range},
        {"0 100\n2 5e-324\n", "lay.txt, line 2: the resistivity \"5e-324\" is out of range; " + range},
        {"0 100\n2 1.1e8\n", "lay.txt, line 2: the resistivity \"1.1e8\" is out of range; " + range},
        {"0 100\n2 0\n", "lay.txt, line 2: the resistivity \"0\" is out of range; " + range},
        {"0 -5\n", "lay.txt, line 1: the resistivity \"-5\" is out of range; " + range},
        {"0 100\n2 50\n",
         "lay.txt, line 2: the resistivity \"50\" is out of range; it takes a number above the lower bound 60 Ohm m, "
         "up to 1.065e+08 Ohm m (a factor of 1e6 above the median apparent resistivity 106.5 Ohm m)",
         "-L60"},
        {"0 100\n2 abc\n", "lay.txt, line 2: needs a depth and a positive resistivity"},
        {"0 100\n2\n", "lay.txt, line 2: needs a depth and a positive resistivity"},
        // Text stuck to a number.
        {"0 100\n2 1,5\n", "lay.txt, line 2: the resistivity \"1,5\" is not a number"},
        {"2 100abc\n", "lay.txt, line 1: the resistivity \"100abc\" is not a number"},
        {"2 100# soil\n", "lay.txt, line 1: the resistivity \"100#\" is not a number"},
        {"2+100 5\n", "lay.txt, line 1: the depth \"2+100\" is not a number"},
        // Stretched beyond what the grids hold.
        {"1e5 50\n", "lay.txt, line 1: the depth \"1e5\" would put the deepest layer boundary at 100000 m, below "
                     "2500 m (5000 layers as thick as a cell is wide, 0.5 m)"},
        {"0 100\n4294967297 50\n",
         "lay.txt, line 2: the depth \"4294967297\" would put the deepest layer boundary at 4.29497e+09 m, below "
         "2500 m (5000 layers as thick as a cell is wide, 0.5 m)"},
        {"1e-5 50\n", "lay.txt, line 1: the depth \"1e-5\" gives layers the forward grid cannot hold: ", "", false},
        // Boundaries out of order.
        {"5 10\n2 1000\n",
         "lay.txt, line 2: the depth \"2\" lies above the depth \"5\" of line 1; the layers go down from line to "
         "line"},
        {"5 10\n0 20\n-3 30\n1 1000\n",
         "lay.txt, line 4: the depth \"1\" lies above the depth \"5\" of line 1; the layers go down from line to "
         "line"},
        // 2.52 m lies nearest to the deepest boundary (2.93 m): moving it there
        // lifts the boundary at 1.08 m above the one line 1 put at 0.93 m.
        {"0.93 100\n2.52 50\n",
         "lay.txt, line 2: the depth \"2.52\" moves the layer boundaries out of order: boundary 8 to 0.928874 m, "
         "above boundary 7 at 0.93 m"},
    };
    const LineFile f;
    f.write("line.dat");
    for (const auto& c : cases) {
        fs::remove("line.mod");
        fs::remove("line-sens.mat");
        veld::testing::TempDir::writeTo("lay.txt", c.lines);
        std::vector<std::string> words{"-i1", "-Slay.txt", "line.dat"};
        if (*c.option) words.insert(words.begin(), c.option);
        const auto r = runBatch(words);
        EXPECT_EQ(r.status, 1) << c.lines;
        const std::string want = "Error: line.dat: " + c.err;
        if (c.wholeText) {
            EXPECT_EQ(r.err, want + "\n") << c.lines;
        } else {
            EXPECT_EQ(r.err.substr(0, want.size()), want) << c.lines;
        }
        EXPECT_EQ(r.out.find("Changed layers"), std::string::npos) << c.lines;
        EXPECT_FALSE(fs::exists("line.mod")) << c.lines;
        // Refused before the sensitivity.
        EXPECT_EQ(r.out.find("Sensitivity"), std::string::npos) << c.lines << r.out;
        EXPECT_FALSE(fs::exists("line-sens.mat")) << c.lines;
    }
}

// A depth of 0 or less keeps the boundaries and sets the resistivity from
// the current layer down; reading ends at the first empty line.
TEST_F(BatchRun, LayerFilesThatReadAsAnotherAndTheEndsOfTheRange) {
    struct Case {
        const char* lines;
        const char* same;  // a file that gives the same start model, if any
    };
    const Case cases[] = {
        {"0 100\n-1 50\n", "0 50\n"},
        {"1 10\n-2 50\n", "1 50\n"},
        {"1 10\n0 50\n", "1 50\n"},
        {"1 10\n1 50\n", "1 50\n"},
        {"1 10 \r\n2 50\t\r\n", "1 10\n2 50\n"},
        // What follows the two numbers after a blank is left unread.
        {"0 100 # top soil\n4 300 20\n", "0 100\n4 300\n"},
        {"0 100\t7\n1 50 x 9\n", "0 100\n1 50\n"},
        {"0 100\n1 50\n\n9 1e308\nnot read\n", "0 100\n1 50\n"},
        // The ends of the resistivity range invert.
        {"0 0.0001066\n", nullptr},
        {"0 100\n1 1.06e8\n", nullptr},
    };
    const LineFile f;
    f.write("line.dat");
    auto run = [&](const char* lines) {
        veld::testing::TempDir::writeTo("lay.txt", lines);
        const auto r = runBatch({"-i1", "-Slay.txt", "line.dat"});
        EXPECT_EQ(r.status, 0) << lines << r.err;
        EXPECT_EQ(lowered(r.out).find("nan"), std::string::npos) << lines << r.out;
        const auto at = r.out.find("Changed layers");
        EXPECT_NE(at, std::string::npos) << lines;
        return std::pair{r.out.substr(at, r.out.find('\n', r.out.find('\n', at) + 1) - at),
                         veld::testing::slurp("line.mod")};
    };
    for (const auto& c : cases) {
        const auto [misfit, model] = run(c.lines);
        if (!c.same) continue;
        const auto [sameMisfit, sameModel] = run(c.same);
        EXPECT_EQ(misfit, sameMisfit) << c.lines;
        EXPECT_FALSE(model.empty()) << c.lines;
        EXPECT_EQ(model, sameModel) << c.lines;
    }
}

TEST_F(BatchRun, ARefusalOfTheForwardCalculationThatTheLayersCauseNamesTheirLine) {
    // The forward calculation of the iterations refuses its grid; a layer
    // file whose depths grew that grid is named with the line that did.
    struct Case {
        const char* lines;
        std::string err;
    };
    const std::string refusal = "the forward grid would need 2.0 GB; 1.0 GB are available";
    const Case cases[] = {
        {"0.001 100\n",
         "line.dat: lay.txt, line 1: the depth \"0.001\" gives layers the forward grid cannot hold: " + refusal},
        {"0 100\n0.01 300\n5 80\n",
         "line.dat: lay.txt, line 2: the depth \"0.01\" gives layers the forward grid cannot hold: " + refusal},
        // Layers thicker than the grid's own, or none moved: not their cause.
        {"6 50\n", "line.dat: " + refusal},
        {"0 50\n", "line.dat: " + refusal},
    };
    const LineFile f;
    f.write("line.dat");
    // A machine with room for the run's own counts before the sensitivity
    // (525 MB for the thinnest layer), whatever this one has available: the
    // refusal is the forward calculation's.
    const MemoryCap machine(2e9);
    for (const Case& c : cases) {
        veld::testing::TempDir::writeTo("lay.txt", c.lines);
        std::FILE* out = std::tmpfile();
        Driver d(out, [](const Eigen::VectorXd&, const Eigen::VectorXd&, const Eigen::MatrixXd&,
                         const Eigen::VectorXd&, const DataSet&, const ForOptions&) -> Eigen::VectorXd {
            throw MemoryShortage("the forward grid", 2e9, 1e9);
        });
        std::string what;
        try {
            d.run({"-i1", "-Slay.txt", "line.dat"});
        } catch (const std::exception& e) {
            what = e.what();
        }
        std::fclose(out);
        EXPECT_EQ(what, c.err) << c.lines;
    }
}

TEST_F(BatchRun, AMisfitThatIsNotANumberEndsTheFileWithItsCause) {
    // The layered response has no value for an electrode right below the
    // source: its horizontal offset is shorter than the table's first entry.
    LineFile f;
    f.elec.push_back("3 2");
    f.data.push_back("4 1 15 5 100");
    f.write("line.dat");
    veld::testing::TempDir::writeTo("lay.txt", "0 100\n2 50\n");
    const auto r = runBatch({"-i2", "-Slay.txt", "line.dat", "other.dat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: line.dat: The misfit is not a number: datum 27 has the apparent resistivity 100 and the "
                     "response NaN\n");
    EXPECT_EQ(lowered(r.out).find("nan"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Min/max"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("other.dat"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists("line.mod"));
}

TEST_F(BatchRun, AMisfitThatIsNotANumberInAnIterationEndsTheFile) {
    // A response the logarithm cannot take costs the line search every
    // fraction; the shortest one's misfit is checked before it is printed.
    writeSynthetic("line.dat");
    for (const double bad : {std::nan(""), -5.0}) {
        fs::remove("line.mod");
        std::FILE* out = std::tmpfile();
        Driver d(out, [bad](const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& M,
                            const Eigen::VectorXd& Lay, const DataSet& N, const ForOptions& FOR) {
            Eigen::VectorXd R = dcfwd2d(x, z, M, Lay, N, FOR);
            R(2) = bad;
            return R;
        });
        std::string what;
        try {
            d.run({"-i3", "line.dat", "other.dat"});
        } catch (const std::exception& e) {
            what = e.what();
        }
        const std::string printed = slurp(out);
        const std::string head = "line.dat: The misfit is not a number: datum 3 has the apparent resistivity ",
                          tail = std::string(" and the response ") + (std::isnan(bad) ? "NaN" : "-5");
        EXPECT_EQ(what.substr(0, head.size()), head) << what;
        EXPECT_TRUE(what.size() > tail.size() && what.substr(what.size() - tail.size()) == tail) << what;
        EXPECT_NE(printed.find("line search parameter 0.05\n"), std::string::npos) << printed;
        EXPECT_EQ(lowered(printed).find("nan"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Min/max"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("other.dat"), std::string::npos) << printed;
        EXPECT_FALSE(fs::exists("line.mod")) << bad;
    }
}

// A data file's work done, whether it ended well or with an error, its
// memory has gone back to the system: given back once more afterwards, the
// allocator returns little (measured in a child, whose allocator is its own).
TEST_F(BatchRun, AFinishedDataFileLeavesItsMemoryToTheSystem) {
    writeSynthetic("line.dat");
    const struct {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"inverted",
         [] {
             const auto r = runBatch({"-i2", "line.dat"});
             if (r.status != 0) throw Error(r.err);
         }},
        {"ended by an error",
         [] {
             // A response the misfit cannot take ends the file in its first iteration.
             std::FILE* out = std::tmpfile();
             Driver d(out, [](const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& M,
                              const Eigen::VectorXd& Lay, const DataSet& N, const ForOptions& FOR) {
                 Eigen::VectorXd R = dcfwd2d(x, z, M, Lay, N, FOR);
                 R(2) = std::nan("");
                 return R;
             });
             bool ended = false;
             try {
                 d.run({"-i2", "line.dat"});
             } catch (const Error&) {
                 ended = true;
             }
             std::fclose(out);
             if (!ended) throw Error("the file did not end with an error");
         }},
    };
    for (const auto& c : cases) {
        const veld::testing::ChildOutcome out = veld::testing::runInChild([&] {
            c.run();
            const double after = residentBytes();
            releaseMemory();
            return fmt::sprintf("%.0f", after - residentBytes());
        });
        ASSERT_EQ(out.status, 0) << c.name << ": " << out.text;
        // Nothing here; 1.3 to 2.6 MB when the file's end gives nothing back.
        EXPECT_LT(std::stod(out.text), 256e3) << c.name;
    }
}

TEST_F(BatchRun, AForwardResponseThatIsNotFiniteEndsTheFileWithoutAModel) {
    // The response of datum 3 overflows in every forward calculation of the
    // iterations: the run ends naming it, before a line search or a misfit
    // is made of it, and no model is written.
    writeSynthetic("line.dat");
    std::FILE* out = std::tmpfile();
    Driver d(out, [](const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& M,
                     const Eigen::VectorXd& Lay, const DataSet& N, const ForOptions& FOR) {
        DataSet overflowing = N;
        overflowing.k(2) = 1e308;
        return dcfwd2d(x, z, M, Lay, overflowing, FOR);
    });
    std::string what;
    try {
        d.run({"-i3", "line.dat", "other.dat"});
    } catch (const std::exception& e) {
        what = e.what();
    }
    const std::string printed = slurp(out);
    EXPECT_EQ(what, "line.dat: datum 3 (A=4, B=3, M=5, N=6) has a forward response that is not finite: Inf");
    EXPECT_EQ(printed.find("line search"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Stopping"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Inf"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("NaN"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("other.dat"), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists("line.mod"));
}

TEST_F(BatchRun, ALineSearchThatFindsNoBetterModelSaysSo) {
    // The layer file describes the earth of the data exactly: no step of the
    // grid's forward calculation fits better than its layered response.
    const Eigen::Vector3d rho(150, 40, 400), z(0, 8, 30);
    const std::string file = writeLayered("layered.dat", rho, z);
    veld::testing::TempDir::writeTo("lay.txt", "0 150\n8 40\n30 400\n");
    const auto r = runBatch({"-Slay.txt", "-i3", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string tail = "Stopping (line search found no better model)\nexporting model to file layered.mod\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    // It ended at the first step: the written model is the start model.
    EXPECT_EQ(r.out.find("Min/max"), std::string::npos) << r.out;
    const ModelFile mod = modelimport2d("layered.mod");
    EXPECT_EQ(mod.M.minCoeff(), 40);
    EXPECT_EQ(mod.M.maxCoeff(), 400);
}

}  // namespace
}  // namespace veld::batch

namespace veld::batch {
namespace {

// A start model whose grid does not hold every electrode of a file (the
// forward calculation's boundary cells would): the file is refused before
// any work, naming the electrode and the grid, and nothing is written.
TEST_F(BatchRun, AStartModelWhoseGridDoesNotHoldTheElectrodesIsRefusedBeforeAnyWork) {
    static const Synthetic s = twoBlocks();
    saveinv2dfile("line.dat", s.N);
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(37, 0, 18);
    modelexport2d("short.mod", s.M.topRows(36), x, s.z);
    const auto r = runBatch({"-sshort.mod", "-i1", "line.dat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: line.dat: The data and the model grid do not belong together: electrode 20 at x=19 m, "
                     "z=0 m lies outside the model grid (x=0..18 m, z=0..4 m) (2 of the 21 electrodes lie outside it)\n");
    EXPECT_EQ(r.out.find("Sensitivity Integration"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists("line-sens.mat"));
    EXPECT_FALSE(fs::exists("line.mod"));
}

// A cache set aside says why, and is computed anew: one that is no cache of
// the programs (a variable of another kind), and one that lacks what they write.
TEST_F(BatchRun, ACacheSetAsideSaysWhy) {
    writeSynthetic("line.dat");
    ASSERT_EQ(runBatch({"-C", "line.dat"}).status, 0);
    const SensCache whole = readSensCache("line-sens.mat");
    struct Case {
        const char* what;
        MatVars vars;
        const char* says;
    } cases[] = {
        {"a text for S", {}, "line-sens.mat: variable S: expected a sensitivity matrix, found text: recomputation will be necessary\n"},
        {"no grid", {}, "line-sens.mat holds no xsave, zsave: recomputation will be necessary\n"},
        {"no matrix", {}, "line-sens.mat holds no S: recomputation will be necessary\n"},
    };
    cases[0].vars.set("xsave", MatValue(Eigen::MatrixXd(whole.xsave)));
    cases[0].vars.set("zsave", MatValue(Eigen::MatrixXd(whole.zsave)));
    cases[0].vars.set("S", MatValue("S"));
    cases[1].vars.set("S", *whole.S);
    cases[2].vars.set("xsave", MatValue(Eigen::MatrixXd(whole.xsave)));
    cases[2].vars.set("zsave", MatValue(Eigen::MatrixXd(whole.zsave)));
    for (const Case& c : cases) {
        writeMat("line-sens.mat", c.vars);
        const auto r = runBatch({"-C", "line.dat"});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_NE(r.out.find(std::string("Sens-File found\n") + c.says), std::string::npos) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find("Sensitivity Integration..."), std::string::npos) << c.what;
        const SensCache again = readSensCache("line-sens.mat");
        ASSERT_TRUE(again.S) << c.what;
        EXPECT_TRUE(*again.S == *whole.S) << c.what;
        EXPECT_EQ(again.xsave, whole.xsave) << c.what;
    }
    // A grid variable whose compressed bytes are damaged: the next line says
    // why the file is not taken, and it is made anew.
    ASSERT_EQ(runBatch({"-C", "line.dat"}).status, 0);
    std::string bytes = veld::testing::slurp("line-sens.mat");
    bytes[140] = static_cast<char>(bytes[140] ^ 0x55);
    veld::testing::TempDir::writeTo("line-sens.mat", bytes);
    const auto r = runBatch({"-C", "line.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto found = r.out.find("Sens-File found\n");
    ASSERT_NE(found, std::string::npos) << r.out;
    const std::string why = r.out.substr(found + 16, r.out.find('\n', found + 16) - found - 16);
    EXPECT_NE(why.find("recomputation will be necessary"), std::string::npos) << r.out;
    EXPECT_TRUE(*readSensCache("line-sens.mat").S == *whole.S);
}

}  // namespace
}  // namespace veld::batch

namespace veld::batch {
namespace {

// A message names no internal function: no "potkern:" or "dcfwd2d(", no
// window command, no library's word for running out of memory.
void expectNoInternalName(const std::string& text, const std::vector<std::string>& names, const std::string& what) {
    EXPECT_EQ(veld::testing::internalNameIn(text, names), "") << what << ": " << text;
}

// The program's messages name the stage that failed, never an internal
// function: for bad input, and for memory that runs out where no stage of
// the numeric layers names itself.
TEST_F(BatchRun, MessagesNameTheStageNotAFunction) {
    const std::vector<std::string> names = veld::testing::internalNames(VELD_SOURCE_DIR);
    ASSERT_GT(names.size(), 80u);
    writeSynthetic("line.dat");
    LineFile garbled;
    garbled.data[3] = "1 2 x 4 100";
    garbled.write("garbled.dat");
    veld::testing::TempDir::writeTo("bad.mod", "0 1 0 1 abc\n");
    veld::testing::TempDir::writeTo("lay.txt", "abc 100\n");
    veld::testing::TempDir::writeTo("empty.dat", "");
    const std::vector<std::vector<std::string>> runs = {
        {"-i1", "line.dat"}, {"missing.dat"}, {"garbled.dat"}, {"empty.dat"}, {"-sbad.mod", "line.dat"},
        {"-smissing.mod", "line.dat"}, {"-Slay.txt", "line.dat"}, {"-z-1", "line.dat"}, {"-", "line.dat"},
    };
    for (const auto& words : runs) {
        const auto r = runBatch(words);
        expectNoInternalName(r.out + r.err, names, words.front());
    }
    // Memory that runs out inside a stage that does not name itself.
    std::FILE* out = std::tmpfile();
    Driver d(out, [](const Eigen::VectorXd&, const Eigen::VectorXd&, const Eigen::MatrixXd&, const Eigen::VectorXd&,
                     const DataSet&, const ForOptions&) -> Eigen::VectorXd { throw std::bad_alloc(); });
    std::string what;
    try {
        d.run({"-i1", "line.dat"});
    } catch (const std::exception& e) {
        what = e.what();
    }
    std::fclose(out);
    EXPECT_EQ(what.rfind("line.dat: The inversion of the data file ran out of memory: ", 0), 0u) << what;
    expectNoInternalName(what, names, "out of memory");
}

// Memory that runs out outside a data file, where no stage names itself:
// reading a start model of 400 000 rows (over 100 MB at its peak) with room
// for 30 MB beside what the process holds, whatever memory earlier work left
// free in its heaps (here 200 MB in one piece and 30 MB in small ones). The
// run's last resort names the run and its figures; with the same room a
// model of one row is read and the run goes on to its data file.
TEST_F(BatchRun, MemoryRunningOutOutsideADataFileNamesTheRun) {
    if (!veld::testing::systemAllocator()) {
        GTEST_SKIP() << "a sanitizer's allocator ends the process where an allocation fails under an address-space "
                        "limit, instead of failing it";
    }
    veld::testing::TempDir::writeTo("small.mod", "0 1 0 1 100\n");
    {
        std::ofstream big("big.mod");
        for (int i = 0; i < 400000; ++i) big << i << " " << i + 1 << " 0 1 100\n";
    }
    const veld::testing::ChildOutcome c = veld::testing::runInChild([] {
        // What earlier work leaves: free memory kept in the heap, large
        // pieces below the last block and small ones between others.
        std::vector<void*> large, small;
        for (int k = 0; k < 3200; ++k) large.push_back(std::malloc(64 << 10));
        for (int k = 0; k < 1250000; ++k) small.push_back(std::malloc(40));
        for (std::size_t k = 0; k + 1 < large.size(); ++k) std::free(large[k]);
        for (std::size_t k = 0; k < small.size(); k += 2) std::free(small[k]);
        std::string text;
        for (const char* model : {"-ssmall.mod", "-sbig.mod"}) {
            const veld::testing::MemoryTaken taken(30e6);
            std::FILE* out = std::tmpfile();
            std::FILE* err = std::tmpfile();
            const int status = run({model, "missing.dat"}, out, err);
            std::fclose(out);
            text += fmt::sprintf("%d %s", status, slurp(err));
        }
        return text;
    });
    ASSERT_EQ(c.status, 0) << c.text;
    static const std::regex runOut(
        "1 Error: missing.dat: File does not exist!\n"
        "1 Error: The batch run ran out of memory: [0-9.]+ [kMG]?B in use of [0-9.]+ [kMG]?B allowed\n");
    EXPECT_TRUE(std::regex_match(c.text, runOut)) << c.text;
    expectNoInternalName(c.text, veld::testing::internalNames(VELD_SOURCE_DIR), "out of memory");
}

}  // namespace
}  // namespace veld::batch
