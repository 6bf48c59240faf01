// Forward calculation, start models, the model grid, undo and the reference model.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "matfile/matfile.hpp"
#include "base/memory.hpp"
#include "forward/fwd2d1d.hpp"
#include "forward/senscache.hpp"
#include "mainwindow/commands.hpp"
#include "support.hpp"
#include "support/matfiles.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using testing::Started;
using testing::wennerFile;

class ModelCommands : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        write("line.dat", wennerFile(10));
        ASSERT_TRUE(s.read("line.dat"));
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        testing::WorkdirTest::TearDown();
    }
    Workspace& ws() { return s.app.ws; }
    std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& l : s.app.messages.lines()) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    Started s;
};

TEST_F(ModelCommands, ForwardTakesTheCheapestExactRoad) {
    const auto nx = ws().Mod.nx(), nz = ws().Mod.nz();
    MatrixXd layered(nx, nz);
    for (int j = 0; j < nz; ++j) layered.col(j).setConstant(50.0 + 20 * j);
    MatrixXd block = MatrixXd::Constant(nx, nz, 100);
    block(nx / 2, 1) = 10;
    struct Case {
        const char* name;
        MatrixXd M;
        bool oneD;
    };
    const std::vector<Case> cases = {{"homogeneous", MatrixXd::Constant(nx, nz, 70), false},
                                     {"layered", layered, true},
                                     {"one cell differs", block, false}};
    for (const Case& c : cases) {
        ws().Mod.M = c.M;
        ws().Mod.isfor = false;
        const auto before = ws().CHIQ.size();
        const auto oneD = count("Calculating forward response of 1D model...");
        ASSERT_TRUE(s.app.call("forwarding_Callback")) << c.name;
        const VectorXd& R = ws().Mod.R;
        EXPECT_TRUE(ws().Mod.isfor);
        EXPECT_EQ(ws().CHIQ.size(), before + 1) << c.name;
        EXPECT_EQ(ws().RMS.size(), before + 1) << c.name;
        EXPECT_EQ(count("Calculating forward response of 1D model..."), oneD + c.oneD) << c.name;
        EXPECT_EQ(ws().malstat, 2) << c.name;  // the response is shown
        if (std::string(c.name) == "homogeneous") {
            EXPECT_TRUE((R.array() == 70).all());
        }
        if (c.oneD) {
            VectorXd lay(nz + 1);
            lay << layered.row(0).transpose(), layered(0, nz - 1);
            EXPECT_LT((R - fwd2d1d(*ws().N, lay, ws().Mod.z)).norm(), 1e-9 * R.norm());
        }
        if (std::string(c.name) == "one cell differs") {
            EXPECT_GT(R.maxCoeff() - R.minCoeff(), 1);
        }
    }
    // With the response taken as data the next forward fits exactly.
    ASSERT_TRUE(s.app.call("setasdata_Callback"));
    EXPECT_EQ(ws().malstat, 1);
    ASSERT_TRUE(s.app.call("forwarding_Callback"));
    EXPECT_NEAR(ws().RMS.back(), 0, 1e-12);
    EXPECT_NEAR(ws().CHIQ.back(), 0, 1e-12);
}

TEST_F(ModelCommands, BuriedElectrodeComputesIn2DOnACopy) {
    ws().N->elec(4, 1) = 0.5;
    const MatrixXd M = ws().Mod.M;
    for (int run = 0; run < 2; ++run) ASSERT_TRUE(s.app.call("forwarding_Callback"));
    EXPECT_EQ(ws().Mod.M, M);  // repeated forwards leave the model as it was
    EXPECT_GT(ws().Mod.R.maxCoeff() - ws().Mod.R.minCoeff(), 0);  // not the homogeneous shortcut
    EXPECT_EQ(count("Calculating forward response of 1D model..."), 0u);
}

// On a grid that does not hold the electrodes a 2-D model is refused before
// any work with the step's message; a homogeneous or layered one, whose
// response does not depend on where the grid lies, is computed.
TEST_F(ModelCommands, ForwardOfA2DModelNeedsAGridHoldingTheData) {
    ws().Mod.x.array() += 1000;
    const auto nx = ws().Mod.nx(), nz = ws().Mod.nz();
    MatrixXd layered(nx, nz), block = MatrixXd::Constant(nx, nz, 100);
    for (int j = 0; j < nz; ++j) layered.col(j).setConstant(50.0 + 20 * j);
    block(nx / 2, 1) = 10;
    struct Case {
        const char* name;
        MatrixXd M;
        bool buried, refused;
    };
    const std::vector<Case> cases = {{"homogeneous", MatrixXd::Constant(nx, nz, 70), false, false},
                                     {"layered", layered, false, false},
                                     {"one cell differs", block, false, true},
                                     {"homogeneous, a buried electrode", MatrixXd::Constant(nx, nz, 70), true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ws().N->elec(4, 1) = c.buried ? 0.5 : 0;
        ws().Mod.M = c.M;
        ws().Mod.isfor = false;
        const Model before = ws().Mod;
        const auto chiq = ws().CHIQ, rms = ws().RMS;
        const std::size_t lines = s.app.messages.lines().size();
        EXPECT_EQ(s.app.call("forwarding_Callback"), !c.refused);
        if (!c.refused) {
            EXPECT_EQ(ws().CHIQ.size(), chiq.size() + 1);
            continue;
        }
        ASSERT_EQ(s.app.messages.lines().size(), lines + 1);  // the refusal alone
        EXPECT_EQ(s.app.messages.lines().back(),
                  "Error: The data and the model grid do not belong together: electrode 1 at x=0 m, z=0 m lies "
                  "outside the model grid (x=999..1010 m, z=0..1.54 m) (all 10 electrodes lie outside it)");
        EXPECT_EQ(ws().Mod.R, before.R);
        EXPECT_FALSE(ws().Mod.isfor);
        EXPECT_EQ(ws().CHIQ, chiq);
        EXPECT_EQ(ws().RMS, rms);
    }
}

TEST_F(ModelCommands, FailedForwardKeepsModelResponseAndHistories) {
    ws().Mod.M(3, 1) = 0;  // no conductivity for the solver
    const Model before = ws().Mod;
    const auto chiq = ws().CHIQ;
    EXPECT_FALSE(s.app.call("forwarding_Callback"));
    EXPECT_EQ(ws().Mod.R, before.R);
    EXPECT_EQ(ws().Mod.isfor, before.isfor);
    EXPECT_EQ(ws().CHIQ, chiq);
}

TEST_F(ModelCommands, HomogeneousStartRoundsTheMedianAndRestartsTheHistories) {
    struct Case {
        double median, start;
    };
    for (const Case c : {Case{123.4, 120}, Case{18.7, 18.7}, Case{25, 30}}) {
        ws().N->r.setConstant(c.median);
        ws().CHIQ = {5, 4, 3};
        ws().RMS = {5, 4, 3};
        s.app.setEnabled("backtoold", true);
        ws().INV.first = 7;
        ASSERT_TRUE(s.app.call("starthom_Callback"));
        EXPECT_DOUBLE_EQ(ws().Mod.M(0, 0), c.start) << c.median;
        EXPECT_TRUE((ws().Mod.M.array() == c.start).all());
        EXPECT_TRUE((ws().Mod.R.array() == c.start).all());
        EXPECT_EQ(ws().Mod.Mref, ws().Mod.M);
        EXPECT_EQ(ws().CHIQ.size(), 1u);
        EXPECT_EQ(ws().RMS.size(), 1u);
        EXPECT_EQ(*ws().INV.first, 0);
        EXPECT_FALSE(s.app.control("backtoold").enabled);
        EXPECT_EQ(ws().malstat, 0);
    }
    // Without errors the start fails and changes nothing.
    ws().N->err.reset();
    const MatrixXd M = ws().Mod.M;
    ws().N->r.setConstant(400);
    EXPECT_FALSE(s.app.call("starthom_Callback"));
    EXPECT_EQ(ws().Mod.M, M);
}

TEST_F(ModelCommands, HomogeneousStartReloadsTheCacheOfItsGrid) {
    const auto nd = ws().N->r.size(), nc = ws().Mod.M.size();
    const MatrixXd S = MatrixXd::Random(nd, nc);
    writeSensCache("line-sens.mat", S, ws().Mod.x, ws().Mod.z);
    ASSERT_TRUE(s.app.call("starthom_Callback"));
    EXPECT_TRUE(s.hasLine("Loading Sensitivity matrix from disk"));
    ASSERT_TRUE(ws().S);
    EXPECT_EQ(std::get<MatrixXd>(*ws().S), S);
    EXPECT_TRUE(ws().Mod.Cov.reshaped().isApprox(S.cwiseAbs().colwise().sum().transpose()));
    // A cache without its grid serves the current one.
    MatVars only;
    only.set("S", MatValue(S));
    writeMat("line-sens.mat", only);
    ASSERT_TRUE(s.app.call("starthom_Callback"));
    EXPECT_TRUE(ws().S);
    // Another grid, or another size, is not taken, and the message says why.
    VectorXd x = ws().Mod.x;
    x(1) += 0.01;
    writeSensCache("line-sens.mat", S, x, ws().Mod.z);
    ASSERT_TRUE(s.app.call("starthom_Callback"));
    EXPECT_FALSE(ws().S);
    EXPECT_EQ(ws().Mod.Cov.size(), 0);
    EXPECT_TRUE(s.hasLine("The sensitivity file belongs to another model grid"));
    EXPECT_EQ(s.app.messages.lines().back(), "Recomputation of sensitivity will be necessary");
    writeSensCache("line-sens.mat", MatrixXd::Random(nd - 1, nc), ws().Mod.x, ws().Mod.z);
    ASSERT_TRUE(s.app.call("starthom_Callback"));
    EXPECT_FALSE(ws().S);
    EXPECT_TRUE(s.hasLine("Sensitivity in file is " + std::to_string(nd - 1) + "x" + std::to_string(nc) + ", not"));
    // So is one whose data are never inflated: set aside at its header.
    veld::testing::writeCacheWithUndecodableS("line-sens.mat", ws().Mod.x, ws().Mod.z, 23170, 23170);
    ASSERT_TRUE(s.app.call("starthom_Callback"));
    EXPECT_FALSE(ws().S);
    EXPECT_TRUE(s.hasLine("Sensitivity in file is 23170x23170, not " + std::to_string(nd) + "x" + std::to_string(nc)));
    EXPECT_EQ(s.app.messages.lines().back(), "Recomputation of sensitivity will be necessary");
    // A file of this grid cut short inside its matrix: none taken, whatever was held before.
    writeSensCache("line-sens.mat", S, ws().Mod.x, ws().Mod.z);
    const auto size = fs::file_size("line-sens.mat");
    fs::resize_file("line-sens.mat", size - size / 4);
    ws().S = S;
    ASSERT_TRUE(s.app.call("starthom_Callback"));
    EXPECT_FALSE(ws().S);
    EXPECT_EQ(ws().Mod.Cov.size(), 0);
    EXPECT_TRUE(s.hasLine("line-sens.mat: the file is cut short: its variable S runs to byte"));
    EXPECT_EQ(s.app.messages.lines().back(), "Recomputation of sensitivity will be necessary");
}

TEST_F(ModelCommands, LayeredStartAppendsOneMisfitAndUpdatesAFittingSensitivity) {
    const auto nd = ws().N->r.size(), nc = ws().Mod.M.size();
    ws().S = MatrixXd::Constant(nd, nc, 0.01);
    const auto before = ws().CHIQ.size();
    ASSERT_TRUE(s.app.call("startlay_Callback"));
    EXPECT_TRUE(s.hasLine("Estimating 1D-Starting Model..."));
    EXPECT_EQ(ws().Mod.Lay.size(), ws().Mod.z.size());
    for (int j = 0; j < ws().Mod.nz(); ++j) EXPECT_TRUE((ws().Mod.M.col(j).array() == ws().Mod.Lay(j)).all());
    EXPECT_EQ(ws().CHIQ.size(), before + 1);
    EXPECT_TRUE(ws().Mod.isfor);
    EXPECT_TRUE(s.hasLine("Doing Broyden update of sensitivity matrix!"));
    EXPECT_NE(std::get<MatrixXd>(*ws().S), MatrixXd::Constant(nd, nc, 0.01));
    // A sensitivity of another size is left alone.
    ws().S = MatrixXd::Constant(nd, nc + 1, 0.01);
    const auto broyden = count("Doing Broyden update");
    ASSERT_TRUE(s.app.call("startlay_Callback"));
    EXPECT_EQ(count("Doing Broyden update"), broyden);
    EXPECT_EQ(std::get<MatrixXd>(*ws().S), MatrixXd::Constant(nd, nc + 1, 0.01));
    // Without data: the error dialog.
    Started t;
    ASSERT_TRUE(t.app.call("startlay_Callback"));
    ASSERT_EQ(t.ui.boxes.size(), 1u);
    EXPECT_EQ(t.ui.boxes[0], "No data present!");
}

TEST_F(ModelCommands, GridDialogReportsTheGridAndRestartsTheMisfit) {
    const auto nd = ws().N->r.size(), nc = ws().Mod.M.size();
    writeSensCache("line-sens.mat", MatrixXd::Random(nd, nc), ws().Mod.x, ws().Mod.z);
    // The dialog halves the cells across and sets two background layers.
    s.app.dialogs["s_mod"] = [](App& a) {
        Model& Mod = a.ws.Mod;
        VectorXd x(4);
        x << -2, 2, 6, 11;
        Mod.x = x;
        Mod.Lay = (VectorXd(2) << 80, 200).finished();
        Mod.M = MatrixXd::Constant(3, Mod.nz(), 80);
        Mod.M.rightCols(Mod.nz() - 1).setConstant(200);
    };
    ws().CHIQ = {9, 8};
    ASSERT_TRUE(s.app.call("modpar_Callback"));
    const std::string& l = *std::find_if(s.app.messages.lines().begin(), s.app.messages.lines().end(),
                                         [](const std::string& t) { return t.rfind("Model(3x", 0) == 0; });
    EXPECT_EQ(l.rfind("Model(3x" + std::to_string(ws().Mod.nz()) + "=" + std::to_string(3 * ws().Mod.nz()) +
                          " cells): Mod.x=-2..11  Mod.z=0 ",
                      0),
              0u)
        << l;
    EXPECT_NE(l.back(), ' ');
    EXPECT_TRUE(s.hasLine("The sensitivity file belongs to another model grid"));
    EXPECT_FALSE(ws().S);
    EXPECT_TRUE(s.hasLine("Calculating forward response of 1D model..."));
    EXPECT_EQ(ws().CHIQ.size(), 1u);
    EXPECT_EQ(ws().Mod.Mref, ws().Mod.M);
    // A cancelled dialog after an inversion: model, response, sensitivity and
    // histories stay as they are.
    s.app.dialogs["s_mod"] = [](App&) {};
    ws().Mod.M(1, 1) = 5;
    ws().Mod.R *= 1.1;
    ws().CHIQ = {9, 8, 2};
    ws().RMS = {30, 20, 5};
    const Workspace before = ws();
    ASSERT_TRUE(s.app.call("modpar_Callback"));
    EXPECT_EQ(ws().Mod.M, before.Mod.M);
    EXPECT_EQ(ws().Mod.R, before.Mod.R);
    EXPECT_EQ(ws().Mod.isfor, before.Mod.isfor);
    EXPECT_EQ(ws().CHIQ, before.CHIQ);
    EXPECT_EQ(ws().RMS, before.RMS);
}

// The response of a new layered grid is a forward calculation with progress:
// a Cancel keeps the misfit histories and the response, no longer marked as
// the model's; the next grid change computes it again.
TEST_F(ModelCommands, GridResponseShowsProgressAndCancelKeepsTheHistories) {
    testing::CancelAt p;
    s.ui.progressTo = &p;
    auto twoLayers = [](double top) {
        return [top](App& a) {
            Model& Mod = a.ws.Mod;
            Mod.Lay = (VectorXd(2) << top, 200).finished();
            Mod.M.setConstant(top);
            Mod.M.rightCols(Mod.nz() - 1).setConstant(200);
        };
    };
    ws().Mod.isfor = true;
    ws().CHIQ = {9, 8};
    ws().RMS = {30, 20};
    const Workspace before = ws();
    p.title = "Forward calculation";
    s.app.dialogs["s_mod"] = twoLayers(80);
    EXPECT_FALSE(s.app.call("modpar_Callback"));
    EXPECT_EQ(s.app.messages.lines().back(), "Cancelled during Forward calculation");
    EXPECT_EQ(ws().Mod.R, before.Mod.R);
    EXPECT_FALSE(ws().Mod.isfor);
    EXPECT_EQ(ws().CHIQ, before.CHIQ);
    EXPECT_EQ(ws().RMS, before.RMS);
    EXPECT_EQ(s.app.pointer, "arrow");
    EXPECT_FALSE(p.active());
    // Without a Cancel the same piece runs and its response is taken.
    p.title.clear();
    p.log.clear();
    s.app.dialogs["s_mod"] = twoLayers(90);
    ASSERT_TRUE(s.app.call("modpar_Callback"));
    EXPECT_NE(std::find(p.log.begin(), p.log.end(), "Forward calculation"), p.log.end());
    EXPECT_EQ(ws().CHIQ.size(), 1u);
    EXPECT_NE(ws().Mod.R, before.Mod.R);
    EXPECT_TRUE(ws().Mod.isfor);
}

// On a line with one electrode typed 5 km off the forward calculation takes
// many seconds: a Cancel pressed while it runs (when it first says how far
// it came) ends it inside, not after it, and says how far it came.
TEST_F(ModelCommands, CancelReachesInsideALongForwardCalculation) {
    std::vector<double> x = testing::line(21, 2.0);
    x[7] = 5000;
    write("far.dat", testing::unifiedFile(x, testing::wennerRows(21, 0.03), true));
    // A machine with room for the calculation (its grid alone asks 248 MB),
    // whatever this one has available.
    const MemoryCap machine(2e9);
    Started t;
    testing::CancelAt p;
    p.atFirstFraction = true;
    t.ui.progressTo = &p;
    ASSERT_TRUE(t.read("far.dat"));
    Model& Mod = t.app.ws.Mod;
    for (Eigen::Index i = 0; i < Mod.nx(); ++i) Mod.M.row(i).setConstant(100.0 + 10 * (i % 7));
    Mod.isfor = false;
    const VectorXd R = Mod.R;
    const auto misfits = t.app.ws.CHIQ.size();
    EXPECT_FALSE(t.app.call("forwarding_Callback"));
    const std::string& said = t.app.messages.lines().back();
    EXPECT_EQ(said.rfind("Cancelled during Forward calculation (", 0), 0u) << said;
    EXPECT_EQ(said.find("(0% done)"), std::string::npos) << said;
    EXPECT_EQ(Mod.R, R);
    EXPECT_EQ(t.app.ws.CHIQ.size(), misfits);
    EXPECT_FALSE(p.active());
}

TEST_F(ModelCommands, UndoRestoresModelAndHistoriesAsTheyWereCopied) {
    Workspace& w = ws();
    w.CHIQ = {10, 5};
    w.RMS = {30, 20};
    const Model before = w.Mod;
    saveUndoCopy(s.app);
    EXPECT_TRUE(s.app.control("backtoold").enabled);
    // Later changes: a step and an estimate that appended to CHIQ only.
    w.Mod.M *= 2;
    w.Mod.R *= 3;
    w.CHIQ = {10, 5, 4, 3.5};
    w.RMS = {30, 20, 15};
    ASSERT_TRUE(s.app.call("backtoold_Callback"));
    EXPECT_EQ(w.Mod.M, before.M);
    EXPECT_EQ(w.Mod.R, before.R);
    EXPECT_EQ(w.Mod.x, before.x);
    EXPECT_EQ(w.CHIQ, (std::vector<double>{10, 5}));
    EXPECT_EQ(w.RMS, (std::vector<double>{30, 20}));
    EXPECT_FALSE(s.app.control("backtoold").enabled);
    EXPECT_EQ(s.app.messages.lines().back().rfind("CHI^2 = 10.00 5.00", 0), 0u);
    // An undo file of the model alone drops one entry of each history.
    MatVars vars;
    vars.set("Mod", MatValue(readMat("model.mat").get("Mod").value()));
    writeMat("model.mat", vars);
    ASSERT_TRUE(s.app.call("backtoold_Callback"));
    EXPECT_EQ(w.CHIQ, (std::vector<double>{10}));
    fs::remove("model.mat");
    ASSERT_TRUE(s.app.call("backtoold_Callback"));
    EXPECT_EQ(s.app.messages.lines().back(), "No old model available");
    // The reference model is a copy of the cells.
    w.Mod.M(2, 1) = 42;
    ASSERT_TRUE(s.app.call("referencemod_Callback"));
    EXPECT_EQ(w.Mod.Mref, w.Mod.M);
}

}  // namespace
}  // namespace veld::gui
