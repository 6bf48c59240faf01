// The resolution analysis and its views through the registry.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/printf.h>

#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <thread>

#include "base/childprocess.hpp"
#include "base/memory.hpp"
#include "forward/sensitivity.hpp"
#include "inversion/regularisation.hpp"
#include "resolution/modelcellres.hpp"
#include "resolution/resmatrix.hpp"
#include "support.hpp"
#include "support/childrun.hpp"
#include "support/random.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using testing::Started;
using testing::wennerFile;

class Resolution : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        write("line.dat", wennerFile(12));
        ASSERT_TRUE(s.read("line.dat"));
        computeSens();
        ws().INV.lam = 10;
    }
    Workspace& ws() { return s.app.ws; }
    void computeSens() {
        InvOptions o;
        o.silent = 1;
        ws().S = calcsens2d(ws().Mod.x, ws().Mod.z, *ws().N, o);
    }
    // A coarse grid: fewer cells than data.
    void coarseGrid() {
        ws().Mod.x = (VectorXd(5) << -1, 2, 5, 8, 12).finished();
        ws().Mod.z = (VectorXd(3) << 0, 1.5, 4).finished();
        ws().Mod.M = MatrixXd::Constant(4, 2, 100);
        ws().Mod.Cov.resize(0, 0);
        computeSens();
    }
    bool hasMessage(const std::string& prefix) { return s.hasLine(prefix); }
    std::string lastError() {
        for (auto it = s.app.messages.lines().rbegin(); it != s.app.messages.lines().rend(); ++it)
            if (it->rfind("Error: ", 0) == 0) return *it;
        return "";
    }
    Started s;
};

// The model resolution is the regularised one of the inversion's constraint
// for every weight (3 second-order smoothness, 5 coverage), equal to the cell
// resolution column by column, with more cells than data and fewer.
TEST_F(Resolution, MatchesCellResolutionForEveryWeight) {
    for (bool coarse : {false, true}) {
        if (coarse) coarseGrid();
        const Index nc = ws().Mod.M.size(), nd = ws().N->r.size();
        ASSERT_EQ(coarse, nc < nd);
        for (double weight : {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 7.0}) {
            SCOPED_TRACE(::testing::Message() << "coarse " << coarse << " weight " << weight);
            ws().INV.weight = weight;
            ws().res = {};
            ASSERT_TRUE(s.app.call("compsvd_Callback")) << lastError();
            const MatrixXd& RM = ws().res.RM;
            ASSERT_EQ(RM.rows(), nc);
            ASSERT_EQ(ws().res.RD.rows(), nd);
            const double tr = RM.trace();
            EXPECT_GT(tr, 0);
            EXPECT_LT(tr, double(nc));
            EXPECT_NEAR(ws().res.RD.trace(), tr, 1e-6 * nc);
            const Regularisation reg = regularisation(ws().INV, ws().Mod.x, ws().Mod.z, *ws().S);
            const VectorXd D = (1 + ws().N->err->array()).log().inverse();
            // Exactly the regularised inverse of the inversion's normal equations ...
            const MatrixXd S = std::get<MatrixXd>(*ws().S);
            const MatrixXd G = S.transpose() * D.cwiseAbs2().asDiagonal() * S;
            const MatrixXd C = reg.C.isScalar() ? MatrixXd(MatrixXd::Identity(nc, nc)) : MatrixXd(reg.C.mat);
            EXPECT_LT((MatrixXd((G + 10 * C).lu().solve(G)) - RM).cwiseAbs().maxCoeff(), 1e-9);
            // ... and what the iterative cell resolution finds, to its tolerance.
            for (Index n : {Index(0), nc / 2, nc - 1}) {
                const VectorXd col = modelcellres(*ws().S, 10, n, reg.C, D);
                const double scale = col.cwiseAbs().maxCoeff();
                EXPECT_NEAR(RM(n, n), col(n), 0.25 * scale) << "cell " << n;
            }
        }
    }
}

// INV.first takes precedence over INV.lam; without either the sweep chooses.
TEST_F(Resolution, RegularisationValue) {
    ws().INV.weight = 0;
    ws().INV.first = 7;
    ws().INV.lam = 1000;
    ASSERT_TRUE(s.app.call("compsvd_Callback"));
    const VectorXd& sv = ws().res.s;
    EXPECT_NEAR(ws().res.RD.trace(), (sv.array().square() / (sv.array().square() + 7)).sum(), 1e-8);
    ws().INV.first = 0;
    ws().INV.lam = 0;
    ws().INV.auto_ = 1;
    ASSERT_TRUE(s.app.call("compsvd_Callback")) << lastError();
    EXPECT_TRUE(hasMessage("Solved shifted systems"));
    ASSERT_TRUE(ws().INV.lam && *ws().INV.lam > 0);
    const double lam = *ws().INV.lam;
    EXPECT_NEAR(ws().res.RD.trace(), (sv.array().square() / (sv.array().square() + lam)).sum(), 1e-8);
    EXPECT_TRUE(s.app.messages.lines().back().rfind("ready(", 0) == 0);
}

// Truncated SVD: unit filter factors for the first INV.first components.
TEST_F(Resolution, TruncatedSvd) {
    ws().INV.method = 1;
    ws().INV.first = 5;
    ASSERT_TRUE(s.app.call("compsvd_Callback"));
    const MatrixXd& RM = ws().res.RM;
    EXPECT_NEAR(RM.trace(), 5, 1e-9);
    EXPECT_LT((RM * RM - RM).cwiseAbs().maxCoeff(), 1e-9);
    ws().INV.first = 500;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("compsvd_Callback"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(lastError().find("Truncation at 500 components"), std::string::npos);
}

// Method 2: coverage-normalised operators; the decomposition stays as it was.
TEST_F(Resolution, CoverageOperatorsKeepTheDecomposition) {
    ASSERT_TRUE(s.app.call("clearsvd_Callback"));
    ws().INV.method = 2;
    ASSERT_TRUE(s.app.call("compsvd_Callback"));
    const MatrixXd S = std::get<MatrixXd>(*ws().S);
    const VectorXd g = S.cwiseAbs().colwise().sum().transpose().cwiseInverse();
    const VectorXd e = S.cwiseAbs().rowwise().sum();
    EXPECT_LT((ws().res.RM - (S * g.asDiagonal()).transpose() * e.asDiagonal() * S).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_EQ(ws().res.s.size(), 0);
    EXPECT_EQ(ws().res.VD.size(), 0);
}

// A grid that does not hold the data's electrodes is refused with the step's
// message before anything is computed, even with a sensitivity of the right
// size, for the decomposition and for the coverage operators.
TEST_F(Resolution, AGridThatDoesNotHoldTheDataIsRefused) {
    ws().Mod.x.array() += 1000;
    for (double method : {0.0, 2.0}) {
        SCOPED_TRACE(method);
        ws().INV.method = method;
        ws().res = {};
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(s.app.call("compsvd_Callback"));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(lastError().rfind("Error: The data and the model grid do not belong together: electrode 1 at x=0 m, "
                                    "z=0 m lies outside the model grid (x=",
                                    0),
                  0u)
            << lastError();
        EXPECT_TRUE(ws().res.empty());
    }
}

// A missing, transposed or mis-sized sensitivity, and one too large for
// memory, are refused before anything changes.
TEST_F(Resolution, Refusals) {
    const Index nd = ws().N->r.size();
    const MatrixXd computed = std::get<MatrixXd>(*ws().S);  // the first case removes it
    struct Case {
        const char* what;
        std::function<void()> set;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"none", [&] { ws().S.reset(); }, "Error: Size of S mismatches data/model length!"},
        {"transposed",
         [&] { ws().S = TransposedSens{Eigen::SparseMatrix<double>(computed.transpose().sparseView())}; },
         "Error: Size of S mismatches data/model length!"},
        {"short", [&] { ws().S = MatrixXd::Ones(nd - 1, ws().Mod.M.size()); },
         "Error: Size of S mismatches data/model length!"},
        {"huge",
         [&] {
             ws().Mod.x = VectorXd::LinSpaced(201, -5, 15);
             ws().Mod.z = VectorXd::LinSpaced(101, 0, 10);
             ws().Mod.M = MatrixXd::Constant(200, 100, 100);
             ws().S = MatrixXd::Ones(nd, 20000);
         },
         "Error: The resolution analysis of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(s.app.call("compsvd_Callback"));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(lastError().rfind(c.error, 0), 0u) << lastError();
        EXPECT_TRUE(ws().res.empty());
    }
    EXPECT_NE(lastError().find(fmt::format("{} data and 20000 cells", nd)), std::string::npos) << lastError();
}

// The estimate the analysis is checked against covers what it takes at its
// peak, measured in a child process, and exceeds it by at most a half (plus
// 16 MB for small analyses), for each kind, with more cells than data and fewer.
TEST_F(Resolution, MemoryEstimateCoversThePeakOfTheAnalysis) {
    if (!veld::testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: its redzones, shadow and the freed memory it "
                        "holds back count as resident";
    struct Kind {
        const char* name;
        double weight, method;
        ResolutionKind kind;
    };
    const Kind kinds[] = {{"svd", 0, 0, ResolutionKind::Svd},
                          {"gsvd", 1, 0, ResolutionKind::Gsvd},
                          {"coverage", 0, 2, ResolutionKind::Coverage}};
    // A machine with room for every analysis here, whatever this one has
    // available.
    const MemoryCap machine(1e9);
    // 247 data on 1200 cells, 1027 data on 200 cells.
    for (auto [electrodes, nx] : {std::pair{40, 120}, std::pair{80, 20}}) {
        write("line.dat", wennerFile(electrodes));
        ASSERT_TRUE(s.read("line.dat"));
        const Index nd = ws().N->r.size(), nz = 10, nc = nx * nz;
        ws().Mod.x = VectorXd::LinSpaced(nx + 1, -1, electrodes);
        ws().Mod.z = VectorXd::LinSpaced(nz + 1, 0, 10);
        ws().Mod.M = MatrixXd::Constant(nx, nz, 100);
        ws().S = MatrixXd(MatrixXd::Random(nd, nc).cwiseAbs());
        ws().INV.lam = 10;
        for (const Kind& k : kinds) {
            SCOPED_TRACE(::testing::Message() << k.name << " " << nd << " data, " << nc << " cells");
            ws().INV.weight = k.weight;
            ws().INV.method = k.method;
            ws().res = {};
            const veld::testing::ChildOutcome out = veld::testing::runInChild([&] {
                const veld::testing::FreshHeaps fresh;
                if (!s.app.call("compsvd_Callback")) throw Error(lastError());
                return std::to_string(fresh.resident());
            });
            ASSERT_EQ(out.status, 0) << out.text;
            const double peak = out.peakBytes - std::stod(out.text);
            const Index rows =
                k.kind == ResolutionKind::Gsvd ? regularisation(ws().INV, ws().Mod.x, ws().Mod.z, *ws().S).F.rows() : 0;
            const double estimate = resolutionBytes(nd, nc, k.kind, rows);
            EXPECT_GE(estimate, peak);
            EXPECT_LE(estimate, 1.5 * peak + 16e6) << byteText(estimate) << " for " << byteText(peak);
        }
    }
}

// Presses Cancel from another thread as soon as a piece of work of the given
// title has started.
class CancelFromThread : public StoppableProgress {
public:
    explicit CancelFromThread(std::string title) : title_(std::move(title)) {}
    ~CancelFromThread() override {
        for (std::thread& t : threads_) t.join();
    }
    void start(std::string_view t) override {
        StoppableProgress::start(t);
        if (t == title_) threads_.emplace_back([this] { requestCancel(); });
    }

private:
    std::string title_;
    std::vector<std::thread> threads_;
};

// Cancel while a long stage of the analysis runs (each takes many seconds at
// this size) ends the analysis in that stage, not after it, leaves every
// record as it was before the command (here a previous analysis) and no
// process behind.
TEST_F(Resolution, CancelEndsEveryLongStageAndKeepsTheRecords) {
    struct Case {
        const char* stage;
        double weight, method;
        int electrodes, nx;  // data from the electrodes, 10 cell rows
    };
    const Case cases[] = {
        {"Singular value decomposition", 0, 0, 100, 300},
        {"Generalized singular value decomposition", 1, 0, 100, 150},
        {"Resolution matrices", 0, 0, 100, 200},
        {"Coverage resolution", 0, 2, 100, 300},
    };
    // A machine with room for every analysis here (359 MB the largest) and
    // what a sanitizer's allocator holds back, whatever this one has
    // available.
    const MemoryCap machine(4e9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        write("long.dat", wennerFile(c.electrodes));
        ASSERT_TRUE(s.read("long.dat"));
        const Index nd = ws().N->r.size(), nz = 10;
        ws().Mod.x = VectorXd::LinSpaced(c.nx + 1, -1, c.electrodes);
        ws().Mod.z = VectorXd::LinSpaced(nz + 1, 0, 10);
        ws().Mod.M = MatrixXd::Constant(c.nx, nz, 100);
        ws().S = veld::testing::randomMatrix(nd, c.nx * nz, 5, 0, 1);
        ws().INV.weight = c.weight;
        ws().INV.method = c.method;
        ws().INV.lam = 10;
        // What a previous analysis left.
        ws().res.VD = MatrixXd::Random(3, 2);
        ws().res.VM = MatrixXd::Random(4, 2);
        ws().res.s = VectorXd::Random(2);
        ws().res.RD = MatrixXd::Random(3, 3);
        ws().res.RM = MatrixXd::Random(4, 4);
        const Workspace before = ws();
        CancelFromThread progress(c.stage);
        s.ui.progressTo = &progress;
        EXPECT_FALSE(s.app.call("compsvd_Callback"));
        s.ui.progressTo = nullptr;
        EXPECT_EQ(s.app.messages.lines().back(), fmt::format("Cancelled during {}", c.stage));
        EXPECT_TRUE(ws().res.VD == before.res.VD);
        EXPECT_TRUE(ws().res.VM == before.res.VM);
        EXPECT_TRUE(ws().res.s == before.res.s);
        EXPECT_TRUE(ws().res.RD == before.res.RD);
        EXPECT_TRUE(ws().res.RM == before.res.RM);
        EXPECT_EQ(ws().INV.lam, before.INV.lam);
        EXPECT_TRUE(*ws().N->err == *before.N->err);
        EXPECT_TRUE(std::get<MatrixXd>(*ws().S) == std::get<MatrixXd>(*before.S));
        EXPECT_EQ(s.app.pointer, "arrow");
        errno = 0;
        EXPECT_TRUE(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) << "a process stayed";
    }
}

// Data without errors get them from the error dialog first.
TEST_F(Resolution, AsksForErrors) {
    ws().N->err.reset();
    int opened = 0;
    s.app.dialogs["daterr"] = [&](App& app) {
        ++opened;
        app.ws.N->err = VectorXd::Constant(app.ws.N->r.size(), 0.05);
    };
    ASSERT_TRUE(s.app.call("compsvd_Callback"));
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(hasMessage("Error min=5.0% max=5.0% mean=5.0%"));
    s.app.dialogs["daterr"] = [](App&) {};
    ws().N->err.reset();
    ws().res = {};
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("compsvd_Callback"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ws().res.empty());
}

TEST_F(Resolution, ModelAndDataResolutionViews) {
    ASSERT_TRUE(s.app.call("showsens_Callback"));
    s.app.setVisible("editslider", true);
    const Index nc = ws().Mod.M.size(), nd = ws().N->r.size();
    // The views run the analysis when none exists.
    ASSERT_TRUE(s.app.call("modres_Callback"));
    EXPECT_EQ(ws().res.RM.rows(), nc);
    EXPECT_EQ(ws().malstat, 6);
    EXPECT_FALSE(s.app.control("slider").visible);
    EXPECT_TRUE(s.app.control("editslider").visible);  // only preview and slider go
    EXPECT_TRUE(s.app.messages.lines().back().rfind("Model information ", 0) == 0);
    // A perfectly resolved model.
    ws().res.RM = MatrixXd::Identity(nc, nc);
    ASSERT_TRUE(s.app.call("modres_Callback"));
    EXPECT_EQ(s.app.messages.lines().back(), fmt::format("Model information {}.0, mean 100%", nc));
    EXPECT_EQ(s.app.fieldAxes().clim[0], 0);
    EXPECT_EQ(s.app.fieldAxes().clim[1], 1);

    ws().res.RD = 0.5 * MatrixXd::Identity(nd, nd);
    s.app.setString("helptext", "old");
    ASSERT_TRUE(s.app.call("datres_Callback"));
    EXPECT_EQ(ws().malstat, 7);
    EXPECT_EQ(s.app.messages.lines().back(), fmt::sprintf("Information content %.1f, effectivity 50%%", 0.5 * nd));
    EXPECT_FALSE(s.app.control("editslider").visible);
    EXPECT_FALSE(s.app.control("dispslider").visible);
    EXPECT_EQ(s.app.control("helptext").string, "");
    EXPECT_EQ(s.app.clickMode, ClickMode::None);

    // Clearing while a resolution view is shown brings the model back.
    ASSERT_TRUE(s.app.call("clearsvd_Callback"));
    EXPECT_EQ(ws().malstat, 0);
}

// The radius is finite where the cells are resolved and infinite where not.
TEST_F(Resolution, ResolutionRadius) {
    ASSERT_TRUE(s.app.call("compsvd_Callback"));
    const MatrixXd& RM = ws().res.RM;
    const Index nx = ws().Mod.nx();
    // A cell of the top layer below the electrodes is well covered.
    const Index good = nx / 2;
    const double area = (ws().Mod.x(good + 1) - ws().Mod.x(good)) * (ws().Mod.z(1) - ws().Mod.z(0));
    EXPECT_GT(std::abs(RM(good, good)), 0.1);
    const double radius = std::sqrt(area / std::abs(RM(good, good)) / M_PI);
    EXPECT_TRUE(std::isfinite(radius));
    ws().res.RM(1, 1) = 0;
    ASSERT_TRUE(s.app.call("resrad_Callback"));
    EXPECT_EQ(ws().malstat, 8);
    const auto& ax = s.app.fieldAxes();
    EXPECT_TRUE(std::isfinite(ax.clim[0]) && std::isfinite(ax.clim[1]));
    EXPECT_FALSE(s.app.control("dispslider").visible);
}

TEST_F(Resolution, SingularValuesInWindowOne) {
    ASSERT_TRUE(s.app.call("sv_Callback"));
    ASSERT_TRUE(s.app.figs.has(1));
    const Figure& fig = s.app.figs.figures.at(1);
    EXPECT_EQ(fig.name, "Singular values");
    EXPECT_FALSE(fig.menuBar);
    EXPECT_FALSE(fig.numberTitle);
    const auto lines = fig.axes.at(0).all<Line>();
    ASSERT_EQ(lines.size(), 1u);
    const VectorXd& sv = ws().res.s;
    ASSERT_EQ(lines[0]->y.size(), std::size_t(sv.size()));
    EXPECT_NEAR(lines[0]->y[0], std::log10(sv(0)), 1e-12);
    const auto malstat = ws().malstat;
    const std::size_t windows = s.app.figs.figures.size();
    ASSERT_TRUE(s.app.call("sv_Callback"));
    EXPECT_EQ(s.app.figs.figures.size(), windows);
    EXPECT_EQ(s.app.figs.figures.at(1).axes.size(), 1u);
    EXPECT_EQ(ws().malstat, malstat);
}

TEST_F(Resolution, FilterFactors) {
    ws().INV.lam = 0;
    ws().INV.first = 0;
    ASSERT_TRUE(s.app.call("showmod_Callback"));
    const std::size_t before = s.app.field.axes.size();
    ws().INV.lam = 10;
    ASSERT_TRUE(s.app.call("compsvd_Callback"));
    ws().INV.lam = 0;
    ASSERT_TRUE(s.app.call("filfak_Callback"));  // nothing to draw without a value
    EXPECT_EQ(s.app.field.axes.size(), before);
    ws().INV.lam = 10;
    ASSERT_TRUE(s.app.call("filfak_Callback"));
    ASSERT_EQ(s.app.field.axes.size(), 2u);
    bool found = false;
    for (const Line* l : s.app.field.axes[0].all<Line>()) {
        if (l->legend != "filter factors") continue;
        found = true;
        for (double f : l->y) {
            EXPECT_GE(f, 0.0);
            EXPECT_LE(f, 1.0);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(s.app.clickMode, ClickMode::None);
}

TEST_F(Resolution, SliderViews) {
    const Index nd = ws().N->r.size();
    ASSERT_TRUE(s.app.call("datcov_Callback"));
    EXPECT_EQ(ws().malstat, 10);
    const Control& sl = s.app.control("slider");
    EXPECT_EQ(sl.min, 1);
    EXPECT_EQ(sl.max, double(nd));
    EXPECT_EQ(sl.value, 1);
    EXPECT_DOUBLE_EQ(sl.step[0], 1.0 / double(nd - 1));
    EXPECT_EQ(s.app.control("dispslider").string, "Covariance for datum");
    EXPECT_TRUE(s.app.control("slider").visible && s.app.control("editslider").visible);
    EXPECT_FALSE(s.app.fieldAxes().all<Patch>().empty());

    // Five cell columns: the cell view starts at cell 18, the third of the fourth layer.
    ws().Mod.x = VectorXd::LinSpaced(6, 0, 11);
    ws().Mod.z = (VectorXd(6) << 0, 0.5, 1, 2, 3, 4.5).finished();
    ws().Mod.M = MatrixXd::Constant(5, 5, 100);
    computeSens();
    s.app.call("clearsvd_Callback");
    ASSERT_TRUE(s.app.call("modcov_Callback"));  // without an analysis: the cell resolution
    EXPECT_EQ(ws().malstat, 11);
    EXPECT_EQ(sl.value, 18);
    EXPECT_EQ(s.app.control("editslider").string, "18");
    EXPECT_EQ(s.app.control("dispslider").string, "Covariance for model cell");
    EXPECT_EQ(s.app.clickMode, ClickMode::Model);
    EXPECT_EQ(s.app.fieldAxes().all<Patch>().size(), 25u);  // the slider drew the cell's resolution
    EXPECT_EQ(lastError(), "");
    // Fewer than four layers: the middle column of the last layer.
    ws().Mod.z = (VectorXd(3) << 0, 1, 2.5).finished();
    ws().Mod.M = MatrixXd::Constant(5, 2, 100);
    computeSens();
    ASSERT_TRUE(s.app.call("modcov_Callback"));
    EXPECT_EQ(sl.value, 8);
    // Refused, naming the cell, where its memory is not available.
    MemoryCap cap(1e3);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("slider_Callback"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lastError().rfind(fmt::format("Error: The resolution of cell 8 of 10 cells ({} data) would need ", nd), 0),
              0u)
        << lastError();
    EXPECT_NE(lastError().find(" are available"), std::string::npos) << lastError();
}

}  // namespace
}  // namespace veld::gui
