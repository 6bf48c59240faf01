// The sensitivity cache file shared by both programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "forward/senscache.hpp"
#include "support/files.hpp"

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
