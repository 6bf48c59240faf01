// The constraints menu through the command registry.
#include <gtest/gtest.h>

#include "support.hpp"

namespace veld::gui {
namespace {

using Eigen::MatrixXd;
using testing::Started;
using testing::wennerFile;

// Calls the constraints commands by name on a started application, then checks the workspace, the
// controls and the drawn field. SetUp reads a line of ten electrodes, so a test begins with data,
// a model and view 1. Answers to file dialogs are queued in ui.files, and an empty queue acts as
// Cancel. A mouse click is written to lastClick before malfeld_Model is called, and the mode
// command has to run before that because it decides what the click does.
class Constraints : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        write("line.dat", wennerFile(10));
        ASSERT_TRUE(s.read("line.dat"));
        // View 1 is the starting point: a later 0 shows that a command drew the model, a 1 that it
        // left the window alone.
        ASSERT_EQ(s.app.ws.malstat, 1);
    }
    Workspace& ws() { return s.app.ws; }
    Started s;
};

TEST_F(Constraints, ModeCommandsShowTheModelAndSetTheMode) {
    const std::vector<std::pair<const char*, const char*>> modes = {
        {"modelfix_Callback", "F"},  {"modelunfix_Callback", "U"},    {"decouplex_Callback", "X"},
        {"decouplez_Callback", "Z"}, {"compoundcells_Callback", "C"}, {"pickcell_Callback", "0"}};
    for (const auto& [cmd, st] : modes) {
        // Leaves the model view in each pass, so the 0 below comes from this command and not from
        // the one before.
        ASSERT_TRUE(s.app.call("showdata_Callback"));
        ASSERT_TRUE(s.app.call(cmd)) << cmd;
        EXPECT_EQ(ws().malstat, 0) << cmd;
        EXPECT_EQ(s.app.clickMode, ClickMode::Model) << cmd;
        EXPECT_EQ(s.app.control("widerstand").string, st) << cmd;
        EXPECT_TRUE(s.app.control("widerstand").visible) << cmd;
    }
    // Opening the constraints menu ends the mode.
    ASSERT_TRUE(s.app.call("modelfix_Callback"));
    // The loop ended on "0", so the mode is first set to "F"; otherwise the check below would hold
    // without the menu doing anything.
    ASSERT_TRUE(s.app.call("constraints_Callback"));
    EXPECT_EQ(s.app.control("widerstand").string, "0");
}

TEST_F(Constraints, ClearingKeepsTheSizesAndTheMode) {
    const auto nx = ws().Mod.nx(), nz = ws().Mod.nz();
    // FIX has one entry per cell, XX one per boundary between columns (nx - 1), ZZ one per
    // boundary between layers (nz - 1). Nonzero fills make the clearing visible.
    ws().FIX = MatrixXd::Constant(nx, nz, -1);
    ws().XX = MatrixXd::Ones(nx - 1, nz);
    ws().ZZ = MatrixXd::Ones(nx, nz - 1);
    ASSERT_TRUE(s.app.call("modelfix_Callback"));
    ASSERT_TRUE(s.app.call("removefixes_Callback"));
    EXPECT_EQ(ws().FIX, MatrixXd::Zero(nx, nz));
    EXPECT_EQ(ws().XX, MatrixXd::Ones(nx - 1, nz));
    ASSERT_TRUE(s.app.call("removedec_Callback"));
    EXPECT_EQ(ws().XX, MatrixXd::Zero(nx - 1, nz));
    EXPECT_EQ(ws().ZZ, MatrixXd::Zero(nx, nz - 1));
    EXPECT_EQ(s.app.control("widerstand").string, "F");
    EXPECT_EQ(ws().malstat, 0);
    // An empty array stays empty: clearing keeps the size it finds and does not take the model's.
    ws().FIX.resize(0, 0);
    ASSERT_TRUE(s.app.call("removefixes_Callback"));
    EXPECT_EQ(ws().FIX.size(), 0);
}

TEST_F(Constraints, LineFileDialogCancelAndErrors) {
    const auto nx = ws().Mod.nx(), nz = ws().Mod.nz();
    // Cancel: no change, no redraw.
    ASSERT_TRUE(s.app.call("readline_Callback"));
    ASSERT_FALSE(s.ui.requests.empty());
    EXPECT_EQ(s.ui.requests.back().title, "Read line from ascii file");
    EXPECT_EQ(s.ui.requests.back().start, "*.txt;*.csv");
    ASSERT_EQ(s.ui.lastFilters.size(), 1u);
    EXPECT_EQ(s.ui.lastFilters[0].pattern, "*.txt;*.csv");
    EXPECT_EQ(ws().malstat, 1);
    EXPECT_EQ(ws().ZZ.size(), 0);
    // A line through the second layer of the whole profile.
    const double d = 0.5 * (ws().Mod.z(1) + ws().Mod.z(2));
    // The depths have opposite signs, yet the whole width must be marked in one layer, so the sign
    // may not count: taken literally, the line would rise through depth 0 halfway.
    write("iface.txt", "# x depth\n-100 " + std::to_string(d) + "\n100 " + std::to_string(-d) + "\n");
    s.ui.files.push_back("iface.txt");
    ASSERT_TRUE(s.app.call("readline_Callback"));
    EXPECT_EQ(ws().malstat, 0);
    ASSERT_EQ(ws().ZZ.rows(), nx);
    ASSERT_EQ(ws().ZZ.cols(), nz - 1);
    // Column 0 of ZZ is the boundary between the first and second layer; a 1 in each of the nx
    // columns sums to nx.
    EXPECT_EQ(ws().ZZ.col(0).sum(), double(nx));
    // An unreadable file changes nothing.
    const MatrixXd before = ws().ZZ;
    // The first row is valid and the second is not, so the file has to be read completely before
    // ZZ is touched.
    write("bad.txt", "1 2\nnot a number\n");
    s.ui.files.push_back("bad.txt");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("readline_Callback"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ws().ZZ, before);
}

TEST_F(Constraints, BoreholeFileBesideTheDataFile) {
    const auto nz = ws().Mod.nz();
    ASSERT_TRUE(s.app.call("borefile_Callback"));
    EXPECT_EQ(s.ui.requests.back().title, "Choose borehole file");
    // The suggested name is that of the data file with its ending replaced: line.dat gives
    // line.bor.
    EXPECT_EQ(s.ui.requests.back().start, "line.bor");
    ASSERT_EQ(s.ui.lastFilters.size(), 2u);
    EXPECT_EQ(s.ui.lastFilters[0].description, "BOR-File (*.bor)");
    EXPECT_EQ(s.ui.lastFilters[1].pattern, "*.*");
    EXPECT_EQ(ws().ZZ.size(), 0);
    // A missing file fails with the reader's message; nothing changes.
    s.ui.files.push_back("none.bor");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("borefile_Callback"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(s.app.messages.lines().back().find("File does not exist!"), std::string::npos);
    EXPECT_EQ(ws().ZZ.size(), 0);
    // One borehole in the middle with the second model boundary as its layer.
    const double xm = 0.5 * (ws().Mod.x(4) + ws().Mod.x(5));
    // std::to_string keeps six decimals, so the depth read back may differ slightly from z(1) and
    // must still match that boundary.
    write("line.bor", "1\n" + std::to_string(xm) + " 1\n" + std::to_string(ws().Mod.z(1)) + "\n");
    s.ui.files.push_back("line.bor");
    ASSERT_TRUE(s.app.call("borefile_Callback"));
    EXPECT_EQ(ws().malstat, 0);
    ASSERT_EQ(ws().ZZ.cols(), nz - 1);
    // Column 4 (0-based) lies between x(4) and x(5), and ZZ(i, j) belongs to the boundary z(j +
    // 1), so z(1) gives j = 0.
    EXPECT_EQ(ws().ZZ(4, 0), 1);
    EXPECT_EQ(ws().ZZ.sum(), 1);
}

TEST_F(Constraints, WaterLayerOnASurfaceLineOnlyResizes) {
    // One cell does not fit the model, so the array has to be replaced by zeros of the model's
    // size.
    ws().FIX = MatrixXd::Ones(1, 1);
    ASSERT_TRUE(s.app.call("underwater_Callback"));
    EXPECT_EQ(ws().FIX, MatrixXd::Zero(ws().Mod.nx(), ws().Mod.nz()));
    EXPECT_EQ(ws().ZZ, MatrixXd::Zero(ws().Mod.nx(), ws().Mod.nz() - 1));
    EXPECT_EQ(ws().malstat, 0);
}

TEST_F(Constraints, ClickUnderTopographyFixesTheDrawnCellAndMarksIt) {
    // Points out of order, one repeated.
    ws().N->topo = (MatrixXd(4, 2) << 8, 20, 0, 10, 8, 20, 4, 11).finished();
    // Sorted and without the repeat, the surface runs (0, 10), (4, 11), (8, 20). It must be set
    // before this command, which draws the patches used below.
    ASSERT_TRUE(s.app.call("modelfix_Callback"));
    const auto nz = ws().Mod.nz();
    const Eigen::Index i = 3, j = 1;
    const auto patches = s.app.fieldAxes().all<Patch>();
    // Patches are stored column by column, nz to a column, hence i * nz + j. The copy keeps the
    // corners should the click redraw the axes.
    const Patch p = *patches[static_cast<std::size_t>(i * nz + j)];
    // The centre of the drawn cell, one press and release.
    s.app.lastClick = {0.5 * (p.x[0] + p.x[2]), 0.25 * (p.y[0] + p.y[1] + p.y[2] + p.y[3]), true, std::nullopt};
    ASSERT_TRUE(s.app.call("malfeld_Model"));
    EXPECT_EQ(ws().FIX(i, j), -1);
    EXPECT_EQ((ws().FIX.array() != 0).count(), 1);
    const Line* x = nullptr;
    for (const Line* l : s.app.fieldAxes().all<Line>())
        if (l->marker == Line::Marker::Cross) x = l;
    ASSERT_TRUE(x);
    ASSERT_EQ(x->x.size(), 1u);
    EXPECT_DOUBLE_EQ(x->x[0], 0.5 * (p.x[0] + p.x[2]));
    // The cross sits on the edge between corners 0 and 1, not at the clicked centre of the cell.
    EXPECT_NEAR(x->y[0], 0.5 * (p.y[0] + p.y[1]), 1e-12);
}

TEST_F(Constraints, InversionStepKeepsFixedCellsAndMovesGroupsTogether) {
    ASSERT_TRUE(s.app.call("starthom_Callback"));
    const Model& Mod = ws().Mod;
    auto press = [&](Eigen::Index i, Eigen::Index j, Eigen::Index i2, Eigen::Index j2) {
        s.app.lastClick = {0.5 * (Mod.x(i) + Mod.x(i + 1)), 0.5 * (Mod.z(j) + Mod.z(j + 1)), true,
                           std::array<double, 2>{0.5 * (Mod.x(i2) + Mod.x(i2 + 1)), 0.5 * (Mod.z(j2) + Mod.z(j2 + 1))}};
        // An ASSERT inside a lambda leaves only the lambda, so the checks of FIX further down are
        // what stop the test after a failed click.
        ASSERT_TRUE(s.app.call("malfeld_Model"));
    };
    ASSERT_TRUE(s.app.call("modelfix_Callback"));
    press(4, 1, 4, 1);
    ASSERT_TRUE(s.app.call("compoundcells_Callback"));
    press(1, 0, 2, 0);
    ASSERT_EQ(ws().FIX(4, 1), -1);
    ASSERT_EQ(ws().FIX(1, 0), 1);
    // Mod refers to the live model, so the values before the step need a copy.
    const MatrixXd before = Mod.M;
    ws().INV.auto_ = 2;
    ASSERT_TRUE(s.app.call("invone_Callback"));
    EXPECT_NEAR(Mod.M(4, 1), before(4, 1), 1e-10 * before(4, 1)) << Mod.M(4, 1) - before(4, 1);
    // Some cell has to move clearly; a step that did nothing would also leave the fixed cell
    // unchanged.
    EXPECT_GT((Mod.M - before).cwiseAbs().maxCoeff(), 1e-3);
    EXPECT_NE(Mod.M(1, 0), before(1, 0));
    EXPECT_DOUBLE_EQ(Mod.M(1, 0), Mod.M(2, 0));
}

}  // namespace
}  // namespace veld::gui
