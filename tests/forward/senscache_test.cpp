// The sensitivity cache file shared by both programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "forward/senscache.hpp"
#include "support/files.hpp"
#include "support/matfiles.hpp"

namespace veld {
namespace {

namespace fs = std::filesystem;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

TEST(SensCache, NameReplacesTheExtensionOnly) {
    EXPECT_EQ(sensCacheName("a.b/line.dat"), "a.b/line-sens.mat");
    EXPECT_EQ(sensCacheName("dir/line"), "dir/line-sens.mat");
}

TEST(SensCache, BothStoragesComeBackAsWritten) {
    const testing::TempDir dir;
    const std::string path = dir.file("l-sens.mat");
    const VectorXd x = VectorXd::LinSpaced(5, 0, 4), z = VectorXd::LinSpaced(3, 0, 2);
    const MatrixXd D = MatrixXd::Random(6, 8);
    writeSensCache(path, D, x, z);
    SensCache c = readSensCache(path);
    ASSERT_TRUE(c.S);
    EXPECT_EQ(std::get<MatrixXd>(sensFromMat(MatRef(*c.S, path, "S"), 6, 8)), D);
    EXPECT_EQ(c.xsave, x);
    EXPECT_EQ(c.zsave, z);
    // The grid first, then S, stored as it is: a sensitivity barely
    // compresses, and compressing hundreds of megabytes holds up the run.
    const MatVars stored = readMat(path);
    std::vector<std::string> names;
    for (const auto& [name, value] : stored.all()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"xsave", "zsave", "S"}));
    const MatrixXd zeros = MatrixXd::Zero(100, 120);
    writeSensCache(path, zeros, x, z);
    EXPECT_GT(fs::file_size(path), std::uintmax_t(zeros.size() * 8));
    // Written from a borrowed buffer.
    const MatrixXd D2 = MatrixXd::Random(6, 8);
    writeSensCache(path, Eigen::Map<const MatrixXd>(D2.data(), 6, 8), x, z);
    c = readSensCache(path);
    EXPECT_EQ(*c.S->dense(), D2);
    EXPECT_EQ(c.xsave, x);

    const TransposedSens T{SpMat(D.transpose().sparseView())};
    writeSensCache(path, T, x, z);
    c = readSensCache(path);
    const Sensitivity S = sensFromMat(MatRef(*c.S, path, "S"), 6, 8);
    ASSERT_TRUE(std::holds_alternative<TransposedSens>(S));
    EXPECT_TRUE(MatrixXd(std::get<TransposedSens>(S).St).isApprox(D.transpose()));
    // A dense matrix stored cells x data is turned.
    EXPECT_EQ(std::get<MatrixXd>(sensFromMat(MatRef(MatValue(MatrixXd(D.transpose())), path, "S"), 6, 8)), D);

    MatVars text;
    text.set("S", MatValue("no matrix"));
    writeMat(path, text);
    EXPECT_THROW(readSensCache(path), FileError);
}

TEST(SensCache, AMatrixTooLargeForMemoryIsRefusedBeforeItIsRead) {
    const testing::TempDir dir;
    const std::string path = dir.file("far-sens.mat");
    const VectorXd x = VectorXd::LinSpaced(2001, 0, 2000), z = VectorXd::LinSpaced(12, 0, 11);
    const MatrixXd S = MatrixXd::Constant(114, 22000, 0.5);  // 20 MB
    const TransposedSens T{SpMat(MatrixXd::Identity(300, 114).sparseView())};
    struct Case {
        const char* what;
        std::function<void()> write;
        double need;
        std::string subject;
    };
    const std::vector<Case> cases = {
        {"dense", [&] { writeSensCache(path, S, x, z); }, 114.0 * 22000 * 8, "the sensitivity file far-sens.mat (114 x 22000)"},
        {"sparse", [&] { writeSensCache(path, T, x, z); }, 114.0 * 64 + 115 * 8, "the sensitivity file far-sens.mat (300 x 114)"},
    };
    for (const Case& c : cases) {
        c.write();
        {
            MemoryCap cap(c.need - 1);
            try {
                readSensCache(path);
                ADD_FAILURE() << c.what << ": read";
            } catch (const MemoryShortage& e) {
                EXPECT_EQ(e.subject(), c.subject) << c.what;
                EXPECT_EQ(e.need(), c.need) << c.what;
            }
        }
        // The cap counts resident pages: room for those the reading faults in
        // besides the matrix (code, file buffers).
        MemoryCap cap(c.need + (1 << 20));
        EXPECT_TRUE(readSensCache(path).S) << c.what;
    }
}

// A reader that states what it can use (data x cells of the grid the file
// holds) has an S of another shape set aside at its header: here S's data do
// not decode past its header, and nothing of them is inflated.
TEST(SensCache, AMatrixOfAnotherShapeIsSetAsideAtItsHeader) {
    const testing::TempDir dir;
    const std::string path = dir.file("l-sens.mat");
    const VectorXd x = VectorXd::LinSpaced(5, 0, 4), z = VectorXd::LinSpaced(3, 0, 2);
    VectorXd gridX, gridZ;
    const SensCacheUse use{6, [&](const VectorXd& xs, const VectorXd& zs) {
                               gridX = xs;
                               gridZ = zs;
                               return Eigen::Index((xs.size() - 1) * (zs.size() - 1));
                           }};
    struct Case {
        std::uint32_t rows, cols;
        bool setAside;
    } cases[] = {{23170, 23170, true}, {7, 8, true}, {6, 9, true}, {6, 8, false}, {8, 6, false}};
    // A machine with room for the largest S stated here (4.3 GB), whatever
    // this one has: read without a statement, it is refused for its data,
    // not for the memory.
    const MemoryCap machine(8.0 * 23170 * 23170 + 64e6);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        testing::writeCacheWithUndecodableS(path, x, z, c.rows, c.cols);
        if (!c.setAside) {
            EXPECT_THROW(readSensCache(path, use), IncompleteMatFile);
            continue;
        }
        const SensCache got = readSensCache(path, use);
        EXPECT_FALSE(got.S);
        ASSERT_TRUE(got.otherS);
        EXPECT_EQ(got.otherS->describe(), std::to_string(c.rows) + "x" + std::to_string(c.cols) + " matrix");
        EXPECT_EQ(got.xsave, x);
        EXPECT_EQ(got.zsave, z);
        EXPECT_EQ(gridX, x) << "the grid is read before S";
        EXPECT_EQ(gridZ, z);
        EXPECT_EQ(sensCacheLacks(got), "");
        // Without a statement, S is read, and refused.
        EXPECT_THROW(readSensCache(path), IncompleteMatFile);
    }
    // What is no matrix, or a grid longer than the programs build, is refused at its header.
    MatVars text;
    text.set("S", MatValue("no matrix"));
    writeMat(path, text);
    try {
        readSensCache(path, use);
        ADD_FAILURE() << "a text for S read";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": variable S: expected a sensitivity matrix, found text");
    }
    testing::writeCacheWithUndecodableS(path, VectorXd::LinSpaced(20002, 0, 1), z, 6, 20001 * 2);
    try {
        readSensCache(path, use);
        ADD_FAILURE() << "a grid of 20002 nodes read";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  path + ": variable xsave: states 20002x1 nodes, more than a grid of the programs has (20001)");
    }
}

// A cache written elsewhere may hold variables of names that are no MAT
// names beside its own: they are passed over, and the cache taken.
TEST(SensCache, ExtraVariablesOfOddNamesArePassedOver) {
    const testing::TempDir dir;
    const std::string path = dir.file("l-sens.mat");
    const VectorXd x = VectorXd::LinSpaced(5, 0, 4), z = VectorXd::LinSpaced(3, 0, 2);
    const MatrixXd D = MatrixXd::Random(6, 8);
    writeSensCache(path, D, x, z);
    testing::appendNamedPair(path, "1st");
    testing::appendNamedPair(path, std::string(70, 'n'));
    const SensCache c = readSensCache(path, {6, [](const VectorXd&, const VectorXd&) { return Eigen::Index(8); }});
    ASSERT_TRUE(c.S);
    EXPECT_EQ(*c.S->dense(), D);
    EXPECT_EQ(c.xsave, x);
}

TEST(SensCache, GridComparison) {
    VectorXd a(3), b(3);
    a << 0, 1, 2.5;
    b << 0, 1.0004, 2.5;
    EXPECT_TRUE(sameGrid(a, a));
    EXPECT_FALSE(sameGrid(a, b));
    EXPECT_TRUE(sameGrid(a, b, 5e-4));
    EXPECT_FALSE(sameGrid(a, a.head(2)));
    EXPECT_FALSE(sameGrid(a, VectorXd::Constant(3, std::nan(""))));
}

}  // namespace
}  // namespace veld
