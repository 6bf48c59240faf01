/*
 * Checks the model file writer and reader, the VTK export and the borehole reader through files in
 * a temporary directory. The model tests mostly write the small Grid below, compare the text byte
 * by byte and read it back; the reader tests hand-write a broken file and compare the whole error
 * message, path and line number included. The VTK tests compare the text alone, since nothing here
 * reads it back. Each test builds its own directory and data, so the tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "fileio/loadborfile.hpp"
#include "fileio/modelfile.hpp"
#include "fileio/vtkexport2d.hpp"
#include "helpers.hpp"

namespace veld {
namespace {

using testing::fixture;
using testing::slurp;
using testing::TempDir;

// Three cells along x by two layers: rows of M follow x, columns follow z, and each boundary
// vector is one longer than the side it bounds. The comma initialiser fills row by row, so M(0,1)
// is 200 and M(1,0) is 150.5. The values have at most two decimals, so the text form loses
// nothing.
struct Grid {
    Eigen::MatrixXd M{3, 2};
    Eigen::VectorXd x{4}, z{3};
    Grid() {
        M << 100, 200, 150.5, 250, 300, 12.25;
        x << 0, 1, 2, 3;
        z << 0, 0.5, 1.5;
    }
};

TEST(ModelFile, CellFormLayoutAndRoundTrip) {
    TempDir dir;
    Grid g;
    const auto p = dir.file("m.mod");
    modelexport2d(p, g.M, g.x, g.z);
    const std::string text = slurp(p);
    // The literal CR LF matters: the writer must give the same bytes on each platform.
    EXPECT_PRED2(testing::startsWith, text, "#x1/m\tx2/m\tz1/m\tz2/m\trho/Ohmm\r\n0.00\t1.00\t");
    // The second row of the file is M(1,0), not M(0,1): x runs fastest, layer by layer. The cut
    // positions in FileCutShortIsRefused depend on this order.
    EXPECT_NE(text.find("\r\n1.00\t2.00\t0.00\t0.50\t150.50\r\n"), std::string::npos);
    const ModelFile F = modelimport2d(p);
    EXPECT_TRUE(F.M.isApprox(g.M));
    EXPECT_TRUE(F.x.isApprox(g.x));
    EXPECT_TRUE(F.z.isApprox(g.z));
    EXPECT_EQ(F.Cov.size(), 0);
}

TEST(ModelFile, SecondValueAndItsHeaderWord) {
    TempDir dir;
    Grid g;
    Eigen::MatrixXd C = g.M / 1000.0;
    const auto p = dir.file("c.mod");
    // The last argument only changes the header word, from coverage to phase; the numbers below it
    // are written alike.
    modelexport2d(p, g.M, g.x, g.z, C, false, Eigen::VectorXd(), true);
    EXPECT_PRED2(testing::startsWith, slurp(p), "#x1/m\tx2/m\tz1/m\tz2/m\trho/Ohmm phase\r\n");
    ModelFile F = modelimport2d(p);
    // The second value does not come back exactly. 0.1505 lies midway between two three-decimal
    // numbers, so rounding may cost the full 5e-4; the 1e-12 is there for floating-point error in
    // the difference.
    EXPECT_LE((F.Cov - C).cwiseAbs().maxCoeff(), 5e-4 + 1e-12);
    modelexport2d(p, g.M, g.x, g.z, C);
    EXPECT_NE(slurp(p).find("rho/Ohmm coverage\r\n"), std::string::npos);
    // Another shape: no second value.
    modelexport2d(p, g.M, g.x, g.z, Eigen::MatrixXd::Ones(2, 2));
    EXPECT_EQ(modelimport2d(p).Cov.size(), 0);
}

TEST(ModelFile, MidpointForm) {
    TempDir dir;
    Grid g;
    Eigen::VectorXd xz(4);
    // One height for each x boundary. The first cell averages (2 + 0) / 2 = 1, and its centre lies
    // 0.25 deep, hence 0.75. The other two cells average -1, and without a positive height the
    // plain depth 0.25 is written.
    xz << 2, 0, -2, 0;
    const auto p = dir.file("mid.mod");
    modelexport2d(p, g.M, g.x, g.z, Eigen::MatrixXd(), true, xz);
    const std::string text = slurp(p);
    EXPECT_PRED2(testing::startsWith, text, "#xm/m\tzm/m\trho/Ohmm\r\n");
    EXPECT_NE(text.find("0.50\t0.75\t100.00\r\n"), std::string::npos);   // elevation of the centre: 1 - 0.25
    EXPECT_NE(text.find("1.50\t0.25\t150.50\r\n"), std::string::npos);   // flat: depth
    EXPECT_NE(text.find("2.50\t0.25\t300.00\r\n"), std::string::npos);   // negative height: depth

    modelexport2d(p, g.M, g.x, g.z, Eigen::MatrixXd(), true);
    // Only centres are stored, so the boundaries have to be rebuilt from them. In z the centres
    // 0.25 and 1 lead from 0 to 2 * 0.25 - 0 = 0.5 and then to 2 * 1 - 0.5 = 1.5.
    const ModelFile F = modelimport2d(p);
    EXPECT_TRUE(F.M.isApprox(g.M));
    EXPECT_TRUE(F.x.isApprox(g.x));
    EXPECT_TRUE(F.z.isApprox(g.z));
}

TEST(ModelFile, ElevationRowsWhereTheSurfaceIsNotZero) {
    TempDir dir;
    Grid g;
    Eigen::VectorXd xz(4);
    // The second cell has height 3 at its left edge and 0 at its right, so its row grows to seven
    // values: top and bottom at the left edge (3 and 2.5), then at the right (0 and -0.5). The
    // first cell starts at height 0 and keeps the five-value row, although its right edge is at 3.
    xz << 0, 3, 0, 1;
    const auto p = dir.file("e.mod");
    modelexport2d(p, g.M, g.x, g.z, Eigen::MatrixXd(), false, xz);
    const std::string text = slurp(p);
    EXPECT_NE(text.find("\r\n0.00\t1.00\t0.00\t0.50\t100.00\r\n1.00\t2.00\t3.00\t2.50\t0.00\t-0.50\t150.50\r\n"),
              std::string::npos);
}

TEST(ModelFile, ReaderRules) {
    TempDir dir;
    // Comments before the rows are skipped; a '#' line between rows ends the data.
    const auto p = dir.write("r.mod", "# header\n\n0 1 0 1 10\n1 2 0 1 20\n# end\n0 1 1 2 99\n");
    const ModelFile F = modelimport2d(p);
    EXPECT_EQ(F.M.rows(), 2);
    // Had the row after "# end" been read, there would be a second layer here.
    EXPECT_EQ(F.M.cols(), 1);
    EXPECT_DOUBLE_EQ(F.M(1, 0), 20);
    // Four values: midpoint form with the fourth as second value.
    const ModelFile G = modelimport2d(dir.write("q.mod", "0.5 0.5 10 7\n1.5 0.5 20 8\n"));
    EXPECT_DOUBLE_EQ(G.Cov(1, 0), 8);
    EXPECT_TRUE(G.x.isApprox(Eigen::Vector3d(0, 1, 2)));
    const Model Mod = modelimport2dRecord(p);
    EXPECT_DOUBLE_EQ(Mod.Lay(0), 0);
    EXPECT_EQ(Mod.R.size(), 0);

    EXPECT_THROW(modelimport2d(dir.file("none.mod")), Error);
    // The last text is a lone midpoint row, which has no neighbour along x to give a cell width.
    for (const char* bad : {"", "# only a header\n", "1 2\n", "0.5 0.5 10\n"})
        EXPECT_THROW(modelimport2d(dir.write("b.mod", bad)), Error) << bad;
}

// A file cut inside a row, or after a row that leaves cells of its grid
// without one, is refused naming the file; cut after a whole layer it is the
// model of the layers above.
TEST(ModelFile, FileCutShortIsRefused) {
    TempDir dir;
    Grid g;
    const auto p = dir.file("m.mod");
    modelexport2d(p, g.M, g.x, g.z, g.M / 100);  // six values per row
    const std::string text = slurp(p);
    // Where line i (1-based) starts.
    std::vector<std::size_t> starts{0};
    // starts[0] is the header, so line n begins at starts[n - 1], and the last entry equals the
    // text's size because the text ends in a line feed.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    // An ASSERT, because the cases below index into starts and would read past its end if the
    // layout changed.
    ASSERT_EQ(starts.size(), 8u);  // header, six rows, end
    struct Case {
        const char* what;
        std::size_t length;
        const char* error;  // empty: read
    };
    const Case cases[] = {
        {"inside the first value of a row", starts[2] + 2, ", line 3: the file ends inside a model row (1 of 6 values)"},
        {"inside a row", starts[3] + 12, ", line 4: the file ends inside a model row (3 of 6 values)"},
        {"after the fifth value of the last row", text.rfind('\t'), ", line 7: the file ends inside a model row (5 of 6 values)"},
        {"after a row inside a layer", starts[5], ": the cell x = 1..2 m, z = 0.5..1.5 m has no row: the file is cut short or lacks rows"},
        {"between CR and LF of a row inside a layer", starts[6] - 1, ": the cell x = 2..3 m, z = 0.5..1.5 m has no row: the file is cut short or lacks rows"},
        {"after the first layer", starts[4], ""},
    };
    const auto cut = dir.file("cut.mod");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir::writeTo(cut, text.substr(0, c.length));
        if (*c.error) {
            // Only FileError is caught; another exception type leaves the test body and is
            // reported by gtest as a failure.
            try {
                modelimport2d(cut);
                ADD_FAILURE() << "read";
            } catch (const FileError& e) {
                EXPECT_EQ(e.what(), cut + c.error);
            }
        } else {
            const ModelFile F = modelimport2d(cut);
            // Exact comparison is possible because 100, 150.5 and 300 are written without
            // rounding.
            EXPECT_EQ(F.M, g.M.leftCols(1));
            EXPECT_EQ(F.z, g.z.head(2));
        }
    }
    // A line that does not hold whole rows, with whole rows after it, is
    // named itself, not the end of the file where the rows come out short.
    const std::size_t end4 = starts[4] - 2;  // the CR LF of line 4
    const Case inside[] = {
        {"line 4 cut short", 0, ", line 4: the model row is cut short (3 of 6 values)"},
        {"line 4 with a value more", 0, ", line 4: the line holds 7 values, not whole model rows of 6"},
        {"two rows on line 4", 0, ""},
    };
    const std::string texts[] = {text.substr(0, starts[3] + 12) + text.substr(end4),
                                 text.substr(0, end4) + "\t7.00" + text.substr(end4),
                                 text.substr(0, end4) + "\t" + text.substr(starts[4])};
    for (std::size_t k = 0; k < std::size(inside); ++k) {
        SCOPED_TRACE(inside[k].what);
        testing::TempDir::writeTo(cut, texts[k]);
        if (*inside[k].error) {
            try {
                modelimport2d(cut);
                ADD_FAILURE() << "read";
            } catch (const FileError& e) {
                EXPECT_EQ(e.what(), cut + inside[k].error);
            }
        } else {
            EXPECT_EQ(modelimport2d(cut).M, g.M);
        }
    }
}

// A value the forward calculation cannot use, or a position the grids cannot
// place, is refused as the file is read, naming the file and the line of the
// row (the first row is read apart from the others).
TEST(ModelFile, ValuesAModelCannotHoldAreRefusedWithTheirLine) {
    TempDir dir;
    struct Case {
        const char* text;
        const char* error;  // after the file name
    };
    const char* const head = "#x1/m\tx2/m\tz1/m\tz2/m\trho/Ohmm\n0\t1\t0\t1\t10\n";
    const std::string range = " Ohmm is not a positive number from 1e-50 to 1e+50 Ohmm";
    const Case cases[] = {
        {"1\t2\t0\t1\t-5\n", ", line 3: the resistivity -5"},
        {"1\t2\t0\t1\t0\n", ", line 3: the resistivity 0"},
        {"1\t2\t0\t1\t1e308\n", ", line 3: the resistivity 1e+308"},
        {"1\t2\t0\t1\t1e-300\n", ", line 3: the resistivity 1e-300"},
        {"1\t2\t0\t1\tNaN\n", ", line 3: the resistivity NaN"},
        {"1\t2\t0\t1\t20\n2\t3\t0\t1\tInf\n", ", line 4: the resistivity Inf"},
        {"1\t2\t0\t1e13\t20\n",
         ", line 3: the boundary z2 is 1e+13 m, more than 9e+12 m from 0: too far for the model grid"},
        {"1\tInf\t0\t1\t20\n", ", line 3: the boundary x2 is Inf, not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = dir.write("bad.mod", std::string(head) + c.text);
        std::string want = p + c.error;
        // Only the resistivity messages end with the allowed range; the boundary messages in the
        // table are already complete.
        if (std::string(c.error).find("resistivity") != std::string::npos) want += range;
        try {
            modelimport2d(p);
            ADD_FAILURE() << "read";
        } catch (const FileError& e) {
            EXPECT_EQ(e.what(), want);
        }
    }
    // The first row, and the midpoint form (x, z, value).
    try {
        modelimport2d(dir.write("first.mod", "\n0 1 0 1 -0.2\n1 2 0 1 10\n"));
        ADD_FAILURE() << "read";
    } catch (const FileError& e) {
        EXPECT_EQ(e.what(), dir.file("first.mod") + ", line 2: the resistivity -0.2" + range);
    }
    try {
        modelimport2d(dir.write("mid.mod", "0.5 0.5 10\n1.5 0.5 0\n"));
        ADD_FAILURE() << "read";
    } catch (const FileError& e) {
        EXPECT_EQ(e.what(), dir.file("mid.mod") + ", line 2: the resistivity 0" + range);
    }
    try {
        // The second value has to be finite but has no range of its own, unlike the resistivity.
        modelimport2d(dir.write("second.mod", "0 1 0 1 10 0.5\n1 2 0 1 20 NaN\n"));
        ADD_FAILURE() << "read";
    } catch (const FileError& e) {
        EXPECT_EQ(e.what(), dir.file("second.mod") + ", line 2: the second value is NaN, not a finite number");
    }
    // The extremes of the range, and a negative second value (a phase), are taken.
    const ModelFile F = modelimport2d(dir.write("edge.mod", "0 1 0 1 1e-50 -3\n1 2 0 1 1e50 2\n"));
    EXPECT_EQ(F.M(0, 0), 1e-50);
    EXPECT_EQ(F.M(1, 0), 1e50);
    EXPECT_EQ(F.Cov(0, 0), -3);
}

TEST(ModelFile, WriterErrors) {
    TempDir dir;
    Grid g;
    // The directory x does not exist in the fresh temporary directory, so the file cannot be
    // created.
    EXPECT_THROW(modelexport2d(dir.file("x/y.mod"), g.M, g.x, g.z), FileError);
    // Three rows in M need four x boundaries; head(3) leaves one too few.
    EXPECT_THROW(modelexport2d(dir.file("y.mod"), g.M, g.x.head(3), g.z), Error);
}

TEST(Vtk, RectilinearDefaults) {
    TempDir dir;
    Eigen::MatrixXd M(2, 3);
    // The cells come out as log10 with x fastest: 10 and 1 from the first column give "1 0", then
    // 100 and 10 give "2 1". Without x and z the boundaries count up from 0, and z is written
    // negative downwards.
    M << 10, 100, 1000, 1, 10, 100;
    const auto p = dir.file("a.vtk");
    vtkexport2d(p, M);
    EXPECT_EQ(slurp(p),
              "# vtk DataFile Version 3.0\nVeldrin 2d grid model\nASCII\nDATASET RECTILINEAR_GRID\n"
              "DIMENSIONS 3 1 4\nX_COORDINATES 3 double\n0 1 2\nY_COORDINATES 1 double\n0\n"
              "Z_COORDINATES 4 double\n0 -1 -2 -3\nCELL_DATA 6\nSCALARS Resistivity(log10) double 1\n"
              "LOOKUP_TABLE default\n1 0 2 1 3 2 \n");
}

TEST(Vtk, FlatTopographyShiftsAndCoverage) {
    TempDir dir;
    Grid g;
    Eigen::MatrixXd topo(2, 2);
    // Both points are at height 12, so the grid stays rectilinear and only z moves: 12 - 0, 12 -
    // 0.5 and 12 - 1.5.
    topo << 0, 12, 3, 12;
    const auto p = dir.file("b.vtk");
    vtkexport2d(p, g.M, g.x, g.z, topo, Eigen::VectorXd::Constant(6, 0.5));
    const std::string text = slurp(p);
    EXPECT_NE(text.find("Z_COORDINATES 3 double\n12 11.5 10.5\n"), std::string::npos);
    EXPECT_NE(text.find("SCALARS Coverage double 1\nLOOKUP_TABLE default\n0.5 0.5 0.5 0.5 0.5 0.5 \n"),
              std::string::npos);
    // A coverage of another size is left out.
    vtkexport2d(p, g.M, g.x, g.z, topo, Eigen::VectorXd::Constant(5, 0.5));
    EXPECT_EQ(slurp(p).find("Coverage"), std::string::npos);
}

TEST(Vtk, TopographyGivesUnstructuredGrid) {
    TempDir dir;
    Grid g;
    Eigen::MatrixXd topo(2, 2);
    // The line through the two points rises 2 per metre, so it gives height 8 at x = 0 and 14 at x
    // = 3. There are 4 x 3 = 12 points; the fifth starts the second level, 0.5 below the first, at
    // 7.5.
    topo << 1, 10, 2, 12;
    const auto p = dir.file("c.vtk");
    vtkexport2d(p, g.M, g.x, g.z, topo);
    const std::string text = slurp(p);
    EXPECT_NE(text.find("DATASET UNSTRUCTURED_GRID\nPOINTS 12 double\n0 0 8\n1 0 10\n2 0 12\n3 0 14\n0 0 7.5\n"),
              std::string::npos);  // extrapolated along the outer line
    // Each cell takes five numbers, a count and four point indices, hence 30 for 6 cells. With
    // four points to a level, 0 1 5 4 runs around the quadrilateral instead of crossing it; 9 is
    // VTK's type for a quadrilateral.
    EXPECT_NE(text.find("CELLS 6 30\n4 0 1 5 4\n"), std::string::npos);
    EXPECT_NE(text.find("CELL_TYPES 6\n9 9 9 9 9 9 \n"), std::string::npos);
    EXPECT_THROW(vtkexport2d(p, g.M, g.x.head(3), g.z), Error);
}

TEST(Borehole, DepthsAndNearestBoundaries) {
    Eigen::VectorXd z(6);
    z << 0, 1, 2, 4, 8, 16;
    const Borehole B = loadborfile(fixture("holes.bor"), z);
    ASSERT_EQ(B.pos.size(), 2);
    EXPECT_DOUBLE_EQ(B.pos(0), 10);
    EXPECT_DOUBLE_EQ(B.pos(1), 25);
    ASSERT_EQ(B.lay.size(), 2u);
    EXPECT_TRUE(B.lay[0].isApprox(Eigen::Vector2d(4.5, 12)));
    EXPECT_TRUE(B.lay[1].isApprox(Eigen::VectorXd::Constant(1, 7)));  // the comment line counts
    ASSERT_TRUE(B.nlay);
    // Boundary numbers count from 1: z = 4 is the fourth entry. Depth 12 is equally far from 8 and
    // 16, and the smaller number wins.
    EXPECT_EQ((*B.nlay)[0], Eigen::Vector2i(4, 5));  // 4.5 -> 4 (z = 4), 12 -> 5 (tie: the first)

    TempDir dir;
    const auto p = dir.write("m.bor", "1\n0 4\n1.4\n1.6\n7\n7.5\n");
    const Borehole M = loadborfile(p, z);
    // 7 and 7.5 are both nearest to 8, boundary 5, and a repeated number is kept once.
    EXPECT_EQ((*M.nlay)[0], Eigen::Vector3i(2, 3, 5));  // 2 3 5 5 merged
    EXPECT_FALSE(loadborfile(p).nlay);
    // No boreholes is a valid file: nlay is set because z was given, but it is empty.
    const Borehole E = loadborfile(dir.write("e.bor", "0\n"), z);
    EXPECT_EQ(E.pos.size(), 0);
    EXPECT_TRUE(E.lay.empty() && E.nlay->empty());

    EXPECT_THROW(loadborfile(dir.file("none.bor")), FileError);
    // In turn: no text, a count that is no number, a second borehole missing, a borehole line
    // without its number of depths, and two of three depths missing.
    for (const char* bad : {"", "x\n", "2\n0 1\n5\n", "1\n7\n", "1\n0 3\n1\n"})
        EXPECT_THROW(loadborfile(dir.write("b.bor", bad)), FileError) << bad;
}

// Positions and depths as the data readers take them: finite and within
// 9e12 m, refused naming the file and the line.
TEST(Borehole, PositionsAndDepthsAreChecked) {
    TempDir dir;
    struct Case {
        const char* text;
        const char* error;  // after the file name
    };
    const Case cases[] = {
        {"1\nInf 1\n5\n", ", line 2: the borehole position is Inf, not a finite number"},
        {"2\n0 1\n5\n-1e13 1\n5\n",
         ", line 4: the borehole position is -1e+13 m, more than 9e+12 m from 0: too far for the model grid"},
        {"1\n0 2\n5\nNaN\n", ", line 4: the layer depth is NaN, not a finite number"},
        {"1\n0 2\n1e300\n5\n",
         ", line 3: the layer depth is 1e+300 m, more than 9e+12 m from 0: too far for the model grid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = dir.write("b.bor", c.text);
        try {
            loadborfile(p, Eigen::VectorXd::LinSpaced(6, 0, 10));
            ADD_FAILURE() << "read";
        } catch (const FileError& e) {
            EXPECT_EQ(e.what(), p + c.error);
        }
    }
    // Depths of 0 or below are left out, as before.
    const Borehole B = loadborfile(dir.write("ok.bor", "1\n-9e12 3\n0\n-2\n9e12\n"));
    // The bound itself is accepted, on either side of zero.
    EXPECT_EQ(B.pos(0), -9e12);
    EXPECT_EQ(B.lay[0], Eigen::VectorXd::Constant(1, 9e12));
}

}  // namespace
}  // namespace veld
