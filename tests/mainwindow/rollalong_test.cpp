// Roll-along inversion of long lines window by window.
#include <gtest/gtest.h>

#include <cmath>

#include "base/error.hpp"
#include "forward/dcfwd2d.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using testing::line;
using testing::Started;
using testing::unifiedFile;

// Wenner data up to spacing amax (largest span 3 amax electrodes).
std::vector<std::vector<double>> wenner(int ne, int amax) {
    std::vector<std::vector<double>> rows;
    // A spacing a needs 3a + 1 electrodes in a row, so it gives ne - 3a data and none when the
    // line is shorter. With 12 electrodes and amax 3 that is 9 + 6 + 3 = 18 rows.
    for (int a = 1; a <= amax; ++a)
        for (int e = 1; e + 3 * a <= ne; ++e)
            rows.push_back({double(e), double(e + 3 * a), double(e + a), double(e + 2 * a), 100, 0.03});
    return rows;
}

// Throws when the window of the given number (0-based) is about to start, or
// asks to stop after it; the updates of the pieces inside a window do not count.
class WindowProgress : public Progress {
public:
    // Work nests: only the outermost start, at depth 0, resets the count, so pieces started inside
    // a window leave it alone. Each start must be matched by a close, or update would no longer
    // see depth 1.
    void start(std::string_view) override {
        if (depth++ == 0) updates = 0;
    }
    void close() override { --depth; }
    void update(double) override {
        if (depth != 1) return;
        // The roll-along reports two updates per window at depth 1. The test comes before the
        // increment, so throwAt = 2 throws on the fifth update, when four are counted and windows
        // 0 and 1 are done. The default -1 never throws.
        if (throwAt >= 0 && updates == 2 * throwAt) throw Error("kernel failure");
        ++updates;
    }
    // Two counted updates mean the first window is complete, so the stop is not requested while
    // that window is still being inverted.
    bool cancelled() const override { return stopAfterFirst && updates >= 2; }
    int throwAt = -1;
    bool stopAfterFirst = false;
    int updates = 0;
    int depth = 0;
};

// Hands the app the counting progress, which a test reaches as ui.p to set the failure or stop
// before it calls the command.
class ProgressUi : public testing::ScriptedUi {
public:
    Progress& progress() override { return p; }
    WindowProgress p;
};

// A started session whose data are synthetic: the grid comes from the file's electrodes, the data
// from a forward run over a structured model, and the session keeps the homogeneous start model to
// invert from.
struct Survey {
    ProgressUi ui;
    // Built from ui, so ui must stay declared before it: it is then constructed first and
    // destroyed last.
    App app{ui};
    // A line of ne electrodes over a model with a conductor and a resistor.
    Survey(int ne, int amax) {
        registerCommands(app);
        app.startup();
        std::ofstream("line.dat") << unifiedFile(line(ne), wenner(ne, amax), true);
        ui.files.push_back("line.dat");
        EXPECT_TRUE(app.call("fileread_Callback"));
        EXPECT_TRUE(app.call("starthom_Callback"));
        Model& Mod = app.ws.Mod;
        // A copy takes the anomalies; writing them into Mod.M would start the inversion at the
        // solution.
        MatrixXd M = Mod.M;
        for (Index i = 0; i < Mod.nx(); ++i)
            for (Index j = 0; j < Mod.nz(); ++j) {
                const double xc = (Mod.x(i) + Mod.x(i + 1)) / 2, zc = (Mod.z(j) + Mod.z(j + 1)) / 2;
                // The pattern repeats every 30 m along the line: a cell centred at x = 45 gives 15
                // and lies in the conductor, one at x = 55 gives 25 and lies in the resistor. Both
                // are confined to depths between 1 and 3.
                if (zc > 1 && zc < 3 && std::fmod(xc, 30.0) > 10 && std::fmod(xc, 30.0) < 16) M(i, j) = 30;
                if (zc > 1 && zc < 3 && std::fmod(xc, 30.0) > 22 && std::fmod(xc, 30.0) < 27) M(i, j) = 300;
            }
        app.ws.N->r = dcfwd2d(Mod.x, Mod.z, M, Mod.Lay, *app.ws.N, app.ws.FOR);
        EXPECT_TRUE(app.call("forwarding_Callback"));  // the misfit of the start model
    }
    std::vector<std::string> windowLines() const {
        std::vector<std::string> out;
        for (const auto& l : app.messages.lines())
            if (l.rfind("Electrodes ", 0) == 0) out.push_back(l.substr(0, l.find(' ', 11)));
        return out;
    }
    bool hasLine(const std::string& text) const {
        for (const auto& l : app.messages.lines())
            if (l == text) return true;
        return false;
    }
};

class RollAlong : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        testing::WorkdirTest::TearDown();
    }
};

TEST_F(RollAlong, HundredElectrodesInTheirWindowsFitAsWellAsTheWholeLine) {
    Survey l(100, 3);
    Workspace& ws = l.app.ws;
    ws.INV.auto_ = 1;
    ws.INV.const_ = 0;
    // A matrix of the grid's size, which the run must give back at full size although it works on
    // windows.
    ws.FIX = MatrixXd::Zero(ws.Mod.nx(), ws.Mod.nz());
    const Model start = ws.Mod;
    const auto chiq = ws.CHIQ;
    const InvOptions inv = ws.INV;
    const ForOptions fwd = ws.FOR;
    const MalOptions mal = ws.MAL;
    ASSERT_TRUE(l.app.call("rollalong_Callback"));
    // The widest datum spans 3 * 3 = 9 spacings, or 10 electrodes. Neighbouring windows share 10,
    // so each datum lies whole in at least one window: one from 11 to 20 fits the first, one from
    // 12 to 21 the second.
    const std::vector<std::string> want = {"Electrodes 1-20",  "Electrodes 11-30", "Electrodes 21-40",
                                           "Electrodes 31-50", "Electrodes 41-60", "Electrodes 51-70",
                                           "Electrodes 61-80", "Electrodes 71-100"};
    EXPECT_EQ(l.windowLines(), want);
    EXPECT_TRUE(l.hasLine("successfully completed roll-along inversion"));
    EXPECT_EQ(ws.CHIQ, chiq);
    EXPECT_EQ(ws.Mod.x, start.x);
    EXPECT_EQ(ws.FIX, MatrixXd::Zero(ws.Mod.nx(), ws.Mod.nz()));
    EXPECT_EQ(ws.INV.silent, inv.silent);
    EXPECT_EQ(ws.FOR.silent, fwd.silent);
    EXPECT_EQ(ws.MAL.alpha, mal.alpha);
    ASSERT_EQ(ws.Mod.Cov.rows(), ws.Mod.nx());
    // Filled window by window, without dips where windows overlap.
    const Model& Mod = ws.Mod;
    for (Index i = 1; i + 1 < Mod.nx(); ++i)
        if (Mod.x(i) > 3 && Mod.x(i + 1) < 96) {
            EXPECT_GT(Mod.Cov(i, 0), 0.5 * Mod.Cov.col(0).maxCoeff()) << i;
        }
    EXPECT_EQ(ws.malstat, 0);
    // The roll-along leaves CHIQ as it was, so the misfit of the joined model has to come from a
    // forward run of its own.
    ASSERT_TRUE(l.app.call("forwarding_Callback"));
    const double joined = ws.CHIQ.back();

    // The whole line from the same start, with as many steps as a window takes at most.
    ws.Mod = start;
    ws.CHIQ = chiq;
    ws.INV = inv;
    for (int k = 0; k < 6; ++k) ASSERT_TRUE(l.app.call("invone_Callback"));
    const double whole = ws.CHIQ.back();
    // Both fit within the errors.
    EXPECT_LT(joined, 1) << "whole line " << whole;
    EXPECT_LT(joined, 2 * whole + 1) << "roll-along " << joined << ", whole line " << whole;
    EXPECT_LT(joined, 0.2 * chiq.back());
}

TEST_F(RollAlong, CancelBetweenWindowsKeepsTheWindowsDone) {
    Survey l(40, 2);
    l.ui.p.stopAfterFirst = true;
    Workspace& ws = l.app.ws;
    const Model start = ws.Mod;
    // Left without a value on purpose: the run must bring back the empty state, not merely some
    // default.
    ws.INV.silent.reset();
    ws.MAL.alpha = 1;
    ASSERT_TRUE(l.app.call("rollalong_Callback"));
    EXPECT_EQ(l.windowLines(), std::vector<std::string>{"Electrodes 1-14"});
    EXPECT_TRUE(l.hasLine("Roll-along inversion cancelled after window 1 of 3"));
    EXPECT_FALSE(l.hasLine("successfully completed roll-along inversion"));
    EXPECT_NE(ws.Mod.M, start.M);
    EXPECT_FALSE(ws.INV.silent);
    EXPECT_EQ(ws.MAL.alpha, 1);
}

TEST_F(RollAlong, ErrorInTheThirdWindowRestoresTheRunsSettings) {
    Survey l(40, 2);
    l.ui.p.throwAt = 2;
    Workspace& ws = l.app.ws;
    ws.FIX = MatrixXd::Ones(2, 2);  // of another size: empty afterwards
    ws.MAL.alpha = 1;
    const Model start = ws.Mod;
    // An error inside a window is caught and reported by the command itself, so the call still
    // succeeds; the message and the missing completion line show the failure.
    ASSERT_TRUE(l.app.call("rollalong_Callback"));
    EXPECT_EQ(l.windowLines(), (std::vector<std::string>{"Electrodes 1-14", "Electrodes 8-21"}));
    EXPECT_FALSE(l.hasLine("successfully completed roll-along inversion"));
    bool reported = false;
    for (const auto& m : l.app.messages.lines()) reported = reported || m == "Error: kernel failure";
    EXPECT_TRUE(reported);
    // The first two windows stay in the model; the grid and settings are back.
    EXPECT_NE(ws.Mod.M.topRows(5), start.M.topRows(5));
    EXPECT_EQ(ws.Mod.x, start.x);
    EXPECT_EQ(ws.FIX.size(), 0);
    EXPECT_EQ(ws.MAL.alpha, 1);
    EXPECT_EQ(ws.INV.silent, InvOptions::startValues().silent);
}

TEST_F(RollAlong, ShortLineWithRemoteElectrodesIsOneWindow) {
    Survey l(12, 3);
    Workspace& ws = l.app.ws;
    // Two pole-dipole data: counted, not inverted.
    DataSet& N = *ws.N;
    N.b(0) = 0;
    N.b(1) = 0;
    // The response left by Survey's forward run; a datum outside the windows must keep it.
    const double r0 = ws.Mod.R(0);
    ASSERT_TRUE(l.app.call("rollalong_Callback"));
    EXPECT_EQ(l.windowLines(), std::vector<std::string>{"Electrodes 1-12"});
    EXPECT_TRUE(l.hasLine("2 data with a remote electrode (number 0) lie in no window and are not inverted"));
    EXPECT_TRUE(l.hasLine("successfully completed roll-along inversion"));
    EXPECT_EQ(ws.Mod.R(0), r0);  // not in a window
    bool fixedText = false;
    for (const auto& m : l.app.messages.lines()) fixedText = fixedText || m.find("fixed to") != std::string::npos;
    EXPECT_FALSE(fixedText);
}

TEST_F(RollAlong, GridsOfFewLayersInvertToFiniteModels) {
    for (int nz : {1, 2, 3}) {
        Survey l(12, 3);
        Workspace& ws = l.app.ws;
        // For nz = 2 the layer boundaries are 0, 1.5 and 3. M has to follow the new layer count,
        // and the coverage is emptied because it could belong to the former grid. The response R
        // stays, as its length depends on the data alone.
        ws.Mod.z = VectorXd::LinSpaced(nz + 1, 0, 3);
        ws.Mod.M = MatrixXd::Constant(ws.Mod.nx(), nz, 100);
        ws.Mod.Cov.resize(0, 0);
        ws.INV.auto_ = 1;  // lambda from the L-curve
        ASSERT_TRUE(l.app.call("rollalong_Callback")) << nz;
        EXPECT_TRUE(l.hasLine("successfully completed roll-along inversion")) << nz;
        EXPECT_TRUE(ws.Mod.M.allFinite() && (ws.Mod.M.array() > 0).all()) << nz;
        EXPECT_TRUE(ws.Mod.Cov.allFinite()) << nz;
    }
}

TEST_F(RollAlong, NeedsAResponseOfTheData) {
    Survey l(12, 3);
    l.app.ws.Mod.R.resize(0);
    const MatrixXd M = l.app.ws.Mod.M;
    // Here the command is refused before the first window, so the call itself fails, unlike an
    // error within a window, and model and settings stay untouched.
    EXPECT_FALSE(l.app.call("rollalong_Callback"));
    EXPECT_EQ(l.app.ws.Mod.M, M);
    EXPECT_EQ(l.app.ws.INV.silent, InvOptions::startValues().silent);
}

}  // namespace
}  // namespace veld::gui
