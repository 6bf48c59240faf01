// The option dialogs as windows: opening and reuse, modality, the keys and the
// frame, refusals, and what their buttons do to the records.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <memory>

#include "../mainwindow/support.hpp"
#include "dialogs/option_forms.hpp"
#include "dialogs/register.hpp"

namespace veld::gui {
namespace {

using testing::line;
using testing::Started;
using testing::unifiedFile;
using testing::wennerRows;

// Each test gets its own App in s and its own parent widget. The dialogs are looked up as direct
// children of parent, so a test sees no dialog left over from another.
class OptionDialogs : public testing::WorkdirTest {
protected:
    // The base class comes first because readLine writes into its directory. The registration
    // comes last because it needs both the App and the parent widget.
    void SetUp() override {
        WorkdirTest::SetUp();
        s = std::make_unique<Started>();
        parent = std::make_unique<QWidget>();
        registerOptionDialogs(s->app, parent.get());
    }
    // Deleting parent also deletes the dialogs that are its children, as Qt does with child
    // widgets. That has to happen while the App they work on still exists, so s goes second and
    // the base class last.
    void TearDown() override {
        parent.reset();
        s.reset();
        WorkdirTest::TearDown();
    }
    App& app() { return s->app; }
    std::function<void()> optgraf() {
        return [this] { app().call("optgraf_Callback"); };
    }
    std::function<void()> modpar() {
        return [this] { app().openDialog("s_mod"); };
    }
    Workspace& ws() { return s->app.ws; }
    void readLine() {
        write("line.dat", unifiedFile(line(10), wennerRows(10, 0.03), true));
        ASSERT_TRUE(s->read((dir() / "line.dat").string()));
    }
    // The open dialog of that name, or nothing.
    QDialog* shown(const char* name) {
        // A widget released with deleteLater stays among the children until its event is handled.
        // Handling those events here keeps a closed dialog from being found.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDialog* found = nullptr;
        // Visibility decides what counts as open, since a dialog that is kept for reuse stays a
        // child of parent while hidden.
        for (QDialog* d : parent->findChildren<QDialog*>(name, Qt::FindDirectChildrenOnly))
            if (d->isVisible()) {
                EXPECT_EQ(found, nullptr) << "two open dialogs " << name;
                found = d;
            }
        return found;
    }
    // Opens a modal dialog through open and runs script while the opener
    // waits; the dialog is closed by its frame if the script leaves it open.
    void whileOpen(const std::function<void()>& open, const char* name, const std::function<void(QDialog*)>& script) {
        bool ran = false, returned = false;
        // The timer only fires once an event loop runs. For a modal dialog that is the loop inside
        // open(), so the script runs while open() has not returned.
        QTimer::singleShot(0, [&] {
            QDialog* d = shown(name);
            // A failed assertion only leaves the lambda. As ran is then still false, the
            // expectation at the end fails too.
            ASSERT_NE(d, nullptr);
            // If open() had already returned, the dialog would not have held up its caller.
            EXPECT_FALSE(returned);
            ran = true;
            script(d);
            // Without this the modal loop would go on and open() would not return.
            if (d->isVisible()) d->close();
        });
        open();
        returned = true;
        EXPECT_TRUE(ran);
    }
    // The search by object name covers nested children, and W may be a base class of the real
    // widget. That is how click reaches push buttons and check boxes alike.
    template <class W>
    static W* get(QWidget* d, const char* tag) {
        W* w = d->findChild<W*>(tag);
        EXPECT_NE(w, nullptr) << tag;
        return w;
    }
    // setText does not emit editingFinished, so the signal is sent by hand to run the rule of the
    // box. Tests that want the bare text without the rule call setText themselves.
    static void type(QWidget* d, const char* tag, const QString& text) {
        QLineEdit* e = get<QLineEdit>(d, tag);
        e->setText(text);
        emit e->editingFinished();
    }
    // Qt emits activated only for a choice by the user, not for setCurrentIndex, so it is sent by
    // hand. The entry counts from 0.
    static void choose(QWidget* d, const char* tag, int entry) {
        QComboBox* c = get<QComboBox>(d, tag);
        c->setCurrentIndex(entry);
        emit c->activated(entry);
    }
    // click() toggles a checkable button and does nothing on a disabled one.
    static void click(QWidget* d, const char* tag) { get<QAbstractButton>(d, tag)->click(); }

    std::unique_ptr<Started> s;
    std::unique_ptr<QWidget> parent;
};

// ---------------------------------------------------------------- s_for

TEST_F(OptionDialogs, ForwardOptionsOpenBesideTheWindowAndAreReusedAndRefilled) {
    ASSERT_TRUE(app().call("optfor_Callback"));  // returns at once
    QDialog* d = shown("s_for");
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(get<QComboBox>(d, "method")->itemText(2), "Reverse");
    EXPECT_EQ(get<QLineEdit>(d, "rand")->text(), "4");
    // Neither text is confirmed with OK. The second opening overwrites the one whose field is set
    // in the record and leaves the other.
    get<QLineEdit>(d, "rand")->setText("9");
    get<QLineEdit>(d, "zusatz")->setText("7");
    ws().FOR.rand = 6;
    ws().FOR.zusatz.reset();
    ASSERT_TRUE(app().call("optfor_Callback"));
    // The same pointer shows that the open window was filled again and no second one was made.
    EXPECT_EQ(shown("s_for"), d);
    EXPECT_EQ(get<QLineEdit>(d, "rand")->text(), "6");
    EXPECT_EQ(get<QLineEdit>(d, "zusatz")->text(), "7");  // no field: the control keeps its text
}

TEST_F(OptionDialogs, ForwardOkRefusesABadNumberThenStores) {
    app().openDialog("s_for");
    QDialog* d = shown("s_for");
    ASSERT_NE(d, nullptr);
    const ForOptions before = ws().FOR;
    // A valid change beside the bad number. It must not reach the record either, because OK stores
    // everything or nothing.
    choose(d, "refining", 4);
    const std::string takes = "; it takes a number of 1 or more (its whole part is kept)";
    const std::pair<const char*, std::string> bad[] = {
        {"prolong", "\"Growth factor\": \"1.5.\" is not a number" + takes},
        {"prolong", "\"Growth factor\": \"-5\" is out of range" + takes},
        {"prolong", "\"Growth factor\" is empty" + takes},
        {"rand", "\"Boundary cells\": \"0.5\" is out of range" + takes},
    };
    // Entry i is typed into the box that bad[i] names, and bad[i] holds the message expected for
    // it.
    const char* texts[] = {"1.5.", "-5", "", "0.5"};
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        get<QLineEdit>(d, bad[i].first)->setText(texts[i]);
        click(d, "inv_ok");
        ASSERT_EQ(s->ui.boxes.size(), i + 1);
        EXPECT_EQ(s->ui.boxes[i], bad[i].second + ".\nNothing was stored.");
        EXPECT_EQ(ws().FOR.refine, before.refine);
        EXPECT_EQ(ws().FOR.rand, before.rand);
        EXPECT_EQ(shown("s_for"), d);
        // The box is repaired before the next round, so that each refusal has a single cause. The
        // repaired values, 1.5 and 2.7, are the ones OK finally stores as 1 and 2.
        get<QLineEdit>(d, bad[i].first)->setText(bad[i].first == std::string("rand") ? "2.7" : "1.5");
    }
    click(d, "inv_ok");
    EXPECT_EQ(ws().FOR.prolong, 1);
    EXPECT_EQ(ws().FOR.rand, 2);
    // Entry 4 of the list is stored as refinement 5.
    EXPECT_EQ(ws().FOR.refine, 5);
    EXPECT_EQ(shown("s_for"), nullptr);
}

TEST_F(OptionDialogs, ForwardTestRunUsesTheStoredRefinementAndIsUndoneByCancel) {
    readLine();
    const Model before = ws().Mod;
    const auto chiq = ws().CHIQ;
    app().openDialog("s_for");
    QDialog* d = shown("s_for");
    ASSERT_NE(d, nullptr);
    // The record still has refinement 0. The run must use what OK would store for this entry,
    // which is 5, and the message line searched below proves it.
    choose(d, "refining", 4);
    click(d, "calc");
    EXPECT_TRUE(s->hasLine("Forward Calculation with"));
    bool refine5 = false;
    for (const auto& l : app().messages.lines()) refine5 = refine5 || l.find("(refine=5,") != std::string::npos;
    EXPECT_TRUE(refine5);
    EXPECT_EQ(app().messages.lines().back().rfind("CHI^2 = ", 0), 0u);
    // A test run adds one misfit to the history, and closing the dialog takes it away again.
    EXPECT_EQ(ws().CHIQ.size(), chiq.size() + 1);
    EXPECT_NE(ws().Mod.R, before.R);
    EXPECT_EQ(shown("s_for"), d);
    d->close();  // by the frame, as Cancel
    EXPECT_EQ(shown("s_for"), nullptr);
    EXPECT_EQ(ws().Mod.R, before.R);
    EXPECT_EQ(ws().Mod.isfor, before.isfor);
    EXPECT_EQ(ws().CHIQ, chiq);
    EXPECT_EQ(ws().FOR.refine, 0);
}

TEST_F(OptionDialogs, ForwardTestRunShowsProgressAndCancelChangesNothing) {
    readLine();
    const Model before = ws().Mod;
    const auto chiq = ws().CHIQ;
    testing::CancelAt p;
    s->ui.progressTo = &p;
    // The run is to be cancelled in the stage with this title, which the message line then names.
    p.title = "Forward calculation";
    app().openDialog("s_for");
    QDialog* d = shown("s_for");
    ASSERT_NE(d, nullptr);
    click(d, "calc");
    EXPECT_EQ(app().messages.lines().back(), "Cancelled during Forward calculation");
    // The response, its flag and the history must all be as before the run, since a cancelled run
    // has no result to keep.
    EXPECT_EQ(ws().Mod.R, before.R);
    EXPECT_EQ(ws().Mod.isfor, before.isfor);
    EXPECT_EQ(ws().CHIQ, chiq);
    EXPECT_EQ(app().pointer, "arrow");
    EXPECT_FALSE(p.active());
    EXPECT_EQ(shown("s_for"), d);  // the dialog stays open
    // The next test run goes through.
    p.title.clear();
    click(d, "calc");
    EXPECT_EQ(app().messages.lines().back().rfind("CHI^2 = ", 0), 0u);
    EXPECT_EQ(ws().CHIQ.size(), chiq.size() + 1);
    d->close();  // the stored settings were tested: their response is the model's
    EXPECT_TRUE(ws().Mod.isfor);
}

TEST_F(OptionDialogs, ModelessDialogsWaitWhileACommandRuns) {
    app().openDialog("s_for");
    QDialog* d = shown("s_for");
    ASSERT_NE(d, nullptr);
    get<QLineEdit>(d, "rand")->setText("8");
    // The probe is itself a command, so its body works the dialog while a command is running. OK,
    // the frame and Escape must all be without effect then.
    app().add("probe", [&](App&) {
        click(d, "inv_ok");
        d->close();
        QTest::keyClick(d, Qt::Key_Escape);
    });
    ASSERT_TRUE(app().call("probe"));
    // Still open and with 4 in the record: none of the three got through. The same OK works once
    // the command has ended, and it stores the 8 typed before.
    ASSERT_EQ(shown("s_for"), d);
    EXPECT_EQ(ws().FOR.rand, 4);
    click(d, "inv_ok");
    EXPECT_EQ(ws().FOR.rand, 8);
}

// ---------------------------------------------------------------- s_inv

TEST_F(OptionDialogs, InversionOptionsReturnConfirmsEscapeAndFrameCancel) {
    struct Case {
        const char* how;
        std::function<void(QDialog*)> close;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"Return", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); }, true},
        {"Escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
        {"frame", [](QDialog* d) { d->close(); }, false},
        {"Cancel", [](QDialog* d) { click(d, "inv_cancel"); }, false},
    };
    for (const Case& c : cases) {
        // The Return case stores 1 and 12, so every case starts again from the start values.
        ws().INV = InvOptions::startValues();
        app().openDialog("s_inv");
        // The dialog opened as s_inv carries the object name figure1.
        QDialog* d = shown("figure1");
        ASSERT_NE(d, nullptr) << c.how;
        // One tick and one number are changed, so both kinds of control are seen to be stored or
        // dropped together.
        click(d, "robust");
        type(d, "regutext", "12");
        c.close(d);
        EXPECT_EQ(shown("figure1"), nullptr) << c.how;
        EXPECT_EQ(ws().INV.robust, c.stored ? 1 : 0) << c.how;
        EXPECT_EQ(ws().INV.lam, c.stored ? 12 : 30) << c.how;
    }
}

TEST_F(OptionDialogs, InversionOptionsFillWithoutRunningTheControlsCallbacks) {
    ws().INV.lam = 12.3456;
    ws().INV.method = 2;
    app().openDialog("s_inv");
    QDialog* d = shown("figure1");
    ASSERT_NE(d, nullptr);
    // The slider's rule writes fewer digits, such as 31.6 for 10^1.5 = 31.62. Had it run during
    // filling, 12.35 would have been shortened.
    EXPECT_EQ(get<QLineEdit>(d, "regutext")->text(), "12.35");  // not rewritten by the slider
    // The slider counts thousandths of log10(lambda): log10(12.3456) is 1.0915, which rounds to
    // 1092.
    EXPECT_EQ(get<QSlider>(d, "regu")->value(), 1092);
    // Method 2 hides both the constraint controls and the lambda controls.
    EXPECT_TRUE(get<QWidget>(d, "weight")->isHidden());
    EXPECT_TRUE(get<QWidget>(d, "regutext")->isHidden());
    EXPECT_FALSE(get<QLineEdit>(d, "sptol")->isEnabled());
    // The controls run their rules when used.
    choose(d, "method", 0);
    EXPECT_FALSE(get<QWidget>(d, "weight")->isHidden());
    EXPECT_FALSE(get<QWidget>(d, "regutext")->isHidden());
    // This choice turns the lambda box into a minimum, sets it to 1 and so puts the slider at
    // log10(1) = 0.
    choose(d, "auto", 0);
    EXPECT_EQ(get<QLabel>(d, "text3")->text(), "minimum lambda");
    EXPECT_EQ(get<QLineEdit>(d, "regutext")->text(), "1");
    EXPECT_EQ(get<QSlider>(d, "regu")->value(), 0);
    // setValue emits valueChanged, so the slider needs no signal sent by hand. 1500 stands for
    // 10^1.5 = 31.62, and 100 typed into the box gives 2000 in return.
    get<QSlider>(d, "regu")->setValue(1500);
    EXPECT_EQ(get<QLineEdit>(d, "regutext")->text(), "31.6");
    type(d, "regutext", "100");
    EXPECT_EQ(get<QSlider>(d, "regu")->value(), 2000);
    // The two data choices exclude each other, and the bounds belong to the logarithmic one.
    click(d, "rhoa");
    EXPECT_TRUE(get<QWidget>(d, "lbound")->isHidden());
    EXPECT_FALSE(get<QAbstractButton>(d, "logrhoa")->isChecked());
    click(d, "sparsify");
    EXPECT_TRUE(get<QLineEdit>(d, "sptol")->isEnabled());
    // A second opening refills the same window from the record.
    ws().INV.mico = 0.9;
    app().openDialog("s_inv");
    EXPECT_EQ(shown("figure1"), d);
    EXPECT_EQ(get<QLineEdit>(d, "mico")->text(), "0.9");
    EXPECT_TRUE(get<QWidget>(d, "weight")->isHidden());  // method 2 again
}

TEST_F(OptionDialogs, InversionOptionsRefuseALambdaOutOfRange) {
    app().openDialog("s_inv");
    QDialog* d = shown("figure1");
    ASSERT_NE(d, nullptr);
    // A valid change that a refused OK must not store; blocky is checked after each refusal.
    click(d, "blocky");
    // 1e999 is too large for a double. It is reported as out of range and not as text that is no
    // number.
    const std::pair<const char*, const char*> bad[] = {
        {"", "\"Lambda\" is empty; it takes a number above 0"},
        {"-5", "\"Lambda\": \"-5\" is out of range; it takes a number above 0"},
        {"1e999", "\"Lambda\": \"1e999\" is out of range; it takes a number above 0"},
    };
    for (const auto& [text, box] : bad) {
        type(d, "regutext", text);
        click(d, "inv_ok");
        ASSERT_FALSE(s->ui.boxes.empty());
        EXPECT_EQ(s->ui.boxes.back(), std::string(box) + ".\nNothing was stored.");
        EXPECT_EQ(ws().INV.lam, 30);
        EXPECT_EQ(ws().INV.blocky, 0);
        EXPECT_EQ(shown("figure1"), d);
    }
    // Typing a bad value opens no box by itself; only OK does, and just one each time.
    EXPECT_EQ(s->ui.boxes.size(), std::size(bad));
}

TEST_F(OptionDialogs, HelpOpensThePageOfEachDialog) {
    app().openDialog("s_for");
    click(shown("s_for"), "help");
    app().openDialog("s_inv");
    click(shown("figure1"), "help");
    readLine();
    // The first two dialogs let the caller go on, so their help is clicked directly. These two
    // hold up the caller and need the script.
    whileOpen(optgraf(), "s_mal", [](QDialog* d) { click(d, "help"); });
    whileOpen(modpar(), "s_mod", [](QDialog* d) { click(d, "help"); });
    const std::string doc = "file://" + (dir() / "doc").string() + "/";
    ASSERT_EQ(s->ui.urls.size(), 4u);
    EXPECT_EQ(s->ui.urls[0], doc + "options.html#for");
    EXPECT_EQ(s->ui.urls[1], doc + "options.html#inv");
    EXPECT_EQ(s->ui.urls[2], doc + "options.html#graph");
    EXPECT_EQ(s->ui.urls[3], doc + "model.html#modpar");
}

// ---------------------------------------------------------------- s_mal

TEST_F(OptionDialogs, DrawingOptionsApplyRedrawsTheFieldWhileTheCallerWaits) {
    readLine();
    ASSERT_EQ(ws().malstat, 1);
    whileOpen(optgraf(), "s_mal", [&](QDialog* d) {
        EXPECT_TRUE(d->isModal());
        EXPECT_FALSE(get<QLineEdit>(d, "cmin")->isEnabled());  // automatic limits
        click(d, "cauto");
        EXPECT_TRUE(get<QLineEdit>(d, "cmin")->isEnabled());
        choose(d, "cmap", 5);
        click(d, "creverse");
        // The axes are renewed before Apply, so that the items found afterwards come from its
        // drawing.
        app().newFieldAxes();
        click(d, "apply");
        EXPECT_EQ(ws().MAL.cmap, 5);
        EXPECT_EQ(ws().MAL.cauto, 0);
        EXPECT_FALSE(ws().MAL.creverse);  // left to OK
        EXPECT_EQ(ws().malstat, 0);       // the model view of the drawing field
        EXPECT_FALSE(app().fieldAxes().items.empty());
        EXPECT_EQ(shown("s_mal"), d);
        click(d, "cancel");
    });
    EXPECT_EQ(ws().MAL.cmap, 5);  // Cancel keeps what Apply stored
    EXPECT_EQ(ws().malstat, 0);
    EXPECT_EQ(shown("s_mal"), nullptr);
}

TEST_F(OptionDialogs, DrawingOptionsOkStoresAndRefusesABadLimit) {
    readLine();
    // With fixed limits in the record the boxes are enabled from the opening, without a click on
    // cauto.
    ws().MAL.cauto = 0;
    whileOpen(optgraf(), "s_mal", [&](QDialog* d) {
        EXPECT_TRUE(get<QLineEdit>(d, "cmax")->isEnabled());
        get<QLineEdit>(d, "cmax")->setText("lots");
        // This unticks the log scale. The refused OK must leave clog at 1, and only the second OK
        // stores 0.
        click(d, "log");
        click(d, "ok");
        ASSERT_EQ(s->ui.boxes.size(), 1u);
        EXPECT_EQ(s->ui.boxes[0],
                  "\"Maximum\": \"lots\" is not a number; it takes a finite number.\nNothing was stored.");
        EXPECT_EQ(ws().MAL.clog, 1);
        get<QLineEdit>(d, "cmax")->setText("500");
        click(d, "ok");
    });
    EXPECT_EQ(ws().MAL.cmax, 500);
    EXPECT_EQ(ws().MAL.clog, 0);
    EXPECT_EQ(ws().malstat, 0);  // the caller redraws the model
}

// ---------------------------------------------------------------- s_mod

TEST_F(OptionDialogs, ModelGridGeneratorsAreStagedAndTheFrameLeavesTheGrid) {
    readLine();
    const Model before = ws().Mod;
    whileOpen(modpar(), "s_mod", [&](QDialog* d) {
        EXPECT_TRUE(d->isModal());
        get<QLineEdit>(d, "layers")->setText("4");
        click(d, "zpar");
        // The generators write into the text boxes. The model itself is compared after them and
        // again after closing, and must be untouched both times.
        EXPECT_NE(get<QLineEdit>(d, "editz")->text().toStdString(), forms::nodeList(before.z));
        get<QLineEdit>(d, "zmax")->setText("12");
        click(d, "logsp");
        get<QLineEdit>(d, "dx")->setText("0.5");
        click(d, "makex");
        EXPECT_EQ(ws().Mod.z, before.z);
        EXPECT_EQ(ws().Mod.Lay, before.Lay);
        d->close();
    });
    EXPECT_EQ(ws().Mod.x, before.x);
    EXPECT_EQ(ws().Mod.z, before.z);
    EXPECT_EQ(ws().Mod.Lay, before.Lay);
    EXPECT_EQ(ws().Mod.M, before.M);
}

TEST_F(OptionDialogs, ModelGridOkStoresTheLayeredModel) {
    readLine();
    whileOpen(modpar(), "s_mod", [&](QDialog* d) {
        type(d, "editx", "0 3 6 9");
        // The last node lies above the one before it, which is why OK refuses the list and keeps
        // the dialog open.
        type(d, "editz", "0 1 3 2");
        type(d, "editbg", "100 50");
        click(d, "ok");
        ASSERT_EQ(s->ui.boxes.size(), 1u);
        EXPECT_EQ(s->ui.boxes[0], "\"Depth nodes\" must ascend.\nNothing was stored.");
        EXPECT_EQ(shown("s_mod"), d);
        get<QLineEdit>(d, "layers")->setText("3");
        get<QLineEdit>(d, "zmax")->setText("6");
        // Three layers down to 6 give steps of 2. The two backgrounds are stretched to the four
        // depth nodes by repeating the last one.
        click(d, "linsp");
        EXPECT_EQ(get<QLineEdit>(d, "editz")->text(), "0 2 4 6 ");
        EXPECT_EQ(get<QLineEdit>(d, "editbg")->text(), "100 50 50 50 ");
        click(d, "ok");
        EXPECT_EQ(shown("s_mod"), nullptr);
    });
    const Model& Mod = ws().Mod;
    EXPECT_EQ(Mod.x.size(), 4);
    EXPECT_EQ(Mod.z.size(), 4);
    // Four nodes in each direction enclose three cells, so M is 3 by 3. Its columns are the
    // layers, with 100 in the first and 50 in the other two.
    ASSERT_EQ(Mod.M.rows(), 3);
    ASSERT_EQ(Mod.M.cols(), 3);
    EXPECT_EQ(Mod.M(0, 0), 100);
    EXPECT_EQ(Mod.M(2, 1), 50);
    EXPECT_EQ(Mod.M(2, 2), 50);
}

TEST_F(OptionDialogs, ModelGridCancelAfterAnInversionKeepsModelResponseAndHistories) {
    readLine();
    // As after inversion steps: cells that differ, their response, three misfits.
    Model& Mod = ws().Mod;
    // With every cell different, a model rebuilt from layer backgrounds could not pass for the old
    // one.
    for (Eigen::Index i = 0; i < Mod.M.size(); ++i) Mod.M(i) = 50 + i;
    Mod.R = ws().N->r * 1.01;
    Mod.isfor = true;
    ws().RMS = {40, 5, 1.5};
    ws().CHIQ = {180, 12, 1.1};
    ws().malstat = 1;
    const Workspace before = ws();
    for (const char* how : {"cancel", "frame"}) {
        // This goes through the menu command and not through openDialog, so whatever the command
        // does after the dialog has closed is tested as well.
        whileOpen([this] { ASSERT_TRUE(app().call("modpar_Callback")); }, "s_mod", [&](QDialog* d) {
            get<QLineEdit>(d, "layers")->setText("4");
            click(d, "zpar");  // staged only
            if (std::string(how) == "cancel") click(d, "cancel");
            else d->close();
        });
        EXPECT_EQ(ws().Mod.M, before.Mod.M) << how;
        EXPECT_EQ(ws().Mod.z, before.Mod.z) << how;
        EXPECT_EQ(ws().Mod.R, before.Mod.R) << how;
        EXPECT_TRUE(ws().Mod.isfor) << how;
        EXPECT_EQ(ws().RMS, before.RMS) << how;
        EXPECT_EQ(ws().CHIQ, before.CHIQ) << how;
        EXPECT_EQ(ws().malstat, 1) << how;  // the view stays
    }
    // OK rebuilds the model: a new start response and history.
    whileOpen([this] { ASSERT_TRUE(app().call("modpar_Callback")); }, "s_mod",
              [&](QDialog* d) { click(d, "ok"); });
    EXPECT_EQ(ws().RMS.size(), 1u);
    // All cells are equal again, since the model was rebuilt from the backgrounds.
    EXPECT_EQ(ws().Mod.M.maxCoeff(), ws().Mod.M.minCoeff());
}

TEST_F(OptionDialogs, ModelGridDepthNodesStartAtTheSurface) {
    readLine();
    const Model before = ws().Mod;
    whileOpen(modpar(), "s_mod", [&](QDialog* d) {
        // The list ascends, so the start at 1 is the only reason for the refusal.
        type(d, "editz", "1 2 4 8");
        click(d, "ok");
        ASSERT_EQ(s->ui.boxes.size(), 1u);
        EXPECT_EQ(s->ui.boxes[0], "\"Depth nodes\" must start at 0, the surface.\nNothing was stored.");
        EXPECT_EQ(shown("s_mod"), d);
    });
    EXPECT_EQ(ws().Mod.z, before.z);
    EXPECT_EQ(ws().Mod.M, before.M);
}

}  // namespace
}  // namespace veld::gui
