/*
 * Checks the reading of number tables from text against small tables written out in the tests. The
 * text passes through a TextLineReader, which hands out lines and counts them, and mytextscan
 * turns those lines into one column for each number the format keeps. The reader holds the
 * position, so a header taken before the scan shifts the line numbers in later messages. Bad input
 * is compared by its whole error text, so a change of wording fails here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/error.hpp"
#include "base/textscan.hpp"
#include "support/errors.hpp"

namespace veld {
namespace {

// Copies the columns into standard vectors, which compare unequal when lengths differ; Eigen
// asserts on such a comparison instead. The name table.txt is only a label that turns up in the
// error texts.
std::vector<std::vector<double>> scan(const std::string& text, const std::string& format,
                                      std::optional<std::size_t> maxRows = std::nullopt) {
    std::istringstream in(text);
    TextLineReader reader(in, "table.txt");
    std::vector<std::vector<double>> out;
    for (const auto& c : mytextscan(reader, format, maxRows)) out.emplace_back(c.data(), c.data() + c.size());
    return out;
}

using testing::errorText;

using Cols = std::vector<std::vector<double>>;

TEST(Destrip, CutsAtTheFirstMarker) {
    EXPECT_EQ(destrip("1 2 3  "), "1 2 3  ");
    EXPECT_EQ(destrip("# only a comment"), "");
    EXPECT_EQ(destrip("1 2 # x # y"), "1 2 ");
    EXPECT_EQ(destrip("1 2 // note", "//"), "1 2 ");
    EXPECT_EQ(destrip("1/2", "//"), "1/2");
}

TEST(Mytextscan, CommentsBlankLinesAndDecimalCommas) {
    // The number of columns comes from the format, not from the data: with no rows there are still
    // two columns, both empty.
    EXPECT_EQ(scan("# header\n\n   \n# end\n", "%f%f"), (Cols{{}, {}}));
    EXPECT_EQ(scan("# x z\n\n1,5 2,5\n3 4 # comment after the numbers\n#5 6\n", "%f%f"),
              (Cols{{1.5, 3}, {2.5, 4}}));
    // a comma is never a separator
    EXPECT_EQ(scan("12,3\n", "%f"), (Cols{{12.3}}));
    EXPECT_EQ(scan("1.5,2.5\n", "%f%f%f"), (Cols{{1.5}, {0.2}, {0.5}}));
}

TEST(Mytextscan, FormatFieldsAndReuseAlongTheLine) {
    // the text field is skipped; %d values are stored as doubles
    EXPECT_EQ(scan("1 2 3 4 C1 10.5 0,25 -3 7e2\n", "%d%d%d%d%*s%f%f%f%f"),
              (Cols{{1}, {2}, {3}, {4}, {10.5}, {0.25}, {-3}, {700}}));
    // the format is applied again until the line is used up; extra numbers are dropped
    EXPECT_EQ(scan("1 2 3 4 5\n6 7\n", "%f%f"), (Cols{{1, 6}, {2, 7}}));
    // fields with width or another conversion make no column but are read
    EXPECT_EQ(scan("9 1 2\n", "%g%f%f"), (Cols{{9}, {1}}));
    EXPECT_EQ(scan("1;2\n", "%f;%f"), (Cols{{1}, {2}}));
    // literal forms of numbers
    EXPECT_EQ(scan("+4 .5 5. -2.5E-1 1e3 inf\n", "%f%f%f%f%f%f"), (Cols{{4}, {0.5}, {5}, {-0.25}, {1000}, {HUGE_VAL}}));
}

TEST(Mytextscan, LineEndsByteOrderMarkAndRowLimit) {
    // The literal is split after the byte order mark because a hex escape takes in all hex digits
    // that follow, and the 1 would become part of it.
    EXPECT_EQ(scan("\xEF\xBB\xBF"
                   "1 2\r\n3,5 4\r\n\r\n",
                   "%f%f"),
              (Cols{{1, 3.5}, {2, 4}}));

    std::istringstream in("1\n2\n# skip\n3\n4\n");
    TextLineReader reader(in, "t.txt");
    EXPECT_EQ(mytextscan(reader, "%f", 3)[0], Eigen::Vector3d(1, 2, 3));
    std::string rest;
    ASSERT_TRUE(reader.next(rest));  // the further lines stay unread
    EXPECT_EQ(rest, "4");
    EXPECT_EQ(reader.lineNumber(), 5);
}

TEST(Mytextscan, BadLinesNameFileAndLine) {
    EXPECT_EQ(errorText([] { scan("1 2\n\n1 abc\n", "%f%f"); }),
              "table.txt, line 3: expected 2 numbers, read 1 from \"1 abc\": field 2 (\"abc\") is not a number");
    // expressions are not evaluated
    EXPECT_EQ(errorText([] { scan("2*3 4\n", "%f%f"); }), "table.txt, line 1: expected 2 numbers, read 1 from \"2*3 4\": field 2 (\"*3\") is not a number");
    // %d takes the 1 of 1.5 and stops at the point, so one number counts as read although field 1
    // is the one reported.
    EXPECT_EQ(errorText([] { scan("1.5 2 3 4 x 1 2 3 4\n", "%d%d%d%d%*s%f%f%f%f"); }),
              "table.txt, line 1: expected 8 numbers, read 1 from \"1.5 2 3 4 x 1 2 3 4\": field 1 (\"1.5\") is not a "
              "whole number");

    // header lines consumed by the caller count
    std::istringstream in("x z\n1 2\n3\n");
    TextLineReader reader(in, "line.txt");
    std::string header;
    reader.next(header);
    EXPECT_EQ(errorText([&] { mytextscan(reader, "%f%f"); }), "line.txt, line 3: expected 2 numbers, read 1 from \"3\": 1 fields, 2 expected");

    EXPECT_THROW(scan("1\n", "%*f%s"), Error);
    EXPECT_THROW(scan("1\n", "%f%[abc]"), Error);
    EXPECT_EQ(errorText([] { TextLineReader r("/no/such/file.txt"); }), "/no/such/file.txt: cannot be opened");
}

TEST(Mytextscan, LinesInMemoryAndTheLineOfEveryRow) {
    const std::vector<std::string> lines = {"header", "1 2", "# note", "", "3 4 # c", "5 6"};
    TextLineReader reader(lines, 1, "mem.txt");
    const ScannedTable t = scantable(reader, "%f%f");
    EXPECT_EQ(t.lines, (std::vector<long>{2, 5, 6}));
    ASSERT_EQ(t.cols.size(), 2u);
    EXPECT_EQ(t.cols[1], Eigen::Vector3d(2, 4, 6));
    // A literal of the format that is missing, and a line that ends early, in a reader's format.
    EXPECT_EQ(errorText([] { scan("1;2\n1 2\n", "%f;%f"); }),
              "table.txt, line 2: expected 2 numbers, read 1 from \"1 2\": \";\" expected before \"2\"");
    // The two counts differ by the skipped text: WN is one of the 8 fields found, but not one of
    // the 7 numbers read.
    EXPECT_EQ(errorText([] { scan("1 4 2 3 WN 100 5 50\n", "%d%d%d%d%*s%f%f%f%f"); }),
              "table.txt, line 1: expected 8 numbers, read 7 from \"1 4 2 3 WN 100 5 50\": 8 fields, 9 expected");
}

TEST(Mytextscan, ReadsAFileWithWindowsLineEnds) {
    TextLineReader reader(std::string(VELD_TEST_DATA) + "/textscan/profile_crlf.txt");
    const auto cols = mytextscan(reader, "%f%f");
    ASSERT_EQ(cols.size(), 2u);
    ASSERT_EQ(cols[0].size(), 4);
    EXPECT_EQ(cols[0](3), 12.5);
    EXPECT_EQ(cols[1](3), -1.25);
}

}  // namespace
}  // namespace veld

namespace veld {
namespace {

TEST(Lower, LettersOnly) {
    EXPECT_EQ(lower("Rho_A/mV 2,5 # KA"), "rho_a/mv 2,5 # ka");
    EXPECT_EQ(lower(""), "");
}

}  // namespace
}  // namespace veld
