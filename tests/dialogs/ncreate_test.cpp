// The synthetic-data dialog: opening, visibility, Create, Add, Show, and a
// created set inverted by the batch program.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "data/combdata2d.hpp"
#include "dialogs/data_dialogs.hpp"
#include "dialogs/register.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/modelfile.hpp"
#include "mainwindow/workspace.hpp"
#include "mainwindow/workspacefile.hpp"
#include "support.hpp"
#include "veldbatch/driver.hpp"

namespace veld::gui {
namespace {

using Eigen::VectorXd;
using testing::Started;
using testing::WithData;

// The fixture adds nothing to WorkdirTest. The cases share no state: each builds its own
// application object, Started for an empty workspace or WithData for one that holds a set. Forms
// are driven directly through their tags in the earlier cases and through real Qt widgets in the
// window cases.
class Ncreate : public testing::WorkdirTest {};

// Describes a surface line from 0 with spacing 1. Settings not named here, such as reslevel and
// ip, keep what the form already holds, so a test can set them before or after this call.
void setLine(NcreateForm& f, int nel, int arr, int nmin, int nmax) {
    f.setText("nel", std::to_string(nel));
    f.setText("first", "0");
    f.setText("spacing", "1");
    f.setValue("arr", arr);
    // setValue() only stores the choice, so the callback a user's selection would trigger is
    // called by hand. The n limits are written after it, so they are the ones create() and add()
    // read.
    f.arrayChosen();
    f.setText("nmin", std::to_string(nmin));
    f.setText("nmax", std::to_string(nmax));
}

// An empty workspace gives the fixed suggestion of 41 electrodes at spacing 1. A loaded set gives
// its own electrode count, first position and spacing instead.
TEST_F(Ncreate, OpeningSuggestsTheLineOfTheData) {
    Started empty;
    NcreateForm e(empty.app);
    EXPECT_EQ(e.text("status"), "");
    EXPECT_EQ(e.text("nel"), "41");
    EXPECT_EQ(e.text("spacing"), "1");

    // Electrodes out of order and two at one x: the spacing is the smallest positive gap.
    DataSet N = testing::wennerSet(24);
    // The span of 57.5 over 23 gaps makes the step 2.5, the value expected in the spacing field.
    N.elec.col(0) = VectorXd::LinSpaced(24, 57.5, 0).reverse().eval();  // 0 .. 57.5 by 2.5
    // Exchanges 7.5 and 25, so differences between neighbouring rows are no longer the gaps along
    // the line. The suggestion has to work on sorted positions.
    std::swap(N.elec(3, 0), N.elec(10, 0));
    // Moves the electrode at 12.5 onto the one at 15. Sorted, this leaves one gap of 0 and one of
    // 5, and neither may be suggested in place of 2.5.
    N.elec(5, 0) = N.elec(6, 0);
    WithData s(N);
    NcreateForm f(s.app);
    EXPECT_EQ(f.text("status"), fmt::format("24electrodes, {}data", N.size()));
    EXPECT_EQ(f.text("nel"), "24");
    EXPECT_EQ(f.text("first"), "0");
    EXPECT_EQ(f.text("spacing"), "2.5");
}

// Visibility follows two things: the chosen array decides whether the borehole group or the
// enlargement box is offered, and the box in turn decides whether its two number fields show.
TEST_F(Ncreate, ArrayAndEnlargementShowTheirControls) {
    Started s;
    NcreateForm f(s.app);
    // Reads the flag in the form's own control record, so no window is needed to test visibility.
    auto shown = [&](const char* tag) { return f.control(tag).visible; };
    struct Case {
        int arr;
        bool crossHole, enlarge;
    };
    // Arrays 10 and 11 need the borehole fields, 3 and 9 offer the enlargement, and the other
    // listed ones show neither group. The cases run on one form, so each also checks that the
    // previous array's controls are hidden again.
    for (const Case c : {Case{1, false, false}, {2, false, false}, {3, false, true}, {4, false, false},
                         {5, false, false}, {9, false, true}, {10, true, false}, {11, true, false}}) {
        f.setValue("arr", c.arr);
        f.arrayChosen();
        // These tags appear and disappear together, labels included. A control added to the
        // borehole group belongs in this list too.
        for (const char* tag : {"bpostext", "bpos", "bdeptext", "bdeps", "bsptext", "bspacing", "tdip", "rdip", "text21"})
            EXPECT_EQ(shown(tag), c.crossHole) << c.arr << " " << tag;
        EXPECT_EQ(shown("enlarge"), c.enlarge) << c.arr;
        EXPECT_FALSE(shown("every")) << c.arr;  // not ticked
    }
    // Ticking fills 4 over typed values; unticking hides and keeps the texts.
    f.setValue("arr", 3);
    f.arrayChosen();
    // A value other than 4, so that the check after ticking can tell filling from leaving the
    // field alone.
    f.setText("every", "7");
    f.setValue("enlarge", 1);
    f.enlargeToggled();
    EXPECT_EQ(f.text("every"), "4");
    EXPECT_EQ(f.text("shift"), "4");
    for (const char* tag : {"every", "shift", "text27", "text28"}) EXPECT_TRUE(shown(tag)) << tag;
    // Differs from the 4 that ticking fills in. If choosing an array refilled the fields, the
    // later check for "2" would fail.
    f.setText("shift", "2");
    // Array 1 offers no enlargement, so the box and its fields vanish although the box is still
    // ticked. Going back to array 3 must bring them back with the tick and the text intact.
    f.setValue("arr", 1);
    f.arrayChosen();
    for (const char* tag : {"enlarge", "every", "shift", "text27", "text28"}) EXPECT_FALSE(shown(tag)) << tag;
    f.setValue("arr", 3);
    f.arrayChosen();
    for (const char* tag : {"enlarge", "every", "shift", "text27", "text28"}) EXPECT_TRUE(shown(tag)) << tag;
    EXPECT_EQ(f.value("enlarge"), 1);
    EXPECT_EQ(f.text("shift"), "2");
    f.setValue("enlarge", 0);
    f.enlargeToggled();
    EXPECT_FALSE(shown("every"));
    EXPECT_EQ(f.text("shift"), "2");
}

// The old set carries each optional column, topography, an extra column and proz, so that anything
// create() carried over instead of starting afresh would show up.
TEST_F(Ncreate, CreateReplacesTheDataWithAFreshSet) {
    DataSet old = testing::wennerSet(8);
    const Eigen::Index nd = old.size();
    old.i = VectorXd::Constant(nd, 0.1);
    old.u = VectorXd::Constant(nd, 0.2);
    old.rho = VectorXd::Constant(nd, 3);
    old.ip = VectorXd::Constant(nd, 5);
    old.topo = Eigen::MatrixXd::Zero(2, 2);
    old.extra["rez"] = VectorXd::Zero(nd);
    old.proz = 7;
    WithData s(old);
    NcreateForm f(s.app);
    // A Wenner spread of factor n spans 3n gaps, so 10 electrodes give 10 - 3n data: 7 + 4 + 1 =
    // 12 for n = 1 to 3.
    setLine(f, 10, kWenner, 1, 3);
    f.setText("reslevel", "250");
    ASSERT_TRUE(f.create()) << f.text("status");
    const DataSet& N = s.N();
    ASSERT_EQ(N.size(), 12);
    // The new set is that of a homogeneous ground, so each apparent resistivity equals the typed
    // level exactly.
    EXPECT_TRUE((N.r.array() == 250).all());
    EXPECT_FALSE(N.i || N.u || N.rho || N.ip || N.topo || N.proz);
    EXPECT_TRUE(N.extra.empty());
    EXPECT_EQ(f.text("status"), synthSummary(N));
    // rfind with position 0 matches only at the start of the text, which makes this a prefix test.
    // The decimals of the error are left open.
    EXPECT_EQ(f.text("status").rfind("10elec, 12data, err=3.", 0), 0u) << f.text("status");

    // IP box ticked: zero IP values.
    f.setValue("ip", 1);
    ASSERT_TRUE(f.create());
    // ip is optional: the first Create left it empty, and now it must exist before its values are
    // read.
    ASSERT_TRUE(s.N().ip);
    EXPECT_TRUE((s.N().ip->array() == 0).all());
}

// Each bad setting goes through both create() and add(). Both must return false, explain
// themselves in the status line and leave the workspace set as it was.
TEST_F(Ncreate, FailedCreateOrAddKeepsTheData) {
    struct Case {
        const char* what;
        std::function<void(NcreateForm&)> settings;
        const char* message;
    };
    // The messages are compared as prefixes, so a case need only give the start. In the lambdas
    // setLine() runs first and the bad text then replaces one of its good ones. The case without
    // data follows from the Wenner count: 10 - 3 * 5 is negative, so no spread fits.
    const Case cases[] = {
        {"n min above n max", [](NcreateForm& f) { setLine(f, 10, kWenner, 4, 2); }, "n min (4) must not exceed n max (2)"},
        {"three electrodes", [](NcreateForm& f) { setLine(f, 3, kDipoleDipole, 1, 2); }, "Number of electrodes"},
        {"count not whole", [](NcreateForm& f) { setLine(f, 10, kWenner, 1, 2), f.setText("nel", "9.5"); },
         "Number of electrodes"},
        {"text for a number", [](NcreateForm& f) { setLine(f, 10, kWenner, 1, 2), f.setText("spacing", "1m"); },
         "Spacing: \"1m\" is not a number"},
        {"zero spacing", [](NcreateForm& f) { setLine(f, 10, kWenner, 1, 2), f.setText("spacing", "0"); }, "Spacing"},
        {"no data", [](NcreateForm& f) { setLine(f, 10, kWenner, 5, 6); }, "The settings give no data"},
        {"bad borehole list",
         [](NcreateForm& f) {
             // arrayChosen() is not called here, so the refusal must not depend on that callback
             // having run.
             f.setValue("arr", kHoleHole);
             f.setText("bpos", "0 x");
         },
         "Borehole positions"},
    };
    for (const Case& c : cases) {
        for (bool adding : {false, true}) {
            // A new workspace for each run, so damage done by one case cannot hide in or spill
            // into the next.
            WithData s;
            // A copy, not a reference: it has to keep the old values if the form does change the
            // set.
            const DataSet before = s.N();
            NcreateForm f(s.app);
            c.settings(f);
            EXPECT_FALSE(adding ? f.add() : f.create()) << c.what;
            EXPECT_EQ(f.text("status").rfind(c.message, 0), 0u) << c.what << ": " << f.text("status");
            EXPECT_EQ(s.N().r, before.r) << c.what;
            EXPECT_EQ(s.N().elec, before.elec) << c.what;
            EXPECT_EQ(s.N().err, before.err) << c.what;
        }
    }
}

// The expected set is built without the form, by synthdata2d() and combdata2d(), so the test
// checks both that the typed settings reach the survey and that the result is merged with the
// existing data.
TEST_F(Ncreate, AddAppendsToTheDataAfterASuccessfulCreate) {
    WithData s(testing::wennerSet(10));
    const DataSet before = s.N();
    NcreateForm f(s.app);
    setLine(f, 10, kDipoleDipole, 1, 2);
    f.setText("first", "5");  // half of the line lies on the old electrodes
    ASSERT_TRUE(f.add()) << f.text("status");
    // Spacing is not set here, so the default of SynthSurvey has to agree with the form's "1" for
    // the comparison to hold.
    SynthSurvey sv;
    sv.arr = kDipoleDipole;
    sv.nel = 10;
    sv.first = 5;
    sv.nmin = 1;
    sv.nmax = 2;
    const DataSet want = combdata2d(before, synthdata2d(sv));
    EXPECT_EQ(s.N().elec, want.elec);
    EXPECT_EQ(s.N().a, want.a);
    EXPECT_EQ(s.N().r, want.r);
    EXPECT_EQ(s.N().err, want.err);
    // The old line covers 0 to 9 and the new one 5 to 14. The five shared positions are merged: 10
    // + 10 - 5 = 15.
    EXPECT_EQ(s.N().elec.rows(), 15);
    EXPECT_EQ(f.text("status"), synthSummary(s.N()));
    // Twice: two copies.
    ASSERT_TRUE(f.add());
    // Repeated data are not filtered out. The bracket is the number of data one Add brings, and it
    // is counted twice.
    EXPECT_EQ(s.N().size(), before.size() + 2 * (want.size() - before.size()));

    // Without data Add takes the new set alone.
    Started e;
    NcreateForm g(e.app);
    setLine(g, 10, kWenner, 1, 1);
    ASSERT_TRUE(g.add());
    // Ten electrodes with n = 1 give 10 - 3 = 7 Wenner data.
    EXPECT_EQ(e.app.ws.N->size(), 7);
}

// The surface line and the boreholes have separate spacings, 2 and 0.5 here, so swapping them
// would change both the positions and the counts.
TEST_F(Ncreate, CrossHoleLayoutsTakeBothSpacings) {
    Started s;
    NcreateForm f(s.app);
    f.setText("nel", "5");
    f.setText("first", "-2");
    f.setText("spacing", "2");
    f.setValue("arr", kSurfaceHole);
    f.arrayChosen();
    // The list is typed with brackets and a comma, a form the field has to accept. It places two
    // holes, at 3 and 9.
    f.setText("bpos", "[3, 9]");
    f.setText("bdeps", "10");
    f.setText("bspacing", "0.5");
    ASSERT_TRUE(f.create()) << f.text("status");
    const DataSet& N = *s.app.ws.N;
    // A depth of 10 at spacing 0.5 gives 20 electrodes per hole, so 5 + 40 = 45 rows with the
    // surface electrodes first.
    ASSERT_EQ(N.elec.rows(), 5 + 2 * 20);
    EXPECT_EQ(VectorXd(N.elec.col(0).head(5)), VectorXd::LinSpaced(5, -2, 6));
    EXPECT_EQ(N.elec(5, 1), 0.5);
    // Row 24 is 5 + 19, the deepest electrode of the first hole. The hole starts one spacing below
    // the surface, at 0.5, and ends at the full depth.
    EXPECT_EQ(N.elec(24, 1), 10.0);
    // Each of the 5 surface electrodes is paired with each of the 40 in the holes, which gives 200
    // data.
    EXPECT_EQ(N.size(), 2 * 5 * 20);
}

TEST_F(Ncreate, ShowCreatesWhenThereAreNoData) {
    Started s;
    NcreateForm f(s.app);
    setLine(f, 12, kWenner, 1, 2);
    f.show();
    ASSERT_TRUE(s.app.ws.N);
    EXPECT_EQ(s.app.ws.N->size(), 9 + 6);
    ASSERT_FALSE(f.figure.axes.empty());
    EXPECT_EQ(f.figure.axes[0].title, "Error estimate in %");

    // With data it only draws.
    WithData w;
    const DataSet before = w.N();
    NcreateForm g(w.app);
    // Settings that would make a quite different set, so an unwanted creation would change the
    // electrode numbers compared below.
    setLine(g, 30, kPolePole, 1, 5);
    g.show();
    EXPECT_EQ(w.N().a, before.a);
    EXPECT_EQ(g.figure.axes.at(0).title, "Error estimate in %");
}

TEST_F(Ncreate, WindowTagsAndCancelKeepsTheCreatedSet) {
    Started s;
    registerDataDialogs(s.app, nullptr);
    // The handler is arranged before openDialog(), because that call does not return until the
    // dialog has been closed.
    testing::whenModal([](QDialog* d) {
        for (const char* tag : {"status", "nel", "first", "spacing", "arr", "nmin", "nmax", "enlarge", "every",
                                "shift", "text27", "text28", "bpos", "bdeps", "bspacing", "bpostext", "bdeptext",
                                "bsptext", "tdip", "rdip", "text21", "reslevel", "ip", "proz", "umin", "current",
                                "elvar", "create", "add", "show", "cancel"})
            EXPECT_TRUE(d->findChild<QWidget*>(tag)) << tag;
        auto* arr = d->findChild<QComboBox*>("arr");
        EXPECT_GE(arr->count(), 11);
        EXPECT_FALSE(d->findChild<QWidget*>("bpos")->isVisible());
        // Combo box indices count from 0 while the form's array values count from 1, so index 9 is
        // array 10, a borehole layout.
        arr->setCurrentIndex(9);
        // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user,
        // so the test emits it itself.
        emit arr->activated(9);
        EXPECT_TRUE(d->findChild<QWidget*>("bpos")->isVisible());
        arr->setCurrentIndex(0);
        emit arr->activated(0);
        auto* nel = d->findChild<QLineEdit*>("nel");
        // Selecting the suggested text first makes the typed digits replace it rather than join
        // it.
        nel->selectAll();
        QTest::keyClicks(nel, "20");
        QTest::mouseClick(d->findChild<QPushButton*>("create"), Qt::LeftButton);
        QTest::mouseClick(d->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    });
    s.app.openDialog("ncreate");
    ASSERT_TRUE(s.app.ws.N);
    EXPECT_EQ(s.app.ws.N->elec.rows(), 20);
}

// Create commits the new set at once: while the dialog stays open its status
// line and the drawing field show it; after Cancel the comparison window shows
// it with the response of the new model.
TEST_F(Ncreate, CreateThenCancelShowsTheCreatedSetEverywhere) {
    WithData s;
    registerDataDialogs(s.app, nullptr);
    ASSERT_TRUE(s.app.call("starthom_Callback"));
    ASSERT_TRUE(s.app.call("compare_Callback"));
    // The old set ends below 13, so a bound above 30 later on can only come from the new line,
    // which reaches 39.
    ASSERT_LT(s.app.field.gca().contentBounds()[1], 13);
    // A model already exists, so the command will ask whether to make a new one. The answer has to
    // be queued before the call.
    s.ui.questions.push_back("New");
    std::string status;
    std::array<double, 4> field{};
    testing::whenModal([&](QDialog* d) {
        for (const auto& [tag, text] : {std::pair{"nel", "40"}, {"first", "0"}, {"spacing", "1"}}) {
            auto* e = d->findChild<QLineEdit*>(tag);
            e->selectAll();
            QTest::keyClicks(e, text);
        }
        QTest::mouseClick(d->findChild<QPushButton*>("create"), Qt::LeftButton);
        // Status and bounds are copied while the dialog is open, since the label is gone
        // afterwards and the point is what the user sees before Cancel.
        status = d->findChild<QLabel*>("status")->text().toStdString();
        field = s.app.field.gca().contentBounds();
        QTest::mouseClick(d->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    });
    ASSERT_TRUE(s.app.call("createdata_Callback"));
    const DataSet& N = *s.app.ws.N;
    ASSERT_EQ(N.elec.rows(), 40);
    EXPECT_EQ(status, synthSummary(N));
    EXPECT_GT(field[1], 30);  // the pseudosection of the 40 electrodes
    // One response value per datum shows that the response was computed for the new set and not
    // left from the old one.
    EXPECT_EQ(s.app.ws.Mod.R.size(), N.r.size());
    const Figure& cmp = s.app.figs.figures.at(2);
    ASSERT_FALSE(cmp.axes.empty());
    EXPECT_GT(cmp.axes.front().contentBounds()[1], 30);
}

// The synthetic-data command through the window: Create names the data
// "new.dat" and gives them a model, also when the same settings make the same
// set again; closing without Create changes nothing.
TEST_F(Ncreate, SyntheticDataCommandThroughTheWindow) {
    Started s;
    registerDataDialogs(s.app, nullptr);
    auto press = [](std::vector<const char*> buttons) {
        // The list is captured by value because the handler runs after press() has returned.
        testing::whenModal([buttons](QDialog* d) {
            for (const char* b : buttons) QTest::mouseClick(d->findChild<QPushButton*>(b), Qt::LeftButton);
        });
    };
    press({"create", "cancel"});
    ASSERT_TRUE(s.app.call("createdata_Callback"));
    EXPECT_EQ(s.app.ws.datfile, "new.dat");
    EXPECT_TRUE(s.app.ws.hasModel());
    EXPECT_TRUE(s.ui.requests.empty());  // no model yet: no question
    ASSERT_EQ(s.app.ws.RMS.size(), 1u);
    const DataSet first = *s.app.ws.N;

    // The same settings again: the same data, still a new data set.
    s.app.ws.RMS.push_back(5);
    s.app.ws.CHIQ.push_back(5);
    s.ui.questions.push_back("New");
    press({"create", "cancel"});
    ASSERT_TRUE(s.app.call("createdata_Callback"));
    // The values are identical to the first set, so noticing a new set by comparing data would
    // miss it. The question and the shortened history prove that it was noticed.
    EXPECT_EQ(s.app.ws.N->r, first.r);
    EXPECT_EQ(s.app.ws.N->elec, first.elec);
    ASSERT_EQ(s.ui.requests.size(), 1u);
    EXPECT_EQ(s.ui.requests.back().prompt, "Create new model or keep old");
    EXPECT_EQ(s.app.ws.RMS.size(), 1u);

    // Closed without Create: no question, histories and name as they were.
    s.app.ws.datfile = "sub/line.dat";
    s.app.ws.RMS.push_back(5);
    press({"cancel"});
    ASSERT_TRUE(s.app.call("createdata_Callback"));
    // Still the one request from before, and no answer was queued for another.
    EXPECT_EQ(s.ui.requests.size(), 1u);
    EXPECT_EQ(s.app.ws.RMS.size(), 2u);
    EXPECT_EQ(s.app.ws.datfile, "sub/line.dat");
}

// A created set in our own file format, inverted by the batch program from a
// start model of another level, gives back its homogeneous level in every
// cell the data cover.
TEST_F(Ncreate, BatchInversionOfACreatedSetGivesBackTheLevel) {
    Started s;
    NcreateForm f(s.app);
    setLine(f, 25, kDipoleDipole, 1, 6);
    f.setText("reslevel", "250");
    ASSERT_TRUE(f.create()) << f.text("status");
    saveinv2dfile("synth.dat", *s.app.ws.N);

    // The batch program's own grid, first with the median start (all at the level).
    std::FILE* out = std::tmpfile();
    ASSERT_EQ(batch::run({"-i1", "synth.dat"}, out, out), 0);
    // The first run is needed for its grid: the start model must have the cells the program makes
    // for these data. It is read now because the next run writes synth.mod again.
    const ModelFile grid = modelimport2d("synth.mod");
    // 150 is well away from the true 250, so the inversion has to move the cells to pass.
    modelexport2d("start.mod", Eigen::MatrixXd::Constant(grid.M.rows(), grid.M.cols(), 150), grid.x, grid.z);
    ASSERT_EQ(batch::run({"-sstart.mod", "-i8", "synth.dat"}, out, out), 0);
    std::fclose(out);

    const ModelFile mod = modelimport2d("synth.mod");
    const SensCache cache = readSensCache("synth-sens.mat");
    ASSERT_TRUE(cache.S);
    const Eigen::Index nx = mod.M.rows(), nz = mod.M.cols();
    // The sensitivity has one row per datum and one column per cell, nx * nz in all. coverage()
    // turns it into one value per cell of the grid.
    const Sensitivity S = sensFromMat(MatRef(*cache.S, "synth-sens.mat", "S"), s.app.ws.N->size(), nx * nz);
    const Eigen::MatrixXd cov = coverage(S, nx, nz);
    int covered = 0;
    for (Eigen::Index i = 0; i < nx; ++i)
        for (Eigen::Index j = 0; j < nz; ++j) {
            // Cells below a thousandth of the largest coverage are hardly seen by the data and may
            // stay near the start value. Written as a negated comparison, the test also skips a
            // cell whose coverage is NaN.
            if (!(cov(i, j) >= 1e-3 * cov.maxCoeff())) continue;
            ++covered;
            // The tolerance is 1 percent of the level.
            EXPECT_NEAR(mod.M(i, j), 250, 2.5) << "cell " << i << ", " << j;
        }
    // Guards the loop above: if nearly all cells were skipped, it would pass without having
    // checked much.
    EXPECT_GT(covered, nx * nz / 2);
}

}  // namespace
}  // namespace veld::gui
