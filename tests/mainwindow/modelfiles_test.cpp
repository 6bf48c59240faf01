// Model and data file commands; every written file is read back by our own reader.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "base/error.hpp"
#include "matfile/matfile.hpp"
#include "base/stats.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/modelfile.hpp"
#include "forward/senscache.hpp"
#include "forward/sensitivity.hpp"
#include "mainwindow/commands.hpp"
#include "mainwindow/workspacefile.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using testing::Started;
using testing::wennerFile;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ModelFiles : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        write("line.dat", wennerFile(10));
        ASSERT_TRUE(s.read("line.dat"));
        // A model whose values survive the two decimals of the model file.
        Model& Mod = ws().Mod;
        Mod.x = (VectorXd(5) << -1, 2, 4.5, 7, 10).finished();
        Mod.z = (VectorXd(4) << 0, 0.75, 2, 4.25).finished();
        Mod.M.resize(4, 3);
        Mod.M << 10, 20, 30, 40.5, 50, 60, 70, 80, 90.25, 100, 110, 120;
        Mod.Cov = MatrixXd::Constant(4, 3, 0.5);
    }
    Workspace& ws() { return s.app.ws; }
    std::string path(const std::string& name) const { return (dir() / name).string(); }
    Started s;
};

TEST_F(ModelFiles, ExportedModelReadsBack) {
    ws().datfile = "line.dat";
    s.ui.files.push_back(path("out"));
    ASSERT_TRUE(s.app.call("exportmodel_Callback"));
    EXPECT_EQ(s.ui.requests.back().title, "Export model to ASCII-File");
    EXPECT_EQ(s.ui.requests.back().start, "line.mod");
    EXPECT_EQ(s.app.messages.lines().back(), "Exporting model to ASCII File : " + path("out.mod"));
    const ModelFile f = modelimport2d(path("out.mod"));
    EXPECT_EQ(f.M, ws().Mod.M);
    EXPECT_EQ(f.x, ws().Mod.x);
    EXPECT_EQ(f.z, ws().Mod.z);
    EXPECT_EQ(f.Cov, ws().Mod.Cov);
    EXPECT_NE(slurp(path("out.mod")).find(" coverage"), std::string::npos);
    // An IP model of the model's size goes into the extra column, labelled phase.
    ws().IP = MatrixXd::Constant(4, 3, 7.25);
    s.ui.files.push_back(path("ip.mod"));
    ASSERT_TRUE(s.app.call("exportmodel_Callback"));
    EXPECT_EQ(modelimport2d(path("ip.mod")).Cov, ws().IP);
    EXPECT_NE(slurp(path("ip.mod")).find(" phase"), std::string::npos);
    // Cancel: nothing written, no message.
    const std::size_t lines = s.app.messages.lines().size();
    ASSERT_TRUE(s.app.call("exportmodel_Callback"));
    EXPECT_EQ(s.app.messages.lines().size(), lines);
    ws().datfile.clear();
    ASSERT_TRUE(s.app.call("exportmodel_Callback"));
    EXPECT_EQ(s.ui.requests.back().start, "*.mod");
}

TEST_F(ModelFiles, CompareReportsTheDifference) {
    ws().Mod.M.setConstant(100);
    const auto malstat = ws().malstat;
    ws().FIX = MatrixXd::Zero(4, 3);
    ws().FIX(1, 1) = -1;
    modelexport2d(path("double.mod"), MatrixXd::Constant(4, 3, 200), ws().Mod.x, ws().Mod.z);
    struct Case {
        double lolo;
        const char* box;
    };
    for (const Case& c : {Case{1, "Model Difference RMS = 15.05%"}, Case{0, "Model Difference RMS = 100.00%"}}) {
        ws().INV.lolo = c.lolo;
        s.ui.files.push_back(path("double.mod"));
        ASSERT_TRUE(s.app.call("comparemod_Callback"));
        EXPECT_EQ(s.ui.requests[s.ui.requests.size() - 2].title, "Model to compare");
        EXPECT_EQ(s.ui.requests.back().title, "Compare models");
        EXPECT_EQ(s.ui.boxes.back(), c.box);
    }
    // The ratio 2 everywhere on a scale from 0.5 to 2, the fixed cell marked.
    const Axes& ax = s.app.fieldAxes();
    EXPECT_NEAR(ax.clim[0], std::log10(0.5), 1e-12);
    EXPECT_NEAR(ax.clim[1], std::log10(2.0), 1e-12);
    bool marked = false;
    for (const Line* l : ax.all<Line>())
        if (l->marker == Line::Marker::Cross && l->x.size() == 1) marked = l->x[0] == 3.25;
    EXPECT_TRUE(marked);
    EXPECT_EQ(ws().Mod.M(0, 0), 100);
    EXPECT_EQ(ws().malstat, malstat);
}

// Boundaries are compared exactly: a centimetre off is another grid.
TEST_F(ModelFiles, CompareRefusesAnotherGrid) {
    VectorXd z = ws().Mod.z;
    z(2) += 0.01;
    modelexport2d(path("other.mod"), ws().Mod.M, ws().Mod.x, z);
    ASSERT_TRUE(s.app.call("showdata_Callback"));
    const std::size_t items = s.app.fieldAxes().items.size();
    s.ui.files.push_back(path("other.mod"));
    ASSERT_TRUE(s.app.call("comparemod_Callback"));
    EXPECT_EQ(s.ui.boxes.back(), "Model parameterization is not identical!");
    EXPECT_EQ(s.app.fieldAxes().items.size(), items);
}

TEST_F(ModelFiles, ImportWithoutDataDrawsOnly) {
    modelexport2d(path("m.mod"), ws().Mod.M, ws().Mod.x, ws().Mod.z);
    Started fresh;
    fresh.ui.files.push_back(path("m.mod"));
    ASSERT_TRUE(fresh.app.call("importmod_Callback"));
    const Model& Mod = fresh.app.ws.Mod;
    EXPECT_EQ(Mod.M, ws().Mod.M);
    EXPECT_EQ(Mod.z, ws().Mod.z);
    // One background per layer boundary: the layer medians, the last repeated below.
    EXPECT_EQ(Mod.Lay, (VectorXd(4) << 55.25, 65, 75.125, 75.125).finished());
    EXPECT_EQ(fresh.app.ws.malstat, 0);
    EXPECT_TRUE(fresh.hasLine("Importing model file " + path("m.mod")));
    EXPECT_EQ(fresh.ui.requests.size(), 1u);  // the file dialog only
    EXPECT_TRUE(fresh.app.ws.RMS.empty());
}

// A model file cut short is refused naming it, and nothing changes: model,
// response, sensitivity, message list (but for the refusal), title.
TEST_F(ModelFiles, ImportOfAFileCutShortChangesNothing) {
    Model other = ws().Mod;
    other.M.array() += 5;
    modelexport2d(path("m.mod"), other.M, other.x, other.z);
    const std::string text = slurp(path("m.mod"));
    InvOptions o;
    o.silent = 1;
    ws().S = calcsens2d(ws().Mod.x, ws().Mod.z, *ws().N, o);
    const Workspace before = ws();
    const std::string title = s.app.title;
    // Inside the second value of the last row, and before that row, which leaves its cell without one.
    const std::size_t lastRow = text.rfind('\n', text.size() - 3) + 1;
    for (const std::size_t len : {lastRow + 6, lastRow}) {
        SCOPED_TRACE(len);
        std::ofstream(path("cut.mod"), std::ios::binary | std::ios::trunc) << text.substr(0, len);
        s.ui.files.push_back(path("cut.mod"));
        std::vector<std::string> lines = s.app.messages.lines();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(s.app.call("importmod_Callback"));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(path("cut.mod")), std::string::npos) << err;
        // Compared as stored values, which differ, not fail, in their sizes.
        EXPECT_TRUE(modelToMat(ws().Mod) == modelToMat(before.Mod));
        ASSERT_TRUE(ws().S);
        EXPECT_TRUE(sensToMat(*ws().S) == sensToMat(*before.S));
        EXPECT_EQ(ws().RMS, before.RMS);
        // The list only gains the refusal.
        ASSERT_EQ(s.app.messages.lines().size(), lines.size() + 1);
        EXPECT_EQ(s.app.messages.lines().back().rfind("Error: " + path("cut.mod"), 0), 0u);
        lines.push_back(s.app.messages.lines().back());
        EXPECT_EQ(s.app.messages.lines(), lines);
        EXPECT_EQ(s.app.title, title);
    }
}

// A model file with a value the forward calculation cannot use is refused as
// it is read, naming the file and the line: model, response, sensitivity and
// the undo file stay; Backspace still returns to the model before the step.
TEST_F(ModelFiles, ImportOfValuesTheForwardCalculationCannotUseChangesNothing) {
    ws().Mod.isfor = false;
    ASSERT_TRUE(s.app.call("invone_Callback"));
    const Model before = ws().Mod;  // the model of the step, on screen
    const std::optional<Sensitivity> S = ws().S;
    ASSERT_TRUE(S);
    const std::string undo = slurp("model.mat");
    ASSERT_FALSE(undo.empty());
    const Model old = modelFromMat(readMat("model.mat").get("Mod"));
    const char* const values[] = {"-5", "0", "1e308", "1e-300"};
    for (const char* v : values) {
        SCOPED_TRACE(v);
        MatrixXd M = before.M;
        M.setConstant(100);
        modelexport2d(path("bad.mod"), M, before.x, before.z);
        // The cell (2, 1) is the third line of the file, after the header.
        std::string text = slurp(path("bad.mod"));
        const std::size_t row = text.find("\n", text.find("\n") + 1) + 1;
        const std::size_t value = text.rfind('\t', text.find("\r\n", row)) + 1;
        text.replace(value, text.find("\r\n", row) - value, v);
        std::ofstream(path("bad.mod"), std::ios::binary | std::ios::trunc) << text;
        s.ui.files.push_back(path("bad.mod"));
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(s.app.call("importmod_Callback"));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(path("bad.mod") + ", line 3: the resistivity "), std::string::npos) << err;
        EXPECT_EQ(err.find("cell ("), std::string::npos) << err;
        EXPECT_TRUE(modelToMat(ws().Mod) == modelToMat(before));
        EXPECT_TRUE(sensToMat(*ws().S) == sensToMat(*S));
        EXPECT_TRUE(slurp("model.mat") == undo);
    }
    ASSERT_TRUE(s.app.call("backtoold_Callback"));
    EXPECT_EQ(ws().Mod.M, old.M);
}

// The model of another line (its grid 1000 m away, or holding only part of
// the electrodes) is refused before anything changes, with the step's
// message: no forward calculation, no Broyden update, no misfit entry, the
// undo file and the sensitivity as they were. A comparison with it is
// refused the same way and draws nothing. So is a midpoint file whose
// mirrored boundaries do not ascend (its cells do not fit a grid).
TEST_F(ModelFiles, ImportAndComparisonRefuseAGridThatDoesNotHoldTheData) {
    ws().Mod.isfor = false;
    ASSERT_TRUE(s.app.call("invone_Callback"));
    ASSERT_TRUE(ws().S);
    const Model Mod = ws().Mod;
    std::string midpoints = "#xm\tzm\trho\n";
    for (const double zm : {0.5, 1.5})
        for (const double xm : {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 8.2, 9.5})
            midpoints += fmt::format("{}\t{}\t100\n", xm, zm);
    const std::string apart = "The data and the model grid do not belong together: ";
    struct Case {
        const char* name;
        std::function<void()> write;
        std::string error;
    };
    const Case cases[] = {
        {"another line", [&] { modelexport2d(path("far.mod"), Mod.M, Mod.x.array() + 1000, Mod.z); },
         apart + "electrode 1 at x=0 m, z=0 m lies outside the model grid (x=999..1010 m, z=0..4.25 m) (all 10 "
                 "electrodes lie outside it)"},
        {"part of the line", [&] { modelexport2d(path("far.mod"), Mod.M.bottomRows(2), Mod.x.tail(3), Mod.z); },
         apart + "electrode 1 at x=0 m, z=0 m lies outside the model grid (x=4.5..10 m, z=0..4.25 m) (5 of the 10 "
                 "electrodes lie outside it)"},
        {"boundaries that do not ascend", [&] { write("far.mod", midpoints); },
         "The x nodes of a grid must be finite and ascending (node 11 is 7.9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        const std::string undo = slurp("model.mat");
        const Workspace before = ws();
        const std::size_t items = s.app.fieldAxes().items.size();
        const std::size_t requests = s.ui.requests.size();
        for (const char* command : {"importmod_Callback", "comparemod_Callback"}) {
            SCOPED_TRACE(command);
            const std::size_t lines = s.app.messages.lines().size();
            s.ui.files.push_back(path("far.mod"));
            ::testing::internal::CaptureStderr();
            EXPECT_FALSE(s.app.call(command));
            ::testing::internal::GetCapturedStderr();
            // The list gains the refusal alone: no import line, no forward, no update.
            ASSERT_EQ(s.app.messages.lines().size(), lines + 1);
            EXPECT_EQ(s.app.messages.lines().back(), "Error: " + c.error);
            EXPECT_TRUE(modelToMat(ws().Mod) == modelToMat(before.Mod));
            EXPECT_TRUE(sensToMat(*ws().S) == sensToMat(*before.S));
            EXPECT_EQ(ws().CHIQ, before.CHIQ);
            EXPECT_EQ(ws().RMS, before.RMS);
            EXPECT_TRUE(slurp("model.mat") == undo);
            EXPECT_EQ(s.app.fieldAxes().items.size(), items);
        }
        EXPECT_EQ(s.ui.requests.size(), requests + 2);  // the two file dialogs, no question, no box
    }
}

// Tried as a user would: step, import another line's model, step, Backspace,
// step: the misfit is the one of the same commands without the import.
TEST_F(ModelFiles, AnotherLinesImportLeavesTheNextStepsAsWithoutIt) {
    auto run = [&](Started& t, bool import) {
        if (!t.read(path("line.dat")) || !t.app.call("invone_Callback")) return std::vector<double>{};
        if (import) {
            t.ui.files.push_back(path("far.mod"));
            ::testing::internal::CaptureStderr();
            t.app.call("importmod_Callback");
            ::testing::internal::GetCapturedStderr();
        }
        for (const char* command : {"invone_Callback", "backtoold_Callback", "invone_Callback"})
            if (!t.app.call(command)) return std::vector<double>{};
        return t.app.ws.CHIQ;
    };
    const Model& Mod = ws().Mod;
    modelexport2d(path("far.mod"), Mod.M, Mod.x.array() + 1000, Mod.z);
    std::vector<double> without, with;
    for (const bool import : {false, true}) {
        // Each session from the data file alone.
        fs::remove("line-sens.mat");
        fs::remove("model.mat");
        Started t;
        (import ? with : without) = run(t, import);
    }
    ASSERT_GE(without.size(), 3u);
    EXPECT_EQ(with, without);
}

// An import takes effect as a change of the model that Backspace undoes; a
// step that fails leaves the undo file as it was, so Backspace after an
// import and a failed step returns to the model on screen before the import.
TEST_F(ModelFiles, BackspaceAfterAnImportAndAFailedStepReturnsToTheModelBeforeTheImport) {
    ws().Mod.isfor = false;
    ASSERT_TRUE(s.app.call("invone_Callback"));
    const Model stepped = ws().Mod;
    const std::vector<double> chiq = ws().CHIQ;
    modelexport2d(path("m.mod"), MatrixXd::Constant(4, 3, 77), stepped.x, stepped.z);
    s.ui.files.push_back(path("m.mod"));
    ASSERT_TRUE(s.app.call("importmod_Callback"));
    EXPECT_EQ(ws().Mod.M, MatrixXd::Constant(4, 3, 77));
    EXPECT_TRUE(s.app.control("backtoold").enabled);
    const std::string undo = slurp("model.mat");
    // A step that fails after its start: the sensitivity cannot be had.
    ws().S.reset();
    s.app.add("compsens_Callback", [](App&) { throw Error("no sensitivity"); });
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("invone_Callback"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ws().Mod.M, MatrixXd::Constant(4, 3, 77));
    EXPECT_TRUE(slurp("model.mat") == undo);
    ASSERT_TRUE(s.app.call("backtoold_Callback"));
    EXPECT_EQ(ws().Mod.M, stepped.M);
    EXPECT_EQ(ws().Mod.R, stepped.R);
    EXPECT_EQ(ws().CHIQ, chiq);
}

// A model in a .mat file (a workspace, the undo file) gets the same checks:
// refused naming the file and the variable, and nothing changes.
TEST_F(ModelFiles, ModelsInMatFilesWithValuesTheForwardCalculationCannotUseAreRefused) {
    saveUndoCopy(s.app);
    const Model before = ws().Mod;
    for (const double v : {0.0, -5.0, 1e308, 1e-300, std::nan("")}) {
        SCOPED_TRACE(v);
        Model bad = before;
        bad.M(1, 2) = v;
        MatVars vars;
        vars.set("Mod", modelToMat(bad));
        writeMat("model.mat", vars);
        writeMat("ws.mat", vars);
        s.ui.files.push_back("ws.mat");
        for (const char* command : {"backtoold_Callback", "fileload_Callback"}) {
            ::testing::internal::CaptureStderr();
            EXPECT_FALSE(s.app.call(command)) << command;
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find(".mat: variable Mod.M: element (2,3): the resistivity "), std::string::npos)
                << command << ": " << err;
            EXPECT_TRUE(modelToMat(ws().Mod) == modelToMat(before)) << command;
        }
    }
}

// Export and import through the commands give the same model; a fitting
// sensitivity is updated towards it (the step from the median half-space is
// reproduced exactly).
TEST_F(ModelFiles, ExportImportWithBroydenUpdate) {
    ws().datfile = "line.dat";
    s.ui.files.push_back(path("round.mod"));
    ASSERT_TRUE(s.app.call("exportmodel_Callback"));
    const Model before = ws().Mod;
    InvOptions o;
    o.silent = 1;
    ws().S = calcsens2d(before.x, before.z, *ws().N, o);
    const MatrixXd S0 = std::get<MatrixXd>(*ws().S);
    const std::size_t nrms = ws().RMS.size();
    ws().Mod.M.setConstant(1);
    s.ui.files.push_back(path("round.mod"));
    ASSERT_TRUE(s.app.call("importmod_Callback"));
    EXPECT_EQ(ws().Mod.M, before.M);
    EXPECT_EQ(ws().Mod.x, before.x);
    EXPECT_EQ(ws().Mod.z, before.z);
    EXPECT_EQ(s.ui.requests.back().kind, "open");  // no question
    EXPECT_EQ(ws().RMS.size(), nrms + 1);  // the response of the imported model
    EXPECT_TRUE(ws().Mod.isfor);
    int updates = 0;
    for (const auto& l : s.app.messages.lines()) updates += l == "Doing Broyden update of sensitivity matrix!";
    EXPECT_EQ(updates, 1);
    const double rho = median(ws().N->r);
    const VectorXd dM = ws().Mod.M.reshaped().array().log() - std::log(rho);
    const MatrixXd& S1 = std::get<MatrixXd>(*ws().S);
    EXPECT_GT((S1 - S0).norm(), 0);
    EXPECT_LT((S1 * dM - VectorXd(ws().Mod.R.array().log() - std::log(rho))).cwiseAbs().maxCoeff(), 1e-9);
}

TEST_F(ModelFiles, ImportAsksForAFittingSensitivity) {
    modelexport2d(path("m.mod"), ws().Mod.M, ws().Mod.x, ws().Mod.z);
    struct Case {
        const char* answer;
        bool computed;
    };
    for (const Case& c : {Case{"No", false}, Case{"Yes", true}}) {
        SCOPED_TRACE(c.answer);
        ws().S = MatrixXd::Ones(3, 3);
        s.ui.files.push_back(path("m.mod"));
        s.ui.questions.push_back(c.answer);
        const std::size_t lines = s.app.messages.lines().size();
        ASSERT_TRUE(s.app.call("importmod_Callback"));
        EXPECT_EQ(s.ui.requests.back().prompt, "Sensitivity wrong! Compute sensitivity now?");
        EXPECT_TRUE(s.hasLine("Sensitivity recalculation necessary!"));
        bool updated = false;
        for (std::size_t i = lines; i < s.app.messages.lines().size(); ++i)
            updated |= s.app.messages.lines()[i] == "Doing Broyden update of sensitivity matrix!";
        EXPECT_EQ(updated, c.computed);
        EXPECT_EQ(sensFits(*ws().S, ws().N->r.size(), ws().Mod.M.size()), c.computed);
    }
}

// The median half-space itself: no change to update with, S stays finite.
TEST_F(ModelFiles, ImportOfTheMedianHalfSpaceKeepsTheSensitivity) {
    const double rho = median(ws().N->r);
    modelexport2d(path("h.mod"), MatrixXd::Constant(4, 3, rho), ws().Mod.x, ws().Mod.z);
    ws().Mod.M.setConstant(rho);
    InvOptions o;
    o.silent = 1;
    ws().S = calcsens2d(ws().Mod.x, ws().Mod.z, *ws().N, o);
    const MatrixXd S0 = std::get<MatrixXd>(*ws().S);
    s.ui.files.push_back(path("h.mod"));
    ASSERT_TRUE(s.app.call("importmod_Callback"));
    EXPECT_EQ(std::get<MatrixXd>(*ws().S), S0);
    EXPECT_FALSE(s.hasLine("Doing Broyden update"));
}

// A failed forward calculation leaves the former response: the imported
// model stays, but S is not bent towards the former model.
TEST_F(ModelFiles, ImportWithAFailedResponseKeepsTheSensitivity) {
    modelexport2d(path("m.mod"), ws().Mod.M, ws().Mod.x, ws().Mod.z);
    InvOptions o;
    o.silent = 1;
    ws().S = calcsens2d(ws().Mod.x, ws().Mod.z, *ws().N, o);
    const MatrixXd S0 = std::get<MatrixXd>(*ws().S);
    ws().Mod.R = VectorXd::Constant(ws().N->r.size(), 3.0);
    const MatrixXd M = ws().Mod.M;
    ws().Mod.M.setConstant(1);
    s.app.add("forwarding_Callback", [](App&) { throw Error("no response"); });
    s.ui.files.push_back(path("m.mod"));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.app.call("importmod_Callback"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ws().Mod.M, M);
    EXPECT_TRUE(s.hasLine("Error: no response"));
    EXPECT_EQ(std::get<MatrixXd>(*ws().S), S0);
    EXPECT_FALSE(s.hasLine("Doing Broyden update"));
    EXPECT_EQ(s.app.pointer, "arrow");
}

TEST_F(ModelFiles, OhmExportWithTopography) {
    // Pole-dipole data on electrodes listed out of order, a flat surface at 5 m.
    DataSet& N = *ws().N;
    N.elec = (MatrixXd(4, 2) << 3, 0, 0, 0, 2, 0, 1, 0).finished();
    N.a = (Eigen::VectorXi(2) << 2, 4).finished();
    N.b = Eigen::VectorXi::Zero(2);
    N.m = (Eigen::VectorXi(2) << 4, 3).finished();
    N.n = (Eigen::VectorXi(2) << 3, 1).finished();
    N.r = (VectorXd(2) << 100, 200).finished();
    N.k = (VectorXd(2) << 12.5, 25).finished();
    N.err = VectorXd::Constant(2, 0.03);
    N.i = VectorXd::Constant(2, 0.1);
    N.u = VectorXd::Constant(2, 0.2);
    N.topo = (MatrixXd(2, 2) << -10, 5, 20, 5).finished();
    fs::create_directories(dir() / "sub");
    ws().datfile = "sub/line.dat";
    s.ui.files.push_back(path("sub/x"));
    s.ui.questions.push_back("Tape");
    ASSERT_TRUE(s.app.call("exportohm_Callback"));
    EXPECT_EQ(s.ui.requests[s.ui.requests.size() - 2].start, "sub/line.ohm");
    EXPECT_EQ(s.ui.requests.back().prompt, "Is the topography measured on tape or real coordinates(xz)?");
    EXPECT_EQ(s.app.messages.lines().back(), "Exporting to ohm-xz file sub/x.ohm");
    const DataSet T = readinv2dfile("sub/x.ohm");
    ASSERT_EQ(T.elec.rows(), 4);
    for (Index e = 0; e < 4; ++e) {
        EXPECT_DOUBLE_EQ(T.elec(e, 0), double(e));
        EXPECT_DOUBLE_EQ(T.elec(e, 1), 5);
    }
    EXPECT_EQ(T.a, (Eigen::VectorXi(2) << 1, 2).finished());
    EXPECT_EQ(T.b, Eigen::VectorXi::Zero(2));
    EXPECT_EQ(T.m, (Eigen::VectorXi(2) << 2, 3).finished());
    EXPECT_EQ(T.n, (Eigen::VectorXi(2) << 3, 4).finished());
    ASSERT_TRUE(T.rho);
    EXPECT_DOUBLE_EQ((*T.rho)(0), 8);
    EXPECT_DOUBLE_EQ((*T.rho)(1), 8);
    EXPECT_FALSE(T.i);
    EXPECT_FALSE(T.u);
    EXPECT_FALSE(T.topo);
    const std::string text = slurp(dir() / "sub/x.ohm");
    EXPECT_EQ(text.find("rhoa"), std::string::npos);
    // N itself is unchanged.
    EXPECT_EQ(N.a(0), 2);
    EXPECT_TRUE(N.topo);
}

TEST_F(ModelFiles, OhmExportWithoutTopography) {
    const DataSet N = *ws().N;
    s.ui.files.push_back(path("flat.ohm"));
    ASSERT_TRUE(s.app.call("exportohm_Callback"));
    EXPECT_EQ(s.ui.requests.back().kind, "save");  // no question
    const DataSet T = readinv2dfile(path("flat.ohm"));
    EXPECT_EQ(T.elec, N.elec);
    EXPECT_EQ(T.a, N.a);
    EXPECT_EQ(T.m, N.m);
    ASSERT_TRUE(T.rho);
    for (Index l = 0; l < N.r.size(); ++l) EXPECT_NEAR((*T.rho)(l), N.r(l) / N.k(l), 1e-3 * N.r(l) / N.k(l));
}

TEST_F(ModelFiles, VtkExport) {
    ws().datfile = "line.dat";
    struct Case {
        const char* name;
        MatrixXd topo;
        const char* kind;
    };
    const std::vector<Case> cases = {
        {"flat", MatrixXd(), "DATASET RECTILINEAR_GRID\nDIMENSIONS 5 1 4\n"},
        {"onecolumn", MatrixXd::Constant(3, 1, 2.0), "DATASET RECTILINEAR_GRID\nDIMENSIONS 5 1 4\n"},
        {"topo", (MatrixXd(2, 2) << 0, 1, 10, 3).finished(), "DATASET UNSTRUCTURED_GRID\nPOINTS 20 double\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.topo.size()) ws().N->topo = c.topo;
        else ws().N->topo.reset();
        s.ui.files.push_back(path(c.name));
        ASSERT_TRUE(s.app.call("vtkexport_Callback"));
        EXPECT_EQ(s.ui.requests.back().title, "Export model to VTK-File");
        EXPECT_EQ(s.ui.requests.back().start, "line.vtk");
        const std::string text = slurp(path(std::string(c.name) + ".vtk"));
        EXPECT_EQ(text.rfind("# vtk DataFile Version", 0), 0u);
        EXPECT_NE(text.find(c.kind), std::string::npos) << text.substr(0, 200);
        EXPECT_NE(text.find("CELL_DATA 12\n"), std::string::npos);
        if (std::string(c.kind).find("UNSTRUCTURED") != std::string::npos) {
            EXPECT_NE(text.find("CELLS 12 60\n"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace veld::gui
