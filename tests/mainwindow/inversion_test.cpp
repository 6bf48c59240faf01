// One inversion step with each choice of lambda and line search, and the
// automatic inversion of the example against the batch program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <regex>

#include <fmt/printf.h>

#include "forward/dcfwd2d.hpp"
#include "mainwindow/commands.hpp"
#include "support.hpp"
#include "mainwindow/workspacefile.hpp"
#include "veldbatch/driver.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using testing::CancelAt;
using testing::line;
using testing::Started;
using testing::unifiedFile;

// A line of 16 electrodes over a conductive block: Wenner and dipole-dipole
// data of a smooth synthetic section.
std::vector<std::vector<double>> blockRows() {
    std::vector<std::vector<double>> rows;
    // The curve dips from 100 by less than 60, so the values stay between 40 and 100 and remain
    // valid resistivities. At mid 7.5 and sep 1 the value is 100 - 60 * exp(-1/6), about 49; far
    // from the middle it returns to 100.
    auto rhoa = [](double mid, double sep) { return 100 - 60 * std::exp(-std::pow((mid - 7.5) / 3, 2) - sep / 6); };
    // Electrode numbers start at 1 while positions start at 0, hence e - 1 in the midpoint.
    // Spacings 1 to 5 fit on 16 electrodes and give 13 + 10 + 7 + 4 + 1 = 35 rows in the order A,
    // B, M, N. The third row is 3, 6, 4, 5, which a later test expects in an error message, so the
    // loop order matters.
    for (int a = 1; 3 * a < 16; ++a)
        for (int e = 1; e + 3 * a <= 16; ++e)
            rows.push_back({double(e), double(e + 3 * a), double(e + a), double(e + 2 * a),
                            rhoa(e - 1 + 1.5 * a, a), 0.03});
    // The dipoles are one spacing long and their centres lie n + 1 apart. Levels 1 to 4 add 13 +
    // 12 + 11 + 10 = 46 rows, so the file holds 81 data.
    for (int n = 1; n <= 4; ++n)
        for (int e = 1; e + n + 2 <= 16; ++e)
            rows.push_back({double(e), double(e + 1), double(e + n + 1), double(e + n + 2),
                            rhoa(e - 1 + 0.5 * (n + 2), n + 1), 0.03});
    return rows;
}

// The tests of this fixture begin with the block data read and a homogeneous start model set,
// which leaves a single misfit in the histories. Googletest builds a new fixture object for each
// test, so changed options or models do not leak into the next one.
class Inversion : public testing::WorkdirTest {
protected:
    // The base class goes first because the data file is written into the directory it prepares.
    // Stderr is captured last, after the reading and the start model have succeeded.
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        write("block.dat", unifiedFile(line(16), blockRows(), true));
        ASSERT_TRUE(s.read("block.dat"));
        ASSERT_TRUE(s.app.call("starthom_Callback"));
        ::testing::internal::CaptureStderr();
    }
    // The capture has to end here: googletest allows one stderr capturer at a time, and the next
    // SetUp starts another.
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        testing::WorkdirTest::TearDown();
    }
    Workspace& ws() { return s.app.ws; }
    Started s;
};

TEST_F(Inversion, StepWithEachChoiceOfLambda) {
    struct Case {
        const char* name;
        // 2 keeps the given lambda, 1 takes the L-curve choice and 0 asks the chooser dialog.
        double autoMode;
        std::function<void(App&)> chooser;  // empty: no chooser registered
        double lamAfter;                    // 0: the L-curve choice of the sweep
        double autoAfter;
    };
    // The sweep is built from the same 30 that goes into INV.lam below, so its entries can be
    // compared with those the step tried.
    const VectorXd ak = sweepLambdas(30);
    // The chooser answers through warten, counted from 1: 3 means ak(2). A chooser that leaves
    // warten alone, or no chooser at all, falls back to the L-curve choice.
    const std::vector<Case> cases = {
        {"fixed", 2, {}, 30, 2},
        {"L-curve", 1, {}, 0, 2},
        {"chooser OK", 0, [](App& a) { a.ws.warten = 3; }, ak(2), 0},
        {"chooser closed by its frame", 0, [](App&) {}, 0, 0},
        {"no chooser window", 0, {}, 0, 0}};
    // Model and histories are copied once and put back for each case, so all five take their step
    // from the same state.
    const Model start = ws().Mod;
    const auto chiq = ws().CHIQ, rms = ws().RMS;
    for (const Case& c : cases) {
        ws().Mod = start;
        // Marks the response as belonging to the model. The step then skips the extra forward
        // calculation and adds exactly one misfit.
        ws().Mod.isfor = true;
        ws().CHIQ = chiq;
        ws().RMS = rms;
        ws().INV.auto_ = c.autoMode;
        ws().INV.lam = 30;
        ws().INV.const_ = 1;
        // Window and chooser of the previous case must go, otherwise the checks for window 1 and
        // for a missing chooser would see leftovers.
        s.app.figs.figures.erase(1);
        s.app.dialogs.erase("choose2dmodel");
        if (c.chooser) s.app.dialogs["choose2dmodel"] = c.chooser;
        ASSERT_TRUE(s.app.call("invone_Callback")) << c.name;
        EXPECT_EQ(ws().CHIQ.size(), chiq.size() + 1) << c.name;
        EXPECT_LT(ws().CHIQ.back(), chiq.back()) << c.name;
        EXPECT_EQ(*ws().INV.auto_, c.autoAfter) << c.name;
        // With a fixed lambda there is no curve to draw, and ws().sweep is not examined because
        // this step need not have filled it.
        if (c.autoMode == 2) {
            EXPECT_FALSE(s.app.figs.has(1)) << c.name;
            continue;
        }
        const Sweep& sw = ws().sweep;
        ASSERT_EQ(sw.ak.size(), ak.size()) << c.name;
        // The choice is worked out again from the stored sweep, so the test needs no fixed number
        // for it.
        const double lcurve = sw.ak(lcurveChoice(sw.rho, sw.eta, sw.ak));
        const double want = c.lamAfter ? c.lamAfter : lcurve;
        // The message counts lambdas from 1. In a falling sweep the number of entries not below
        // the wanted one is its position: for ak(2) these are entries 0, 1 and 2, giving 3.
        EXPECT_TRUE(s.hasLine(fmt::sprintf("Choosing lambda(%d)=%.1f", int((ak.array() >= want).count()), want)))
            << c.name;
        if (c.autoMode == 1) {
            // The L-curve choice is kept for the next steps and drawn in window 1.
            EXPECT_DOUBLE_EQ(*ws().INV.lam, want);
            ASSERT_TRUE(s.app.figs.has(1));
            EXPECT_EQ(s.app.figs.figures[1].name, "L-curve");
        }
    }
}

TEST_F(Inversion, StaleResponseIsComputedFirstAndUndoTakesOnlyTheStep) {
    // With the response marked stale, the command adds two misfits: one for the start model's
    // response and one for the step. From a history of one this makes three, and the undo goes
    // back to two.
    ws().Mod.isfor = false;
    const auto n = ws().CHIQ.size();
    ASSERT_TRUE(s.app.call("invone_Callback"));
    EXPECT_EQ(ws().CHIQ.size(), n + 2);
    EXPECT_TRUE(s.app.control("backtoold").enabled);
    // Everything but the last misfit, copied before the undo changes the history.
    const auto afterForward = std::vector<double>(ws().CHIQ.begin(), ws().CHIQ.end() - 1);
    ASSERT_TRUE(s.app.call("backtoold_Callback"));
    EXPECT_EQ(ws().CHIQ, afterForward);
    EXPECT_TRUE((ws().Mod.M.array() == ws().Mod.M(0, 0)).all());  // the homogeneous start again
}

TEST_F(Inversion, SensitivityInEitherStorageOrRecomputed) {
    ASSERT_TRUE(s.app.call("compsens_Callback"));
    ASSERT_TRUE(fs::exists("block-sens.mat"));
    // std::get throws if the matrix is held in another storage, so this line also checks that the
    // computed sensitivity is dense.
    const MatrixXd S = std::get<MatrixXd>(*ws().S);
    ws().Mod.isfor = true;
    // Stored transposed and sparse: taken as it is.
    ws().S = TransposedSens{MatrixXd(S.transpose()).sparseView()};
    ws().INV.auto_ = 2;
    ASSERT_TRUE(s.app.call("invone_Callback"));
    // The variant still holding the transposed type shows that the step neither converted nor
    // replaced the matrix.
    EXPECT_TRUE(std::holds_alternative<TransposedSens>(*ws().S));
    // Of another size: computed again.
    ws().S = MatrixXd::Ones(3, 3);
    ASSERT_TRUE(s.app.call("invone_Callback"));
    // One row per datum shows that the 3 by 3 matrix was replaced, and std::get that the new one
    // is dense.
    EXPECT_EQ(std::get<MatrixXd>(*ws().S).rows(), ws().N->r.size());
}

TEST_F(Inversion, BoundsOutsideTheValuesOnlyAndReferenceModel) {
    ws().Mod.isfor = true;
    ws().INV.lbound = 1000;  // above every datum: dropped for the step
    ws().INV.ubound = 50;    // below the data: dropped as well
    ASSERT_TRUE(s.app.call("invone_Callback"));
    EXPECT_TRUE(ws().Mod.M.allFinite());
    ws().INV.lbound = 5;
    ws().INV.ubound = 5000;
    // These bounds enclose the data, so they stay in force and the new model has to lie strictly
    // between them.
    ASSERT_TRUE(s.app.call("invone_Callback"));
    EXPECT_TRUE(((ws().Mod.M.array() > 5) && (ws().Mod.M.array() < 5000)).all());
}

TEST_F(Inversion, LineSearchVariants) {
    struct Case {
        double variant;
        const char* message;
        bool figure;
    };
    const Model start = ws().Mod;
    // Variant 0 neither reports a factor nor opens window 1; variants 2 and 3 do both. The L-curve
    // is drawn in window 1 too, so the check for variant 0 relies on the starting options using a
    // fixed lambda.
    for (const Case c : {Case{0, "", false}, Case{2, "Line search factor = ", true}, Case{3, "Line search factor = ", true}}) {
        ws().Mod = start;
        ws().Mod.isfor = true;
        ws().INV.linesearch = c.variant;
        s.app.figs.figures.erase(1);
        // Messages pile up over the cases. Searching from this count onwards keeps a factor
        // reported by an earlier case from being found again.
        const auto lines = s.app.messages.lines().size();
        ASSERT_TRUE(s.app.call("invone_Callback")) << c.variant;
        bool found = false;
        for (auto i = lines; i < s.app.messages.lines().size(); ++i)
            found = found || s.app.messages.lines()[i].rfind("Line search factor = ", 0) == 0;
        EXPECT_EQ(found, *c.message != 0) << c.variant;
        EXPECT_EQ(s.app.figs.has(1), c.figure) << c.variant;
        if (c.figure) {
            EXPECT_EQ(s.app.figs.figures[1].name, "Line search");
            // Parabola and points.
            EXPECT_EQ(s.app.figs.figures[1].gca().all<Line>().size(), 2u);
        }
    }
}

TEST_F(Inversion, FailedResponseAfterTheStepKeepsThePreviousPair) {
    // The start response counts as current, so the first forward calculation to fail is the one
    // for the new model, after the step has been solved.
    ws().Mod.isfor = true;
    ws().INV.linesearch = 0;
    ws().FOR.zref = 1e9;  // the forward grid of the new model cannot be built
    const Model before = ws().Mod;
    const auto chiq = ws().CHIQ;
    EXPECT_FALSE(s.app.call("invone_Callback"));
    EXPECT_EQ(ws().Mod.M, before.M);
    EXPECT_EQ(ws().Mod.R, before.R);
    // The restored response belongs to the restored model, so the flag must still say so.
    EXPECT_TRUE(ws().Mod.isfor);
    EXPECT_EQ(ws().CHIQ, chiq);
}

// Datum numbers in the messages start at 1, so datum 3 is k(2). An infinite factor already spoils
// the sensitivity; 1e308 gets past that check but pushes the response beyond the largest double,
// about 1.8e308.
TEST_F(Inversion, AResponseOrSensitivityThatIsNotFiniteEndsTheStepNamingItsDatum) {
    ws().Mod.isfor = true;
    ws().INV.auto_ = 2;
    const Model before = ws().Mod;
    const auto chiq = ws().CHIQ;
    struct Case {
        double k;  // the factor of datum 3
        const char* says;
    };
    const Case cases[] = {
        // No factor: its sensitivity is no number, and none is kept or cached.
        {std::numeric_limits<double>::infinity(),
         "Error: datum 3 (A=3, B=6, M=4, N=5) has a sensitivity that is not finite: "},
        // A factor that overflows the response of the step's model.
        {1e308, "Error: datum 3 (A=3, B=6, M=4, N=5) has a forward response that is not finite: Inf"},
    };
    for (const Case& c : cases) {
        // Both the matrix in memory and its file are removed, so that the step computes the
        // sensitivity with the altered factor instead of reusing an earlier one.
        s.app.call("clearsens_Callback");
        fs::remove("block-sens.mat");
        const double k = ws().data().k(2);
        ws().data().k(2) = c.k;
        EXPECT_FALSE(s.app.call("invone_Callback")) << c.says;
        EXPECT_TRUE(s.hasLine(c.says)) << c.says;
        EXPECT_EQ(ws().Mod.M, before.M) << c.says;
        EXPECT_EQ(ws().Mod.R, before.R) << c.says;
        EXPECT_EQ(ws().CHIQ, chiq) << c.says;
        // In the overflow case the sensitivity itself passes, so its presence is tested for the
        // infinite factor alone.
        if (std::isinf(c.k)) {
            EXPECT_FALSE(ws().S) << c.says;
            EXPECT_FALSE(fs::exists("block-sens.mat")) << c.says;
        }
        ws().data().k(2) = k;
    }
}

// A scripted user interface that hands out a progress object the test can reach, so that a
// cancellation can be set for a chosen piece of work.
class CancelUi : public testing::ScriptedUi {
public:
    Progress& progress() override { return p; }
    CancelAt p;
};

TEST_F(Inversion, AutomaticRunStopsOnItsRulesAndSaysWhy) {
    // Cap: never below the 5 % rule with a tiny lambda... the loop ends by the cap or a rule.
    ASSERT_TRUE(s.app.call("invauto_Callback"));
    const auto& l = s.app.messages.lines();
    std::size_t stops = 0;
    // A line adds 1 if it matches either form, so the sum is the number of endings reported; a run
    // must give exactly one.
    for (const auto& m : l) stops += m.rfind("Stopping (", 0) == 0 || m == "Going back to old model and stopping";
    EXPECT_EQ(stops, 1u);
    EXPECT_LT(ws().CHIQ.back(), ws().CHIQ.front());
    if (ws().CHIQ.back() < 1) {
        EXPECT_TRUE(s.hasLine("Stopping (chi^2<1)"));
    }
    // A failing step ends the run at once.
    ASSERT_TRUE(s.app.call("starthom_Callback"));
    // Without this flag the failing grid would already stop the response of the start model rather
    // than the step.
    ws().Mod.isfor = true;
    ws().FOR.zref = 1e9;
    ws().INV.linesearch = 0;
    // The command itself succeeds although its step fails: the failure is reported as the reason
    // for stopping. The new start model had reset the history to one misfit, and the failed step
    // adds none.
    ASSERT_TRUE(s.app.call("invauto_Callback"));
    EXPECT_EQ(s.app.messages.lines().back(), "Stopping (inversion step failed)");
    EXPECT_EQ(ws().CHIQ.size(), 1u);
}

TEST_F(Inversion, CancelStopsAtTheNextStepBoundaryAndKeepsTheRecordsWhole) {
    // The records after a plain run of one and of two steps.
    auto afterSteps = [&](int n) {
        // A separate application reads the same file, so the reference results are not touched by
        // the fixture's state. The pair holds copies and outlives it.
        Started t;
        EXPECT_TRUE(t.read("block.dat"));
        EXPECT_TRUE(t.app.call("starthom_Callback"));
        for (int i = 0; i < n; ++i) EXPECT_TRUE(t.app.call("invone_Callback"));
        return std::pair{t.app.ws.Mod, t.app.ws.CHIQ};
    };
    const auto [none, chiqNone] = afterSteps(0);
    const auto [one, chiqOne] = afterSteps(1);
    struct Case {
        const char* command;
        std::string title;
        // Which piece of that title is cancelled, counted from 1. The second "CGLS CDP" of an
        // automatic run belongs to step 2, so step 1 is already complete.
        int nth;
        // True cancels as the piece closes, so its work is kept: closing step 1 leaves the model
        // after one step. False cancels while the piece is running.
        bool atClose;
        std::string message;
        const Model* model;  // the model the command must leave
        // A single step cancelled at its second forward calculation also loses the misfit of the
        // first one, so the history returns to its length before the command.
        std::size_t misfits;
    };
    // A step from the start model first computes its response (one misfit
    // more), then the response of the trial model for the line search.
    const std::vector<Case> cases = {
        {"invauto_Callback", "CGLS CDP", 2, false,
         "Stopping (cancelled during step 2: CGLS CDP); the completed step is kept", &one, chiqOne.size()},
        {"invauto_Callback", "Forward calculation", 1, false,
         "Stopping (cancelled during step 1: Forward calculation); the model is unchanged", &none, chiqNone.size()},
        {"invauto_Callback", "Step 1 (at most 20)", 1, true, "Stopping (cancelled after step 1)", &one,
         chiqOne.size()},
        {"invone_Callback", "CGLS CDP", 1, false, "Cancelled during CGLS CDP", &none, chiqNone.size()},
        {"invone_Callback", "Forward calculation", 2, false, "Cancelled during Forward calculation", &none,
         chiqNone.size()},
        {"forwarding_Callback", "Forward calculation", 1, false, "Cancelled during Forward calculation",
         &none, chiqNone.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " at " + c.title);
        CancelUi ui;
        App app(ui);
        registerCommands(app);
        app.startup();
        ui.files.push_back("block.dat");
        ASSERT_TRUE(app.call("fileread_Callback"));
        ASSERT_TRUE(app.call("starthom_Callback"));
        // The cancellation is set after reading and start model, so those commands cannot trigger
        // it.
        ui.p.title = c.title;
        ui.p.nth = c.nth;
        ui.p.atClose = c.atClose;
        app.call(c.command);
        EXPECT_EQ(app.messages.lines().back(), c.message);
        EXPECT_EQ(app.ws.Mod.M, c.model->M);
        EXPECT_EQ(app.ws.CHIQ.size(), c.misfits);
        EXPECT_EQ(app.ws.RMS.size(), c.misfits);
        EXPECT_EQ(app.ws.Mod.R.size(), app.ws.N->r.size());
        EXPECT_FALSE(ui.p.active());  // no piece is left open
        // The next command runs in full.
        ui.p.title.clear();
        EXPECT_TRUE(app.call("invone_Callback"));
        // From one misfit the step first adds the start response and then its own: max(1, 2) + 1 =
        // 3. After a completed step the response is current, so three misfits become 3 + 1 = 4.
        EXPECT_EQ(app.ws.CHIQ.size(), std::max<std::size_t>(c.misfits, 2) + 1);
    }
}

TEST_F(Inversion, RobustRunOnlyEverRaisesTheErrors) {
    ws().INV.robust = 1;
    ws().N->r(3) *= 1.5;  // an outlier
    // Copied before the run, because reweighting changes the errors in place.
    const VectorXd err = *ws().N->err;
    ASSERT_TRUE(s.app.call("invauto_Callback"));
    EXPECT_TRUE(s.hasLine("Iteratively data reweighting (robust inversion)"));
    EXPECT_TRUE((ws().N->err->array() >= err.array()).all());
    EXPECT_GT((*ws().N->err)(3), err(3));
}

TEST_F(Inversion, AutomaticTruncatedSvdOnTheLcurveFitsTheData) {
    // Data of a conductive and a resistive block computed on the window's own grid.
    Model& Mod = ws().Mod;
    // A copy, so the window's model stays homogeneous and the blocks reach the inversion through
    // the data alone.
    MatrixXd M = Mod.M;
    for (Eigen::Index i = 0; i < Mod.nx(); ++i)
        for (Eigen::Index j = 0; j < Mod.nz(); ++j) {
            const double xc = (Mod.x(i) + Mod.x(i + 1)) / 2, zc = (Mod.z(j) + Mod.z(j + 1)) / 2;
            const bool deep = zc > 0.3 && zc < 1.3;
            // Cells are sorted by their centres: one at x 4.5 and z 0.8 gets 20, one at x 11 and
            // the same depth 2000, and one at x 8 gets 100.
            M(i, j) = deep && xc > 3 && xc < 6 ? 20 : deep && xc > 10 && xc < 13 ? 2000 : 100;
        }
    ws().N->r = dcfwd2d(Mod.x, Mod.z, M, VectorXd::Constant(1, 100), *ws().N, ws().FOR);
    // The start model set in SetUp belongs to the old data. Setting it again gives a start and a
    // first misfit that match the new ones.
    ASSERT_TRUE(s.app.call("starthom_Callback"));
    ws().INV.method = 1;
    ws().INV.auto_ = 1;
    ASSERT_TRUE(s.app.call("invauto_Callback"));
    // Start misfit, start response and at least one kept step make three entries.
    ASSERT_GE(ws().CHIQ.size(), 3u);
    EXPECT_LT(ws().CHIQ.back(), ws().CHIQ.front() / 10)
        << "chi^2 " << ws().CHIQ.front() << " -> " << ws().CHIQ.back();
}

// The last "Chi^2 = " value of the batch program's output.
double batchChiSquare(const std::string& datfile) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = batch::run({datfile}, out, err);
    // The program leaves the stream at its end, so reading has to begin from the front again.
    std::rewind(out);
    std::string text;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, out)) text += buf;
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(status, 0) << text;
    static const std::regex chi(R"(Chi\^2 = ([0-9.]+))");
    // Stays NaN if the output has no such line, which the caller rejects. Otherwise later matches
    // overwrite earlier ones, so 5.2 followed by 1.3 returns 1.3.
    double last = NAN;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), chi); it != std::sregex_iterator(); ++it)
        last = std::stod((*it)[1]);
    return last;
}

class Example : public testing::WorkdirTest {};

TEST_F(Example, AutomaticInversionReachesTheBatchMisfitAndUndoes) {
    // The sensitivity file is written beside the data, so working on a copy keeps it out of the
    // examples folder.
    fs::copy_file(testing::example("permafrost-wenner.dat"), "permafrost-wenner.dat");
    const double batchChi = batchChiSquare("permafrost-wenner.dat");
    ASSERT_TRUE(std::isfinite(batchChi));
    fs::remove("permafrost-wenner-sens.mat");  // the window builds its own grid and sensitivity
    Started s;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.read("permafrost-wenner.dat"));
    ASSERT_TRUE(s.app.call("starthom_Callback"));
    ASSERT_TRUE(s.app.call("invauto_Callback"));
    Workspace& ws = s.app.ws;
    EXPECT_LT(ws.CHIQ.back(), 1.1 * batchChi) << "batch " << batchChi;
    std::size_t misfitLines = 0;
    for (const auto& l : s.app.messages.lines()) misfitLines += l.rfind("CHI^2 = ", 0) == 0;
    // The first history entry comes from the start model and is not required to have a line; a
    // step that was taken back may add one more, hence a lower limit and not an equality.
    EXPECT_GE(misfitLines, ws.CHIQ.size() - 1);
    EXPECT_TRUE(s.hasLine("Stopping (dchi^2<5 percent)") || s.hasLine("Going back to old model and stopping"));
    // The undo copy holds the model and histories before the last kept step.
    const MatVars undo = readMat("model.mat");
    const Model old = modelFromMat(undo.get("Mod"));
    // Read before the undo, so that the expected state comes from the file and not from the
    // workspace being checked.
    const auto chiq = undo.get("CHIQ").numbers();
    ASSERT_TRUE(s.app.call("backtoold_Callback"));
    EXPECT_EQ(ws.Mod.M, old.M);
    EXPECT_EQ(ws.Mod.R, old.R);
    EXPECT_EQ(ws.CHIQ, chiq);
    // The sensitivity was cached beside the data: a second reading finds it.
    Started again;
    ASSERT_TRUE(again.read("permafrost-wenner.dat"));
    EXPECT_TRUE(again.hasLine("Loading sensitivity and parameterization from file"));
    EXPECT_TRUE(again.app.ws.S);
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace veld::gui
