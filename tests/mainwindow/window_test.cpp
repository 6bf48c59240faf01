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
#include <QPointer>
#include <QProgressDialog>
#include <QSocketNotifier>
#include <QTest>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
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

// Calls f once the widget is shown (at once when it is): a progress dialog
// shows itself once the work has taken its minimum duration.
class WhenShown : public QObject {
public:
    WhenShown(QWidget* widget, std::function<void()> f) : widget_(widget), f_(std::move(f)) {
        if (widget_->isVisible()) {
            f_();
        } else {
            widget_->installEventFilter(this);
        }
    }
    ~WhenShown() override {
        if (widget_) widget_->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Show) {
            widget_->removeEventFilter(this);
            f_();
        }
        return false;
    }

private:
    QPointer<QWidget> widget_;
    std::function<void()> f_;
};

TEST_F(Window, LongWorkLetsTheWindowLiveAndStopsWhenItReturns) {
    QtUi qui(w.get());
    auto dialog = [&] { return static_cast<QtProgress&>(qui.progress()).dialog(); };
    std::promise<void> pressed;
    std::unique_ptr<WhenShown> press;
    bool done = false;
    try {
        qui.background("Forward calculation", [&] {
            message("from the worker");
            // The work waits for the window's thread: it takes a key (held
            // back while the work runs), the progress dialog shows itself,
            // and Cancel is pressed in it.
            QMetaObject::invokeMethod(
                w.get(),
                [&] {
                    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.get(), 'C');
                    if (!dialog()) {
                        ADD_FAILURE() << "no progress dialog";
                        pressed.set_value();
                        return;
                    }
                    press = std::make_unique<WhenShown>(dialog(), [&] {
                        emit dialog()->canceled();
                        pressed.set_value();
                    });
                },
                Qt::QueuedConnection);
            pressed.get_future().wait();
            appendmessage(", done");
            done = true;
        });
        FAIL() << "the Cancel was lost";
    } catch (const WorkCancelled& e) {
        EXPECT_EQ(e.where(), "Forward calculation");
        EXPECT_STREQ(e.what(), "Cancelled after Forward calculation");
    }
    EXPECT_TRUE(done);  // the work ran to its end
    EXPECT_EQ(w->app().messages.lines().back(), "from the worker, done");
    EXPECT_NE(w->app().currentCharacter, "C");
    EXPECT_FALSE(dialog()->isVisible());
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
    auto dialog = [&] { return static_cast<QtProgress&>(qui.progress()).dialog(); };
    // The child says through a pipe that it runs; Cancel is pressed once
    // the dialog has shown itself as well.
    int fd[2];
    ASSERT_EQ(::pipe(fd), 0);
    QSocketNotifier started(fd[0], QSocketNotifier::Read);
    std::unique_ptr<WhenShown> press;
    QObject::connect(&started, &QSocketNotifier::activated, [&] {
        started.setEnabled(false);
        ASSERT_TRUE(dialog());
        press = std::make_unique<WhenShown>(dialog(), [&] {
            EXPECT_EQ(dialog()->windowTitle(), "Singular value decomposition");
            emit dialog()->canceled();
        });
    });
    try {
        qui.background("Singular value decomposition", [&] {
            runInChildProcess("Singular value decomposition", qui.progress(), [&] {
                const char c = 1;
                if (::write(fd[1], &c, 1) != 1) _exit(5);
                for (int i = 0; i < 600; ++i) usleep(100000);  // a minute
                return std::vector<Eigen::MatrixXd>{};
            });
        });
        ADD_FAILURE() << "the Cancel was lost";
    } catch (const WorkCancelled& e) {
        EXPECT_STREQ(e.what(), "Cancelled during Singular value decomposition");
    }
    EXPECT_FALSE(dialog()->isVisible());
    ::close(fd[0]);
    ::close(fd[1]);
}

TEST(QtFilters, DescriptionsGetTheirPatterns) {
    EXPECT_EQ(qtFilterString({{"*.dat;*.ohm", "Data files (*.dat/ohm)"}, {"*.*", "All files"}}),
              "Data files (*.dat *.ohm);;All files (*.*)");
}

}  // namespace
}  // namespace veld::gui
