/*
 * Checks the two readers for vertical soundings. readvesfile turns one file into a table of AB/2,
 * MN/2 and apparent resistivity; readsnd2d walks a list of such files with their positions, places
 * every sounding on a common line and merges them into one DataSet. Electrodes are sorted by x
 * over all soundings, whereas the data keep the order of the list. Progress and errors inside a
 * list go to standard output, so the tests capture it around the call; a FileError is left for
 * lists that yield no sounding at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "data/getkonf.hpp"
#include "fileio/datafiles.hpp"
#include "helpers.hpp"

namespace veld {
namespace {

using testing::TempDir;

constexpr double kPi = std::numbers::pi;

std::string soundings(const std::string& rel) { return std::string(VELD_TEST_DATA) + "/soundings/" + rel; }

// Copies into a std::vector, so that EXPECT_EQ can compare whole lists, including ones of
// different length, and print them. A column of a matrix is an expression, not a vector, and has
// to be wrapped in a VectorXd first.
std::vector<double> col(const Eigen::VectorXd& v) { return {v.data(), v.data() + v.size()}; }
std::vector<int> col(const Eigen::VectorXi& v) { return {v.data(), v.data() + v.size()}; }

// ---- VES files -------------------------------------------------------------

TEST(VesReader, ColumnsByHeaderName) {
    struct Case {
        const char* text;
        std::vector<double> rhoa;  // third column of the result
    };
    // Factor of a symmetric sounding: ((AB/2)^2 - (MN/2)^2) / (MN/2) * pi / 2. For 10 and 1 this
    // is 99 * pi / 2, about 155.5.
    const double k10 = 99 * kPi / 2;  // AB/2 = 10, MN/2 = 1
    // The name of the value column decides: Rhoa or App.Res is kept as apparent resistivity, while
    // Rho, Resistance or rho(Ohm) is a resistance and gets multiplied by the factor. Under a plain
    // R the third column comes back as 1. Without a header the order is AB/2, MN/2, apparent
    // resistivity.
    const Case cases[] = {
        {"AB/2  MN/2   Rhoa\n10 1 150\n3 1 120  # near\n", {150, 120}},
        {"AB/2 MN/2 Rho\n10 1 2\n", {2 * k10}},
        {"ab2 mn2 Rho_a\n10 1 2\n", {2 * k10}},
        {"AB MN Resistance\n10 1 2\n", {2 * k10}},
        {"AB/2 MN/2 rho(Ohm)\n10 1 2\n", {2 * k10}},
        {"AB/2 MN/2 App.Res err\n10 1 150 3\n", {150}},
        {"AB/2 MN/2 rhoa[Ohmm]\n10 1 150\n", {150}},
        {"AB/2 MN/2 R\n10 1 2\n3 1 5\n", {1, 1}},
        {"MN/2 Rhoa AB/2\n1 150 10\n", {150}},
        {"10 1 150\n3 1 120\n", {150, 120}},
        // A tab beside a blank encloses an empty name: the names on its
        // right point one column further.
        {"AB/2\t MN/2\tRhoa\n10 7 1 150\n", {150}},
        // MN/2 larger than AB/2: the factor turns negative.
        {"AB/2 MN/2 Rho\n1 2 1\n", {(1.0 - 4.0) / 1.0 * kPi / 2}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const Eigen::MatrixXd T = readvesfile(dir.write("s.ves", c.text));
        ASSERT_EQ(T.cols(), 3);
        ASSERT_EQ(T.rows(), static_cast<Eigen::Index>(c.rhoa.size())) << c.text;
        for (std::size_t r = 0; r < c.rhoa.size(); ++r)
            EXPECT_NEAR(T(static_cast<Eigen::Index>(r), 2), c.rhoa[r], 1e-9) << c.text;
    }
    const Eigen::MatrixXd T = readvesfile(dir.write("s.ves", "AB/2 MN/2 Rho\n10 1 2\n"));
    EXPECT_NEAR(T(0, 2), 311.0177, 1e-4);
    EXPECT_DOUBLE_EQ(T(0, 0), 10);
    EXPECT_DOUBLE_EQ(T(0, 1), 1);
    // The result has a fixed column order whatever the order in the file: AB/2 stands last here
    // and still comes back first.
    const Eigen::MatrixXd S = readvesfile(dir.write("s.ves", "MN/2 Rhoa AB/2\n1 150 10\n"));
    EXPECT_DOUBLE_EQ(S(0, 0), 10);
    EXPECT_DOUBLE_EQ(S(0, 1), 1);
    // The names are AB/2, an empty one, MN/2 and Rhoa, so the 7 belongs to the empty name and MN/2
    // is 1.
    const Eigen::MatrixXd U = readvesfile(dir.write("s.ves", "AB/2\t MN/2\tRhoa\n10 7 1 150\n"));
    EXPECT_DOUBLE_EQ(U(0, 1), 1);
}

TEST(VesReader, BadFilesNameFileAndLine) {
    struct Case {
        const char* text;
        // Counted from 1, header and comment lines included; 0 when the complaint concerns the
        // file as a whole.
        long line;
        const char* what;
    };
    const Case cases[] = {
        {"AB/2 Rhoa\n10 150\n", 1, "no MN/2 column"},
        {"AB/2 MN/2 Rhoa\n10 1 150\n3 1\n", 3, "2 numbers, 3 expected"},
        {"AB/2 MN/2 Rhoa\n10 1 high\n", 2, "not a list of numbers"},
        {"10 150\n3 120\n", 1, "2 columns, at least 3 expected"},
        {"AB/2 MN/2 x Rhoa\n10 1 150\n", 1, "column 4"},
        {"AB/2 MN/2 Rhoa\n# nothing\n", 0, "no data lines"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto p = dir.write("bad.ves", c.text);
        try {
            readvesfile(p);
            ADD_FAILURE() << c.text;
        } catch (const FileError& e) {
            EXPECT_EQ(e.file(), p);
            EXPECT_EQ(e.line(), c.line) << c.text << " -> " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << c.text << " -> " << e.what();
        }
    }
}

// ---- Sounding lists --------------------------------------------------------

TEST(SoundingListReader, ThreeSoundingsOfDifferentTypes) {
    ::testing::internal::CaptureStdout();
    // The list mixes a symmetric sounding at 0 with two half soundings at 4 and 10, which have no
    // B.
    const DataSet N = readsnd2d(soundings("line.s2d"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Sounding north.ves at x=0.0m\nSounding east.VES at x=4.0m\nSounding south.ves at x=10.0m\n");
    // Unused positions (B of the type 2 and x0 - AB/2 of the type 1 sounding)
    // are gone; x = 3 is B of north and A of east at once.
    EXPECT_EQ(col(Eigen::VectorXd(N.elec.col(0))),
              (std::vector<double>{-3, -2, -1, -0.5, 0.5, 1, 2, 3, 3.5, 4.5, 9, 9.5, 10.5, 11, 12, 14}));
    EXPECT_TRUE(N.elec.col(1).isZero());
    // Electrode numbers of the table above (1-based).
    EXPECT_EQ(col(N.a), (std::vector<int>{3, 2, 1, 8, 7, 15, 16}));
    EXPECT_EQ(col(N.b), (std::vector<int>{6, 7, 8, 0, 0, 0, 0}));
    // South is mirrored, so its M lies right of its N. Electrode 3 (x = -1) serves north twice, as
    // A of the first datum and as M of the third, where MN/2 has grown to 1.
    EXPECT_EQ(col(N.m), (std::vector<int>{4, 4, 3, 9, 9, 13, 14}));
    EXPECT_EQ(col(N.n), (std::vector<int>{5, 5, 6, 10, 10, 12, 11}));
    // East holds resistances, 2 and 1, taken with MN/2 = 0.5. AB/2 = 1 gives (1 - 0.25) / 0.5 and
    // AB/2 = 2 gives (4 - 0.25) / 0.5, each times pi / 2.
    const double ke = 0.75 / 0.5 * kPi / 2, ke2 = 3.75 / 0.5 * kPi / 2;
    const std::vector<double> r = col(N.r);
    const std::vector<double> expect = {100, 110, 120, 2 * ke, 1 * ke2, 200, 210};
    ASSERT_EQ(r.size(), expect.size());
    for (std::size_t q = 0; q < r.size(); ++q) EXPECT_NEAR(r[q], expect[q], 1e-12) << q;
    EXPECT_TRUE(N.k.isApprox(getkonf(N)));
    ASSERT_TRUE(N.eind && N.pos && N.names && N.nr);
    // Only the lower-case ending .ves is cut from a name.
    EXPECT_EQ(*N.names, (std::vector<std::string>{"north", "east.VES", "south"}));
    EXPECT_EQ(col(*N.pos), (std::vector<double>{0, 4, 10}));
    ASSERT_EQ(N.nr->size(), 3u);
    // nr lists, for each sounding, the 1-based numbers of its data in the merged set: 3 + 2 + 2 =
    // 7.
    EXPECT_EQ(col((*N.nr)[0]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(col((*N.nr)[1]), (std::vector<int>{4, 5}));
    EXPECT_EQ(col((*N.nr)[2]), (std::vector<int>{6, 7}));
    ASSERT_EQ(N.eind->size(), 3u);
    EXPECT_EQ((*N.eind)[1].rows(), 2);
    EXPECT_EQ((*N.eind)[1].cols(), 2);
    // eind keeps a small table per sounding with AB/2 in the first column and the apparent
    // resistivity in the second.
    EXPECT_DOUBLE_EQ((*N.eind)[1](1, 0), 2);
    EXPECT_NEAR((*N.eind)[1](1, 1), ke2, 1e-12);
    EXPECT_FALSE(N.err || N.rho || N.ip || N.i || N.u);
}

TEST(SoundingListReader, MissingFileSkippedAndListOrderKept) {
    TempDir dir;
    dir.write("far.ves", "AB/2 MN/2 Rhoa\n1 0.5 50\n");
    dir.write("near.ves", "AB/2 MN/2 Rhoa\n1 0.5 70\n2 0.5 80\n");
    // The third number of an entry is optional: far.ves goes without it and near.ves gives 0, and
    // both come out symmetric.
    const auto list = dir.write("l.s2d", "far.ves 50\nlost.ves 20.04\nnear.ves 0 0\n");
    ::testing::internal::CaptureStdout();
    const DataSet N = readsnd2d(list);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The position is announced before the file is looked for, with one decimal: 20.04 prints as
    // 20.0.
    EXPECT_EQ(out,
              "Sounding far.ves at x=50.0m\nSounding lost.ves at x=20.0m\nVES file lost.ves does not exist!\n"
              "Sounding near.ves at x=0.0m\n");
    EXPECT_EQ(col(Eigen::VectorXd(N.elec.col(0))),
              (std::vector<double>{-2, -1, -0.5, 0.5, 1, 2, 49, 49.5, 50.5, 51}));
    // far.ves comes first in the list and keeps datum 1, although its electrodes are the last ones
    // in x.
    EXPECT_EQ(col(N.r), (std::vector<double>{50, 70, 80}));
    EXPECT_EQ(*N.names, (std::vector<std::string>{"far", "near"}));
    // Numbers run on over the soundings actually read; the missing file takes none.
    EXPECT_EQ(col((*N.nr)[1]), (std::vector<int>{2, 3}));
}

TEST(SoundingListReader, ErrorEndsTheListAndKeepsEarlierSoundings) {
    TempDir dir;
    dir.write("a.ves", "AB/2 MN/2 Rhoa\n1 0.5 50\n");
    dir.write("b.ves", "AB/2 MN/2 Rhoa\n1 0.5 fifty\n");
    dir.write("c.ves", "AB/2 MN/2 Rhoa\n1 0.5 60\n");
    const auto list = dir.write("l.s2d", "a.ves 0\nb.ves 10\nc.ves 20\n");
    ::testing::internal::CaptureStdout();
    const DataSet N = readsnd2d(list);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The error of a sounding file is printed, not thrown, and names that file instead of the
    // list.
    EXPECT_NE(out.find(dir.file("b.ves") + ", line 2: the line is not a list of numbers\n"), std::string::npos) << out;
    // c.ves is intact, but must not even be announced once b.ves has failed.
    EXPECT_EQ(out.find("c.ves"), std::string::npos);
    EXPECT_EQ(N.size(), 1);
    EXPECT_EQ(N.names->size(), 1u);
}

TEST(SoundingListReader, BadListsAreErrors) {
    TempDir dir;
    struct Case {
        const char* list;
        const char* what;
    };
    // None of these files exists in the directory yet, and the last entry also lacks its position.
    // Since no sounding remains, the error names the list.
    const Case cases[] = {
        {"# only comments\n\n", "no sounding could be read"},
        {"lost.ves 0\n", "no sounding could be read"},
        {"a.ves\n", "no sounding could be read"},
    };
    for (const auto& c : cases) {
        const auto p = dir.write("l.s2d", c.list);
        ::testing::internal::CaptureStdout();
        // Google Test allows one capture of stdout at a time, so each round has to end its capture
        // whether or not the reader throws.
        try {
            readsnd2d(p);
            ADD_FAILURE() << c.list;
        } catch (const FileError& e) {
            EXPECT_EQ(e.file(), p);
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
        ::testing::internal::GetCapturedStdout();
    }
    // A bad entry line is named with its line before the list ends.
    dir.write("a.ves", "AB/2 MN/2 Rhoa\n1 0.5 50\n");
    ::testing::internal::CaptureStdout();
    const DataSet N = readsnd2d(dir.write("l.s2d", "a.ves 0\n\nb.ves far\n"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(dir.file("l.s2d") + ", line 3: an entry needs"), std::string::npos) << out;
    EXPECT_EQ(N.size(), 1);
    // A list that cannot be opened throws, unlike an unreadable Res2dinv file.
    EXPECT_THROW(readsnd2d("/nonexistent/l.s2d"), FileError);
}

TEST(SoundingListReader, ReadEntryTakesTheListByExtension) {
    TempDir dir;
    // The sounding files are looked up beside the list, so they have to be copied along with it.
    for (const char* f : {"line.s2d", "north.ves", "east.VES", "south.ves"})
        std::filesystem::copy_file(soundings(f), dir.file(f));
    // The upper-case name shows that the choice of reader ignores the case of the extension.
    std::filesystem::rename(dir.file("line.s2d"), dir.file("LINE.S2D"));
    ::testing::internal::CaptureStdout();
    const DataSet N = read2dfile(dir.file("LINE.S2D"));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(N.size(), 7);
}

}  // namespace
}  // namespace veld
