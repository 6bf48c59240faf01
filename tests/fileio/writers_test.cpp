/*
 * Writes small 2D resistivity data sets to a temporary directory, compares the text with exact
 * fragments and, in several tests, reads the file back to compare values. Most cases start from
 * one shared five-electrode record and change only the fields they are about. The unified format
 * is tested for its commented and bare layouts, optional columns, non-finite values and failed
 * saves; the Res2dinv format stores electrode positions with each datum, so its indices must be
 * recovered on reading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "data/getkonf.hpp"
#include "fileio/datafiles.hpp"
#include "helpers.hpp"

namespace veld {
namespace {

using testing::CaptureMessages;
using testing::fixture;
using testing::slurp;
using testing::TempDir;

// The expected strings below spell out these numbers, so changing one breaks several tests. Values
// have at most six significant digits, which lets %g text survive the round trip within isApprox's
// tight tolerance.
DataSet sample() {
    DataSet N;
    N.elec.resize(5, 2);
    // Filled row by row as x z pairs: electrode 2 is (1.5, 0), electrode 5 is (6, 0.25).
    N.elec << 0, 0, 1.5, 0, 3, 0, 4.5, 0, 6, 0.25;
    // Indices count from 1 and 0 means no electrode. The third datum has b and n at 0, so it
    // covers the two-electrode case.
    N.a = Eigen::Vector3i(1, 2, 1);
    N.b = Eigen::Vector3i(4, 5, 0);
    N.m = Eigen::Vector3i(2, 3, 2);
    N.n = Eigen::Vector3i(3, 4, 0);
    N.r = Eigen::Vector3d(100.25, 2.5, 80);
    N.rho = Eigen::Vector3d(1.234, -0.5, 3);
    N.err = Eigen::Vector3d(0.03, 0.05, 0.1);
    N.konf = Eigen::Vector3d(9.42478, 9.42478, 3.14159);
    N.i = Eigen::Vector3d(0.1, 0.2, 0.3);
    N.u = Eigen::Vector3d(0.01, 0.02, 0.03);
    N.ip = Eigen::Vector3d(0, 1.5, 2);
    N.topo = Eigen::MatrixXd(2, 2);
    *N.topo << 0, 100, 6, 101.5;
    N.k = getkonf2d(N);
    return N;
}

TEST(UnifiedWriter, LayoutAndRoundTrip) {
    TempDir dir;
    CaptureMessages msgs;
    const DataSet N = sample();
    const auto p = dir.file("out.dat");
    saveinv2dfile(p, N);
    const std::string text = slurp(p);
    EXPECT_PRED2(testing::startsWith, text, "5# Number of electrodes\r\n# x z\r\n0\t0\r\n");
    EXPECT_NE(text.find("3# Number of data\r\n#a\tb\tm\tn\trhoa\tR\terr\tk\tI\tU\tip\r\n"), std::string::npos);
    // One small rhoa: %g for the whole column; one |R| <= 1: %g as well.
    EXPECT_NE(text.find("   1\t   4\t   2\t   3\t100.25\t1.234\t0.03\t9.42478\t0.1\t0.01\t0\r\n"), std::string::npos);
    EXPECT_NE(text.find("2 # Number of topographical points\r\n# x z positions for each topo point\r\n0\t100\r\n6\t101.5\r\n"),
              std::string::npos);

    const DataSet R = readinv2dfile(p);
    EXPECT_TRUE(R.elec.isApprox(N.elec));
    EXPECT_EQ(R.a, N.a);
    EXPECT_EQ(R.b, N.b);
    EXPECT_EQ(R.m, N.m);
    EXPECT_EQ(R.n, N.n);
    EXPECT_TRUE(R.r.isApprox(N.r));
    EXPECT_TRUE(R.rho->isApprox(*N.rho));
    EXPECT_TRUE(R.err->isApprox(*N.err));
    EXPECT_TRUE(R.konf->isApprox(*N.konf));
    // Compared with konf, not with the k that sample() computed: the file's k column has to fill
    // both konf and k.
    EXPECT_TRUE(R.k.isApprox(*N.konf));
    EXPECT_TRUE(R.i->isApprox(*N.i));
    EXPECT_TRUE(R.u->isApprox(*N.u));
    EXPECT_TRUE(R.ip->isApprox(*N.ip));
    EXPECT_TRUE(R.topo->isApprox(*N.topo));
    EXPECT_EQ(check2dfile(p), 2);
}

TEST(UnifiedWriter, ColumnsPresentOnlyWhenComplete) {
    TempDir dir;
    DataSet N = sample();
    N.rho.reset();
    N.konf.reset();
    N.i = Eigen::VectorXd::Constant(1, 0.1);  // one assumed current: not a column
    N.ip = Eigen::Vector3d::Zero();           // all zero: no column
    N.r = Eigen::Vector3d(2.5, 3, 4);
    N.topo = Eigen::MatrixXd(0, 2);
    const auto p = dir.file("c.dat");
    saveinv2dfile(p, N);
    const std::string text = slurp(p);
    EXPECT_NE(text.find("#a\tb\tm\tn\trhoa\terr\tU\r\n"), std::string::npos);
    // Two fixed decimals are expected here; %g would give 2.5.
    EXPECT_NE(text.find("\t2.50\t"), std::string::npos);
    EXPECT_EQ(text.find("topographical"), std::string::npos);
}

TEST(UnifiedWriter, NotANumberIsWrittenAndReadBackInsteadOfRefused) {
    TempDir dir;
    CaptureMessages msgs;
    DataSet N = sample();
    N.ip = Eigen::Vector3d(0, NAN, 0);  // one NaN is enough for the column
    (*N.u)(2) = -INFINITY;
    const auto p = dir.file("nan.dat");
    saveinv2dfile(p, N);
    const std::string text = slurp(p);
    EXPECT_NE(text.find("\t0.02\tNaN\r\n"), std::string::npos);
    EXPECT_NE(text.find("\t-Inf\t0\r\n"), std::string::npos);
    const DataSet back = readinv2dfile(p);
    ASSERT_TRUE(back.ip && back.u);
    // NaN compares unequal to itself, so isnan is needed where the infinity below can use plain
    // equality.
    EXPECT_TRUE(std::isnan((*back.ip)(1)));
    EXPECT_EQ((*back.u)(2), -INFINITY);
}

TEST(UnifiedWriter, BareLayoutSortsElectrodes) {
    TempDir dir;
    DataSet N;
    N.elec.resize(3, 2);
    N.elec << 10, 0, 0, 0, 5, 0;
    N.a = Eigen::VectorXi::Constant(1, 1);
    N.b = Eigen::VectorXi::Zero(1);
    N.m = Eigen::VectorXi::Constant(1, 3);
    N.n = Eigen::VectorXi::Zero(1);
    N.r = Eigen::VectorXd::Constant(1, 100);
    const auto p = dir.file("bare.dat");
    saveinv2dfile(p, N, false);
    // Sorting by x gives 0, 5, 10, so old electrode 1 becomes 3 and old 3 becomes 2, while index 0
    // stays 0. This layout also ends lines with \n instead of \r\n.
    EXPECT_EQ(slurp(p), "3\n0\t0\n5\t0\n10\t0\n1\n   3\t   0\t   2\t   0\n");
    EXPECT_EQ(N.a(0), 1);  // the caller's record is untouched
}

TEST(UnifiedWriter, FailureLeavesNoFile) {
    TempDir dir;
    const DataSet N = sample();
    EXPECT_THROW(saveinv2dfile(dir.file("no/such/dir/x.dat"), N), FileError);
    // An existing file stays as it was when the data set is broken.
    const auto p = dir.write("keep.dat", "old");
    DataSet bad = N;
    // Only five electrodes exist, so index 99 has to be rejected before the existing file is
    // replaced.
    bad.a(0) = 99;
    EXPECT_THROW(saveinv2dfile(p, bad), Error);
    EXPECT_EQ(slurp(p), "old");
    // No temporary files are left behind.
    int count = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++count;
    // Only keep.dat may remain, which also shows that the failed save above created no missing
    // directories.
    EXPECT_EQ(count, 1);
}

TEST(Res2dinvWriter, LayoutAndRoundTrip) {
    TempDir dir;
    CaptureMessages msgs;
    const DataSet N = sample();
    const auto p = dir.file("x.dat");
    saveres2dinvfile(p, N, std::nullopt, *N.ip);
    const std::string text = slurp(p);
    EXPECT_PRED2(testing::startsWith, text, "Mixed Array\r\n1.5\r\n11\r\n0\r\nType of measurement (0=app. resistivity,1=resistance)\r\n0\r\n3\r\n1\r\n1\r\nPh");
    // The line starts with the electrode count, then x z for A, B, M and N, then apparent
    // resistivity and IP. Datum 1 uses electrodes 1, 4, 2, 3, hence x values 0, 4.5, 1.5, 3.
    EXPECT_NE(text.find("4 0.0 0.0 4.5 0.0 1.5 0.0 3.0 0.0  100.25 0.00\r\n"), std::string::npos);
    // Without b and n the count drops to 2 and their positions are left out, not written as zeros.
    EXPECT_NE(text.find("2 0.0 0.0 1.5 0.0  80.00 2.00\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 15), "0\r\n0\r\n0\r\n0\r\n0\r\n");
    EXPECT_EQ(check2dfile(p), 1);

    const DataSet R = readres2dinvfile(p);
    ASSERT_EQ(R.size(), 3);
    // The writer keeps one decimal: electrode 5 sits at (6, 0.2) after reading.
    EXPECT_NEAR(R.elec(4, 1), 0.2, 1e-12);
    // The file holds positions only, so equal indices show that the reader numbered the electrodes
    // in the original order.
    EXPECT_EQ(R.a, N.a);
    EXPECT_EQ(R.b, N.b);
    EXPECT_EQ(R.m, N.m);
    EXPECT_EQ(R.n, N.n);
    EXPECT_TRUE(R.r.isApprox(Eigen::Vector3d(100.25, 2.5, 80)));
    ASSERT_TRUE(R.ip);
    EXPECT_TRUE(R.ip->isApprox(*N.ip));

    // Without IP values no IP block; a wrong-sized IP field is no IP either.
    saveres2dinvfile(p, N, std::nullopt, Eigen::VectorXd::Zero(2));
    EXPECT_FALSE(readres2dinvfile(p).ip);
    DataSet bad = N;
    // Unlike b and n, m may not be 0.
    bad.m(1) = 0;
    EXPECT_THROW(saveres2dinvfile(p, bad), Error);
}

}  // namespace
}  // namespace veld
