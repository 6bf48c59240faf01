/*
 * Runs getsens2d in temporary directories and checks when it reuses, replaces or refuses to write
 * the sensitivity cache beside the data file, and checks calcsens2d against the kernel it
 * combines. Two channels are observed: the report printed to a stream, which runCapture returns as
 * text, and the progress messages collected by a LineListSink, whose growth shows that a
 * sensitivity was computed. The sink must be installed before the call whose messages are counted.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <limits>
#include <vector>
#include <string>

#include "base/error.hpp"
#include "base/message.hpp"
#include "support/files.hpp"
#include "support/lines.hpp"
#include "data/delmeasurement.hpp"
#include "forward/hskern.hpp"
#include "veldbatch/batchsens.hpp"

namespace veld::batch {
namespace {

namespace fs = std::filesystem;

// Hands the matrix back through S and the printed report as the result. The rewind is needed
// because the report is read from the same stream that was just written; lines longer than the
// buffer are joined from pieces.
std::string runCapture(const std::string& datfile, const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                       const DataSet& N, Eigen::MatrixXd& S) {
    std::FILE* f = std::tmpfile();
    S = getsens2d(datfile, x, z, N, f);
    std::rewind(f);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    std::fclose(f);
    return out;
}

// The steps build on each other, as each run meets the cache the previous one left. Changing one
// thing at a time, z, then the data, then x, ties each report to its cause.
TEST(BatchSensitivity, CacheIsWrittenReusedAndReplaced) {
    const veld::testing::TempDir temp;
    const fs::path& dir = temp.path();
    const std::string datfile = (dir / "line.dat").string();
    fs::remove(dir / "line-sens.mat");
    EXPECT_EQ(sensCacheName(datfile), (dir / "line-sens.mat").string());

    LineListSink list;
    ScopedMessageSink scope(&list);
    const DataSet N = veld::testing::wennerLine(8, 1);
    Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(15, -1, 8);
    Eigen::VectorXd z(4);
    z << 0, 0.5, 1.2, 2.5;

    Eigen::MatrixXd S1, S2;
    std::string out = runCapture(datfile, x, z, N, S1);
    EXPECT_EQ(out, "");
    ASSERT_TRUE(fs::exists(dir / "line-sens.mat"));
    ASSERT_FALSE(list.lines().empty());
    EXPECT_EQ(list.lines().front(), "Sensitivity Integration...");
    EXPECT_EQ(list.lines().back().rfind("ready(", 0), 0u);

    const auto computed = list.lines().size();
    out = runCapture(datfile, x, z, N, S2);
    EXPECT_EQ(out, "Sens-File found\n");
    // An unchanged message count is the evidence that the matrix came from the file.
    EXPECT_EQ(list.lines().size(), computed);  // nothing computed
    EXPECT_EQ(S1, S2);

    // Only the deepest node moves and the node count stays, so the values of z must be compared,
    // not just their number.
    Eigen::VectorXd z2 = z;
    z2(3) = 3;
    out = runCapture(datfile, x, z2, N, S2);
    EXPECT_EQ(out, "Sens-File found\nz does not match\n");
    EXPECT_GT(list.lines().size(), computed);

    // The previous run stored z2, so the grid matches now and only the number of data differs.
    const DataSet fewer = delmeasurement(N, Eigen::VectorXi::Constant(1, 2));
    out = runCapture(datfile, x, z2, fewer, S2);
    EXPECT_NE(out.find("Size does not match\n"), std::string::npos);
    EXPECT_EQ(S2.rows(), fewer.a.size());

    Eigen::VectorXd x2 = Eigen::VectorXd::LinSpaced(13, -1, 8);
    out = runCapture(datfile, x2, z2, fewer, S2);
    // rfind from position 0 tests the beginning only. The numbers are the node counts of the new x
    // and of the cached one.
    EXPECT_EQ(out.rfind("Sens-File found\nx does not match\n13 15\n", 0), 0u);
}

TEST(BatchSensitivity, ASensitivityThatIsNotFiniteIsNeitherReturnedNorCached) {
    const veld::testing::TempDir temp;
    const std::string datfile = temp.file("line.dat");
    LineListSink list;
    ScopedMessageSink scope(&list);
    DataSet N = veld::testing::wennerLine(8, 1);
    // Index 2 is the third datum, which the message counts from 1; at separation 1 its electrodes
    // are 3, 6, 4, 5.
    N.k(2) = std::numeric_limits<double>::infinity();
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(15, -1, 8);
    const Eigen::VectorXd z = Eigen::VectorXd::LinSpaced(4, 0, 2.5);
    Eigen::MatrixXd S;
    try {
        runCapture(datfile, x, z, N, S);
        ADD_FAILURE() << "taken";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("datum 3 (A=3, B=6, M=4, N=5) has a sensitivity that is not finite: ", 0),
                  0u)
            << e.what();
    }
    EXPECT_FALSE(fs::exists(sensCacheName(datfile)));
}

TEST(BatchSensitivity, SparseCacheOfTheWindowIsRecomputed) {
    const veld::testing::TempDir temp;
    const fs::path& dir = temp.path();
    const std::string datfile = (dir / "line.dat").string();
    LineListSink list;
    ScopedMessageSink scope(&list);
    const DataSet N = veld::testing::wennerLine(8, 1);
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(9, -1, 8), z = Eigen::VectorXd::LinSpaced(3, 0, 2);
    // 9 x 3 nodes enclose 8 x 2 = 16 cells, the rows of the transposed matrix. Grid and size fit
    // the data, so sparse storage is all that separates this cache from a usable one.
    const Eigen::Index nc = 8 * 2;
    writeSensCache(sensCacheName(datfile), TransposedSens{Eigen::MatrixXd::Ones(nc, N.r.size()).sparseView()}, x, z);
    Eigen::MatrixXd S;
    const std::string out = runCapture(datfile, x, z, N, S);
    EXPECT_NE(out.find("Size does not match\n"), std::string::npos) << out;
    EXPECT_EQ(S.rows(), N.r.size());
    // The planted cache holds ones, so a first value other than 1 shows that it was not handed
    // back.
    EXPECT_NE(S(0, 0), 1);
}

TEST(BatchSensitivity, BackgroundWriteIsCompleteOnceWaitedFor) {
    // The write reads the returned matrix in place: once wait() returns, the
    // file holds the matrix as computed, whatever the caller then does to it.
    const veld::testing::TempDir temp;
    const std::string datfile = (temp.path() / "line.dat").string();
    LineListSink list;
    ScopedMessageSink scope(&list);
    const DataSet N = veld::testing::wennerLine(30, 9);
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(120, -1, 30), z = Eigen::VectorXd::LinSpaced(15, 0, 8);
    std::FILE* f = std::tmpfile();
    std::future<void> write;
    Eigen::MatrixXd S = getsens2d(datfile, x, z, N, f, &write);
    std::fclose(f);
    // The copy is taken for comparison, because S is zeroed below. S itself must be left unchanged
    // until wait() returns.
    const Eigen::MatrixXd computed = S;
    ASSERT_TRUE(write.valid());
    write.wait();
    S.setZero();
    const SensCache c = readSensCache(sensCacheName(datfile));
    ASSERT_TRUE(c.S && c.S->dense());
    EXPECT_EQ(*c.S->dense(), computed);
    EXPECT_EQ(c.xsave, x);
    EXPECT_EQ(c.zsave, z);
    write.get();
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(temp.path())) files.push_back(e.path().filename());
    // A single entry proves that writing left no auxiliary file beside the cache.
    EXPECT_EQ(files, std::vector<fs::path>{"line-sens.mat"});

    // A failed write: waiting does not throw, get() does, and nothing is left.
    const std::string nowhere = (temp.path() / "no" / "line.dat").string();
    f = std::tmpfile();
    S = getsens2d(nowhere, x, z, N, f, &write);
    std::fclose(f);
    write.wait();
    EXPECT_THROW(write.get(), FileError);
    EXPECT_FALSE(fs::exists(temp.path() / "no"));
}

TEST(BatchSensitivity, RowsCombineTheKernels) {
    LineListSink list;
    ScopedMessageSink scope(&list);
    DataSet N = veld::testing::wennerLine(8, 1);
    // Taking electrodes away leaves N.k as it was, so the expected rows below use the same Wenner
    // factors.
    N.b(0) = 0;
    N.n(0) = 0;  // pole-pole
    N.n(1) = 0;  // pole-dipole
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(12, -1, 8);
    Eigen::VectorXd z(3);
    z << 0, 0.7, 2;
    const Eigen::MatrixXd S = batch::calcsens2d(x, z, N);
    auto pos = [&](int e) { return Eigen::Vector2d(N.elec(e - 1, 0), N.elec(e - 1, 1)); };
    // With B and N absent one kernel remains, that of A and M.
    const Eigen::VectorXd pp = N.k(0) * hskern(x, z, pos(N.a(0)), pos(N.m(0)));
    EXPECT_LT((S.row(0).transpose() - pp).norm(), 1e-12 * pp.norm());
    // Without N two kernels remain, and the one for B is subtracted since B carries the opposite
    // current. The bound is relative to the row's norm, so it holds for any size of k.
    const Eigen::VectorXd pd = N.k(1) * (hskern(x, z, pos(N.a(1)), pos(N.m(1))) - hskern(x, z, pos(N.m(1)), pos(N.b(1))));
    EXPECT_LT((S.row(1).transpose() - pd).norm(), 1e-12 * pd.norm());
}

}  // namespace
}  // namespace veld::batch
