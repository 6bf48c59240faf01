// The Qt main window over the commands: tags, menus, keys, the drawing field.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QProgressDialog>
#include <QTest>
#include <thread>

#include "mainwindow/commands.hpp"
#include "mainwindow/mainwindow.hpp"
#include "mainwindow/qtui.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

using testing::ScriptedUi;
using testing::wennerFile;

class Window : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        w = std::make_unique<MainWindow>(&ui);
        w->resize(900, 600);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    void TearDown() override {
        w.reset();
        testing::WorkdirTest::TearDown();
    }
    ScriptedUi ui;
    std::unique_ptr<MainWindow> w;
};

TEST_F(Window, WidgetsCarryTheControlTags) {
    EXPECT_EQ(w->objectName(), "inv2d");
    EXPECT_EQ(w->windowTitle(), "Veldrin v2.12");
    for (const char* tag : {"malfeld", "message", "slider", "editslider", "dispslider", "helptext", "preview",
                            "widerstand", "ipmodelinput"})
        EXPECT_TRUE(w->findChild<QWidget*>(tag)) << tag;
    QStringList menus;
    for (QAction* a : w->menuBar()->actions()) menus << a->menu()->objectName();
    EXPECT_EQ(menus, QStringList({"file", "show", "start", "inv", "svdana", "data", "constraints", "opt", "helpmenu"}));
    // Every key command has a menu entry of the same name.
    for (const KeyCommand& k : keyTable()) {
        QString tag = QString(k.command).remove("_Callback");
        EXPECT_TRUE(w->action(tag)) << k.command;
    }
    auto* list = w->findChild<QListWidget*>("message");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Veldrin v2.12");
    EXPECT_FALSE(w->findChild<QWidget*>("preview")->isVisible());
    EXPECT_FALSE(w->action("backtoold")->isEnabled());
}

TEST_F(Window, MenuOpenerSetsEntriesAndEntriesRunCommands) {
    write("line.dat", wennerFile(10));
    QMenu* file = w->menu("file");
    emit file->aboutToShow();
    EXPECT_FALSE(w->action("addlb")->isEnabled());
    ui.files.push_back("line.dat");
    w->action("fileread")->trigger();
    EXPECT_EQ(w->windowTitle(), "Veldrin - line.dat");
    emit file->aboutToShow();
    EXPECT_TRUE(w->action("addlb")->isEnabled());
    EXPECT_TRUE(w->action("fileexport")->isEnabled());
    auto* list = w->findChild<QListWidget*>("message");
    EXPECT_TRUE(list->item(list->count() - 1)->text().startsWith("CHI^2 = "));
    EXPECT_EQ(w->findChild<QLabel*>("helptext")->text(), "RhoA in OhmM - Click to see/delete data");
}

TEST_F(Window, CapitalKeysRunCommandsButNotInEditBoxes) {
    // The field holds the keyboard from the start, not an edit box beside it.
    EXPECT_EQ(w->focusWidget(), w->canvas());
    w->canvas()->setFocus();
    QTest::keyClick(w->canvas(), Qt::Key_O, Qt::ShiftModifier);
    ASSERT_FALSE(ui.requests.empty());
    EXPECT_EQ(ui.requests.back().title, "Read Data File");
    const auto n = ui.requests.size();
    QTest::keyClick(w->canvas(), Qt::Key_O);  // lower case: nothing
    EXPECT_EQ(ui.requests.size(), n);
    auto* edit = w->findChild<QLineEdit*>("widerstand");
    edit->setVisible(true);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_O, Qt::ShiftModifier);
    EXPECT_EQ(ui.requests.size(), n);
}

TEST_F(Window, ClicksInTheFieldMapToDataCoordinates) {
    write("line.dat", wennerFile(10));
    ui.files.push_back("line.dat");
    w->action("fileread")->trigger();
    std::vector<std::pair<double, double>> clicks;
    w->app().add("malfeld_ButtonDownFcn", [&](App& a) { clicks.push_back({a.lastClick.x, a.lastClick.y}); });
    QApplication::processEvents();
    FigureCanvas* c = w->canvas();
    const QPointF p = c->toPixel(4.5, 1);
    QTest::mouseClick(c, Qt::LeftButton, {}, p.toPoint());
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_NEAR(clicks[0].first, 4.5, 0.1);
    EXPECT_NEAR(clicks[0].second, 1, 0.1);
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(1, 1));  // outside the plot box
    EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(Window, ExitClosesTheWindowAndFigures) {
    w->app().figs.figure(2);
    w->sync();
    ASSERT_TRUE(w->figureWindow(2));
    EXPECT_TRUE(w->figureWindow(2)->isVisible());
    w->action("fileexit")->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(std::filesystem::exists("setup.mat"));
}

TEST_F(Window, ProgressDialogShowsWorkAndTakesCancel) {
    QtProgress p(w.get());
    p.start("Sensitivity");
    std::thread worker([&] { p.update(0.25); });  // updates from a worker thread are only recorded
    worker.join();
    QTest::qWait(60);
    p.update(0.5);
    auto* dlg = w->findChild<QProgressDialog*>();
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->value(), 500);
    EXPECT_FALSE(p.cancelled());
    emit dlg->canceled();
    EXPECT_TRUE(p.cancelled());
    QTest::qWait(320);  // past the dialog's minimum duration it shows itself
    p.update(0.75);
    EXPECT_TRUE(dlg->isVisible());
    p.close();
    EXPECT_FALSE(dlg->isVisible());
    p.start("again");
    EXPECT_FALSE(p.cancelled());
    p.close();
}

TEST(QtFilters, DescriptionsGetTheirPatterns) {
    EXPECT_EQ(qtFilterString({{"*.dat;*.ohm", "Data files (*.dat/ohm)"}, {"*.*", "All files"}}),
              "Data files (*.dat *.ohm);;All files (*.*)");
}

}  // namespace
}  // namespace veld::gui
