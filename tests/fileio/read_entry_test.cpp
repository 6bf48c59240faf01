#include <gtest/gtest.h>

#include <fmt/format.h>

#include "data/getkonf.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/pickprofile.hpp"
#include "helpers.hpp"

namespace veld {
namespace {

using testing::CaptureMessages;
using testing::fixture;
using testing::TempDir;

TEST(FormatProbe, DecisionTable) {
    struct Case {
        const char* text;
        int code;
    };
    const Case cases[] = {
        {"Title\n1.0\n1\n", 1},                        // Res2dinv: spacing after the title
        {"5# Number of electrodes\n# x z\n0\t0\n", 2},  // unified, two numbers
        {"5\n0 0 1\n", 2},                              // three numbers
        {"hdr\n1 2 3 4 5\n", 3},                        // raw table
        {"hdr\nabc 1\n", 0},                            // text
        {"C1(x) C1(y)\n1 2\n", 4},                      // RESECS header
        {"# C1(x)\nT\n1\n", 1},                         // comment cut before the test
        {"   \n1 2\n", 2},                              // a line of blanks is not empty
        {"T\n1,2,3\n", 1},                              // counting stops at the comma
        {"T\n", 0},                                     // no second line
        {"", 0},
        // Unified files with one number per electrode line stay unified.
        {"3\n0\n1\n2\n1\n#a b m n rhoa\n1 3 2 0 100\n", 2},
        {"3 # electrodes\n0\n1\n2\n1\n1 3 2 0 100\n", 2},
    };
    TempDir dir;
    for (const auto& c : cases) EXPECT_EQ(check2dfile(dir.write("p", c.text)), c.code) << c.text;
    EXPECT_EQ(check2dfile(dir.file("missing")), 0);
    EXPECT_EQ(check2dfile(fixture("res_general.dat")), 1);
    EXPECT_EQ(check2dfile(fixture("field/Project4_Wenner_1.dat")), 1);
    EXPECT_EQ(check2dfile(fixture("unified_fixed.dat")), 2);
}

TEST(ReadEntry, OneNumberUnifiedFileReadsAsUnified) {
    TempDir dir;
    CaptureMessages msgs;
    const DataSet N = read2dfile(fixture("unified_fixed.dat"));
    EXPECT_EQ(N.size(), 3);
    EXPECT_EQ(N.elec.rows(), 4);
}

TEST(ReadEntry, UnitRuleForCurrentsAndVoltages) {
    TempDir dir;
    CaptureMessages msgs;
    const auto p = dir.write("iu.dat", "4\n0\n1\n2\n3\n2\n#a b m n I U\n1 4 2 3 250 10\n1 4 2 3 100 5\n");
    const DataSet N = read2dfile(p);
    ASSERT_TRUE(N.i && N.u);
    EXPECT_DOUBLE_EQ((*N.i)(0), 0.25);  // above 10: mA
    EXPECT_DOUBLE_EQ((*N.u)(0), 10);    // 10 is not above 10
    // The reader alone and the batch entry keep the file's numbers.
    EXPECT_DOUBLE_EQ((*readinv2dfile(p).i)(0), 250);
    EXPECT_DOUBLE_EQ((*read2dfileBatch(p).i)(0), 250);
}

TEST(ReadEntry, MissingAElectrodeBecomesB) {
    TempDir dir;
    CaptureMessages msgs;
    const auto p = dir.write("a0.dat", "4\n0\n1\n2\n3\n3\n#a b m n rhoa U k\n0 4 2 3 100 0.5 7\n1 4 2 3 100 0.5 7\n0 0 2 3 100 0.5 7\n");
    const DataSet N = read2dfile(p);
    EXPECT_EQ(N.a(0), 4);
    EXPECT_EQ(N.b(0), 0);
    EXPECT_DOUBLE_EQ(N.k(0), -7);
    EXPECT_DOUBLE_EQ((*N.u)(0), -0.5);
    EXPECT_EQ(N.a(1), 1);
    EXPECT_DOUBLE_EQ(N.k(1), 7);
    EXPECT_EQ(N.a(2), 0);  // no B to take
    EXPECT_EQ(N.b(2), 0);
    EXPECT_DOUBLE_EQ((*N.u)(1), 0.5);
    // The batch entry leaves them.
    EXPECT_EQ(read2dfileBatch(p).a(0), 0);
}

TEST(ReadEntry, RewrittenPoleKeepsItsFactorThroughSaveAndReread) {
    // A = 0 with B = 1: after the rewrite the datum is a pole-dipole with A at
    // x=0, whose geometry gives +4 pi.
    TempDir dir;
    CaptureMessages msgs;
    const DataSet first =
        read2dfile(dir.write("pole.dat", "4\n0 0\n1 0\n2 0\n3 0\n1\n#a b m n rhoa k\n0 1 2 3 100 -12.5664\n"));
    ASSERT_EQ(first.a(0), 1);
    EXPECT_DOUBLE_EQ(first.k(0), 12.5664);
    const auto saved = dir.file("saved.dat");
    saveinv2dfile(saved, first);
    const DataSet again = read2dfile(saved);
    EXPECT_EQ(again.a(0), 1);
    EXPECT_EQ(again.b(0), 0);
    EXPECT_DOUBLE_EQ(again.k(0), first.k(0));
    ASSERT_TRUE(again.konf);
    EXPECT_DOUBLE_EQ((*again.konf)(0), (*first.konf)(0));
    EXPECT_NEAR(again.k(0), getkonf2d(again)(0), 1e-4);
}

TEST(ReadEntry, FormatsAndErrors) {
    TempDir dir;
    CaptureMessages msgs;
    EXPECT_THROW(read2dfile(dir.file("none.dat")), FileError);
    EXPECT_THROW(read2dfileBatch(dir.file("none.dat")), FileError);
    const auto unknown = dir.write("u.dat", "hello\nworld\n");
    EXPECT_EQ(read2dfile(unknown).size(), 0);
    try {
        read2dfileBatch(unknown);
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("File type unknown!"), std::string::npos);
    }
    // Res2dinv through both entries.
    EXPECT_EQ(read2dfile(fixture("res_general.dat")).size(), 3);
    EXPECT_EQ(read2dfileBatch(fixture("res_general.dat")).size(), 3);
    // Raw tables: the batch entry gives an empty set.
    EXPECT_EQ(read2dfileBatch(fixture("raw_table.dat")).size(), 0);
    // Instrument extensions go to their readers whatever the case.
    EXPECT_THROW(read2dfile(dir.write("x.AmP", "1 2\n")), Error);
}

struct Answer : Prompter {
    std::optional<std::string> reply;
    std::string prompt, title, def;
    std::optional<std::string> inputdlg(const std::string& p, const std::string& t, const std::string& d) override {
        prompt = p;
        title = t;
        def = d;
        return reply;
    }
};

TEST(ReadEntry, RawTableAsksForTheLayout) {
    CaptureMessages msgs;
    // Nobody to ask: a clear cancel.
    EXPECT_THROW(read2dfile(fixture("raw_table.dat")), Cancelled);
    Answer cancel;
    EXPECT_THROW(read2dfile(fixture("raw_table.dat"), &cancel), Cancelled);
    EXPECT_EQ(cancel.title, "Raw file format");
    EXPECT_EQ(cancel.def, "1  1  4  7  10  13");
    Answer ok;
    ok.reply = "1 1 3 4 5 11";
    const DataSet N = read2dfile(fixture("raw_table.dat"), &ok);
    ASSERT_EQ(N.size(), 2);
    EXPECT_EQ(N.elec.rows(), 5);  // 0 10 20 30 40
    EXPECT_DOUBLE_EQ(N.r(1), 130);
    Answer bad;
    bad.reply = "1 1 3 4 5 40";
    EXPECT_THROW(read2dfile(fixture("raw_table.dat"), &bad), FileError);
}

TEST(RawReader, PositionsRoundedAndNumberedByX) {
    TempDir dir;
    const auto p = dir.write("r", "20 10.0004 5\n9.9996 -3 7\n10.0005 20 9\n");
    const DataSet N = read2drawfile(p, {0, 1, 0, 2, 0, 3});
    ASSERT_EQ(N.elec.rows(), 4);  // -3, 10 (from 9.9996 and 10.0004), 10.001, 20
    EXPECT_DOUBLE_EQ(N.elec(0, 0), -3);
    EXPECT_DOUBLE_EQ(N.elec(1, 0), 10);
    EXPECT_DOUBLE_EQ(N.elec(2, 0), 10.001);
    EXPECT_TRUE(N.elec.col(1).isZero());
    EXPECT_EQ(N.a(1), 2);  // 9.9996 and 10.0004 are one electrode
    EXPECT_EQ(N.m(0), 2);
    EXPECT_TRUE(N.b.isZero() && N.n.isZero());
    EXPECT_DOUBLE_EQ(N.r(2), 9);

    struct Bad {
        std::vector<double> fmt;
        const char* text;
    };
    const Bad bad[] = {{{0, 1, 0, 2}, "1 2 3\n"},
                       {{0, 1, 0, 2, 0, 4}, "1 2 3\n"},
                       {{0, 0, 0, 2, 0, 3}, "1 2 3\n"},
                       {{0, 1, 0, 2, 0, 3}, "1 2 3\n1 2\n"},
                       {{0, 1, 0, 2, 0, 3}, "1 2 x\n"},
                       {{1, 1, 0, 2, 0, 3}, "header only\n"}};
    for (const auto& b : bad) EXPECT_THROW(read2drawfile(dir.write("b", b.text), b.fmt), FileError) << b.text;
}


// Two lines of constant x (0 and 10), each with one Wenner datum along y.
DataSet gridLayout(bool secondLine) {
    DataSet N;
    const int ne = secondLine ? 8 : 4;
    N.elec = Eigen::MatrixXd::Zero(ne, 3);
    for (int e = 0; e < ne; ++e) {
        N.elec(e, 0) = e < 4 ? 0 : 10;
        N.elec(e, 1) = e % 4;
    }
    const int nd = secondLine ? 2 : 1;
    N.a.resize(nd);
    N.b.resize(nd);
    N.m.resize(nd);
    N.n.resize(nd);
    for (int l = 0; l < nd; ++l) {
        N.a(l) = 1 + 4 * l;
        N.m(l) = 2 + 4 * l;
        N.n(l) = 3 + 4 * l;
        N.b(l) = 4 + 4 * l;
    }
    N.r = Eigen::VectorXd::LinSpaced(nd, 100, 200);
    N.k = Eigen::VectorXd::Constant(nd, 6.28);
    return N;
}

struct ProfileAnswer : Prompter {
    std::optional<std::string> reply;
    std::string prompt;
    std::optional<std::string> inputdlg(const std::string& p, const std::string&, const std::string&) override {
        prompt = p;
        return reply;
    }
};

TEST(ReadEntry, ProfileChoiceOfThreeCoordinateLayouts) {
    // One profile: taken without a question.
    const DataSet one = fileio::pickProfile(gridLayout(false), "f.txt", nullptr);
    EXPECT_EQ(one.size(), 1);
    EXPECT_EQ(one.elec.cols(), 2);
    // Several: asked; nobody to ask is a cancel; a number out of range an error.
    const DataSet two = gridLayout(true);
    EXPECT_THROW(fileio::pickProfile(two, "f.txt", nullptr), Cancelled);
    ProfileAnswer ans;
    ans.reply = "2";
    const DataSet p2 = fileio::pickProfile(two, "f.txt", &ans);
    EXPECT_EQ(ans.prompt, "2profiles present. Specify number!");
    ASSERT_EQ(p2.size(), 1);
    EXPECT_DOUBLE_EQ(p2.r(0), 200);
    for (const char* bad : {"0", "3", "1.5", "x"}) {
        ans.reply = bad;
        EXPECT_THROW(fileio::pickProfile(two, "f.txt", &ans), Error) << bad;
    }
}

TEST(ReadEntry, ResecsExportWithoutProfileIsAFailedReadNamingTheFile) {
    // Twelve electrodes on the diagonal x = y: no line along x or y holds them.
    std::string text = "C1_X C1_Y C1_Z P1_X P1_Y P1_Z P2_X P2_Y P2_Z Rho\n";
    for (int e = 0; e < 10; ++e)
        text += fmt::format("{0} {0} 0 {1} {1} 0 {2} {2} 0 100\n", e, e + 1, e + 2);
    testing::TempDir dir;
    testing::CaptureMessages msgs;
    const std::string p = dir.write("diagonal.txt", text);
    try {
        read2dfile(p);
        ADD_FAILURE() << "read without a profile";
    } catch (const FileError& e) {
        EXPECT_EQ(e.file(), p);
        EXPECT_NE(std::string(e.what()).find("No profiles found!"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace veld
