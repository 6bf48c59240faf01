/*
 * Checks that survey data, a model grid and a model belong together before they are used together.
 * Lines of electrodes are shifted or deepened against a fixed grid, and the text naming the misfit
 * is compared with the error thrown for it. The text functions return an empty string when things
 * fit, and requireDataOnGrid turns a non-empty one into an Error.
 */
#include "forward/gridfit.hpp"

#include <gtest/gtest.h>

#include <fmt/printf.h>

#include <string>

#include "base/error.hpp"
#include "forward/modelgrid.hpp"
#include "support/lines.hpp"

namespace veld {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// 21 electrodes 2 m apart from x0, at depth 0 but for the last one's depth zlast.
DataSet lineAt(double x0, double zlast = 0) {
    MatrixXd elec = testing::electrodeLine(21, 2.0);
    elec.col(0).array() += x0;
    elec(20, 1) = zlast;
    return testing::dataSet(elec, testing::wennerQuads(21, 3));
}

TEST(GridFit, EveryElectrodeMustLieInsideTheGrid) {
    // The line is 40 m long, so at x0 = 0 it leaves 2 m free at both ends.
    const VectorXd x = VectorXd::LinSpaced(45, -2, 42), z = VectorXd::LinSpaced(7, 0, 12);
    // The edges belong to the grid, with a slack between 0.4 mm (taken) and 1 mm (refused). The
    // first electrode outside is named; the total is added when the whole line is outside.
    struct Case {
        const char* what;
        DataSet N;
        const char* why;  // "" when the grid holds the data
    } cases[] = {
        {"the line's own grid", lineAt(0), ""},
        {"on the edges", lineAt(-2, 12), ""},
        {"within the cache's rounding", lineAt(-2.0004), ""},
        {"a millimetre beyond", lineAt(-2.001), "electrode 1 at x=-2.001 m, z=0 m lies outside the model grid (x=-2..42 m, z=0..12 m)"},
        {"beyond the right end", lineAt(4), "electrode 21 at x=44 m, z=0 m lies outside the model grid (x=-2..42 m, z=0..12 m)"},
        {"below the grid", lineAt(0, 12.5), "electrode 21 at x=40 m, z=12.5 m lies outside the model grid (x=-2..42 m, z=0..12 m)"},
        {"another line", lineAt(1000),
         "electrode 1 at x=1000 m, z=0 m lies outside the model grid (x=-2..42 m, z=0..12 m) (all 21 electrodes lie outside it)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(electrodesOutsideGrid(c.N, x, z), c.why) << c.what;
        if (*c.why) {
            try {
                requireDataOnGrid(c.N, x, z);
                ADD_FAILURE() << c.what << " taken";
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()), std::string("The data and the model grid do not belong together: ") + c.why);
            }
        } else {
            EXPECT_NO_THROW(requireDataOnGrid(c.N, x, z)) << c.what;
        }
    }
    // No grid holds nothing; a position that is no number lies nowhere.
    EXPECT_NE(electrodesOutsideGrid(lineAt(0), VectorXd(), z), "");
    DataSet N = lineAt(0);
    N.elec(3, 0) = NAN;
    // rfind from position 0 is a prefix test, so the way NaN is printed does not matter.
    EXPECT_EQ(electrodesOutsideGrid(N, x, z).rfind("electrode 4 at x=", 0), 0u);
}

TEST(GridFit, TheModelMustHoldOneValuePerCellOfTheGrid) {
    const DataSet N = lineAt(0);
    const Model g = modelfromdata2d(N);
    EXPECT_NO_THROW(requireDataOnGrid(N, g.x, g.z, g.M));
    // One row fewer is one cell too few along x, since the rows of M run along x.
    const MatrixXd other = MatrixXd::Constant(g.M.rows() - 1, g.M.cols(), 100);
    EXPECT_EQ(modelOffGrid(other, g.x, g.z),
              fmt::sprintf("the model holds %dx%d cells, the model grid (x=%g..%g m, z=0..%g m) %dx%d",
                           int(other.rows()), int(other.cols()), g.x.minCoeff(), g.x.maxCoeff(), g.z.maxCoeff(),
                           int(g.M.rows()), int(g.M.cols())));
    EXPECT_THROW(requireDataOnGrid(N, g.x, g.z, other), Error);
    // Transposing keeps the number of cells, so this shows that each dimension is compared, not
    // the total.
    EXPECT_THROW(requireDataOnGrid(N, g.x, g.z, MatrixXd(g.M.transpose())), Error);
    // The model is asked first: the data then fit a grid of their own.
    try {
        // Both the model and the line are wrong here, so the message shows which check runs first.
        requireDataOnGrid(lineAt(1000), g.x, g.z, other);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("the model holds"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace veld
