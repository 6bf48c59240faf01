// Rules of the field clicks without a window: picking and deleting a datum,
// finding a cell, the box edits and the constraint arrays.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>

#include "base/error.hpp"
#include "base/misfit.hpp"
#include "data/delmeasurement.hpp"
#include "data/midkonf2d.hpp"
#include "mainwindow/editing.hpp"
#include "support/lines.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Wenner data of a line of ne electrodes, every datum with its own value.
DataSet wennerSet(int ne) {
    DataSet N = veld::testing::wennerLine(ne, ne);
    // Datum number l gets the value 100 + l (101, 102, and so on), so a lost or shifted datum
    // shows in its value.
    N.r = Eigen::VectorXd::LinSpaced(N.size(), 101, 100 + double(N.size()));
    return N;
}

TEST(PickDatum, FindsTheDatumDrawnAtThePoint) {
    // A repeat of datum 2 at the end shares its column and row.
    std::vector<veld::testing::Quad> quads = veld::testing::wennerQuads(10, 3);
    // quads[1] is datum 2, as data are numbered from 1; its repeat gets the highest number, nd.
    quads.push_back(quads[1]);
    DataSet N = veld::testing::dataSet(veld::testing::electrodeLine(10), quads);
    const PseudoPositions P = midkonf2d(N);
    // Turns a datum number into its drawn point. The number l and the column index ii both count
    // from 1, hence the two subtractions; kk is the row and is used directly as y.
    auto at = [&](Index l) { return std::pair<double, double>{P.mids(P.ii(l - 1) - 1), double(P.kk(l - 1))}; };
    const auto [x1, y1] = at(1);
    const auto [x3, y3] = at(3);
    const double dm = P.mids(1) - P.mids(0);
    struct Case {
        const char* what;
        double x, y;
        std::optional<Index> nr;
    };
    const Index nd = N.a.size();
    // With columns dm apart, an offset of 0.4 dm still rounds to the datum's own column and 0.5 dm
    // goes to the lower one. At 0.9 dm the next column is nearer but has no datum in this row, so
    // the box covering the point decides. A row beyond the last gives no datum, while an x far
    // left is taken to the first column.
    const std::vector<Case> cases = {
        {"on the midpoint", x3, y3, 3},
        {"row rounded down", x3, y3 + 0.49, 3},
        {"column nearest", x3 + 0.4 * dm, y3, 3},
        {"halfway takes the first column", x3 + 0.5 * dm, y3, 3},
        // The nearest column holds no datum of the row: the box drawn there.
        {"in its box, nearer an empty column", x3 + 0.9 * dm, y3, 3},
        {"far left takes the first column", -100, y1, 1},
        {"repeated datum: the higher number", at(2).first, at(2).second, nd},
        {"row without a datum in that column", x1, double(P.kk.maxCoeff()), std::nullopt},
        {"row beyond the last", x3, double(P.kk.maxCoeff() + 1), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pickDatum(N, c.x, c.y), c.nr) << c.what;
    // Deleting the repeat offers the other one at the same place.
    N = delmeasurement(N, Eigen::VectorXi::Constant(1, static_cast<int>(nd)));
    // P still describes the longer set, but at(2) stays right because removing the last datum
    // renumbers none before it.
    EXPECT_EQ(pickDatum(N, at(2).first, at(2).second), 2);
}

// Electrode number 0 stands for an absent pole and is left out of the text. Values are scaled for
// display: an error of 0.031 becomes 3.1%, a current of 0.1 becomes 100.0mA and a voltage of
// 0.0123 becomes 12.3mV.
TEST(DatumText, ShowsValuesThatExistAndTheElectrodesUsed) {
    // Four electrodes, pole-dipole, pole-pole.
    DataSet N = veld::testing::dataSet(veld::testing::electrodeLine(6), {{1, 4, 2, 3}, {1, 0, 2, 3}, {5, 0, 6, 0}});
    N.r << 123.46, 80, 90;
    N.err = VectorXd::Constant(3, 0.031);
    N.ip = VectorXd::Constant(3, 4.567);
    N.i = VectorXd::Constant(3, 0.1);
    N.u = VectorXd::Constant(3, 0.0123);
    EXPECT_EQ(datumText(N, 1),
              "Nr 1: rhoa=123.5 IP=4.57mrad I=100.0mA U=12.3mV Error=3.1%\na=1 (0.0m)  b=4 (3.0m)  m=2 (1.0m)  n=3 (2.0m)");
    // A column that is present but empty must be left out just like one that was reset.
    N.ip = VectorXd();
    N.i.reset();
    N.u.reset();
    EXPECT_EQ(datumText(N, 2), "Nr 2: rhoa=80.0 Error=3.1%\na=1 (0.0m)  m=2 (1.0m)  n=3 (2.0m)");
    N.err.reset();
    EXPECT_EQ(datumText(N, 3), "Nr 3: rhoa=90.0\na=5 (4.0m)  m=6 (5.0m)");
}

// A workspace with the Wenner data, a response, errors and extra columns.
Workspace deletionFixture() {
    Workspace ws;
    DataSet N = wennerSet(10);
    const Index nd = N.a.size();
    N.err = VectorXd::LinSpaced(nd, 0.02, 0.05);
    N.ip = VectorXd::LinSpaced(nd, 1, 2);
    N.rho = VectorXd::LinSpaced(nd, 3, 4);
    N.konf = VectorXd::LinSpaced(nd, 5, 6);
    N.iperr = VectorXd::LinSpaced(nd, 7, 8);
    N.extra["gate"] = MatrixXd::Random(nd, 3);
    N.topo = MatrixXd::Random(4, 2);
    ws.N = N;
    ws.Mod.x = VectorXd::LinSpaced(10, 0, 9);
    ws.Mod.z = VectorXd::LinSpaced(4, 0, 3);
    // Ten x and four z boundaries make 9 x 3 = 27 cells, which is the number of columns the
    // sensitivities get in the tests.
    ws.Mod.M = MatrixXd::Constant(9, 3, 100);
    ws.Mod.R = N.r * 1.05;
    // Two entries each, because a deletion keeps the first and computes the last again.
    ws.RMS = {20, 5};
    ws.CHIQ = {40, 3};
    return ws;
}

TEST(DeleteDatum, RemovesItFromEveryPerDatumRecordInEitherLayout) {
    const Workspace before = deletionFixture();
    // nr counts from 1. Datum 4 is therefore row 3 (0-based), and row nr of the old arrays is the
    // datum that follows it.
    const Index nd = before.N->r.size(), nc = 27, nr = 4;
    const MatrixXd dense = MatrixXd::Random(nd, nc);
    struct Case {
        const char* what;
        Sensitivity S;
        bool trimmed;
    };
    // The same numbers are stored in three layouts, and the row of the datum must go from each. A
    // matrix with nd + 1 rows does not belong to these data, so it is left as it is without an
    // error.
    const std::vector<Case> cases = {
        {"dense data x cells", dense, true},
        {"sparse data x cells", Eigen::SparseMatrix<double>(dense.sparseView()), true},
        {"stored transposed", TransposedSens{dense.transpose().sparseView()}, true},
        {"another size", MatrixXd(MatrixXd::Random(nd + 1, nc)), false},
    };
    for (const Case& c : cases) {
        Workspace ws = before;
        ws.S = c.S;
        deleteDatum(ws, nr);
        const DataSet& N = *ws.N;
        EXPECT_EQ(N.r.size(), nd - 1) << c.what;
        for (Index s : {N.a.size(), N.b.size(), N.m.size(), N.n.size(), N.k.size(), N.err->size(), N.ip->size(),
                        N.rho->size(), N.konf->size(), N.iperr->size(), N.extra.at("gate").rows(), ws.Mod.R.size()})
            EXPECT_EQ(s, nd - 1) << c.what;
        // The datum after it moved down by one.
        EXPECT_EQ(N.r(nr - 1), before.N->r(nr));
        EXPECT_EQ((*N.err)(nr - 1), (*before.N->err)(nr));
        EXPECT_EQ(ws.Mod.R(nr - 1), before.Mod.R(nr));
        // Electrodes and topography are not per datum, so they keep their size even if an
        // electrode loses its last datum.
        EXPECT_EQ(N.elec, before.N->elec);
        EXPECT_EQ(*N.topo, *before.N->topo);
        if (c.trimmed) {
            EXPECT_EQ(sensDataCount(*ws.S), nd - 1) << c.what;
            EXPECT_EQ(sensCellCount(*ws.S), nc) << c.what;
            // Old row 4 has moved to row 3, while row 2, before the deleted datum, has not moved.
            // Cell 5 serves as a sample of the row.
            EXPECT_NEAR(sensRow(*ws.S, nr - 1)(5), dense(nr, 5), 1e-15) << c.what;
            EXPECT_NEAR(sensRow(*ws.S, nr - 2)(5), dense(nr - 2, 5), 1e-15) << c.what;
        } else {
            EXPECT_EQ(std::get<MatrixXd>(*ws.S), std::get<MatrixXd>(c.S)) << c.what;
        }
        // The last misfit entries are those of the remaining data.
        ASSERT_EQ(ws.RMS.size(), 2u);
        ASSERT_EQ(ws.CHIQ.size(), 2u);
        EXPECT_EQ(ws.RMS[0], 20);
        // The expected value is computed from the shortened data and response, so a misfit that
        // still counted the deleted datum would differ.
        EXPECT_DOUBLE_EQ(ws.RMS[1], rms(N.r, ws.Mod.R));
        EXPECT_DOUBLE_EQ(ws.CHIQ[1], chi2(N.r, ws.Mod.R, *N.err, 1));
    }
}

TEST(DeleteDatum, ChangesNothingWhenItCannotDeleteEverywhere) {
    struct Case {
        const char* what;
        // Breaks one thing a deletion needs: a response that fits the data, a misfit history or
        // the errors.
        std::function<void(Workspace&)> spoil;
    };
    const std::vector<Case> cases = {
        {"response shorter than the data", [](Workspace& ws) { ws.Mod.R.conservativeResize(3); }},
        {"no response", [](Workspace& ws) { ws.Mod.R.resize(0); }},
        {"no misfit history", [](Workspace& ws) { ws.RMS.clear(); }},
        {"no errors", [](Workspace& ws) { ws.N->err.reset(); }},
    };
    for (const Case& c : cases) {
        Workspace ws = deletionFixture();
        ws.S = MatrixXd(MatrixXd::Random(ws.N->r.size(), 27));
        c.spoil(ws);
        // Copied after the damage, so the comparison shows what deleteDatum itself did.
        const Workspace before = ws;
        EXPECT_THROW(deleteDatum(ws, 4), std::exception) << c.what;
        // A deletion happens everywhere or nowhere. If the data were shortened before the failure,
        // response and sensitivities would no longer match them row by row.
        EXPECT_EQ(ws.N->r, before.N->r) << c.what;
        EXPECT_EQ(ws.N->a, before.N->a) << c.what;
        EXPECT_EQ(ws.Mod.R, before.Mod.R) << c.what;
        EXPECT_EQ(std::get<MatrixXd>(*ws.S), std::get<MatrixXd>(*before.S)) << c.what;
        EXPECT_EQ(ws.RMS, before.RMS) << c.what;
        EXPECT_EQ(ws.CHIQ, before.CHIQ) << c.what;
    }
    // The last datum stays: a data set without data has nothing to show or invert.
    Workspace ws = deletionFixture();
    // True in the mask means delete, so clearing entry 0 leaves just datum 1. The response is cut
    // to one value as well, so that it still fits the data.
    DeleteMask others = DeleteMask::Ones(ws.N->r.size());
    others(0) = false;
    ws.N = delmeasurement(*ws.N, others);
    ws.Mod.R.conservativeResize(1);
    const Workspace before = ws;
    // A plain try block is used because the wording of the refusal is checked too, not just that
    // something is thrown.
    try {
        deleteDatum(ws, 1);
        ADD_FAILURE() << "the last datum was deleted";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The last datum cannot be deleted: a data set needs at least one datum");
    }
    EXPECT_EQ(ws.N->r, before.N->r);
    EXPECT_EQ(ws.Mod.R, before.Mod.R);
    EXPECT_EQ(ws.RMS, before.RMS);
}

// Grid of 4 columns (0, 1, 2, 4, 8) and 3 layers (0, 1, 2, 3.5).
Workspace gridFixture() {
    Workspace ws;
    ws.Mod.x = (VectorXd(5) << 0, 1, 2, 4, 8).finished();
    ws.Mod.z = (VectorXd(4) << 0, 1, 2, 3.5).finished();
    ws.Mod.M = MatrixXd::Constant(4, 3, 100);
    // One different cell keeps the model from being homogeneous, so an edit of a few cells does
    // not set off the homogeneous restart.
    ws.Mod.M(0, 0) = 50;
    return ws;
}

TEST(CellAt, FollowsBoundariesAndTheSurface) {
    Workspace ws = gridFixture();
    struct Case {
        const char* what;
        double x, y;
        Index i, j;
    };
    // Cells count from 1, and the index equals the number of boundaries lying strictly before the
    // point. x = 3 has 0, 1 and 2 before it, so column 3; x = 2 has 0 and 1, so column 2. Index 0
    // is thus left of or above the grid, and 5 in x or 4 in z is beyond it. Without topography y
    // is the depth itself.
    const std::vector<Case> flat = {
        {"inside", 3, 1.5, 3, 2},
        {"on an inner boundary: the cell before it", 2, 1, 2, 1},
        {"on the first boundary", 0, 0.5, 0, 1},
        {"right of the grid", 9, 0.5, 5, 1},
        {"below the bottom", 1.5, 4, 2, 4},
        {"above the surface", 1.5, -0.1, 2, 0},
    };
    for (const Case& c : flat) {
        const CellIndex ci = cellAt(ws, c.x, c.y);
        EXPECT_EQ(ci.i, c.i) << c.what;
        EXPECT_EQ(ci.j, c.j) << c.what;
    }
    EXPECT_TRUE(insideGrid(ws.Mod, {1, 1}));
    EXPECT_FALSE(insideGrid(ws.Mod, {5, 1}));
    EXPECT_FALSE(insideGrid(ws.Mod, {1, 4}));
    // A surface rising from 10 m at x=0 to 18 m at x=8: one screen height is a
    // different depth at different x.
    ws.N = veld::testing::wennerLine(4, 1);
    ws.N->topo = (MatrixXd(2, 2) << 0, 10, 8, 18).finished();
    // Here y is a height and the depth is the surface minus y, with the surface at 10 + x. At x =
    // 0.5 that is 10.5 - 9 = 1.5, in layer 2; at x = 3 it is 13 - 9 = 4, below the bottom at 3.5.
    // At x = -1 the surface continues to 9, so height 8.5 is depth 0.5.
    const std::vector<Case> topo = {
        {"height 9 at x=0.5 is depth 1.5", 0.5, 9, 1, 2},
        {"height 9 at x=3 is depth 4: below the bottom", 3, 9, 3, 4},
        {"height 12 at x=3 is depth 1", 3, 12, 3, 1},
        {"extrapolated left of the points", -1, 8.5, 0, 1},
    };
    for (const Case& c : topo) {
        const CellIndex ci = cellAt(ws, c.x, c.y);
        EXPECT_EQ(ci.i, c.i) << c.what;
        EXPECT_EQ(ci.j, c.j) << c.what;
    }
}

TEST(ModelClickMode, NumbersLettersAndIpValues) {
    struct Case {
        const char* st;
        const char* ip;
        bool box;
        double nu;
    };
    // A box edit needs a known capital letter, a positive finite number, or "0" together with an
    // IP value. The whole text has to match: "FX" and "2*3" give 0 and are not evaluated in part.
    // "-5" keeps its number but starts no edit.
    const std::vector<Case> cases = {
        {"0", "0", false, 0},   {"F", "0", true, 0},    {"f", "0", false, 0},   {"C", "", true, 0},
        {"250", "0", true, 250}, {"1e3", "0", true, 1000}, {"-5", "0", false, -5}, {"", "0", false, 0},
        {"FX", "0", false, 0},  {"0", "12", true, 0},   {"2*3", "0", false, 0}, {"Inf", "0", false, 0},
    };
    for (const Case& c : cases) {
        const ModelClickMode m = modelClickMode(c.st, c.ip);
        EXPECT_EQ(m.boxEdit(), c.box) << c.st << "/" << c.ip;
        EXPECT_EQ(m.nu, c.nu) << c.st;
    }
}

// The cells (0-based) where A equals v, as "i,j " pairs in column order.
std::string where(const MatrixXd& A, double v) {
    std::string s;
    // The layer loop is outside, so a 2 x 2 box reads "0,0 1,0 0,1 1,1 "; the expected texts below
    // depend on this order.
    for (Index j = 0; j < A.cols(); ++j)
        for (Index i = 0; i < A.rows(); ++i)
            if (A(i, j) == v) s += std::to_string(i) + "," + std::to_string(j) + " ";
    return s;
}

TEST(BoxEdit, ConstraintsOverExactlyTheCellsOfTheBox) {
    struct Case {
        const char* what;
        // Press and release count cells from 1, whereas the expected texts count from 0.
        CellIndex press, release;
        const char* st;
        std::string fixed, xx, zz;
    };
    // A release beyond the last column or layer is cut to the grid, but one left of or above it
    // selects nothing. X and Z mark only boundaries between cells of the box: columns 1 to 3 have
    // two inner boundaries, XX rows 0 and 1, and a box one column wide has none.
    const std::vector<Case> cases = {
        {"one cell", {2, 2}, {2, 2}, "F", "1,1 ", "", ""},
        {"drag down right", {1, 1}, {2, 2}, "F", "0,0 1,0 0,1 1,1 ", "", ""},
        {"drag up left: the same cells", {2, 2}, {1, 1}, "F", "0,0 1,0 0,1 1,1 ", "", ""},
        {"release right and below: to the last column and layer", {3, 2}, {5, 4}, "F", "2,1 3,1 2,2 3,2 ", "", ""},
        {"release left of the grid: no cell", {2, 2}, {0, 2}, "F", "", "", ""},
        {"release above the surface: no cell", {2, 2}, {2, 0}, "F", "", "", ""},
        {"X inside the box", {1, 1}, {3, 2}, "X", "", "0,0 1,0 0,1 1,1 ", ""},
        {"X on one column: nothing", {2, 1}, {2, 3}, "X", "", "", ""},
        {"Z inside the box", {1, 1}, {2, 3}, "Z", "", "", "0,0 1,0 0,1 1,1 "},
        {"Z on one layer: nothing", {1, 2}, {4, 2}, "Z", "", "", ""},
    };
    for (const Case& c : cases) {
        Workspace ws = gridFixture();
        ws.XX = MatrixXd::Ones(1, 1);  // mis-sized: replaced by zeros first
        EXPECT_FALSE(boxEdit(ws, c.press, c.release, modelClickMode(c.st, "0"))) << c.what;
        // The arrays get the model's size in every case, also when the box holds no cell.
        ASSERT_EQ(ws.FIX.rows(), 4);
        ASSERT_EQ(ws.FIX.cols(), 3);
        ASSERT_EQ(ws.XX.rows(), 3);
        ASSERT_EQ(ws.XX.cols(), 3);
        ASSERT_EQ(ws.ZZ.rows(), 4);
        ASSERT_EQ(ws.ZZ.cols(), 2);
        EXPECT_EQ(where(ws.FIX, -1), c.fixed) << c.what;
        EXPECT_EQ(where(ws.XX, 1), c.xx) << c.what;
        EXPECT_EQ(where(ws.ZZ, 1), c.zz) << c.what;
        EXPECT_EQ(ws.Mod.M, gridFixture().Mod.M) << c.what;
        EXPECT_EQ(ws.IP.size(), 0) << c.what;
    }
}

TEST(BoxEdit, GroupsFreeingAndIpValues) {
    Workspace ws = gridFixture();
    boxEdit(ws, {1, 1}, {1, 2}, modelClickMode("C", "0"));
    boxEdit(ws, {3, 1}, {4, 1}, modelClickMode("C", "0"));
    // Each "C" box forms a group of its own, numbered 1 and then 2.
    EXPECT_EQ(where(ws.FIX, 1), "0,0 0,1 ");
    EXPECT_EQ(where(ws.FIX, 2), "2,0 3,0 ");
    boxEdit(ws, {1, 1}, {1, 2}, modelClickMode("U", "0"));
    boxEdit(ws, {2, 3}, {2, 3}, modelClickMode("C", "0"));
    // Freeing group 1 released its number, so the next group takes 1 again although 2 is still in
    // use.
    EXPECT_EQ(where(ws.FIX, 1), "1,2 ");
    // "0" with an IP value: the cells get it and become free.
    boxEdit(ws, {3, 1}, {3, 1}, modelClickMode("0", "7.5"));
    EXPECT_EQ(where(ws.IP, 7.5), "2,0 ");
    EXPECT_EQ(ws.FIX(2, 0), 0);
    // Only the edited cell leaves group 2; its former partner keeps the number.
    EXPECT_EQ(ws.FIX(3, 0), 2);
    // "F" with an IP value: fixed and given the value.
    boxEdit(ws, {4, 3}, {4, 3}, modelClickMode("F", "3"));
    EXPECT_EQ(ws.FIX(3, 2), -1);
    EXPECT_EQ(ws.IP(3, 2), 3);
    EXPECT_EQ(ws.IP.rows(), 4);
    EXPECT_EQ(ws.IP.cols(), 3);
}

TEST(BoxEdit, ResistivityMarksTheResponseStaleOrRestartsAHomogeneousModel) {
    Workspace ws = gridFixture();
    ws.N = wennerSet(10);
    ws.N->err = VectorXd::Constant(ws.N->r.size(), 0.03);
    ws.Mod.R = ws.N->r;
    ws.Mod.Lay = VectorXd::Constant(4, 100);
    ws.Mod.isfor = true;
    ws.RMS = {10, 5};
    ws.CHIQ = {8, 2};
    // False means the model did not become homogeneous. The old response and the histories stay,
    // and isfor turns false to show that the response no longer belongs to the model.
    EXPECT_FALSE(boxEdit(ws, {2, 2}, {3, 3}, modelClickMode("70", "0")));
    EXPECT_EQ(where(ws.Mod.M, 70), "1,1 2,1 1,2 2,2 ");
    EXPECT_FALSE(ws.Mod.isfor);
    EXPECT_EQ(ws.Mod.R, ws.N->r);
    EXPECT_EQ(ws.RMS.size(), 2u);
    // A box over the whole model makes it homogeneous.
    EXPECT_TRUE(boxEdit(ws, {1, 1}, {5, 5}, modelClickMode("200", "0")));
    // The release at {5, 5} is cut to the grid, so all 12 cells get 200. Response and layer values
    // follow with 200, and the misfit histories start again with one entry each.
    EXPECT_TRUE((ws.Mod.M.array() == 200).all());
    EXPECT_TRUE((ws.Mod.R.array() == 200).all());
    EXPECT_EQ(ws.Mod.R.size(), ws.N->r.size());
    EXPECT_EQ(ws.Mod.Lay, VectorXd::Constant(4, 200));
    EXPECT_TRUE(ws.Mod.isfor);
    ASSERT_EQ(ws.RMS.size(), 1u);
    ASSERT_EQ(ws.CHIQ.size(), 1u);
    EXPECT_DOUBLE_EQ(ws.RMS[0], rms(ws.N->r, ws.Mod.R));
    EXPECT_DOUBLE_EQ(ws.CHIQ[0], chi2(ws.N->r, ws.Mod.R, *ws.N->err, 1));
    // Constraint arrays and IP are not touched by a resistivity edit.
    EXPECT_EQ(ws.FIX.size(), 0);
    // A failing homogeneous restart (no errors) changes nothing.
    ws.Mod.M(0, 0) = 1;
    ws.N->err.reset();
    // Cell (0, 0) is the only one that is not 200, so setting it to 200 calls for the homogeneous
    // restart, which fails without errors. The cell must then be 1 again.
    const Model before = ws.Mod;
    EXPECT_THROW(boxEdit(ws, {1, 1}, {1, 1}, modelClickMode("200", "0")), std::exception);
    EXPECT_EQ(ws.Mod.M, before.M);
    EXPECT_EQ(ws.RMS.size(), 1u);
}

// The box takes the resistivities a model file or a workspace may hold
// (1e-50 to 1e50 Ohm m); another positive number is refused naming the box,
// and nothing changes.
TEST(BoxEdit, ResistivityOutsideTheUsableRangeIsRefusedNamingTheBox) {
    struct Case {
        const char* st;
        const char* shown;  // in the refusal; empty: taken
    };
    // Both limits are themselves allowed. The refusal shows the text without its surrounding
    // blanks, as " 2e300 " demonstrates.
    const Case cases[] = {{"1e50", ""}, {"1e-50", ""}, {"1e51", "1e51"}, {"1e-51", "1e-51"}, {" 2e300 ", "2e300"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.st);
        Workspace ws = gridFixture();
        ws.IP = MatrixXd::Zero(4, 3);
        const Workspace before = ws;
        // The edit also carries an IP value of 5, so the refusal has to come before either the
        // resistivity or the IP is written.
        const auto edit = [&] { return boxEdit(ws, {1, 1}, {2, 2}, modelClickMode(c.st, "5")); };
        if (!*c.shown) {
            edit();
            EXPECT_EQ(ws.Mod.M(0, 0), std::stod(c.st));
            continue;
        }
        try {
            edit();
            ADD_FAILURE() << "taken";
        } catch (const std::exception& e) {
            // The limit is printed as 1e+50, while the refused value appears the way it was typed.
            EXPECT_EQ(std::string(e.what()), fmt::format("\"Cell value\": \"{}\" is out of range; it takes a "
                                                         "resistivity from 1e-50 to 1e+50 Ohmm",
                                                         c.shown));
        }
        EXPECT_EQ(ws.Mod.M, before.Mod.M);
        EXPECT_EQ(ws.IP, before.IP);
        EXPECT_EQ(ws.Mod.isfor, before.Mod.isfor);
    }
}

TEST(CellText, ResistivityWithTheIpValueWhenSized) {
    Workspace ws = gridFixture();
    // IP is still empty here, so the text has no ip part. Cell {3, 3} counts from 1: its x range
    // is x(2) to x(3), that is 2 to 4, and its z range z(2) to z(3), that is 2 to 3.5.
    EXPECT_EQ(cellText(ws, {3, 3}), "rho=100.0 (Mod.x=2.0-4.0, Mod.z=2.0-3.5)\n");
    ws.IP = MatrixXd::Constant(4, 3, 1.234);
    EXPECT_EQ(cellText(ws, {1, 1}), "rho=50.0 ip=1.23 (Mod.x=0.0-1.0, Mod.z=0.0-1.0)\n");
}

}  // namespace
}  // namespace veld::gui
