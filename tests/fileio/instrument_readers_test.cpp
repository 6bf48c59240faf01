/*
 * Checks the readers for five kinds of instrument file, first on fixtures whose electrode table,
 * numbering, units and factors are known, then on short broken texts written to a temporary
 * folder. The good files are compared value by value with vec() and ivec() lists, and the
 * geometric factors also with getkonf2d or getkonf3d. The broken ones go through expectFileErrors,
 * which wants a FileError with the right file, line and cause. CaptureMessages has to be created
 * before the read whose messages a test looks at.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "data/getkonf.hpp"
#include "fileio/datafiles.hpp"
#include "helpers.hpp"

namespace veld {
namespace {

using testing::CaptureMessages;
using testing::expectFileErrors;
using testing::TempDir;

constexpr double kPi = std::numbers::pi;

std::string inst(const std::string& rel) { return std::string(VELD_TEST_DATA) + "/" + rel; }

Eigen::VectorXd vec(std::initializer_list<double> v) {
    Eigen::VectorXd out(static_cast<Eigen::Index>(v.size()));
    Eigen::Index q = 0;
    for (double x : v) out(q++) = x;
    return out;
}

Eigen::VectorXi ivec(std::initializer_list<int> v) {
    Eigen::VectorXi out(static_cast<Eigen::Index>(v.size()));
    Eigen::Index q = 0;
    for (int x : v) out(q++) = x;
    return out;
}

// Both arguments are evaluated once into vectors, so expressions may be passed. A difference in
// length leaves the test at once, as the loop would otherwise read past the shorter vector. A
// tolerance of 0 asks for exact equality.
#define EXPECT_VEC_NEAR(actual, expected, tol)                                                   \
    do {                                                                                         \
        const Eigen::VectorXd a_ = (actual), e_ = (expected);                                    \
        ASSERT_EQ(a_.size(), e_.size());                                                         \
        for (Eigen::Index q_ = 0; q_ < a_.size(); ++q_) EXPECT_NEAR(a_(q_), e_(q_), tol) << q_;  \
    } while (0)

// ---- Sting -----------------------------------------------------------------

TEST(StingReader, OlderFirmwareRecords) {
    const DataSet N = readstgfile(inst("sting/line_old.stg"));
    // The table lists only positions that occur: nothing sits at 5, so electrode 6 is the one at 6
    // m and electrode 5 the one at 4 m. The numbers below index this table from 1 and are not
    // positions.
    EXPECT_VEC_NEAR(N.elec.col(0), vec({0, 1, 2, 3, 4, 6}), 0);
    EXPECT_TRUE(N.elec.col(1).isZero());
    EXPECT_EQ(N.a, ivec({1, 2, 1}));
    EXPECT_EQ(N.b, ivec({4, 5, 6}));
    EXPECT_EQ(N.m, ivec({2, 3, 3}));
    EXPECT_EQ(N.n, ivec({3, 4, 5}));
    ASSERT_TRUE(N.i && N.rho);
    EXPECT_VEC_NEAR(*N.i, vec({0.2, 0.15, 0.12}), 1e-15);
    EXPECT_VEC_NEAR(*N.rho, vec({0.5, 0.4, 0.2}), 0);
    EXPECT_VEC_NEAR(N.r, vec({3.1416, 2.5133, 4.7124}), 0);
    EXPECT_NEAR(N.k(0), 2 * kPi, 1e-9);  // Wenner, a = 1 m
    EXPECT_TRUE(N.k.isApprox(getkonf2d(N)));
    EXPECT_FALSE(N.topo);
    // Quantities the format does not supply stay unset and are not filled with zeros.
    EXPECT_FALSE(N.u || N.err || N.ip);
}

TEST(StingReader, NewerFirmwareWithTopographyFile) {
    // Only the .stg file is named in the call; the topography comes from the .trn file with the
    // same stem beside it.
    const DataSet N = readstgfile(inst("sting/line_new.stg"));
    EXPECT_VEC_NEAR(N.elec.col(0), vec({0, 2.5, 5, 7.5, 10}), 0);
    EXPECT_EQ(N.a, ivec({1, 2}));
    EXPECT_EQ(N.b, ivec({4, 5}));
    EXPECT_EQ(N.m, ivec({2, 3}));
    EXPECT_EQ(N.n, ivec({3, 4}));
    EXPECT_VEC_NEAR(N.r, vec({7.854, 12.566}), 0);
    EXPECT_VEC_NEAR(*N.i, vec({0.2, 0.1}), 1e-15);
    // A Wenner layout has the factor 2 pi a, here with a = 2.5 m.
    EXPECT_NEAR(N.k(1), 2 * kPi * 2.5, 1e-9);
    ASSERT_TRUE(N.topo);
    ASSERT_EQ(N.topo->rows(), 3);
    ASSERT_EQ(N.topo->cols(), 2);
    EXPECT_DOUBLE_EQ((*N.topo)(1, 0), 12.5);  // decimal comma
    EXPECT_DOUBLE_EQ((*N.topo)(1, 1), 3);
    EXPECT_DOUBLE_EQ((*N.topo)(2, 1), 101.5);
}

TEST(StingReader, BadFilesNameFileAndLine) {
    // One record of 21 fields, thus 20 commas, the fewest a line may have. The texts below each
    // spoil one thing in it.
    const std::string rec = "1,U,d,t,0.5,2,200,3.1,Ohm-m,0,0,0,3,0,0,1,0,0,2,0,0\n";
    const std::string head = "Sting\nRecords: 2\nUnit\n";
    const std::string twice = head + rec + rec;
    std::string shortRec = rec;
    // Removing the last comma and the digit after it leaves 19 commas.
    shortRec.erase(shortRec.rfind(','), 2);
    std::string textField = rec;
    textField.replace(textField.find("3.1"), 3, "n/a");
    std::string noField20 = rec;
    // The last ",0,0" covers fields 20 and 21; field 20 becomes empty while the number of commas
    // stays the same, so only the field check can catch it.
    noField20.replace(noField20.rfind(",0,0"), 4, ",,0");
    // BadCase keeps bare pointers, so the strings need an owner that outlives the call below.
    const std::string texts[] = {head + rec, head + shortRec + rec, head + textField + rec,
                                 head + rec + noField20, "Sting\nCount: 2\n", "Sting\nRecords: two\n",
                                 "Sting\n", "Sting\nRecords: 0\nUnit\n"};
    expectFileErrors(readstgfile, "bad.stg",
                     {{texts[0].c_str(), 5, "file ends after 1 of 2 records"},
                      {texts[1].c_str(), 4, "at least 20 commas, this line has 19"},
                      {texts[2].c_str(), 4, "field 8 (\"n/a\") is not a number"},
                      {texts[3].c_str(), 5, "field 20"},
                      {texts[4].c_str(), 2, "\"Records\""},
                      {texts[5].c_str(), 2, "not a whole number"},
                      {texts[6].c_str(), 2, "record count"},
                      {texts[7].c_str(), 2, "no records"}});
    try {
        readstgfile("/nonexistent/x.stg");
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("File not found!"), std::string::npos);
    }
}

TEST(StingReader, BadTopographyFileIsNamedAndNothingIsReturned) {
    TempDir dir;
    dir.write("t.stg", testing::slurp(inst("sting/line_old.stg")));
    const auto trn = dir.write("t.trn", "a\nb\nc\n0 1\n5 x\n");
    try {
        readstgfile(dir.file("t.stg"));
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_EQ(e.file(), trn);
        EXPECT_EQ(e.line(), 5);
    }
    // Only the three header lines: no topography at all.
    dir.write("t.trn", "a\nb\nc\n");
    // A file with headers alone is not an error; it just leaves topo unset.
    EXPECT_FALSE(readstgfile(dir.file("t.stg")).topo);
}

// ---- GEOTOM ----------------------------------------------------------------

TEST(GeotomReader, HeaderUnitsPolesAndDroppedData) {
    CaptureMessages msgs;
    const std::string f = inst("geotom/line.flw");
    // The file gives millivolts, milliamperes and percent, and the data set holds volts, amperes
    // and fractions. rho is the plain ratio U / I: 0.005 / 0.1 = 0.05.
    const DataSet N = readflwfile(f);
    // Largest electrode number 5, not "Nr of El"; First El 10, Spacing 2.
    EXPECT_VEC_NEAR(N.elec.col(0), vec({10, 12, 14, 16, 18}), 0);
    EXPECT_TRUE(N.elec.col(1).isZero());
    EXPECT_EQ(N.a, ivec({1, 0, 1}));  // 65536: no electrode
    EXPECT_EQ(N.b, ivec({4, 2, 5}));
    EXPECT_EQ(N.m, ivec({2, 3, 2}));
    EXPECT_EQ(N.n, ivec({3, 4, 4}));
    ASSERT_TRUE(N.u && N.i && N.rho && N.err);
    EXPECT_VEC_NEAR(*N.u, vec({0.005, 0.01, 0.0025}), 1e-15);
    EXPECT_VEC_NEAR(*N.i, vec({0.1, 0.1, 0.05}), 1e-15);
    EXPECT_VEC_NEAR(*N.rho, vec({0.05, 0.1, 0.05}), 1e-15);
    EXPECT_VEC_NEAR(*N.err, vec({0.05, 0.04, 0.07}), 1e-14);
    EXPECT_VEC_NEAR(N.r, vec({50, 60, 70}), 0);
    // The electrodes are 2 m apart, so the Wenner factor is 4 pi and not 2 pi.
    EXPECT_NEAR(N.k(0), 2 * kPi * 2, 1e-9);
    EXPECT_TRUE(N.k.isApprox(getkonf2d(N)));
    EXPECT_FALSE(N.ip || N.iperr || N.topo);
    // A datum with U = 0 is dropped from all columns, and the one message is the only trace of it.
    ASSERT_EQ(msgs.lines().size(), 1u);
    EXPECT_EQ(msgs.lines()[0], f + ": 1 data without voltage (U = 0) left out");
}

TEST(GeotomReader, IpColumnsAndDefaultLayout) {
    const DataSet N = readflwfile(inst("geotom/ip.flw"));
    EXPECT_VEC_NEAR(N.elec.col(0), vec({0, 1, 2, 3, 4}), 0);
    ASSERT_TRUE(N.ip && N.iperr);
    EXPECT_VEC_NEAR(*N.ip, vec({12.5, -3}), 0);
    EXPECT_VEC_NEAR(*N.iperr, vec({0.04, 0.1}), 1e-15);
    // Without the key the two extra columns are read into nothing.
    TempDir dir;
    // The value 0 counts as no IP data: the row may still carry its 11 fields, but the last two
    // are not stored.
    const DataSet M = readflwfile(dir.write("x.flw", "IP present: 0\n\n1 4 2 3 WN 100 5 50 1 12 4\n"));
    EXPECT_FALSE(M.ip || M.iperr);
}

TEST(GeotomReader, BadFilesNameFileAndLine) {
    expectFileErrors(readflwfile, "bad.flw",
                     {{"Spacing: 2\n1 4 2 3 WN 100 5 50 1\n", 2, "header"},
                      {"Spacing: two\n\n1 4 2 3 WN 100 5 50 1\n", 1, "\"Spacing\" is not a number"},
                      {"\n1 4 2 3 WN 100 5 50 1\n1 4 2 WN 100 5 50 1\n", 3, "not a number"},
                      {"\n1 4 2 3 WN 100 5 50\n", 2, "8 fields, 9 expected"},
                      {"\n1 4 2.5 3 WN 100 5 50 1\n", 2, "not a whole number"},
                      {"\n1 4 2 70000 WN 100 5 50 1\n", 2, "electrode number 70000"},
                      {"\n1 4 2 3 WN 100 0 50 1\n", 0, "no data with a measured voltage"},
                      {"", 0, "the file is empty"},
                      {"IP present: 1\n\n1 4 2 3 WN 100 5 50 1 12\n", 3, "10 fields, 11 expected"}});
    try {
        readflwfile("/nonexistent/x.flw");
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("file could not be opened!"), std::string::npos);
    }
}

// ---- ABEM ------------------------------------------------------------------

TEST(AbemReader, RowsCountPositionsAndErrorShift) {
    const DataSet N = readampfile(inst("abem/line.amp"));
    // Four rows announced: the fifth (positions 9 to 12) is not read.
    EXPECT_VEC_NEAR(N.elec.col(0), vec({0, 1, 2, 3, 4, 5, 6, 7}), 0);
    EXPECT_TRUE(N.elec.col(1).isZero());
    EXPECT_EQ(N.a, ivec({1, 2, 7, 5}));
    EXPECT_EQ(N.b, ivec({4, 5, 1, 8}));
    EXPECT_EQ(N.m, ivec({2, 3, 5, 6}));
    EXPECT_EQ(N.n, ivec({3, 4, 3, 7}));
    ASSERT_TRUE(N.i && N.u && N.err);
    // Currents are in milliamperes in the file and in amperes here.
    EXPECT_VEC_NEAR(*N.i, vec({0.1, 0.1, 0.05, 0.1}), 1e-15);
    EXPECT_VEC_NEAR(*N.u, vec({0.5, 0.4, 0.2, 0.3}), 0);
    EXPECT_VEC_NEAR(N.r, vec({31.42, 25.13, 25.13, 18.85}), 0);
    EXPECT_VEC_NEAR(*N.err, vec({0.02, 0.023, 0.029, 0.02}), 1e-15);
    EXPECT_TRUE(N.k.isApprox(getkonf2d(N)));
    EXPECT_FALSE(N.rho || N.ip || N.topo);
}

TEST(AbemReader, InfinitePositionIsAbsentElectrode) {
    const DataSet N = readampfile(inst("abem/pole.amp"));
    // Only the finite positions enter the table; the infinite one becomes electrode number 0 in b.
    EXPECT_VEC_NEAR(N.elec.col(0), vec({0, 1, 2, 3}), 0);
    EXPECT_EQ(N.a, ivec({3, 4}));
    EXPECT_EQ(N.b, ivec({0, 0}));
    EXPECT_EQ(N.m, ivec({2, 3}));
    EXPECT_EQ(N.n, ivec({1, 2}));
    // A factor worked out from the infinite position itself could turn into NaN; number 0 makes
    // the terms of that electrode drop out.
    EXPECT_TRUE(N.k.allFinite());
    EXPECT_VEC_NEAR(*N.err, vec({0.02, 0.02}), 1e-15);
}

TEST(AbemReader, BadFilesNameFileAndLine) {
    // Ten numbers, the fewest a data row may have.
    const char* row = "1 0 0 3 1 2 100 0.5 31 0.1\n";
    const std::string h = "Rows: 9 2 0\n\nTitles\n";
    const std::string texts[] = {h + row, h + row + "2 0 1 4 2 3 100 0.5 31\n",
                                 h + row + "2 0 1 4 2 3 100 0.5 31 one\n", "Rows: 9\n\nTitles\n",
                                 "Name: x\n\nTitles\n" + std::string(row), h + row + "2 0 nan 4 2 3 100 0.5 31 1\n",
                                 "Rows: 9 0 0\n\nTitles\n", std::string("Rows: 3 1.5 0\n\nTitles\n") + row,
                                 // A huge count takes no room beyond the rows the file holds.
                                 std::string("Rows: 27 999999999 0\n\nTitles\n") + row};
    expectFileErrors(readampfile, "bad.amp",
                     {{texts[0].c_str(), 5, "not enough data present!"},
                      {texts[1].c_str(), 5, "9 numbers, at least 10 expected"},
                      {texts[2].c_str(), 5, "not a list of numbers"},
                      {texts[3].c_str(), 1, "\"Rows\" needs three"},
                      {texts[4].c_str(), 0, "no \"Rows\" line"},
                      {texts[5].c_str(), 5, "position 3"},
                      {texts[6].c_str(), 0, "no data rows"},
                      {texts[7].c_str(), 1, "not a whole number"},
                      {texts[8].c_str(), 5, "not enough data present! (1 of 999999999 rows)"}});
    try {
        readampfile("/nonexistent/x.amp");
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("Could not open amp file /nonexistent/x.amp!"), std::string::npos);
    }
}

// ---- Lippmann --------------------------------------------------------------

TEST(LippmannReader, DecimalCommasAndBackwardsCable) {
    CaptureMessages msgs;
    const std::string f = inst("lippmann/backwards.tx0");
    // The second argument is filled with the frequencies found in the file, in ascending order.
    Eigen::VectorXd ff;
    const DataSet N = readtx0file(f, ff);
    ASSERT_EQ(N.elec.rows(), 6);
    ASSERT_EQ(N.elec.cols(), 3);
    // The cable was laid from the far end, so positions fall as electrode numbers rise. The table
    // keeps the numbering and is not sorted by position.
    EXPECT_VEC_NEAR(N.elec.col(0), vec({12.5, 10, 7.5, 5, 2.5, 0}), 0);
    EXPECT_TRUE(N.elec.rightCols(2).isZero());
    // The row right after the table header is skipped, as are a text line
    // and a row without frequency.
    EXPECT_EQ(N.a, ivec({1, 2, 3}));
    EXPECT_EQ(N.b, ivec({4, 5, 6}));
    EXPECT_EQ(N.m, ivec({2, 3, 4}));
    EXPECT_EQ(N.n, ivec({3, 4, 5}));
    ASSERT_TRUE(N.u && N.i && N.rho && N.err && N.ip);
    // Voltage and IP values change sign against the file, and rho takes its sign from the voltage:
    // -0.1 / 0.05 = -2.
    EXPECT_VEC_NEAR(*N.u, vec({-0.1, -0.08, -0.06}), 1e-15);
    EXPECT_VEC_NEAR(*N.i, vec({0.05, 0.05, 0.04}), 1e-15);
    EXPECT_VEC_NEAR(*N.rho, vec({-2, -1.6, -1.5}), 1e-13);
    EXPECT_VEC_NEAR(*N.ip, vec({-12.5, -10, -8}), 0);
    EXPECT_VEC_NEAR(*N.err, vec({0.005, 0.004, 0.01}), 1e-15);
    // Wenner of 2.5 m laid backwards: the factor stays positive.
    EXPECT_NEAR(N.k(0), 2 * kPi * 2.5, 1e-9);
    // As the factor stays positive, r keeps the negative sign of rho: -2 * 15.7 is about -31.4.
    EXPECT_VEC_NEAR(N.r, (N.rho->array() * N.k.array()).matrix(), 1e-12);
    EXPECT_VEC_NEAR(ff, vec({1}), 0);
    // The tables over all frequencies are set only when there is more than one.
    EXPECT_FALSE(N.allip || N.allrho);
    ASSERT_EQ(msgs.lines().size(), 2u);
    EXPECT_EQ(msgs.lines()[0], f + ": 2 lines of the data table are not data rows and were skipped");
    EXPECT_EQ(msgs.lines()[1], f + ": 3 Measurements with 6 Electrodes");
}

TEST(LippmannReader, SeveralFrequenciesKeepTheLowestByMeasurementNumber) {
    CaptureMessages msgs;
    Eigen::VectorXd ff;
    const DataSet N = readtx0file(inst("lippmann/multi.tx0"), ff);
    // 24 electrodes 2 m apart from 5 m on end at 5 + 23 * 2 = 51 m.
    ASSERT_EQ(N.elec.rows(), 24);
    EXPECT_EQ(N.elec.cols(), 2);
    EXPECT_DOUBLE_EQ(N.elec(0, 0), 5);
    EXPECT_DOUBLE_EQ(N.elec(23, 0), 51);
    EXPECT_VEC_NEAR(ff, vec({1, 4}), 0);
    // The plain columns hold the values of the lowest frequency, one datum per measurement number.
    EXPECT_EQ(N.a, ivec({1, 2, 21}));
    EXPECT_VEC_NEAR(*N.i, vec({0.2, 0.1, 0.1}), 1e-15);
    EXPECT_VEC_NEAR(*N.u, vec({-0.01, -0.01, -0.03}), 1e-15);
    EXPECT_VEC_NEAR(*N.ip, vec({-1, -2, -3}), 0);
    EXPECT_VEC_NEAR(*N.err, vec({0.01, 0.01, 0.015}), 1e-15);
    ASSERT_TRUE(N.allip && N.allrho);
    Eigen::MatrixXd ip(3, 2), rho(3, 2);
    // Rows are measurements and columns are frequencies in the order of ff, so the first column
    // repeats N.ip, and in rho it repeats U / I: -0.01 / 0.2 = -0.05.
    ip << -1, -4, -2, -5, -3, -6;
    rho << -0.05, -0.1, -0.1, -0.2, -0.3, -0.4;
    EXPECT_TRUE(N.allip->isApprox(ip));
    EXPECT_TRUE(N.allrho->isApprox(rho));
    // The single-frequency entry gives the data set only.
    EXPECT_EQ(readtx0file(inst("lippmann/multi.tx0")).size(), 3);
}

TEST(LippmannReader, HeaderKeys) {
    TempDir dir;
    // The line after the one with "#" is skipped, so the single data row comes third; it uses
    // electrodes 1 to 4.
    const std::string table = "#    A\nunits\n1 1 4 2 3 10 10 1 0 0 0 1 1\n";
    struct Case {
        const char* head;
        std::vector<double> x;  // expected first column of elec
        int cols;
    };
    // In the first case the start of 2,5 counts as 2 while the separation keeps its fraction: 2,
    // 4.5, 7, 9.5. In the second the last number comes before start and separation; the table is
    // laid out when that line is read, so all positions stay 0. In the third an explicit position
    // replaces that of electrode 3 and adds a z column.
    const Case cases[] = {
        {"* Electrode start (m) : 2,5\n* Electrode separation (m) : 2,5\n* Electrode last num : 4\n",
         {2, 4.5, 7, 9.5}, 2},
        {"* Electrode last num : 4\n* Electrode start (m) : 5\n* Electrode separation (m) : 2\n", {0, 0, 0, 0}, 2},
        {"* Electrode start (m) : 5\n* Electrode separation (m) : 2\n* Electrode last num : 4\n"
         "* Electrode [3] position x y z in m: 8,5 1,0 -0,5\n",
         {5, 7, 8.5, 11}, 3},
    };
    CaptureMessages msgs;
    for (const auto& c : cases) {
        const DataSet N = readtx0file(dir.write("h.tx0", std::string(c.head) + table));
        ASSERT_EQ(N.elec.rows(), 4) << c.head;
        ASSERT_EQ(N.elec.cols(), c.cols) << c.head;
        for (int e = 0; e < 4; ++e) EXPECT_DOUBLE_EQ(N.elec(e, 0), c.x[e]) << c.head;
        if (c.cols == 3) {
            EXPECT_DOUBLE_EQ(N.elec(2, 1), 1);
            // Row 2 is electrode 3, the one with a given position; the others get height 0 in the
            // added column.
            EXPECT_DOUBLE_EQ(N.elec(2, 2), -0.5);
            EXPECT_DOUBLE_EQ(N.elec(0, 2), 0);
        }
    }
}

TEST(LippmannReader, MeasurementWithoutLowestFrequencyIsLeftOutAndReported) {
    TempDir dir;
    CaptureMessages msgs;
    // The first field is the measurement number and the last the frequency. Measurements 1, 2 and
    // 3 have rows at 2 Hz, but only 1 and 3 have one at 1 Hz, and the rows are not grouped by
    // number.
    const auto f = dir.write("m.tx0",
                             "* Electrode last num : 4\n#    A\nunits\n"
                             "1 1 4 2 3 10 10 1 0 0 0 1 2\n2 1 4 2 3 10 20 1 0 0 0 2 2\n"
                             "3 1 4 2 3 10 30 1 0 0 0 3 2\n1 1 4 2 3 10 40 1 0 0 0 4 1\n"
                             "3 1 4 2 3 10 50 1 0 0 0 5 1\n");
    const DataSet N = readtx0file(f);
    // Measurement 2 has no row at 1 Hz: no row of another frequency stands in.
    EXPECT_VEC_NEAR(*N.u, vec({-0.04, -0.05}), 1e-15);
    ASSERT_TRUE(N.allip);
    EXPECT_EQ(N.allip->rows(), 2);
    // Second kept measurement, second frequency: this is number 3 at 2 Hz, whose IP value in the
    // file is 3.
    EXPECT_DOUBLE_EQ((*N.allip)(1, 1), -3);
    EXPECT_EQ(msgs.lines().front(), f + ": 1 measurement numbers have no row at the lowest frequency and are left out");
}

TEST(LippmannReader, BadFilesNameFileAndLine) {
    const char* el = "* Electrode last num : 6\n";
    const std::string texts[] = {
        std::string(el) + "1 1 4 2 3 10 10 1 0 0 0 1 1\n",
        std::string(el) + "* Electrode [9] position x y z in m: 1 0 0\n#    A\n",
        std::string(el) + "* Electrode [x] position x y z in m: 1 0 0\n#    A\n",
        std::string(el) + "* Electrode [2] position x y z in m: 1 0\n#    A\n",
        std::string(el) + "#    A\nunits\n1 1 7 2 3 10 10 1 0 0 0 1 1\n",
        std::string(el) + "#    A\nunits\n0 1 4 2 3 10 10 1 0 0 0 1 1\n",
        "* Electrode last num : many\n",
        std::string(el) + "#    A\nunits\n",
    };
    expectFileErrors([](const std::string& p) { return readtx0file(p); }, "bad.tx0",
                     {{texts[0].c_str(), 0, "no data table"},
                      {texts[1].c_str(), 2, "electrode number from 1 to 6"},
                      {texts[2].c_str(), 2, "electrode number from 1 to 6"},
                      {texts[3].c_str(), 2, "three coordinates"},
                      {texts[4].c_str(), 4, "electrode 7 is not in the table of 6 electrodes"},
                      {texts[5].c_str(), 4, "measurement number 0"},
                      {texts[6].c_str(), 1, "last electrode number"},
                      {texts[7].c_str(), 0, "no data rows"}});
    try {
        readtx0file("/nonexistent/x.tx0");
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("Could not open file"), std::string::npos);
    }
}

// ---- RESECS ----------------------------------------------------------------

struct Answer : Prompter {
    // Left unset, it stands for a user who closes the dialog.
    std::optional<std::string> answer;
    std::vector<std::string> prompts;
    std::optional<std::string> inputdlg(const std::string& prompt, const std::string&, const std::string&) override {
        prompts.push_back(prompt);
        return answer;
    }
};

TEST(ResecsReader, NamedColumnsTypeColumnAndThreeCoordinates) {
    const DataSet N = readresecsfile(inst("resecs/grid.txt"));
    Eigen::MatrixXd elec(8, 3);
    // The distinct positions are sorted by x and then by y: five along x = 0, then three more
    // along y = 0. The corner at the origin belongs to both lines but appears once.
    elec << 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0;
    EXPECT_EQ(N.elec, elec);
    EXPECT_EQ(N.a, ivec({1, 2, 1}));
    EXPECT_EQ(N.b, ivec({8, 5, 6}));
    EXPECT_EQ(N.m, ivec({6, 3, 7}));
    EXPECT_EQ(N.n, ivec({7, 4, 8}));
    EXPECT_VEC_NEAR(N.r, vec({105.2, 98.7, 120}), 0);
    EXPECT_VEC_NEAR(*N.i, vec({0.1, 0.1, 0.05}), 1e-15);
    // The reader itself keeps the datum with 12 V; only read2dfile removes it, as the test of the
    // read entry shows.
    EXPECT_VEC_NEAR(*N.u, vec({0.25, 0.16, 12}), 1e-15);
    EXPECT_VEC_NEAR(*N.rho, vec({2.5, 1.6, 240}), 1e-12);
    EXPECT_VEC_NEAR(*N.ip, vec({3.5, 2.5, 4}), 0);
    EXPECT_VEC_NEAR(*N.err, vec({0.05, 0.02, 0.1}), 1e-15);
    // Electrodes 1, 6, 7 and 8 lie at x = 0, 1, 2 and 3 on y = 0, a Wenner layout of 1 m.
    EXPECT_NEAR(N.k(0), 2 * kPi, 1e-9);
    EXPECT_TRUE(N.k.isApprox(getkonf3d(N)));
}

TEST(ResecsReader, PoleDipoleWithoutRhoColumn) {
    const DataSet N = readresecsfile(inst("resecs/pole.txt"));
    ASSERT_EQ(N.elec.rows(), 4);
    EXPECT_DOUBLE_EQ(N.elec(3, 2), 0.5);  // decimal comma; differs in z only from nothing else
    EXPECT_EQ(N.a, ivec({1, 1}));
    EXPECT_EQ(N.b, ivec({0, 0}));
    EXPECT_EQ(N.m, ivec({2, 3}));
    EXPECT_EQ(N.n, ivec({3, 4}));
    // For a single current electrode the factor is 2 pi / (1/AM - 1/AN); with AM = 1 and AN = 2
    // this is 4 pi.
    EXPECT_NEAR(N.k(0), 4 * kPi, 1e-9);
    EXPECT_VEC_NEAR(N.r, (N.rho->array() * N.k.array()).matrix(), 1e-12);
    // rho is 2.5 here, so r is about 31.4.
    EXPECT_NEAR(N.r(0), 2.5 * 4 * kPi, 1e-9);
    EXPECT_FALSE(N.ip || N.err);
}

TEST(ResecsReader, ReadEntryDropsHighVoltagesAndAsksForTheProfile) {
    const std::string f = inst("resecs/grid.txt");
    Answer ask;
    ask.answer = "2";
    CaptureMessages msgs;
    const DataSet P = read2dfile(f, &ask);
    // The only message is about the 12 V datum, which is above the limit of 9.9 V.
    ASSERT_EQ(msgs.lines().size(), 1u);
    EXPECT_EQ(msgs.lines()[0], f + ": 1 data with a voltage above 9.9 V removed");
    ASSERT_EQ(ask.prompts.size(), 1u);
    EXPECT_EQ(ask.prompts[0], "2profiles present. Specify number!");
    // Profile 2 is the line y = 0; its 12 V datum was removed before the cut.
    ASSERT_EQ(P.size(), 1);
    // The cut to a profile turns three coordinates into two.
    EXPECT_EQ(P.elec.cols(), 2);
    EXPECT_DOUBLE_EQ(P.r(0), 105.2);
    ask.answer = "1";
    const DataSet Q = read2dfile(f, &ask);
    ASSERT_EQ(Q.size(), 1);
    // Profile 1 is the line x = 0, with the one datum measured on electrodes 2 to 5.
    EXPECT_DOUBLE_EQ(Q.r(0), 98.7);
    ask.answer.reset();
    // Without an answer the read must end with Cancelled and not fall back to some profile.
    EXPECT_THROW(read2dfile(f, &ask), Cancelled);
    // One profile: taken without a question.
    const DataSet R = read2dfile(inst("resecs/pole.txt"), &ask);
    EXPECT_EQ(R.size(), 2);
    // The three reads of the grid asked one question each; the file with one profile added none.
    EXPECT_EQ(ask.prompts.size(), 3u);
}

TEST(ResecsReader, BadFilesNameFileAndLine) {
    // Six columns, the fewest accepted here: each electrode named needs x, y and z.
    const std::string xyz = "C1(x) C1(y) C1(z) P1(x) P1(y) P1(z)";
    const std::string texts[] = {
        "C1(x) C1(z) P1(x) P1(y) P1(z)\n0 0 1 0 0\n",
        "C1(x) C1(y) C1(z) P1(x) P1(y)\n0 0 0 1 0\n",
        "C1(x) C1(y) P1(x) P1(y)\n0 0 1 0\n",
        "\n0 0 0 1 0 0\n",
        xyz + "\n0 0 0 1 0 0\n0 0 0 x 0 0\n",
        xyz + "\n0 0 0 1 0\n",
        xyz + "\n",
        "c1(x) C1(y) C1(z) P1(x) P1(y) P1(z)\n0 0 0 1 0 0\n",
    };
    expectFileErrors(readresecsfile, "bad.txt",
                     {{texts[0].c_str(), 1, "no x and y columns of C1"},
                      {texts[1].c_str(), 1, "no z column of P1"},
                      {texts[2].c_str(), 1, "no z column of C1"},
                      {texts[3].c_str(), 1, "no column names"},
                      {texts[4].c_str(), 3, "field 4 (\"x\") is not a number"},
                      {texts[5].c_str(), 2, "5 fields, 6 expected"},
                      {texts[6].c_str(), 0, "no data lines"},
                      {texts[7].c_str(), 1, "no x and y columns of C1"}});
}

}  // namespace
}  // namespace veld
