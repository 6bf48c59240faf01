/*
 * Feeds small Res2dinv files, some written to a temporary directory and some kept as fixtures, to
 * readres2dinvfile and checks the DataSet that comes back. The header and its flags decide how a
 * data row turns into electrode positions; the distinct positions become the electrode table, and
 * each datum points into it by 1-based number, with 0 for an absent electrode. Malformed content
 * must throw a FileError, while a file that cannot be opened gives an empty set and a message. The
 * tests hold a CaptureMessages object while reading, and several compare the captured lines word
 * for word.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "data/getkonf.hpp"
#include "fileio/datafiles.hpp"
#include "helpers.hpp"

namespace veld {
namespace {

using testing::CaptureMessages;
using testing::fixture;
using testing::TempDir;

// Turns an electrode number into its x. Number 0 has no row in the table, so it gives NAN instead
// of indexing row -1; that lets absent electrodes be compared with the NAN entries of ArrayCase.
double xOf(const DataSet& N, int e) { return e == 0 ? NAN : N.elec(e - 1, 0); }

// One datum of a surface array: x, a, n, location -> A, B, M, N positions
// (NAN where the array has no such electrode).
struct ArrayCase {
    int typ;
    double x, a, n;
    // With 0, x is the position of the leftmost electrode; with 1 it lies inside the array. Wenner
    // with x = 10, a = 2: 0 gives 10, 12, 14, 16 and 1 gives 7, 9, 11, 13.
    int loc;
    double A, B, M, N;
};

TEST(Res2dinvReader, SurfaceArrayPositions) {
    // A negative n turns the array round: type 6 with x = 0, a = 1, n = -2 has N at 0, M at 1 and
    // A at 3, so x still marks the left end.
    const ArrayCase cases[] = {
        {1, 10, 2, 0, 1, 7, 13, 9, 11},
        {1, 10, 2, 0, 0, 10, 16, 12, 14},
        {2, 10, 2, 0, 1, 9, NAN, 11, NAN},
        {3, 10, 1, 2, 1, 8, 9, 11, 12},
        {3, 0, 1, 0.333, 0, 0, 1, 1.335, 2.335},  // n = 400/1200, then the 5 mm grid
        {4, 10, 1, 0, 1, 8.5, 9.5, 10.5, 11.5},
        {5, 10, 1, 0, 1, 8.5, 10.5, 9.5, 11.5},
        {6, 0, 1, -2, 0, 3, NAN, 1, 0},
        {6, 10, 1, 2, 1, 8, NAN, 10, 11},
        {7, 10, 1, 2, 1, 7.5, 12.5, 9.5, 10.5},
    };
    TempDir dir;
    CaptureMessages msgs;
    for (const auto& c : cases) {
        // Only these array types carry an n column. For the others the row has three numbers, and
        // a fourth would be rejected as a wrong count.
        const bool withN = c.typ == 3 || c.typ == 6 || c.typ == 7;
        std::string row = withN ? fmt::format("{} {} {} 100", c.x, c.a, c.n) : fmt::format("{} {} 100", c.x, c.a);
        // Header order: title, unit spacing, array type, number of data, location flag, IP flag,
        // then the single data row.
        const auto p = dir.write("s.dat", fmt::format("T\n1\n{}\n1\n{}\n0\n{}\n", c.typ, c.loc, row));
        const DataSet N = readres2dinvfile(p);
        // Fatal on purpose: without a datum, the reads at index 0 below would be out of range.
        ASSERT_EQ(N.size(), 1) << c.typ;
        EXPECT_TRUE(N.elec.col(1).isZero());
        const double got[4] = {xOf(N, N.a(0)), xOf(N, N.b(0)), xOf(N, N.m(0)), xOf(N, N.n(0))};
        const double want[4] = {c.A, c.B, c.M, c.N};
        for (int q = 0; q < 4; ++q) {
            // NAN never compares equal or near to anything, so an absent electrode needs its own
            // check.
            if (std::isnan(want[q])) EXPECT_TRUE(std::isnan(got[q])) << "type " << c.typ << " electrode " << q;
            else EXPECT_NEAR(got[q], want[q], 1e-12) << "type " << c.typ << " electrode " << q;
        }
        // The stored factors must belong to the positions after rounding to the grid, so they are
        // compared with a fresh computation from the finished set.
        EXPECT_TRUE(N.k.isApprox(getkonf(N)));
    }
}

TEST(Res2dinvReader, ErrorBlockAndTopography) {
    CaptureMessages msgs;
    const std::string f = fixture("res_wenner_err.dat");
    const DataSet N = readres2dinvfile(f);
    ASSERT_EQ(N.size(), 3);
    ASSERT_TRUE(N.err);
    EXPECT_DOUBLE_EQ((*N.err)(0), 0.05);  // error type 0: in the unit of the data
    EXPECT_DOUBLE_EQ((*N.err)(1), 0.05);
    EXPECT_DOUBLE_EQ((*N.err)(2), 0.02);
    ASSERT_TRUE(N.topo);  // flag 2 reads like 1
    EXPECT_EQ(N.topo->rows(), 2);
    EXPECT_DOUBLE_EQ((*N.topo)(1, 1), 99);
    // x = 10, 12, 14 with a = 2 and x at the first electrode: 10..20 in 2 m steps.
    EXPECT_EQ(N.elec.rows(), 6);
    // One message on opening and one summary after reading; the size is asserted before the lines
    // are indexed.
    ASSERT_EQ(msgs.lines().size(), 2u);
    EXPECT_EQ(msgs.lines()[0], "Opening datafile: " + f + " -->Wenner line with errors");
    EXPECT_EQ(msgs.lines()[1], "Wenner Array 3 Datum Points min=50.0,max=200.0");

    // Error type 1 keeps the numbers.
    TempDir dir;
    std::string text = testing::slurp(f);
    // "data)" and its newline are six characters, so the replaced character is the error type 0 on
    // the next line. The fixture has to keep that header text for the search to hit.
    text.replace(text.find("data)\n0\n") + 6, 1, "1");
    const DataSet E = readres2dinvfile(dir.write("e1.dat", text));
    // The same file number is 0.05 under type 0 and 5 under type 1.
    EXPECT_DOUBLE_EQ((*E.err)(0), 5);
}

TEST(Res2dinvReader, DipoleDipoleWithIp) {
    CaptureMessages msgs;
    const DataSet N = readres2dinvfile(fixture("res_dd_ip.dat"));
    ASSERT_EQ(N.size(), 2);
    ASSERT_TRUE(N.ip);
    EXPECT_DOUBLE_EQ((*N.ip)(0), 12.5);
    EXPECT_DOUBLE_EQ(N.r(1), 80);
    // The topography stays an unset optional, not an empty matrix, when the file has none.
    EXPECT_FALSE(N.topo);
    EXPECT_EQ(msgs.lines()[1], "Dipole-Dipole Array 2 Datum Points min=80.0,max=100.0");
}

TEST(Res2dinvReader, GeneralArrayWithRemoteElectrodes) {
    CaptureMessages msgs;
    const DataSet N = readres2dinvfile(fixture("res_general.dat"));
    ASSERT_EQ(N.size(), 3);
    ASSERT_EQ(N.elec.rows(), 5);  // 0..4, the remote position is gone
    // A remote electrode is expressed by number 0 in the datum. If its placeholder coordinate
    // stayed in the table, it would count as a real position.
    EXPECT_LT(N.elec.col(0).maxCoeff(), 9999);
    EXPECT_EQ(N.b(1), 0);  // three electrodes: no B
    EXPECT_GT(N.n(1), 0);
    EXPECT_EQ(N.b(2), 0);  // two electrodes: neither B nor N
    EXPECT_EQ(N.n(2), 0);
    // The grid rounds to the nearest 0.005: 1.002 is 200.4 steps and becomes 200, 3.998 is 799.6
    // steps and becomes 800.
    EXPECT_DOUBLE_EQ(xOf(N, N.a(2)), 1.0);  // 1.002 on the 5 mm grid
    EXPECT_DOUBLE_EQ(xOf(N, N.m(2)), 4.0);  // 3.998
    EXPECT_DOUBLE_EQ(N.r(2), 70);
    // rho is filled only when the file holds resistances; here the values go straight to r.
    EXPECT_FALSE(N.rho);
    ASSERT_TRUE(N.topo);
    EXPECT_EQ(msgs.lines()[1], "Mixed Array 3 Datum Points min=50.0,max=100.0");
}

TEST(Res2dinvReader, CrossHoleLayoutGetsTheFactorOfEveryDatum) {
    // Sorted by position, the last electrode (5, 6) lies nearer to the first
    // (0, 1) than the layout's mean does; two boreholes are still no ring.
    CaptureMessages msgs;
    const DataSet N = readres2dinvfile(fixture("res_crosshole.dat"));
    ASSERT_EQ(N.size(), 20);
    ASSERT_EQ(N.elec.rows(), 26);
    ASSERT_EQ(N.k.size(), 20);
    for (Eigen::Index d = 0; d < N.size(); ++d) {
        const Eigen::Vector2d A = N.elec.row(N.a(d) - 1), M = N.elec.row(N.m(d) - 1);
        // The surface z = 0 acts as a mirror for buried electrodes, so M also counts through its
        // image at -z. The sign convention of z does not matter here.
        const Eigen::Vector2d Mimage(M(0), -M(1));
        // Pole-pole factor, using A and M alone. With both at the surface and 1 m apart, the two
        // distances are equal and k = 4 pi / 2 = 2 pi.
        const double k = 4 * M_PI / (1 / (A - M).norm() + 1 / (A - Mimage).norm());
        EXPECT_NEAR(N.k(d), k, 1e-9) << d;
    }
}

TEST(Res2dinvReader, ResistancesBecomeApparentResistivities) {
    TempDir dir;
    CaptureMessages msgs;
    // The 1 below the text line marks the values as resistances. The row lists the electrode
    // count, then x and z of A, B, M and N, then the value: A = 0, B = 3, M = 1, N = 2.
    const auto p = dir.write("r.dat",
                             "T\n1\n11\n0\nType of measurement\n1\n1\n1\n0\n4 0 0 3 0 1 0 2 0 0.5\n");
    const DataSet N = readres2dinvfile(p);
    ASSERT_TRUE(N.rho);
    EXPECT_DOUBLE_EQ((*N.rho)(0), 0.5);
    // Wenner spacing 1 has the factor 2 pi, so 0.5 ohm becomes about 3.14 ohm metres.
    EXPECT_NEAR(N.r(0), 0.5 * 2 * M_PI, 1e-9);
    // The summary reports the file's own numbers, before the factor is applied.
    EXPECT_EQ(msgs.lines()[1], "Mixed Array 1 Datum Points min=0.5,max=0.5");
}

TEST(Res2dinvReader, SurfaceAndBoreholeListsAreReadPast) {
    CaptureMessages msgs;
    const DataSet N = readres2dinvfile(fixture("res_type12.dat"));
    ASSERT_EQ(N.size(), 2);
    ASSERT_EQ(N.elec.rows(), 4);  // (0,0) (0,1) (0,2) (1,0): (0,2) only through the data
    // Electrodes are sorted by x and then by z, so (0,2) is row 2 and comes before (1,0), which is
    // electrode 4.
    EXPECT_DOUBLE_EQ(N.elec(2, 1), 2);
    EXPECT_EQ(N.b(0), 0);
    EXPECT_EQ(N.b(1), 4);
    EXPECT_EQ(N.n(1), 3);
}

TEST(Res2dinvReader, FieldLinesReadCompletely) {
    CaptureMessages msgs;
    for (const char* name : {"field/Project4_Wenner_1.dat", "field/Wenner_1-2024-07-30-142945.dat"}) {
        const DataSet N = readres2dinvfile(fixture(name));
        // A Wenner line on 48 electrodes has 48 - 3a data at spacing a; a = 1 to 15 adds up to 720
        // - 360 = 360.
        EXPECT_EQ(N.size(), 360) << name;
        EXPECT_EQ(N.elec.rows(), 48) << name;
        EXPECT_DOUBLE_EQ(N.elec(47, 0), 470);
        ASSERT_TRUE(N.rho && N.ip && N.allip) << name;
        EXPECT_EQ(N.allip->cols(), 10);
        EXPECT_TRUE((N.r.array() > 0).all());
        // rho keeps the resistances as read, and r must be their product with the factors, datum
        // by datum.
        EXPECT_TRUE(N.r.isApprox(N.rho->cwiseProduct(N.k)));
    }
    // The example line is the second field line.
    const DataSet E = readres2dinvfile(std::string(VELD_SOURCE_DIR) + "/examples/permafrost-wenner.dat");
    const DataSet F = readres2dinvfile(fixture("field/Wenner_1-2024-07-30-142945.dat"));
    EXPECT_TRUE(E.r.isApprox(F.r));
    // The example carries the line's relief from its GPS survey: 27 points, from the first electrode on.
    ASSERT_TRUE(E.topo);
    ASSERT_EQ(E.topo->rows(), 27);
    EXPECT_EQ(E.topo->row(0), Eigen::RowVector2d(0, 85.9));
    EXPECT_EQ(E.topo->row(26), Eigen::RowVector2d(468.9, 92.0));
    EXPECT_FALSE(F.topo);
    EXPECT_DOUBLE_EQ((*F.rho)(0), 66.3531);
    EXPECT_DOUBLE_EQ((*readres2dinvfile(fixture("field/Project4_Wenner_1.dat")).rho)(0), 11.3852118483782);
    // ip is the mean over the decay windows, whose single values stay in the columns of allip.
    EXPECT_NEAR((*F.ip)(0), (*F.allip).row(0).mean(), 1e-15);
}

TEST(Res2dinvReader, MalformedFilesNameFileAndLine) {
    struct Case {
        const char* text;
        // Counted from 1. When a file ends too early, this is the last line it has.
        long line;
        const char* what;
    };
    // Expected counts in the general array follow from the first number of the row: 4 electrodes
    // need 1 + 4 * 2 + 1 = 10 numbers, and 2 electrodes with one IP value need 1 + 2 * 2 + 1 + 1 =
    // 7.
    const Case cases[] = {
        {"T\n1\n8\n1\n1\n0\n0 1 100\n", 3, "Dipol-Dipol-Equatorial NOT yet supported!"},
        {"T\n1\n9\n1\n1\n0\n0 1 100\n", 3, "array type 9"},
        {"T\n1\n1\n2\n1\n0\n0 1 100\n", 7, "file ends after 1 of 2 data rows"},
        {"T\n1\n1\n1\n1\n0\n0 1 100 7\n", 7, "4 numbers, 3 expected"},
        {"T\n1\n1\n1\n1\n0\n0 1\n", 7, "2 numbers, 3 expected"},
        {"T\n1\n11\n0\nx\n0\n1\n1\n0\n5 0 0 1 0 2 0 3 0 4 0 9\n", 10, "2, 3 or 4"},
        {"T\n1\n11\n0\nx\n0\n1\n1\n0\n4 0 0 1 0 2 0 3 0\n", 10, "9 numbers, 10 expected"},
        {"T\n1\n11\n0\nx\n0\n1\n1\n0\n4 0 0 1 0 2 0 3 0 x\n", 10, "list of numbers"},
        {"T\n1\n11\n0\nx\n0\n1\n1\n1\nIP\nmsec\n0.1\n2 0 0 1 0 100\n", 13, "6 numbers, 7 expected"},
        {"T\n1\n1\n1\n1\n0\n0 1 100\n1\n3\n0 1\n", 10, "file ends after 1 of 3 topography points"},
        {"T\n1\n1\n1\n1\n0\n0 1 100\n1\n2\n0 1\n5\n", 11, "topography point needs x and height"},
        {"T\nx\n", 2, "unit electrode spacing"},
        {"T\n1\n11\n0\nx\n0\n1\n1\n11\nIP\nmV/V\nten windows\n", 12, "number of IP windows"},
        {"T\n1\n12\n1\n1\n0\nSurface\n2\n0 0\n1\n", 10, "x and z"},
    };
    TempDir dir;
    CaptureMessages msgs;
    for (const auto& c : cases) {
        const auto p = dir.write("bad.dat", c.text);
        try {
            readres2dinvfile(p);
            // Not fatal, so the remaining cases still run after one that fails to throw.
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const FileError& e) {
            EXPECT_EQ(e.file(), p);
            EXPECT_EQ(e.line(), c.line) << c.text << " -> " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << c.text << " -> " << e.what();
        }
    }
}

TEST(Res2dinvReader, UnreadableFileGivesEmptySetAndMessage) {
    CaptureMessages msgs;
    const DataSet N = readres2dinvfile("/nonexistent/r.dat");
    EXPECT_EQ(N.elec.size(), 0);
    EXPECT_EQ(N.size(), 0);
    // Exactly one line: no summary may follow when nothing was read.
    ASSERT_EQ(msgs.lines().size(), 1u);
    EXPECT_EQ(msgs.lines()[0], "Could not open datafile: /nonexistent/r.dat");
}

}  // namespace
}  // namespace veld
