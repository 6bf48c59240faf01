/*
 * Checks the two model drawing routines by reading back the objects they leave in an Axes.
 * patch2dmodel makes one Patch per cell, while draw2dmodel makes a CellImage or a FilledContour
 * and adds a frame line. Models are indexed (x, z) and need one more boundary than cells in each
 * direction. Both routines return colour limits as model values, whereas the clim of the Axes is
 * on the display scale, so it holds log10 values on a log scale. Drawing again into the same Axes
 * replaces its contents.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/error.hpp"
#include "base/rounding.hpp"
#include "base/stats.hpp"
#include "plot/modelplot.hpp"

using namespace veld;

namespace {

// Returns n values, so a model with nx cells in x needs range(nx + 1) as its boundaries.
Eigen::VectorXd range(int n, double step = 1, double start = 0) {
    Eigen::VectorXd v(n);
    for (int i = 0; i < n; ++i) v[i] = start + i * step;
    return v;
}

// Cells with many distinct values: v(i, j) = base * f^(i + nx*j).
Eigen::MatrixXd ramp(Eigen::Index nx, Eigen::Index nz, double base = 10, double f = 1.05) {
    // The exponent is the column-major cell number, so no two cells are equal. With 10 by 10 cells
    // the values run from 10 to about 1250, enough distinct ones to bring in the paths for models
    // with many values.
    Eigen::MatrixXd M(nx, nz);
    for (Eigen::Index j = 0; j < nz; ++j)
        for (Eigen::Index i = 0; i < nx; ++i) M(i, j) = base * std::pow(f, double(i + nx * j));
    return M;
}

// These are pointers and not copies, so fetch them again after another drawing call on the same
// Axes.
std::vector<const Patch*> patches(const Axes& ax) { return ax.all<Patch>(); }

// Takes a row counted from 0: colour index 1 is row 0 and index 64 is row 63.
RGB row(const ColorMap& m, int i) { return {m(i, 0), m(i, 1), m(i, 2)}; }

}  // namespace

TEST(Patch2dModel, HomogeneousModelOnLogScale) {
    Axes ax;
    const Eigen::MatrixXd M = Eigen::MatrixXd::Constant(4, 3, 100);
    // Equal cells leave no colour range, so the lower limit moves down by 1 % of the display
    // value: log10(100) = 2 gives 1.98. The cells then sit at the upper limit and take the last
    // colour. The coverage is constant and must not fade them.
    const auto lim = patch2dmodel(ax, range(5, 10), range(4, 5), M, stdmal(), nullptr, Eigen::MatrixXd::Constant(4, 3, 0.5));
    ASSERT_TRUE(lim);
    // The returned limit is converted back from the log scale, 10^1.98 or about 95.5, while clim
    // keeps 1.98.
    EXPECT_NEAR(lim->cmin, std::pow(10.0, 2 - 0.02), 1e-9);
    EXPECT_NEAR(lim->cmax, 100, 1e-9);
    EXPECT_NEAR(ax.clim[0], 1.98, 1e-12);
    EXPECT_NEAR(ax.clim[1], 2, 1e-12);
    const auto p = patches(ax);
    ASSERT_EQ(p.size(), 12u);
    for (const Patch* q : p) EXPECT_EQ(q->face, row(ax.colormap, 63));  // top colour, not faded
}

TEST(Patch2dModel, CellVectorDrawsLikeTheModelArray) {
    Axes a, b;
    const Eigen::MatrixXd M = ramp(4, 3);
    // reshaped() runs through the columns, so x varies fastest. A cell vector has to come in this
    // order, and its length must be nx * nz: 11 values for 4 by 3 cells throw.
    const Eigen::VectorXd v = M.reshaped();
    patch2dmodel(a, range(5), range(4), M);
    patch2dmodel(b, range(5), range(4), v);
    const auto pa = patches(a), pb = patches(b);
    ASSERT_EQ(pa.size(), pb.size());
    for (std::size_t i = 0; i < pa.size(); ++i) EXPECT_EQ(pa[i]->face, pb[i]->face);
    Axes c;
    EXPECT_THROW(patch2dmodel(c, range(5), range(4), Eigen::VectorXd::Ones(11)), Error);
}

TEST(Patch2dModel, AllZeroModelOnLinearScale) {
    Axes ax;
    // One percent of zero has no width, so an absolute step of 0.1 opens the range below the
    // value.
    const auto lim = patch2dmodel(ax, range(3), range(3), Eigen::MatrixXd::Zero(2, 2));
    EXPECT_NEAR(lim->cmin, -0.1, 1e-12);
    EXPECT_EQ(lim->cmax, 0);
}

TEST(Patch2dModel, ColourIndicesAtAndBeyondTheLimits) {
    Axes ax;
    Eigen::MatrixXd M(4, 1);
    // Four cells in x and one in depth: at the lower limit, at the upper limit, below and above
    // the range. The values outside are clipped to the end colours and still drawn.
    M << 100, 500, 50, 1000;
    MalOptions mal = stdmal();
    mal.cauto = 0;
    mal.cmin = 100;
    mal.cmax = 500;
    mal.clog = 0;
    const auto lim = patch2dmodel(ax, range(5), range(2), M, mal);
    EXPECT_EQ(lim->cmin, 100);
    EXPECT_EQ(lim->cmax, 500);
    const auto p = patches(ax);
    ASSERT_EQ(p.size(), 4u);
    const ColorMap& c = ax.colormap;
    EXPECT_EQ(p[0]->face, row(c, 0));   // at cmin: index 1
    EXPECT_EQ(p[1]->face, row(c, 63));  // at cmax: L + 1 clipped to L
    EXPECT_EQ(p[2]->face, row(c, 0));
    EXPECT_EQ(p[3]->face, row(c, 63));
}

TEST(Patch2dModel, ManualLimitsOnLogScale) {
    Axes ax;
    MalOptions mal = stdmal();
    // Only cauto changes, so the limits 100 and 500 and the log scale are those that stdmal()
    // leads to.
    mal.cauto = 0;
    const auto lim = patch2dmodel(ax, range(11), range(11), ramp(10, 10));
    EXPECT_GT(lim->cmax, lim->cmin);
    // The second call draws into the same Axes and must override the automatic limits of the
    // first.
    const auto fixed = patch2dmodel(ax, range(11), range(11), ramp(10, 10), mal);
    EXPECT_NEAR(ax.clim[0], 2, 1e-12);
    EXPECT_NEAR(ax.clim[1], std::log10(500.0), 1e-12);
    EXPECT_NEAR(fixed->cmin, 100, 1e-9);
    EXPECT_NEAR(fixed->cmax, 500, 1e-9);
}

TEST(Patch2dModel, AutomaticLimitsArePercentilesRoundedOnTheDisplayScale) {
    Axes ax;
    MalOptions mal;
    mal.clog = 0;
    Eigen::MatrixXd M(100, 1);
    // The 100 classes between 1 and 100 are 0.99 wide and hold one value each. The limits match
    // the class centres 1 + 0.99 * 5.5 = 6.445 and 1 + 0.99 * 95.5 = 95.545, where the cumulative
    // share first exceeds 5 % and 95 %. They are then rounded by rndig.
    for (int i = 0; i < 100; ++i) M(i, 0) = i + 1;
    const auto lim = patch2dmodel(ax, range(101), range(2), M, mal);
    EXPECT_EQ(lim->cmin, rndig(6.445));
    EXPECT_EQ(lim->cmax, rndig(95.545));
}

TEST(Patch2dModel, GridEdgesFollowCellCountAndShowgrid) {
    const RGB grey{0.2, 0.2, 0.2};
    struct Case {
        int nx;
        std::optional<double> showgrid;
        // Without showgrid the cell count decides: with two layers, 28 columns still get grey
        // outlines and 29 do not. A value of 1 forces the outlines on and 2 forces them off.
        bool greyEdges;
    } cases[] = {{29, {}, false}, {28, {}, true}, {28, 2.0, false}, {29, 1.0, true}, {29, 0.0, false}};
    for (const auto& c : cases) {
        Axes ax;
        MalOptions mal;
        mal.showgrid = c.showgrid;
        patch2dmodel(ax, range(c.nx + 1), range(3), ramp(c.nx, 2), mal);
        const Patch* p = patches(ax)[5];
        EXPECT_EQ(*p->edge == grey, c.greyEdges) << c.nx << " " << c.showgrid.value_or(-1);
        if (!c.greyEdges) {
            // Cells without an outline have their edge painted in the face colour, so the edge is
            // set in both cases.
            EXPECT_EQ(*p->edge, p->face);
        }
    }
}

TEST(Patch2dModel, CoverageFading) {
    const Eigen::Index nx = 10, nz = 10;
    const Eigen::MatrixXd M = ramp(nx, nz);
    Eigen::MatrixXd cov(nx, nz);
    for (Eigen::Index j = 0; j < nz; ++j)
        for (Eigen::Index i = 0; i < nx; ++i) cov(i, j) = std::exp(-double(j));  // falls with depth
    // Patches are stored with depth running fastest, hence i * nz + j. This differs from the
    // column-major order of the cell vector, where x runs fastest.
    auto faceOf = [&](const Axes& ax, Eigen::Index i, Eigen::Index j) { return patches(ax)[i * nz + j]->face; };
    auto isWhite = [](const RGB& c) { return c == kWhite; };

    Axes faded;
    patch2dmodel(faded, range(nx + 1), range(nz + 1), M, MalOptions{}, nullptr, cov);
    EXPECT_FALSE(isWhite(faceOf(faded, 3, 0)));
    EXPECT_TRUE(isWhite(faceOf(faded, 3, nz - 1)));  // least covered: white

    // alpha 0, a coverage with a zero, and a scalar all leave the colours full.
    MalOptions off;
    off.alpha = 0;
    Eigen::MatrixXd withZero = cov;
    // One zero anywhere in the coverage switches the fading off for the whole model, not just for
    // that cell.
    withZero(0, 0) = 0;
    Axes full1, full2, full3;
    patch2dmodel(full1, range(nx + 1), range(nz + 1), M, off, nullptr, cov);
    patch2dmodel(full2, range(nx + 1), range(nz + 1), M, MalOptions{}, nullptr, withZero);
    // A 1 by 1 matrix counts as a scalar and not as a coverage per cell.
    patch2dmodel(full3, range(nx + 1), range(nz + 1), M, MalOptions{}, nullptr, Eigen::MatrixXd::Constant(1, 1, 0.3));
    for (const Axes* a : {&full1, &full2, &full3}) EXPECT_FALSE(isWhite(faceOf(*a, 3, nz - 1)));

    // Few distinct values: no fading unless alfa asks for it.
    Eigen::MatrixXd blocky = Eigen::MatrixXd::Constant(nx, nz, 100);
    // The rows of M are x positions, so this splits the model sideways into two values, 100 and
    // 300. Cell (3, nz - 1) stays in the part with 100.
    blocky.bottomRows(5).setConstant(300);
    Axes b1, b2;
    patch2dmodel(b1, range(nx + 1), range(nz + 1), blocky, MalOptions{}, nullptr, cov);
    EXPECT_FALSE(isWhite(faceOf(b1, 3, nz - 1)));
    MalOptions alfa;
    // Setting alfa overrides the test for the number of distinct values, so the same blocky model
    // now fades.
    alfa.alfa = 1;
    patch2dmodel(b2, range(nx + 1), range(nz + 1), blocky, alfa, nullptr, cov);
    EXPECT_TRUE(isWhite(faceOf(b2, 3, nz - 1)));

    // Coverage without spread fades nothing.
    Axes flat;
    patch2dmodel(flat, range(nx + 1), range(nz + 1), M, MalOptions{}, nullptr, Eigen::MatrixXd::Constant(nx, nz, 0.2));
    EXPECT_FALSE(isWhite(faceOf(flat, 3, nz - 1)));
}

TEST(Patch2dModel, ColourBarLabels) {
    Axes ax;
    MalOptions mal;
    mal.cauto = 0;
    mal.cmin = 100;
    mal.cmax = 200;
    mal.clog = 1;
    patch2dmodel(ax, range(11), range(11), ramp(10, 10), mal);
    ASSERT_TRUE(ax.colorbar);
    const auto& cb = *ax.colorbar;
    // Ticks lie on the log scale and labels show the value itself, 10^tick rounded by rndig with
    // 3, so tick 2 reads 100. Label i must stay paired with tick i.
    for (size_t i = 0; i < cb.ticks.size(); ++i)
        EXPECT_EQ(cb.labels[i], num2strcell({rndig(std::pow(10.0, cb.ticks[i]), 3)})[0]);
    ASSERT_FALSE(cb.ticks.empty());
    EXPECT_NEAR(cb.ticks.front(), 2, 1e-12);
    EXPECT_EQ(cb.labels.front(), "100");
    EXPECT_EQ(cb.labels.back(), "200");  // 10^2.3 = 199.5 -> 200

    mal.canot = "Ohm*m";
    Axes an;
    patch2dmodel(an, range(11), range(11), ramp(10, 10), mal);
    const auto& l = an.colorbar->labels;
    // The annotation takes the place of the last but one label and the top value stays readable.
    // At least three labels keep the first one intact as well.
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[l.size() - 2], "Ohm*m");
    EXPECT_EQ(l.back(), "200");

    MalOptions nobar;
    nobar.cbar = 0;
    Axes nb;
    patch2dmodel(nb, range(11), range(11), ramp(10, 10), nobar);
    EXPECT_FALSE(nb.colorbar);
}

TEST(Patch2dModel, UnitLabelsAndAxisDirections) {
    Axes ax;
    MalOptions mal;
    // The x axis is reversed only through this option, while the depth axis points down in a
    // picture without topography.
    mal.xdir = 1;
    patch2dmodel(ax, range(11, 10), range(6, 4), ramp(10, 5), mal);
    EXPECT_TRUE(ax.yreverse);
    EXPECT_TRUE(ax.xreverse);
    EXPECT_TRUE(ax.xAxisTop);
    EXPECT_TRUE(ax.box);
    const auto& xl = ax.xticks.labels;
    ASSERT_GT(xl.size(), 2u);
    // The unit replaces the last but one tick label, so the end of the axis keeps its number.
    EXPECT_EQ(xl[xl.size() - 2], "x/m");
    const auto& yl = ax.yticks.labels;
    EXPECT_EQ(yl[yl.size() - 2], "z/m");
    EXPECT_EQ(*ax.dataAspect, (std::array<double, 2>{1, 1}));
    mal.high = 3;
    patch2dmodel(ax, range(11, 10), range(6, 4), ramp(10, 5), mal);
    // The second entry of the aspect is 1 / high, so 3 gives 1/3. The first call left high alone
    // and got equal scales.
    EXPECT_NEAR((*ax.dataAspect)[1], 1.0 / 3, 1e-15);
}

TEST(Patch2dModel, TopographyHangsCellsFromTheSurface) {
    DataSet N;
    // The table holds x and surface height in each row. Cell corners are the interpolated height
    // minus the depth of the boundary.
    N.topo = Eigen::MatrixXd(2, 2);
    *N.topo << 0, 100, 10, 110;  // rising 1 m per m
    N.elec = Eigen::MatrixXd(2, 2);
    // The second electrode has depth 3, which tells the two pictures apart: it is ignored on
    // topography and used in the plain picture below.
    N.elec << 5, 0, 20, 3;
    Axes ax;
    MalOptions mal;
    mal.elec = 1;
    patch2dmodel(ax, range(3, 10), range(3, 2), ramp(2, 2), mal, &N);
    EXPECT_FALSE(ax.yreverse);  // heights grow upwards
    const auto p = patches(ax);
    ASSERT_EQ(p.size(), 4u);
    // First cell: corners (0, 100), (0, 98), (10, 108), (10, 110).
    EXPECT_EQ(p[0]->x, (std::vector<double>{0, 0, 10, 10}));
    EXPECT_EQ(p[0]->y, (std::vector<double>{100, 98, 108, 110}));
    // Beyond the table: extrapolated (x = 20 -> 120).
    EXPECT_EQ(p[3]->y[3], 118);
    EXPECT_EQ(p[3]->y[2], 116);
    // Heights increase upwards, so the unit sits on the second label from the start and is again
    // near the lower end of the axis.
    EXPECT_EQ(ax.yticks.labels.at(1), "z/m");
    const auto lines = ax.all<Line>();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->marker, Line::Marker::TriangleDown);
    EXPECT_EQ(lines[0]->y, (std::vector<double>{105, 120}));  // on the surface whatever the depth

    // Present but empty topography: the plain depth picture.
    N.topo = Eigen::MatrixXd(0, 2);
    Axes plain;
    patch2dmodel(plain, range(3, 10), range(3, 2), ramp(2, 2), mal, &N);
    EXPECT_TRUE(plain.yreverse);
    EXPECT_EQ(plain.all<Line>()[0]->marker, Line::Marker::Dot);
    EXPECT_EQ(plain.all<Line>()[0]->y, (std::vector<double>{0, 3}));
}

TEST(Patch2dModel, RecordFormAndHandOver) {
    Model Mod;
    Mod.x = range(4, 5);
    Mod.z = range(3, 2);
    Mod.M = ramp(3, 2);
    Axes ax;
    const auto lim = patch2dmodel(ax, Mod);
    ASSERT_TRUE(lim);
    EXPECT_EQ(patches(ax).size(), 6u);
    EXPECT_NEAR(lim->cmin, Mod.M.minCoeff(), 1e-9);  // few values: exact extremes
    EXPECT_NEAR(lim->cmax, Mod.M.maxCoeff(), 1e-9);
    MalOptions mal;
    mal.style = 1;
    // With style 1 the model is drawn as filled contours, as draw2dmodel does, and no limits come
    // back. Callers have to test the result before they read it.
    EXPECT_FALSE(patch2dmodel(ax, Mod, mal));
    EXPECT_EQ(ax.all<FilledContour>().size(), 1u);
    // Four and three boundaries call for 3 by 2 cells, so a 2 by 2 model is refused.
    EXPECT_THROW(patch2dmodel(ax, range(4), range(3), ramp(2, 2)), Error);
}

TEST(Patch2dModel, ZeroOnLogScaleStillDraws) {
    Axes ax;
    Eigen::MatrixXd M = ramp(10, 10);
    // log10(0) is minus infinity. It must not reach the limits, or every other cell would lose its
    // place in the colour range; the zero cell itself gets the first colour.
    M(0, 0) = 0;
    MalOptions mal;
    mal.clog = 1;
    const auto lim = patch2dmodel(ax, range(11), range(11), M, mal);
    EXPECT_TRUE(std::isfinite(lim->cmin));
    EXPECT_TRUE(std::isfinite(lim->cmax));
    EXPECT_EQ(patches(ax)[0]->face, row(ax.colormap, 0));
}

TEST(Draw2dModel, StylesBuildTheirObjects) {
    const Eigen::VectorXd x = range(41), z = range(6);
    const Eigen::MatrixXd M = ramp(40, 5);
    struct Case {
        double style;
        bool contour;
        CellImage::Shading shading;
    } cases[] = {{1, true, {}},
                 {2, false, CellImage::Shading::Interp},
                 {3, false, CellImage::Shading::Flat},
                 {0, false, CellImage::Shading::Flat}};
    for (const auto& c : cases) {
        Axes ax;
        MalOptions mal;
        mal.style = c.style;
        mal.cont = std::vector<double>{1, 2, 3};  // ignored: always 30 levels
        draw2dmodel(ax, x, z, M, mal);
        if (c.contour) {
            const auto cf = ax.all<FilledContour>();
            ASSERT_EQ(cf.size(), 1u);
            EXPECT_EQ(cf[0]->levels.size(), 30u);
            // Nodes: outer boundaries and cell centres; edge cells repeated.
            EXPECT_EQ(cf[0]->x.size(), 42u);
            EXPECT_EQ(cf[0]->x[1], 0.5);
            EXPECT_EQ(cf[0]->values(0, 0), cf[0]->values(1, 1));
            EXPECT_EQ(cf[0]->values(6, 41), cf[0]->values(5, 40));
        } else {
            const auto im = ax.all<CellImage>();
            ASSERT_EQ(im.size(), 1u) << c.style;
            EXPECT_EQ(im[0]->shading, c.shading) << c.style;
            EXPECT_EQ(im[0]->values.rows(), 5);
            // The image is stored transposed, with depth as rows and x as columns.
            EXPECT_EQ(im[0]->values(2, 7), M(7, 2));
            if (c.shading == CellImage::Shading::Interp) {
                EXPECT_EQ(im[0]->nodeValues(2, 7), M(7, 2));
                // Node values cover 6 by 41 boundaries for 5 by 40 cells, so the last row and
                // column repeat the last cell.
                EXPECT_EQ(im[0]->nodeValues(5, 40), M(39, 4));
            }
        }
        // Frame around the model area.
        const auto lines = ax.all<Line>();
        ASSERT_FALSE(lines.empty());
        // The frame is added last and repeats its first corner to close the rectangle.
        EXPECT_EQ(lines.back()->x, (std::vector<double>{0, 40, 40, 0, 0}));
        EXPECT_EQ(lines.back()->y, (std::vector<double>{0, 0, 5, 5, 0}));
    }
    // Small grids keep the cell outlines; a vector of cell values is accepted.
    Axes small;
    // The Map refers to a temporary matrix. That holds only because the temporary lives until the
    // end of the full statement, so do not move the Map into a variable of its own.
    draw2dmodel(small, range(11), range(3), Eigen::Map<const Eigen::VectorXd>(ramp(10, 2).data(), 20));
    EXPECT_EQ(small.all<CellImage>()[0]->shading, CellImage::Shading::Faceted);
    EXPECT_THROW(draw2dmodel(small, range(11), range(3), Eigen::VectorXd::Ones(19)), Error);
}

TEST(Draw2dModel, LimitsFadingAndLogScale) {
    const Eigen::VectorXd x = range(11), z = range(11);
    // Homogeneous: drawn as outlined cells with 1 % limits.
    Axes ax;
    MalOptions mal;
    // Contours need a spread of values, so a homogeneous model ignores this style and becomes a
    // CellImage.
    mal.style = 1;
    const auto h = draw2dmodel(ax, x, z, Eigen::MatrixXd::Constant(10, 10, 50), mal);
    EXPECT_NEAR(h.cmin, 49.5, 1e-9);
    EXPECT_NEAR(h.cmax, 50.5, 1e-9);
    EXPECT_EQ(ax.all<CellImage>().size(), 1u);
    // Homogeneous zero: a usable band all the same.
    const auto z0 = draw2dmodel(ax, x, z, Eigen::MatrixXd::Zero(10, 10));
    EXPECT_LT(z0.cmin, z0.cmax);

    // Log scale with fixed limits returns them.
    MalOptions fixed;
    fixed.cauto = 0;
    // draw2dmodel goes by log here although clog says linear, as the log10 value in clim shows.
    fixed.log = 1;
    fixed.clog = 0;
    fixed.cmin = 20;
    fixed.cmax = 400;
    const auto f = draw2dmodel(ax, x, z, ramp(10, 10), fixed);
    EXPECT_NEAR(f.cmin, 20, 1e-9);
    EXPECT_NEAR(f.cmax, 400, 1e-9);
    EXPECT_NEAR(ax.clim[0], std::log10(20.0), 1e-12);
    ASSERT_TRUE(ax.colorbar);
    EXPECT_EQ(ax.colorbar->labels, logBarLabels(ax.colorbar->ticks));
    // The precision follows the size of the value: whole numbers for 123.4, one decimal for 2.345,
    // two for 0.0456, and more digits for 0.001234, which would otherwise read as 0.
    EXPECT_EQ(logBarLabels({std::log10(123.4), std::log10(2.345), std::log10(0.0456), std::log10(0.001234)}),
              (std::vector<std::string>{"123", "2.3", "0.05", "0.001234"}));

    // Histogram limits: centres of the 1 % and 99 % classes.
    Eigen::MatrixXd M(10, 10);
    // The single index runs column by column, so the values 0 to 99 grow along x first. The
    // classes are 0.99 wide, which puts the limits at 0.99 * 0.5 and 0.99 * 99.5.
    for (int i = 0; i < 100; ++i) M(i) = i;
    const auto a = draw2dmodel(ax, x, z, M, MalOptions{});
    EXPECT_NEAR(a.cmin, 0.495, 1e-9);   // first class: cumulative 0.01 is not below 0.01
    EXPECT_NEAR(a.cmax, 98.505, 1e-9);  // cumulative share passes 0.99 in class 99

    // Fading only with a coverage of the model's size and many values.
    Eigen::MatrixXd cov(10, 10);
    for (int i = 0; i < 100; ++i) cov(i) = std::exp(-0.1 * i);
    draw2dmodel(ax, x, z, M, MalOptions{}, cov);
    const CellImage* im = ax.all<CellImage>()[0];
    ASSERT_EQ(im->alpha.rows(), 10);
    // The best covered cell is fully opaque and the least covered one fully transparent.
    EXPECT_EQ(im->alpha(0, 0), 1);
    EXPECT_EQ(im->alpha(9, 9), 0);
    MalOptions off;
    off.alpha = 0;
    draw2dmodel(ax, x, z, M, off, cov);
    // An empty alpha matrix means no fading at all, whereas constant coverage gives a full matrix
    // of ones.
    EXPECT_EQ(ax.all<CellImage>()[0]->alpha.size(), 0);
    draw2dmodel(ax, x, z, M, MalOptions{}, Eigen::MatrixXd::Ones(1, 1));
    EXPECT_EQ(ax.all<CellImage>()[0]->alpha.size(), 0);
    MalOptions contour;
    contour.style = 1;
    draw2dmodel(ax, x, z, M, contour, cov);
    EXPECT_EQ(ax.all<CellImage>().size(), 0u);
    // Coverage without spread: nothing faded.
    draw2dmodel(ax, x, z, M, MalOptions{}, Eigen::MatrixXd::Constant(10, 10, 0.5));
    EXPECT_TRUE((ax.all<CellImage>()[0]->alpha.array() == 1).all());
}

TEST(Draw2dModel, DepthTicksAndElectrodes) {
    Eigen::VectorXd z(9);
    z << 0, 1, 2, 3, 5, 8, 12, 17, 25;
    const AxisTicks t = depthTicks(z);
    // Candidates without the 2nd and 4th boundary: 0 2 5 8 12 17 25, step 1.
    EXPECT_EQ(t.values, (std::vector<double>{0, 2, 5, 8, 12, 17, 21, 25}));
    EXPECT_EQ(t.labels, (std::vector<std::string>{"0", "2", "5", "8", "12", "17", "z/m", "25"}));
    Eigen::VectorXd few(4);
    few << 0, 1, 3, 6;
    // With four boundaries none is dropped, and the unit tick lands at (3 + 6) / 2 = 4.5.
    EXPECT_EQ(depthTicks(few).values, (std::vector<double>{0, 1, 3, 4.5, 6}));

    DataSet N;
    N.elec = Eigen::MatrixXd(2, 2);
    N.elec << 1, 0, 4, 2;
    MalOptions mal;
    mal.elec = 1;
    Axes ax;
    // The coverage comes before the data set here, the reverse of the order in patch2dmodel.
    draw2dmodel(ax, range(6), range(4), ramp(5, 3), mal, {}, &N);
    const auto lines = ax.all<Line>();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->marker, Line::Marker::TriangleDown);
    // The electrodes are drawn first at their own depths and the frame follows as the second line.
    EXPECT_EQ(lines[0]->y, (std::vector<double>{0, 2}));
    draw2dmodel(ax, range(6), range(4), ramp(5, 3), mal, {}, nullptr);
    // Without a data set the elec option has nothing to draw, and only the frame remains.
    EXPECT_EQ(ax.all<Line>().size(), 1u);
    EXPECT_EQ(ax.xticks.labels[ax.xticks.labels.size() - 2], "x/m");
}

TEST(Draw2dModel, UnusableFixedLimitsFallBackToTheData) {
    struct Case {
        double cmin, cmax, log;
    } cases[] = {{100, 100, 0}, {500, 100, 0}, {0, 100, 1}, {-5, 100, 1}};
    for (const auto& c : cases) {
        Axes ax;
        MalOptions mal;
        mal.cauto = 0;
        mal.cmin = c.cmin;
        mal.cmax = c.cmax;
        mal.log = c.log;
        const Eigen::MatrixXd M = ramp(10, 10);
        const auto lim = draw2dmodel(ax, range(11), range(11), M, mal);
        EXPECT_LT(ax.clim[0], ax.clim[1]) << c.cmin << " " << c.cmax;
        EXPECT_TRUE(std::isfinite(ax.clim[0]) && std::isfinite(ax.clim[1]));
        EXPECT_GE(lim.cmin, M.minCoeff() * 0.999);
        EXPECT_LE(lim.cmax, M.maxCoeff() * 1.001);
    }
    // patch2dmodel moves equal manual limits apart instead.
    Axes ax;
    MalOptions mal;
    mal.cauto = 0;
    mal.cmin = 3;
    mal.cmax = 3;
    mal.clog = 0;
    const auto lim = patch2dmodel(ax, range(11), range(11), ramp(10, 10), mal);
    // The lower limit becomes 0.99 * 3 - 0.1 = 2.87 and the upper one stays, so the given range is
    // kept in part and not replaced by the data.
    EXPECT_NEAR(lim->cmin, 0.99 * 3 - 0.1, 1e-12);
    EXPECT_EQ(lim->cmax, 3);
}
