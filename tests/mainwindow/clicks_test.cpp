// Mouse clicks and dragged boxes on the drawing field of the main window,
// sent as mouse events at the pixels of the canvas transform.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QTest>
#include <fmt/printf.h>

#include "base/misfit.hpp"
#include "data/midkonf2d.hpp"
#include "mainwindow/mainwindow.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using testing::ScriptedUi;
using testing::wennerFile;

// Drives a real main window with mouse events, while the dialogs are answered from a script. Model
// coordinates go through the canvas transform to pixels, so the tests cover the way back from
// pixel to datum or cell as well.
class Clicks : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        w = std::make_unique<MainWindow>(&ui);
        w->resize(900, 600);
        w->show();
        // The canvas needs its final size before coordinates can be converted to pixels.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        write("line.dat", wennerFile(12));
        ui.files.push_back("line.dat");
        w->action("fileread")->trigger();
        ASSERT_TRUE(ws().N);
        // Lets the pending redraw happen, so that the transform used by pixel() belongs to the
        // view of the file just read.
        QApplication::processEvents();
    }
    void TearDown() override {
        // The window is destroyed before the base class tears down what it set up.
        w.reset();
        testing::WorkdirTest::TearDown();
    }
    Workspace& ws() { return w->app().ws; }
    QPoint pixel(double x, double y) const { return w->canvas()->toPixel(x, y).toPoint(); }
    void click(double x, double y) { QTest::mouseClick(w->canvas(), Qt::LeftButton, {}, pixel(x, y)); }
    // Sends a complete gesture with a stop halfway, since a box is drawn from the moves between
    // press and release.
    void drag(QPoint from, QPoint to) {
        FigureCanvas* c = w->canvas();
        QTest::mousePress(c, Qt::LeftButton, {}, from);
        QTest::mouseMove(c, (from + to) / 2);
        QTest::mouseMove(c, to);
        QTest::mouseRelease(c, Qt::LeftButton, {}, to);
    }
    // Centre of cell (i, j), 0-based, in the model view without topography.
    QPoint cell(Index i, Index j) const {
        const Model& M = w->app().ws.Mod;
        return pixel(0.5 * (M.x(i) + M.x(i + 1)), 0.5 * (M.z(j) + M.z(j + 1)));
    }
    void showModel(const char* cmd = "showmod_Callback") {
        ASSERT_TRUE(w->app().call(cmd));
        // Without handling the pending events, a click could still be converted with the transform
        // of the previous view.
        QApplication::processEvents();
    }
    // Declared before the window, which holds a pointer to it; members are destroyed in reverse
    // order, so the script outlives the window.
    ScriptedUi ui;
    std::unique_ptr<MainWindow> w;
};

TEST_F(Clicks, DatumClickAsksAndDeletesEverywhereOnYes) {
    // nr counts from 1 as in the messages, so datum 9 is entry 8 of the vectors.
    const Index nd = ws().N->r.size(), nc = ws().Mod.M.size(), nr = 9;
    // One row per datum lets the test see whether the sensitivity loses a row together with the
    // data.
    ws().S = MatrixXd(MatrixXd::Random(nd, nc));
    const PseudoPositions P = midkonf2d(*ws().N);
    // ii holds positions in mids counted from 1, hence the second subtraction; kk gives the height
    // of the datum in the section.
    const double x = P.mids(P.ii(nr - 1) - 1), y = P.kk(nr - 1);
    const DataSet before = *ws().N;
    const auto rmsLen = ws().RMS.size(), lines = w->app().messages.lines().size();

    // "No" and a closed dialog change nothing and print nothing.
    for (std::optional<std::string> answer : {std::optional<std::string>("No"), std::optional<std::string>()}) {
        ui.questions.push_back(answer);
        click(x, y);
        ASSERT_EQ(ui.requests.back().kind, "question");
        EXPECT_EQ(ui.requests.back().title, "Delete Datum?");
        EXPECT_EQ(ui.requests.back().prompt.rfind("Nr 9: rhoa=", 0), 0u);
        EXPECT_EQ(ws().N->r, before.r);
        EXPECT_EQ(ws().Mod.R.size(), nd);
        EXPECT_EQ(sensDataCount(*ws().S), nd);
        EXPECT_EQ(w->app().messages.lines().size(), lines);
    }

    // With the comparison window open it is drawn again after the deletion.
    w->app().figs.figure(2).clear();
    ui.questions.push_back("Yes");
    click(x, y);
    const DataSet& N = *ws().N;
    EXPECT_EQ(N.r.size(), nd - 1);
    EXPECT_EQ(N.err->size(), nd - 1);
    EXPECT_EQ(ws().Mod.R.size(), nd - 1);
    EXPECT_EQ(sensDataCount(*ws().S), nd - 1);
    // The data behind the deleted one move up by one: place 9 now holds what was datum 10.
    EXPECT_EQ(N.r(nr - 1), before.r(nr));
    // The latest misfit values are replaced and not appended, since deleting a datum is no new
    // iteration.
    EXPECT_EQ(ws().RMS.size(), rmsLen);
    EXPECT_DOUBLE_EQ(ws().CHIQ.back(), chi2(N.r, ws().Mod.R, *N.err, 1));
    EXPECT_EQ(w->app().messages.lines().back(),
              fmt::sprintf("Deleting Datum Number 9 from data set. new Chi^2=%.1f RMS=%.1f", ws().CHIQ.back(),
                           ws().RMS.back()));
    EXPECT_EQ(ws().malstat, 1);
    // The window was cleared above, so its three axes can only come from a redraw.
    EXPECT_EQ(w->app().figs.figures[2].axes.size(), 3u);
}

TEST_F(Clicks, ClickOnACellShowsIt) {
    showModel("pickcell_Callback");
    click(0.5 * (ws().Mod.x(2) + ws().Mod.x(3)), 0.5 * (ws().Mod.z(1) + ws().Mod.z(2)));
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.requests.back().title, "Resistivity cell");
    EXPECT_EQ(ui.boxes.back(), fmt::sprintf("rho=%.1f (Mod.x=%.1f-%.1f, Mod.z=%.1f-%.1f)\n", ws().Mod.M(2, 1),
                                            ws().Mod.x(2), ws().Mod.x(3), ws().Mod.z(1), ws().Mod.z(2)));
    // Looking at a cell changes nothing, so no undo file may be written.
    EXPECT_FALSE(std::filesystem::exists("model.mat"));
    // A lower-case letter shows the cell as well.
    auto* edit = w->findChild<QLineEdit*>("widerstand");
    edit->setFocus();
    edit->clear();
    // The upper-case F is the command for fixing cells; this checks that the lower-case letter is
    // not taken for it.
    QTest::keyClicks(edit, "f");
    const auto boxes = ui.boxes.size();
    click(0.5 * (ws().Mod.x(0) + ws().Mod.x(1)), 0.5 * (ws().Mod.z(0) + ws().Mod.z(1)));
    EXPECT_EQ(ui.boxes.size(), boxes + 1);
    EXPECT_EQ(ws().FIX.size(), 0);
}

TEST_F(Clicks, DraggedBoxFixesExactlyItsCells) {
    showModel("modelfix_Callback");
    ASSERT_EQ(w->findChild<QLineEdit*>("widerstand")->text(), "F");
    // Dragged from the lower right to the upper left, so the corners have to be put in order. The
    // box covers columns 1 to 3 and layers 1 to 2, six cells.
    drag(cell(3, 2), cell(1, 1));
    const Index nx = ws().Mod.nx(), nz = ws().Mod.nz();
    MatrixXd expect = MatrixXd::Zero(nx, nz);
    expect.block(1, 1, 3, 2).setConstant(-1);
    EXPECT_EQ(ws().FIX, expect);
    EXPECT_TRUE(std::filesystem::exists("model.mat"));
    EXPECT_TRUE(w->action("backtoold")->isEnabled());
    EXPECT_FALSE(w->canvas()->dragging());
    // Released right of the plot: the box reaches the last column.
    FigureCanvas* c = w->canvas();
    drag(cell(nx - 2, 0), QPoint(c->width() - 1, cell(0, 0).y()));
    EXPECT_EQ(ws().FIX(nx - 2, 0), -1);
    EXPECT_EQ(ws().FIX(nx - 1, 0), -1);
    // The six cells of the first box remain fixed and the second box adds two.
    EXPECT_EQ((ws().FIX.array() == -1).count(), 8);
}

TEST_F(Clicks, TypedResistivityEditsTheBox) {
    showModel();
    auto* edit = w->findChild<QLineEdit*>("widerstand");
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, "333");
    QTest::keyClick(edit, Qt::Key_Return);
    const MatrixXd before = ws().Mod.M;
    // Press and release fall on the same pixel; this still counts as a box, one that holds a
    // single cell.
    drag(cell(2, 1), cell(2, 1));
    EXPECT_EQ(ws().Mod.M(2, 1), 333);
    EXPECT_EQ((ws().Mod.M.array() != before.array()).count(), 1);
    EXPECT_FALSE(ws().Mod.isfor);
    EXPECT_EQ(ws().malstat, 0);
}

TEST_F(Clicks, CellResolutionViewMovesTheSlider) {
    showModel();
    const Index nc = ws().Mod.M.size();
    // The view needs a square resolution matrix with a row and a column for each model cell; the
    // identity is the simplest one.
    ws().res.RM = MatrixXd::Identity(nc, nc);
    ws().malstat = 11;
    click(0.5 * (ws().Mod.x(2) + ws().Mod.x(3)), 0.5 * (ws().Mod.z(1) + ws().Mod.z(2)));
    // Cells count from 1 along x first, so cell (2, 1) is nx * 1 + 2 + 1 = nx + 3.
    EXPECT_EQ(w->app().control("slider").value, double(ws().Mod.nx() + 3));
    EXPECT_EQ(w->app().control("editslider").string, std::to_string(ws().Mod.nx() + 3));
    // In this view a click selects a cell for the slider, so it opens no cell message and writes
    // no undo file.
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(std::filesystem::exists("model.mat"));
    // The slider drew that cell's resolution with a frame around it.
    EXPECT_EQ(w->app().messages.lines().back().rfind("Error", 0), std::string::npos);
    EXPECT_EQ(ws().malstat, 11);
}

}  // namespace
}  // namespace veld::gui
