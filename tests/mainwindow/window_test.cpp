// The Qt main window over the commands: tags, menus, keys, the drawing field.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "base/childprocess.hpp"
#include "base/memory.hpp"
#include "base/message.hpp"
#include "mainwindow/commands.hpp"
#include "mainwindow/mainwindow.hpp"
#include "mainwindow/qtui.hpp"
#include "support.hpp"
#include "support/childrun.hpp"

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

std::vector<std::string> shownMessages(const MainWindow& w) {
    const auto* list = w.findChild<QListWidget*>("message");
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

// After the lines are replaced, by more lines than were shown, fewer, as many
// or none, the list shows exactly the lines the program holds, and goes on
// from them.
TEST_F(Window, MessageListShowsTheLinesAfterEveryReplacement) {
    LineListSink& m = w->app().messages;
    for (int i = 0; i < 4; ++i) message(fmt::format("current {}", i));
    auto lines = [](const char* prefix, int n) {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) v.push_back(fmt::format("{} {}", prefix, i));
        return v;
    };
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"more", lines("saved", 11)}, {"fewer", lines("short", 3)}, {"as many", lines("other", 4)},
        {"as many, one differs", [&] { auto v = lines("other", 5); v[1] = "changed"; return v; }()},
        {"none", {}}, {"one", lines("single", 1)}};
    for (const auto& [what, replacement] : cases) {
        SCOPED_TRACE(what);
        m.setLines(replacement);
        EXPECT_EQ(shownMessages(*w), m.lines());
        message("next");
        appendmessage(", appended");
        EXPECT_EQ(shownMessages(*w), m.lines());
        EXPECT_EQ(m.lines().back(), "next, appended");
    }
}

// Load Workspace in the window: the list shows the saved lines, not the
// current session's first lines followed by the saved ones.
TEST_F(Window, LoadWorkspaceShowsTheSavedMessages) {
    write("long.dat", wennerFile(14));
    write("short.dat", wennerFile(8));
    ui.files.push_back("long.dat");
    w->action("fileread")->trigger();
    message("a step of the saved session");
    ui.files.push_back((dir() / "work.mat").string());
    w->action("filesave")->trigger();
    ui.files.push_back("short.dat");
    w->action("fileread")->trigger();
    ui.files.push_back((dir() / "work.mat").string());
    w->action("fileload")->trigger();
    const auto shown = shownMessages(*w);
    EXPECT_EQ(shown, w->app().messages.lines());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "a step of the saved session"), shown.end());
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const std::string& l) { return l.find("short.dat") != std::string::npos; }),
              0);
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

TEST_F(Window, ProgressDialogShowsWorkAndKeepsACancelUntilTheWorkStops) {
    QtProgress p(w.get());
    p.start("Automatic inversion");
    p.start("Sensitivity");
    std::thread worker([&] { p.update(0.25); });  // updates from a worker thread are only recorded
    worker.join();
    QTest::qWait(60);
    p.update(0.5);
    QProgressDialog* dlg = p.dialog();
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->value(), 500);
    EXPECT_EQ(dlg->labelText(), "Automatic inversion\nSensitivity");
    QTest::qWait(320);  // past the dialog's minimum duration it shows itself
    QTest::qWait(60);
    p.update(0.75);
    EXPECT_TRUE(dlg->isVisible());
    // Cancel between two pieces: the dialog stays and says so ...
    p.close();
    emit dlg->canceled();
    EXPECT_TRUE(p.cancelled());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->labelText().endsWith("Stopping at the next step..."));
    // ... and the solver's own start is where the work ends.
    EXPECT_THROW(p.start("CGLS CDP"), WorkCancelled);
    EXPECT_FALSE(dlg->isVisible());
    p.close();
    p.start("again");
    EXPECT_FALSE(p.cancelled());
    p.close();
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(Window, LongWorkLetsTheWindowLiveAndStopsWhenItReturns) {
    QtUi qui(w.get());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    bool done = false;
    // Input to the main window is held back while the work runs.
    QTimer::singleShot(100, [&] { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.get(), 'C'); });
    QTimer::singleShot(450, [&] {
        QProgressDialog* dlg = static_cast<QtProgress&>(qui.progress()).dialog();
        ASSERT_TRUE(dlg);
        EXPECT_TRUE(dlg->isVisible());
        emit dlg->canceled();
    });
    try {
        qui.background("Forward calculation", [&] {
            message("from the worker");
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            appendmessage(", done");
            done = true;
        });
        FAIL() << "the Cancel was lost";
    } catch (const WorkCancelled& e) {
        EXPECT_EQ(e.where(), "Forward calculation");
        EXPECT_STREQ(e.what(), "Cancelled after Forward calculation");
    }
    EXPECT_TRUE(done);  // the work ran to its end
    EXPECT_GT(ticks, 10);
    EXPECT_EQ(w->app().messages.lines().back(), "from the worker, done");
    EXPECT_NE(w->app().currentCharacter, "C");
    EXPECT_FALSE(static_cast<QtProgress&>(qui.progress()).dialog()->isVisible());
    // A failure of the work comes back as it is.
    EXPECT_THROW(qui.background("Forward calculation", [] { throw Error("potkern failed"); }), Error);
}

TEST(QtBackground, WhenItsThreadCannotStartTheMessagesGoWhereTheyWent) {
    LineListSink list;
    ScopedMessageSink to(&list);
    QtUi qui(nullptr);
    // Less room than one more thread's stack, and every stack left by the
    // threads before taken.
    const veld::testing::ChildOutcome r = veld::testing::runInChild(
        [&] {
            const veld::testing::ThreadRoomTaken full;
            bool ran = false;
            try {
                qui.background("Forward calculation", [&] { ran = true; });
            } catch (const std::system_error&) {
            }
            if (ran) return std::string("the work ran");
            if (messageSink() != &list) return std::string("the sink was left elsewhere");
            message("after it");
            return list.lines().back();
        },
        addressSpaceBytes() + 0.5 * threadBytes());
    ASSERT_TRUE(r.exited) << r.text;
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.text, "after it");
}

// Cancel in the dialog ends work that runs in a child process while the
// window's thread waits for it: at once, not when the work would have ended.
TEST_F(Window, CancelEndsWorkInAChildProcess) {
    QtUi qui(w.get());
    QTimer::singleShot(450, [&] {
        QProgressDialog* dlg = static_cast<QtProgress&>(qui.progress()).dialog();
        ASSERT_TRUE(dlg);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(dlg->windowTitle(), "Singular value decomposition");
        emit dlg->canceled();
    });
    try {
        qui.background("Singular value decomposition", [&] {
            runInChildProcess("Singular value decomposition", qui.progress(), [] {
                for (int i = 0; i < 600; ++i) usleep(100000);  // a minute
                return std::vector<Eigen::MatrixXd>{};
            });
        });
        FAIL() << "the Cancel was lost";
    } catch (const WorkCancelled& e) {
        EXPECT_STREQ(e.what(), "Cancelled during Singular value decomposition");
    }
    EXPECT_FALSE(static_cast<QtProgress&>(qui.progress()).dialog()->isVisible());
}

TEST(QtFilters, DescriptionsGetTheirPatterns) {
    EXPECT_EQ(qtFilterString({{"*.dat;*.ohm", "Data files (*.dat/ohm)"}, {"*.*", "All files"}}),
              "Data files (*.dat *.ohm);;All files (*.*)");
}

}  // namespace
}  // namespace veld::gui
