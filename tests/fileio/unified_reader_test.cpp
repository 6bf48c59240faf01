/*
 * Reads fixtures and small texts with readinv2dfile and checks the resulting DataSet, the messages
 * and the errors. The texts share one layout: electrode count, electrodes, data count, an optional
 * header line starting with '#', the data, then optionally a topography count and its points. A
 * header names the columns; without one they are fixed, with a, b, m, n and r first.
 * CaptureMessages has to exist before the read whose messages a test inspects.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "data/getkonf.hpp"
#include "fileio/datafiles.hpp"
#include "helpers.hpp"

namespace veld {
namespace {

using testing::CaptureMessages;
using testing::fixture;
using testing::TempDir;

TEST(UnifiedReader, WrittenLayoutWithTopographyAndCrLf) {
    CaptureMessages msgs;
    const DataSet N = readinv2dfile(fixture("unified_full.dat"));
    ASSERT_EQ(N.elec.rows(), 5);
    EXPECT_DOUBLE_EQ(N.elec(4, 0), 4);
    EXPECT_DOUBLE_EQ(N.elec(4, 1), 0.5);
    ASSERT_EQ(N.size(), 3);
    EXPECT_EQ(N.a(1), 2);
    EXPECT_EQ(N.b(1), 5);
    // Electrode numbers count from 1, as the 5 above for five electrodes shows, so 0 stands for an
    // electrode that is not there.
    EXPECT_EQ(N.b(2), 0);
    EXPECT_EQ(N.n(2), 0);
    EXPECT_DOUBLE_EQ(N.r(0), 100.5);
    ASSERT_TRUE(N.err && N.ip);
    EXPECT_DOUBLE_EQ((*N.err)(1), 0.05);
    EXPECT_DOUBLE_EQ((*N.ip)(1), 2);
    ASSERT_TRUE(N.topo);
    EXPECT_EQ(N.topo->rows(), 2);
    EXPECT_DOUBLE_EQ((*N.topo)(1, 1), 12);
    // The factors in k must match those getkonf2d computes from the electrodes and the four index
    // columns.
    EXPECT_TRUE(N.k.isApprox(getkonf2d(N)));
    ASSERT_FALSE(msgs.lines().empty());
    EXPECT_EQ(msgs.lines().back(), fixture("unified_full.dat") + ": 3 Measurements with 5 Electrodes");
}

TEST(UnifiedReader, FixedColumnsCommentsBlankLinesOneNumberElectrodes) {
    CaptureMessages msgs;
    const DataSet N = readinv2dfile(fixture("unified_fixed.dat"));
    ASSERT_EQ(N.elec.rows(), 4);
    EXPECT_EQ(N.elec.cols(), 2);
    // An electrode line with one number gives only the position; the second column is filled with
    // 0.
    EXPECT_TRUE(N.elec.col(1).isZero());
    EXPECT_DOUBLE_EQ(N.elec(3, 0), 6);
    ASSERT_EQ(N.size(), 3);
    EXPECT_EQ(N.a(1), 2);
    EXPECT_EQ(N.n(1), 1);
    EXPECT_DOUBLE_EQ(N.r(1), 110);
    // Errors 3..5 are percent.
    ASSERT_TRUE(N.err);
    EXPECT_NEAR((*N.err)(0), 0.03, 1e-15);
    EXPECT_NEAR((*N.err)(2), 0.05, 1e-15);
    // Currents and voltages where the lines give them, 0 elsewhere.
    ASSERT_TRUE(N.i && N.u);
    EXPECT_DOUBLE_EQ((*N.i)(0), 0.1);
    EXPECT_DOUBLE_EQ((*N.i)(1), 0);
    EXPECT_DOUBLE_EQ((*N.u)(2), 0.4);
    ASSERT_TRUE(N.topo);
    EXPECT_EQ(N.topo->rows(), 1);
}

TEST(UnifiedReader, HeightsBecomeGroundPositionsAndTopography) {
    CaptureMessages msgs;
    const DataSet N = readinv2dfile(fixture("unified_heights.dat"));
    ASSERT_EQ(N.elec.cols(), 2);
    EXPECT_DOUBLE_EQ(N.elec(0, 0), 0);
    // Positions are measured along the slope: the second electrode has x = 3 in the topography but
    // lies 5 along the ground.
    EXPECT_DOUBLE_EQ(N.elec(1, 0), 5);  // 3-4-5 triangle
    EXPECT_DOUBLE_EQ(N.elec(2, 0), 8);
    ASSERT_TRUE(N.topo);
    EXPECT_DOUBLE_EQ((*N.topo)(1, 0), 3);
    EXPECT_DOUBLE_EQ((*N.topo)(1, 1), 14);

    // A ring keeps the three columns and gets no factors.
    const DataSet R = readinv2dfile(fixture("unified_heights.dat"), true);
    EXPECT_EQ(R.elec.cols(), 3);
    EXPECT_EQ(R.k.size(), 0);
    EXPECT_FALSE(R.topo);
}

TEST(UnifiedReader, HeaderUnitsAndDerivedResistivity) {
    TempDir dir;
    CaptureMessages msgs;
    const auto p = dir.write("mv.dat",
                             "4\n0\n1\n2\n3\n2\n#A B M N U/mV I/mA\n1 4 2 3 50 100\n1 4 2 3 25 100\n");
    // The file has neither resistance nor resistivity. 50 mV and 100 mA become 0.05 and 0.1, their
    // quotient 0.5 is rho, and r is rho times the factor 2 pi a, about 3.14.
    const DataSet N = readinv2dfile(p);
    ASSERT_TRUE(N.u && N.i && N.rho);
    EXPECT_DOUBLE_EQ((*N.u)(0), 0.05);
    EXPECT_DOUBLE_EQ((*N.i)(0), 0.1);
    EXPECT_DOUBLE_EQ((*N.rho)(0), 0.5);
    ASSERT_EQ(N.r.size(), 2);
    EXPECT_NEAR(N.r(0), 0.5 * 2 * M_PI, 1e-9);  // Wenner, a = 1 m
}

// One header with the error values of three data lines and the fractions expected for them.
struct ErrCase {
    const char* header;
    const char* values[3];
    double expect[3];
};

TEST(UnifiedReader, ErrorColumnScaling) {
    // A percent sign in the header divides each value by 100. Without it the whole column decides:
    // 1, 2.5, 5 is taken as percent, while 0.01, 2, 5 stays as it is, although both end in 5. The
    // last case shows that a negative error loses its sign.
    const ErrCase cases[] = {
        {"#c1 c2 p1 p2 rho_a err/%", {"2", "3.5", "5"}, {0.02, 0.035, 0.05}},
        {"#a b m n rhoa err", {"1", "2.5", "5"}, {0.01, 0.025, 0.05}},
        {"#a b m n rhoa err", {"0.01", "2", "5"}, {0.01, 2, 5}},
        {"#a b m n rhoa error", {"-0.02", "0.03", "0.04"}, {0.02, 0.03, 0.04}},
    };
    TempDir dir;
    CaptureMessages msgs;
    for (const auto& c : cases) {
        std::string text = "4\n0\n1\n2\n3\n3\n" + std::string(c.header) + "\n";
        for (auto v : c.values) text += std::string("1 4 2 3 100 ") + v + "\n";
        const DataSet N = readinv2dfile(dir.write("e.dat", text));
        ASSERT_TRUE(N.err) << c.header;
        for (int q = 0; q < 3; ++q) EXPECT_NEAR((*N.err)(q), c.expect[q], 1e-15) << c.header << " " << q;
    }
}

TEST(UnifiedReader, UnknownColumnsMayHoldTextAndKeepTheirPlace) {
    TempDir dir;
    CaptureMessages msgs;
    // The comma in "bad,one" must not split the word, or 130,5 would slide out of the rhoa column.
    // A column the reader has no field for, such as t, is kept in extra under its name.
    const DataSet N = readinv2dfile(
        dir.write("u.dat", "4\n0\n1\n2\n3\n2\n#a b m n remark rhoa t\n1 4 2 3 good 120 7\n1 4 2 3 bad,one 130,5 8\n"));
    ASSERT_EQ(N.size(), 2);
    EXPECT_DOUBLE_EQ(N.r(0), 120);
    EXPECT_DOUBLE_EQ(N.r(1), 130.5);  // decimal comma in the header form
    ASSERT_TRUE(N.extra.count("t"));
    EXPECT_DOUBLE_EQ(N.extra.at("t")(1), 8);
}

TEST(UnifiedReader, ZeroFactorRecomputesAllAndKeepsFileColumn) {
    TempDir dir;
    CaptureMessages msgs;
    // One zero is enough to discard the 5 of the first line too: both factors become 2 pi, the
    // value for this array with 1 m spacing. The column as read stays in konf.
    const DataSet N =
        readinv2dfile(dir.write("k.dat", "4\n0\n1\n2\n3\n2\n#a b m n rhoa k\n1 4 2 3 100 5\n1 4 2 3 100 0\n"));
    ASSERT_TRUE(N.konf);
    EXPECT_DOUBLE_EQ((*N.konf)(0), 5);
    EXPECT_DOUBLE_EQ((*N.konf)(1), 0);
    EXPECT_NEAR(N.k(0), 2 * M_PI, 1e-9);
    EXPECT_NEAR(N.k(1), 2 * M_PI, 1e-9);
    // Without a zero the file's factors stand.
    const DataSet K =
        readinv2dfile(dir.write("k2.dat", "4\n0\n1\n2\n3\n1\n#a b m n rhoa k\n1 4 2 3 100 5\n"));
    EXPECT_DOUBLE_EQ(K.k(0), 5);
}

TEST(UnifiedReader, IndentedHeaderMeansFixedColumns) {
    TempDir dir;
    CaptureMessages msgs;
    // The indented line must not be counted as the one datum announced; the line after it is, and
    // its fifth number is r.
    const DataSet N = readinv2dfile(dir.write("i.dat", "4\n0\n1\n2\n3\n1\n #a b m n rhoa\n1 4 2 3 100\n"));
    ASSERT_EQ(N.size(), 1);
    EXPECT_DOUBLE_EQ(N.r(0), 100);
}

// Too few data lines only lead to a message, and the lines present are kept. This differs from
// missing electrodes or topography points, which throw a FileError.
TEST(UnifiedReader, ShortFixedFileIsReportedAndKept) {
    TempDir dir;
    CaptureMessages msgs;
    std::string text = "4\n0\n1\n2\n3\n100\n";
    for (int q = 0; q < 60; ++q) text += "1 4 2 3 100\n";
    const DataSet N = readinv2dfile(dir.write("s.dat", text));
    EXPECT_EQ(N.size(), 60);
    // Checked first because the index size() - 2 below would wrap around with fewer than two
    // messages. The error comes before the closing summary, which gives the 60 data found and not
    // the 100 announced.
    ASSERT_GE(msgs.lines().size(), 2u);
    EXPECT_EQ(msgs.lines()[msgs.lines().size() - 2], "Error: Only 60 of 100 data present");
    EXPECT_NE(msgs.lines().back().find(": 60 Measurements with 4 Electrodes"), std::string::npos);
}

TEST(UnifiedReader, HeaderFormWithNoData) {
    TempDir dir;
    CaptureMessages msgs;
    // A count of 0 is valid: the header is accepted, the arrays are empty and the summary is still
    // sent.
    const DataSet N = readinv2dfile(dir.write("z.dat", "4\n0\n1\n2\n3\n0\n#a b m n rhoa\n"));
    EXPECT_EQ(N.size(), 0);
    EXPECT_EQ(N.r.size(), 0);
    EXPECT_NE(msgs.lines().back().find(": 0 Measurements with 4 Electrodes"), std::string::npos);
}

// Files that must fail with the file's name, the line and the reason.
TEST(UnifiedReader, BadFilesNameFileAndLine) {
    struct Case {
        const char* text;
        long line;
        const char* what;
    };
    // Where the file ends too early the line is the last one present: 3 for two of three
    // electrodes, 7 for one of three topography points, and 1 for an empty file. Otherwise it is
    // the line with the bad content, so a surplus data line is reported at its own number, 6. An
    // electrode number such as 1.5 is refused and not rounded.
    const Case cases[] = {
        {"", 1, "no electrode count"},
        {"x\n", 1, "electrode count expected"},
        {"3\n0\n1\n", 3, "file ends after 2 of 3 electrodes"},
        {"2\n0\nabc\n", 3, "electrode line"},
        {"2\n0\n1\n", 3, "before the data count"},
        {"2\n0\n1\n1\n1 2 1 2\n", 5, "at least 5"},
        {"2\n0\n1\n1\n1 2 1 2 x\n", 5, "not a number"},
        {"2\n0\n1\n1\n#a b m n rhoa\n1 2 1 2\n", 6, "holds 4 of the 5"},
        {"2\n0\n1\n1\n1.5 2 1 2 100\n", 5, "whole numbers"},
        {"2\n0\n1\n1\n1 2 1 2 100\n1 2 1 2 100\n", 6, "more data lines"},
        {"2\n0\n1\n1\n1 2 1 2 100\n3\n0 1\n", 7, "file ends after 1 of 3 topography points"},
        {"2\n0\n1\n1\n1 2 1 2 100\n1\n5\n", 7, "x and height"},
    };
    TempDir dir;
    CaptureMessages msgs;
    for (const auto& c : cases) {
        const auto p = dir.write("bad.dat", c.text);
        try {
            readinv2dfile(p);
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const FileError& e) {
            EXPECT_EQ(e.file(), p);
            EXPECT_EQ(e.line(), c.line) << c.text << " -> " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
}

TEST(UnifiedReader, DataNamingMissingElectrodesAreDroppedWithAWarning) {
    TempDir dir;
    CaptureMessages msgs;
    std::string text = "25\n";
    for (int e = 0; e < 25; ++e) text += std::to_string(e) + "\n";
    // Only the second datum names an electrode beyond the 25 given, number 30. The last line alone
    // carries an error value, which makes err exist for all data.
    text += "3\n1 2 3 4 100\n1 2 3 30 110\n2 3 4 5 120 2\n";
    const DataSet N = readinv2dfile(dir.write("m.dat", text));
    ASSERT_EQ(N.size(), 2);
    // Dropping the middle datum must shorten each column alike, so r, n, err and k all keep two
    // entries that still belong together.
    EXPECT_EQ(N.r, Eigen::Vector2d(100, 120));
    EXPECT_EQ(N.n, Eigen::Vector2i(4, 5));
    ASSERT_EQ(N.err->size(), 2);
    EXPECT_EQ(N.k.size(), 2);
    // The range runs from the first number past the electrode count to the highest one named,
    // though 26 to 29 do not occur in the data.
    const std::vector<std::string> warning = {"Electrodes 26-30 are not specified in data file!",
                                              "Deleting accordant data"};
    // std::search requires the two messages to stand next to each other in this order, with others
    // allowed before and after.
    EXPECT_NE(std::search(msgs.lines().begin(), msgs.lines().end(), warning.begin(), warning.end()), msgs.lines().end());
}

TEST(UnifiedReader, ColumnNamesEndTheirLine) {
    TempDir dir;
    CaptureMessages msgs;
    ::testing::internal::CaptureStdout();
    // The reader prints the column names to stdout without their units, so ip/mrad appears as ip,
    // and closes the line with a newline.
    readinv2dfile(dir.write("h.dat", "4\n0\n1\n2\n3\n1\n#a b m n R ip/mrad\n1 4 2 3 0.5 3\n"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a b m n R ip\n");
}

// A file that cannot be opened gives the same exception type as one with bad content.
TEST(UnifiedReader, MissingFile) {
    EXPECT_THROW(readinv2dfile("/nonexistent/x.dat"), FileError);
}

}  // namespace
}  // namespace veld

namespace veld {
namespace {

// Each form is placed after a data count of 1, so however many comment or header lines it has,
// exactly one datum must result.
TEST(UnifiedReader, HeaderLineVariants) {
    struct Case {
        const char* form;  // lines after the data count
        double r;          // r of the datum
        bool hasRho;
    };
    // In the second case the row has more numbers than the columns left before "/x". If R were
    // still read from it, rho would be set and the last check on rho would fail.
    const Case cases[] = {
        // A "numbers" comment line is dropped; the header follows.
        {"# numbers of the columns\n#a\tb\tm\tn\tR\n1 4 2 3 0.5\n", 0.5 * 2 * M_PI, true},
        // A token starting with '/' ends the header: the rest is not read.
        {"#a b m n rhoa /x R\n1 4 2 3 80 9 0.5\n", 80, false},
        // Aliases and case.
        {"#C1 C2 P1 P2 RA\n1 4 2 3 70\n", 70, false},
        // No "a " in the line: fixed columns, the line itself a comment.
        {"#A,B,M,N\n1 4 2 3 60\n", 60, false},
    };
    TempDir dir;
    CaptureMessages msgs;
    for (const auto& c : cases) {
        const DataSet N = readinv2dfile(dir.write("h.dat", std::string("4\n0\n1\n2\n3\n1\n") + c.form));
        ASSERT_EQ(N.size(), 1) << c.form;
        // In the first case r is derived: 0.5 times 2 pi, about 3.14. The others give r directly
        // and leave rho unset.
        EXPECT_NEAR(N.r(0), c.r, 1e-9) << c.form;
        EXPECT_EQ(N.rho.has_value(), c.hasRho) << c.form;
        // The fourth number must land in n in the header forms and in the fixed one, which shows
        // that no column has shifted.
        EXPECT_EQ(N.n(0), 3) << c.form;
    }
}

}  // namespace
}  // namespace veld
