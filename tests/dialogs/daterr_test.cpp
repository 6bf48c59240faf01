// The data-error dialog: error model, Set/Add/Const/file, refusals, closing.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "base/error.hpp"
#include "dialogs/data_dialogs.hpp"
#include "dialogs/register.hpp"
#include "forward/electrodeerr.hpp"
#include "mainwindow/commands.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

using Eigen::VectorXd;
using testing::WithData;

class Daterr : public testing::WorkdirTest {};

// Voltage over the line for 100 mA: U = r I / k.
VectorXd voltages(const DataSet& N, double I) { return (N.r.array() * I / N.k.array()).matrix(); }

// Each case prepares the data, drives the form and computes the expected errors on its own. The
// model is a relative error: the percentage plus the smallest voltage divided by the measured or
// computed voltage.
TEST_F(Daterr, PathsSetTheErrorsOfTheModel) {
    const DataSet base = testing::wennerSet();
    // The voltage part for the values the form opens with: 0.1 mV is 1e-4 V, and 100 mA gives U =
    // r * 0.1 / k. Cases that change the current scale this term, since U is proportional to I.
    const VectorXd vterm = (1e-4 * base.k.array().abs() / (base.r.array() * 0.1)).matrix();
    struct Case {
        const char* what;
        std::function<void(DataSet&)> data;
        std::function<void(DaterrForm&)> steps;
        std::function<VectorXd(const DataSet&)> want;
    };
    const Case cases[] = {
        {"Set: percentage, voltage, current", [](DataSet&) {},
         [](DaterrForm& f) { EXPECT_TRUE(f.set()); },
         [&](const DataSet&) { return VectorXd((0.03 + vterm.array()).matrix()); }},
        {"Set: another current", [](DataSet&) {},
         [](DaterrForm& f) {
             // Half the current halves the voltage, so the voltage part doubles, and 1.5 % becomes
             // 0.015.
             f.setText("current", "50");
             f.setText("proz", "1.5");
             EXPECT_TRUE(f.set());
         },
         [&](const DataSet&) { return VectorXd((0.015 + 2 * vterm.array()).matrix()); }},
        {"Set: measured voltages decide", [](DataSet& N) { N.u = voltages(N, 0.5); },
         [](DaterrForm& f) {
             // With measured voltages the current is not needed, so even text that is no number
             // must not make Set fail.
             f.setText("current", "not used");
             EXPECT_TRUE(f.set());
         },
         [](const DataSet& N) { return VectorXd((0.03 + (1e-4 / N.u->array()).abs()).matrix()); }},
        {"Set: measured currents decide", [](DataSet& N) { N.i = VectorXd::Constant(N.size(), 0.01); },
         [](DaterrForm& f) { EXPECT_TRUE(f.set()); },
         [&](const DataSet&) { return VectorXd((0.03 + 10 * vterm.array()).matrix()); }},
        {"Set: electrode positions add half their change", [](DataSet&) {},
         [](DaterrForm& f) {
             f.setText("elvar", "0.1");
             EXPECT_TRUE(f.set());
         },
         [&](const DataSet& N) {
             // Half of electrodeerr2d's maxerr for a shift of 0.1 m is added to the other two
             // parts.
             return VectorXd((0.03 + vterm.array() + 0.5 * electrodeerr2d(N, 0.1).maxerr.array()).matrix());
         }},
        {"Set: a position error of 0 adds nothing", [](DataSet&) {},
         [](DaterrForm& f) {
             // Blanks around the number are accepted, and 0 switches the position part off.
             f.setText("elvar", " 0 ");
             EXPECT_TRUE(f.set());
         },
         [&](const DataSet&) { return VectorXd((0.03 + vterm.array()).matrix()); }},
        {"Add twice adds the model twice", [](DataSet&) {},
         [](DaterrForm& f) {
             // Set gives 0.03 plus the voltage part. Each Add then puts 0.01 on top, and nothing
             // for the voltage as umin is 0, which makes 0.05 plus the first voltage part.
             EXPECT_TRUE(f.set());
             f.setText("proz", "1");
             f.setText("umin", "0");
             EXPECT_TRUE(f.add());
             EXPECT_TRUE(f.add());
         },
         [&](const DataSet&) { return VectorXd((0.05 + vterm.array()).matrix()); }},
        {"Const", [](DataSet&) {},
         [](DaterrForm& f) {
             // Const writes a flat 3 % and ends the dialog, with no need for Set or OK.
             f.constant();
             EXPECT_TRUE(f.finished);
         },
         [](const DataSet& N) { return VectorXd(VectorXd::Constant(N.size(), 0.03)); }},
    };
    for (const Case& c : cases) {
        DataSet N = base;
        // The errors are removed first, so those found afterwards must come from the form.
        N.err.reset();
        c.data(N);
        WithData s(N);
        DaterrForm f(s.app);
        c.steps(f);
        ASSERT_TRUE(s.N().err) << c.what;
        EXPECT_TRUE(s.N().err->isApprox(c.want(s.N()), 1e-12)) << c.what;
    }
}

TEST_F(Daterr, SetStoresTheSettingsAndReopeningShowsThem) {
    WithData s;
    s.N().err.reset();
    {
        // The block ends this form before the next one opens, so the values seen later can only
        // have travelled through the data set.
        DaterrForm f(s.app);
        // These buttons need errors to work on, and there are none until Set succeeds.
        for (const char* b : {"add", "ok", "show"}) EXPECT_FALSE(f.control(b).enabled) << b;
        f.setText("proz", "2.5");
        f.setText("umin", "0.2");
        f.setText("current", "40");
        f.update();  // a preview stores nothing
        EXPECT_FALSE(s.N().err);
        // The smallest error is 2.5 % plus a small voltage part, so the preview starts with 2 and
        // a decimal point.
        EXPECT_EQ(f.text("status").rfind("min=2.", 0), 0u) << f.text("status");
        ASSERT_TRUE(f.set());
        for (const char* b : {"add", "ok", "show"}) EXPECT_TRUE(f.control(b).enabled) << b;
        EXPECT_EQ(s.N().proz, 2.5);
        EXPECT_EQ(s.N().umin, 0.2);
        ASSERT_TRUE(s.N().i);
        // The current from the box is stored as a single value in ampere, 40 mA as 0.04. The
        // single value marks it as a setting, which is why the reopened form shows 40 and leaves
        // the box open for editing.
        EXPECT_EQ(*s.N().i, VectorXd::Constant(1, 0.04));
        EXPECT_FALSE(f.figure.axes.empty());
        f.ok();
        EXPECT_TRUE(f.finished);
    }
    DaterrForm g(s.app);
    EXPECT_EQ(g.text("proz"), "2.5");
    EXPECT_EQ(g.text("umin"), "0.2");
    EXPECT_EQ(g.text("current"), "40");
    EXPECT_TRUE(g.control("current").enabled);
    EXPECT_TRUE(g.control("ok").enabled);

    // Measured currents: the box says so and Set leaves them alone.
    const VectorXd I = VectorXd::LinSpaced(s.N().size(), 0.01, 0.1);
    // One current per datum counts as measured, unlike the single value stored by Set before. Set
    // must not replace this column by the number of the box.
    s.N().i = I;
    DaterrForm h(s.app);
    EXPECT_EQ(h.text("current"), "meas.");
    EXPECT_FALSE(h.control("current").enabled);
    ASSERT_TRUE(h.set());
    EXPECT_EQ(*s.N().i, I);
}

TEST_F(Daterr, UnusableSettingsAreRefusedAndChangeNothing) {
    struct Case {
        const char* tag;
        const char* text;
        const char* message;  // start of the status line
    };
    const Case cases[] = {
        {"proz", "abc", "\"Percentage\": \"abc\" is not a number; it takes a number of 0 or more (%)"},
        {"proz", "-1", "\"Percentage\": \"-1\" is out of range; it takes a number of 0 or more (%)"},
        {"proz", "1e999", "\"Percentage\": \"1e999\" is out of range"},
        {"proz", "NaN", "\"Percentage\": \"NaN\" is not a number"},
        {"umin", "", "\"Min. voltage\" is empty; it takes a number of 0 or more (mV)"},
        {"current", "0", "\"Current\": \"0\" is out of range; it takes a number above 0 (mA)"},
        {"current", "1e", "\"Current\": \"1e\" is not a number"},
        {"elvar", "x", "\"Electrode position error\": \"x\" is not a number"},
        {"elvar", "", "\"Electrode position error\" is empty; it takes a number of 0 or more (m; 0: none)"},
        {"elvar", "-5", "\"Electrode position error\": \"-5\" is out of range"},
        {"elvar", "1e999", "\"Electrode position error\": \"1e999\" is out of range"},
        {"umin", "0", "The errors must be positive numbers: datum 1 gets 0.0%"},  // with percentage 0 below
    };
    for (const Case& c : cases) {
        WithData s;
        s.N().err.reset();
        DaterrForm f(s.app);
        // A minimum voltage of 0 is valid by itself. It is refused here because the percentage is
        // 0 as well, which makes the whole error 0.
        if (std::string(c.message).rfind("The errors", 0) == 0) f.setText("proz", "0");
        f.setText(c.tag, c.text);
        EXPECT_FALSE(f.set()) << c.tag << "=" << c.text;
        // rfind with position 0 tests for a beginning, so the cases can give just the start of a
        // long message.
        EXPECT_EQ(f.text("status").rfind(c.message, 0), 0u) << f.text("status");
        EXPECT_FALSE(s.N().err) << c.tag;
        EXPECT_FALSE(s.N().proz || s.N().umin || s.N().i) << c.tag;
        EXPECT_FALSE(f.control("ok").enabled) << c.tag;
        // OK must stay without effect when called directly too, not just through its disabled
        // button.
        f.ok();
        EXPECT_FALSE(f.finished) << c.tag;
    }
}

// The voltage part divides by U, so U = 0 gives Inf. The message has to name the datum, counted
// from 1, and the column that holds the zero: the measured voltage or, where U is computed from r,
// the apparent resistivity.
TEST_F(Daterr, AZeroVoltageIsNamedAsTheDatumWithAnInfiniteError) {
    struct Case {
        const char* what;
        std::function<void(DataSet&)> data;
        const char* message;
    };
    const Case cases[] = {
        {"measured voltage 0",
         [](DataSet& N) {
             // 100 mA gives ordinary voltages for the other data, so that datum 4, index 3, is the
             // one at fault.
             N.u = voltages(N, 0.1);
             (*N.u)(3) = 0;
         },
         "Datum 4 gets an error of Inf: its voltage is 0; delete it, or read the errors from a file"},
        {"apparent resistivity 0", [](DataSet& N) { N.r(6) = 0; },
         "Datum 7 gets an error of Inf: its apparent resistivity is 0"},
    };
    for (const Case& c : cases) {
        DataSet N = testing::wennerSet();
        N.err.reset();
        c.data(N);
        WithData s(N);
        DaterrForm f(s.app);
        // The preview already reports the problem; Set then refuses for the same reason and stores
        // nothing.
        f.update();
        EXPECT_EQ(f.text("status").rfind(c.message, 0), 0u) << c.what << ": " << f.text("status");
        EXPECT_FALSE(f.set()) << c.what;
        EXPECT_FALSE(s.N().err) << c.what;
    }
}

TEST_F(Daterr, ErrorFileMustFitTheData) {
    WithData s;
    const Eigen::Index nd = s.N().size();
    const VectorXd before = *s.N().err;
    std::string good, shortFile, zero;
    // Windows line ends, which the reader must accept. to_string writes six decimals, enough for
    // steps of 0.001, so the last value can be compared to 1e-9 below.
    for (Eigen::Index j = 0; j < nd; ++j) good += std::to_string(0.01 + 0.001 * j) + "\r\n";
    for (Eigen::Index j = 0; j + 1 < nd; ++j) shortFile += "0.02\n";
    // The zero has index 3 and is reported as error 4.
    for (Eigen::Index j = 0; j < nd; ++j) zero += j == 3 ? "0\n" : "0.02\n";
    struct Case {
        std::string file, message;
    };
    const Case bad[] = {
        {write("short.txt", shortFile), "The error file has " + std::to_string(nd - 1) + " values for " +
                                             std::to_string(nd) + " data"},
        {write("zero.txt", zero), "Error 4 of the file is not a positive number (0)"},
        {write("text.txt", "0.01\nabc\n"), "text.txt, line 2"},
    };
    for (const Case& c : bad) {
        DaterrForm f(s.app);
        // Queues the answer to the form's next file request, so no real file dialog opens.
        s.ui.files.push_back(c.file);
        EXPECT_FALSE(f.readFromFile());
        EXPECT_NE(f.text("status").find(c.message), std::string::npos) << f.text("status");
        EXPECT_FALSE(f.finished);
        // A refused file leaves the old errors whole, with no part of the new values taken over.
        EXPECT_EQ(*s.N().err, before);
    }
    DaterrForm f(s.app);
    s.ui.files.push_back(std::nullopt);  // cancelled
    // Cancelling the file choice is not an error, but it must leave the form open just as a bad
    // file does.
    EXPECT_FALSE(f.readFromFile());
    EXPECT_FALSE(f.finished);
    s.ui.files.push_back(write("good.txt", good));
    EXPECT_TRUE(f.readFromFile());
    EXPECT_TRUE(f.finished);
    EXPECT_EQ(s.ui.requests.back().title, "Read error file");
    EXPECT_NEAR((*s.N().err)(nd - 1), 0.01 + 0.001 * (nd - 1), 1e-9);
}

TEST_F(Daterr, ClosingByTheFrameKeepsTheErrorsOfTheOpening) {
    WithData s;
    const VectorXd before = *s.N().err;
    DaterrForm f(s.app);
    f.setText("proz", "10");
    ASSERT_TRUE(f.set());
    // Set and Add both change the errors, so cancel has to return to the state at the opening and
    // not merely undo the last step.
    ASSERT_TRUE(f.add());
    f.cancel();
    EXPECT_TRUE(f.finished);
    EXPECT_EQ(*s.N().err, before);
    // Set also stored percentage, voltage and current; these must go back to unset together with
    // the errors.
    EXPECT_FALSE(s.N().proz || s.N().umin || s.N().i);

    // Without errors at the opening there are none after it either.
    s.N().err.reset();
    DaterrForm g(s.app);
    ASSERT_TRUE(g.set());
    g.cancel();
    EXPECT_FALSE(s.N().err);
}

TEST_F(Daterr, NeedsADataSet) {
    testing::Started s;
    // The form refuses in its constructor, so no half-built dialog exists without data.
    EXPECT_THROW(DaterrForm f(s.app), Error);
}

// The Qt dialog: tags, typing, buttons and the frame.
TEST_F(Daterr, WindowCarriesTheTagsAndActsOnTheForm) {
    WithData s;
    s.N().err.reset();
    DaterrDialog d(s.app, nullptr);
    d.show();
    // The window has to be on screen before keys and clicks are sent to its widgets.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.objectName(), "figure1");
    // findChild looks widgets up by object name, so a renamed tag gives null here and breaks the
    // lookups below.
    for (const char* tag : {"proz", "umin", "current", "elvar", "status", "set", "add", "ok", "show", "const",
                            "readfromfile", "axes1"})
        EXPECT_TRUE(d.findChild<QWidget*>(tag)) << tag;
    auto* ok = d.findChild<QPushButton*>("ok");
    EXPECT_FALSE(ok->isEnabled());
    auto* proz = d.findChild<QLineEdit*>("proz");
    // Typing then replaces the old number; otherwise the 5 would be added to the text already
    // there.
    proz->selectAll();
    QTest::keyClicks(proz, "5");
    // In a QDialog the Return key can press a default button. Here it must not, or the errors
    // would be set or the dialog closed by mere typing.
    QTest::keyClick(proz, Qt::Key_Return);  // previews, presses no button
    EXPECT_FALSE(s.N().err);
    EXPECT_EQ(d.findChild<QLabel*>("status")->text().left(6), "min=5.");
    QTest::mouseClick(d.findChild<QPushButton*>("set"), Qt::LeftButton);
    ASSERT_TRUE(s.N().err);
    EXPECT_EQ(s.N().proz, 5);
    EXPECT_TRUE(ok->isEnabled());
    // Closing the window works like cancel: the errors set by the click above are taken back, as
    // there were none when the dialog opened.
    d.close();  // the frame
    EXPECT_FALSE(s.N().err);
    EXPECT_FALSE(d.isVisible());
}

TEST_F(Daterr, ReadingDataWithoutErrorsOpensTheDialog) {
    write("line.dat", testing::unifiedFile(testing::line(10), testing::wennerRows(10), false));
    testing::Started s;
    registerDataDialogs(s.app, nullptr);  // after the commands, as the program does
    // The handler is set up before the read because the modal dialog blocks inside it. Const fills
    // in 3 % and ends the dialog, which lets the read return.
    testing::whenModal([](QDialog* d) {
        EXPECT_EQ(d->objectName(), "figure1");
        EXPECT_FALSE(d->findChild<QPushButton*>("ok")->isEnabled());
        QTest::mouseClick(d->findChild<QPushButton*>("const"), Qt::LeftButton);
    });
    ASSERT_TRUE(s.read("line.dat"));
    ASSERT_TRUE(s.app.ws.N->err);
    EXPECT_TRUE((s.app.ws.N->err->array() == 0.03).all());

    // Closed by the frame without errors: the reading is refused.
    testing::Started t;
    // Registration belongs to one application object, so the second one needs its own.
    registerDataDialogs(t.app, nullptr);
    testing::whenModal([](QDialog* d) { d->close(); });
    ::testing::internal::CaptureStderr();
    // Closing leaves the data without errors, so the read fails and no data set is kept, not even
    // one without errors.
    EXPECT_FALSE(t.read("line.dat"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(t.app.ws.N);
}

}  // namespace
}  // namespace veld::gui
