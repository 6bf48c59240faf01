/*
 * Runs readTopography on short texts written to a temporary file and handed over line by line
 * through a callback. One test compares the parsed points, the other the line number and wording
 * of the FileError for short or malformed input.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "fileio/topography.hpp"
#include "helpers.hpp"

namespace veld {
namespace {

using fileio::NumberedLine;
using fileio::TextFile;
using testing::TempDir;

// The points of the lines of text from the first on, every line handed on.
Eigen::MatrixXd pointsOf(const std::string& text, long long nt) {
    TempDir dir;
    const TextFile f(dir.write("topo.txt", text));
    std::size_t i = 0;
    // The callback numbers lines from 1 and returns nullopt once the text is used up, which is how
    // the reader learns that points are lacking.
    return fileio::readTopography(f, nt, [&]() -> std::optional<NumberedLine> {
        if (i >= f.lineCount()) return std::nullopt;
        ++i;
        return NumberedLine{f.line(i - 1), static_cast<long>(i)};
    });
}

TEST(Topography, PointsAreTheFirstTwoNumbersOfEachLine) {
    // Blank, comma and tab each separate numbers, and the 7 is ignored. With nt at 3 the fourth
    // line is never parsed, so its text does no harm.
    const Eigen::MatrixXd t = pointsOf("0 10\n2.5,11,7\n-1\t9.5\nnot read\n", 3);
    Eigen::MatrixXd expected(3, 2);
    expected << 0, 10, 2.5, 11, -1, 9.5;
    EXPECT_EQ(t, expected);
    const Eigen::MatrixXd none = pointsOf("", 0);
    EXPECT_EQ(none.rows(), 0);
    EXPECT_EQ(none.cols(), 2);
}

TEST(Topography, ErrorsNameTheLine) {
    struct Case {
        const char* text;
        long long nt;
        long line;
        const char* what;
    };
    const Case cases[] = {
        {"0 10\n1 11\n", 3, 2, "file ends after 2 of 3 topography points"},
        {"", 1, 1, "file ends after 0 of 1 topography points"},
        {"0 10\n5\n1 11\n", 3, 2, "topography point needs x and height"},
        {"0 10\n1 x\n", 2, 2, "topography point needs x and height"},
    };
    for (const Case& c : cases) {
        try {
            pointsOf(c.text, c.nt);
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const FileError& e) {
            EXPECT_EQ(e.line(), c.line) << c.text << " -> " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << c.text << " -> " << e.what();
        }
    }
}

}  // namespace
}  // namespace veld
