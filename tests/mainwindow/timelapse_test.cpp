// Time-lapse inversion against a repeat file: the ratio data file, the ratio
// model in the drawing field and the questions on the way.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "fileio/datafiles.hpp"
#include "forward/dcfwd2d.hpp"
#include "plot/colormaps.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using testing::line;
using testing::Started;
using testing::surveyRows;
using testing::unifiedFile;

// The cell values a patch drawing of an nx x nz model shows, read back from
// the face colours (one patch per cell, columns outer).
MatrixXd shownValues(const Axes& ax, Index nx, Index nz, bool logScale) {
    const auto patches = ax.all<Patch>();
    EXPECT_EQ(static_cast<Index>(patches.size()), nx * nz);
    MatrixXd v(nx, nz);
    const Index L = ax.colormap.rows();
    for (Index i = 0; i < nx; ++i)
        for (Index k = 0; k < nz; ++k) {
            const RGB c = patches[static_cast<std::size_t>(i * nz + k)]->face;
            Index best = 0;
            double dist = 1e9;
            for (Index r = 0; r < L; ++r) {
                const double d = std::abs(ax.colormap(r, 0) - c.r) + std::abs(ax.colormap(r, 1) - c.g) +
                                 std::abs(ax.colormap(r, 2) - c.b);
                if (d < dist) {
                    dist = d;
                    best = r;
                }
            }
            const double t = ax.clim[0] + double(best) / double(L) * (ax.clim[1] - ax.clim[0]);
            v(i, k) = logScale ? std::pow(10.0, t) : t;
        }
    return v;
}

class TimeLapse : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        write("t0.dat", unifiedFile(line(20), surveyRows(20), true));
        ASSERT_TRUE(s.read("t0.dat"));
        ASSERT_TRUE(s.app.call("starthom_Callback"));
        fs::create_directories("repeat");
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        testing::WorkdirTest::TearDown();
    }
    Workspace& ws() { return s.app.ws; }
    bool run(const std::string& file) {
        s.ui.files.push_back(file);
        return s.app.call("timelapse_Callback");
    }
    Started s;
};

TEST_F(TimeLapse, IdenticalRepeatGivesRatioOneEverywhere) {
    fs::copy_file("t0.dat", "repeat/t1.dat");
    const MatrixXd M = ws().Mod.M;
    const auto chiq = ws().CHIQ.size();
    ASSERT_TRUE(run("repeat/t1.dat"));
    EXPECT_EQ(s.ui.requests.back().title, "Time lapse file!");
    const DataSet ratio = readinv2dfile("repeat/ratio.dat");
    ASSERT_EQ(ratio.r.size(), ws().N->r.size());
    EXPECT_TRUE((ratio.r.array() == 1).all());
    EXPECT_TRUE(ratio.err->isApprox(*ws().N->err));
    // In ascending order of a, then b, m, n.
    for (Index l = 1; l < ratio.a.size(); ++l) {
        const std::array<int, 4> p{ratio.a(l - 1), ratio.b(l - 1), ratio.m(l - 1), ratio.n(l - 1)};
        const std::array<int, 4> q{ratio.a(l), ratio.b(l), ratio.m(l), ratio.n(l)};
        EXPECT_LT(p, q);
    }
    const MatrixXd shown = shownValues(s.app.fieldAxes(), ws().Mod.nx(), ws().Mod.nz(), true);
    EXPECT_LT((shown.array() - 1).abs().maxCoeff(), 0.01);
    // Nothing of the session changed.
    EXPECT_EQ(ws().Mod.M, M);
    EXPECT_EQ(ws().CHIQ.size(), chiq);
    EXPECT_EQ(ws().malstat, 0);
    EXPECT_EQ(s.app.clickMode, ClickMode::None);
}

TEST_F(TimeLapse, TenPercentChangeIsRecoveredWhereItIs) {
    const Model& Mod = ws().Mod;
    MatrixXd region = MatrixXd::Zero(Mod.nx(), Mod.nz());
    for (Index i = 0; i < Mod.nx(); ++i)
        for (Index j = 0; j < Mod.nz(); ++j) {
            const double xc = (Mod.x(i) + Mod.x(i + 1)) / 2, zc = (Mod.z(j) + Mod.z(j + 1)) / 2;
            region(i, j) = xc > 6 && xc < 13 && zc < 2.5;
        }
    ASSERT_GT(region.sum(), 4);
    DataSet& N = *ws().N;
    const VectorXd R0 = dcfwd2d(Mod.x, Mod.z, Mod.M, Mod.Lay, N, ws().FOR);
    const MatrixXd changed = Mod.M.array() * (1 + 0.1 * region.array());
    DataSet N1 = N;
    N1.r = dcfwd2d(Mod.x, Mod.z, changed, Mod.Lay, N, ws().FOR);
    N.r = R0;
    saveinv2dfile("repeat/t1.dat", N1);
    ASSERT_FALSE(ws().S);  // the command computes the sensitivity it needs
    ws().INV.auto_ = 1;
    ASSERT_TRUE(run("repeat/t1.dat"));
    ASSERT_TRUE(ws().S);
    const MatrixXd shown = shownValues(s.app.fieldAxes(), Mod.nx(), Mod.nz(), true);
    Index bi = 0, bj = 0;
    shown.maxCoeff(&bi, &bj);
    EXPECT_EQ(region(bi, bj), 1);
    const double inside = (shown.array() * region.array()).sum() / region.sum();
    EXPECT_GT(inside, 1.04);
    EXPECT_LT(shown.maxCoeff(), 1.15);
    // Outside the region and below the change the ratio stays near 1.
    for (Index i = 0; i < Mod.nx(); ++i)
        for (Index j = 0; j < Mod.nz(); ++j) {
            const double xc = (Mod.x(i) + Mod.x(i + 1)) / 2;
            if (xc < 3 || xc > 16) {
                EXPECT_NEAR(shown(i, j), 1, 0.02) << i << "," << j;
            }
        }
    const DataSet ratio = readinv2dfile("repeat/ratio.dat");
    EXPECT_NEAR(ratio.r.maxCoeff(), (N1.r.array() / R0.array()).maxCoeff(), 0.006);
}

TEST_F(TimeLapse, RatioFileIsReplacedOnlyWhenTheUserSaysSo) {
    fs::copy_file("t0.dat", "repeat/t1.dat");
    write("repeat/ratio.dat", "old");
    ASSERT_TRUE(run("repeat/t1.dat"));  // the question answered Cancel
    EXPECT_EQ(s.ui.requests.back().kind, "question");
    std::ifstream in("repeat/ratio.dat");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    s.ui.questions.push_back("Overwrite");
    ASSERT_TRUE(run("repeat/t1.dat"));
    EXPECT_EQ(readinv2dfile("repeat/ratio.dat").r.size(), ws().N->r.size());
}

TEST_F(TimeLapse, RefusalsWriteNothing) {
    // Other electrodes: the error dialog.
    write("repeat/moved.dat", unifiedFile(line(20, 1.5), surveyRows(20), true));
    ASSERT_TRUE(run("repeat/moved.dat"));
    ASSERT_EQ(s.ui.boxes.size(), 1u);
    EXPECT_EQ(s.ui.boxes[0], "Electrodes not identical!");
    // No errors in the repeat file.
    write("repeat/noerr.dat", unifiedFile(line(20), surveyRows(20), false));
    EXPECT_FALSE(run("repeat/noerr.dat"));
    // No common configuration: a silent end.
    write("repeat/other.dat", unifiedFile(line(20), {{1, 2, 4, 3, 100, 0.03}}, true));
    EXPECT_TRUE(run("repeat/other.dat"));
    // Cancel in the file dialog.
    EXPECT_TRUE(s.app.call("timelapse_Callback"));
    EXPECT_FALSE(fs::exists("repeat/ratio.dat"));
    EXPECT_FALSE(ws().S);
}

// The repeat file gets the checks of reading: a datum with its electrodes at
// one place is refused with the reading's message and the file's name, and
// nothing is computed, written or drawn; a value the arithmetic cannot take
// costs its datum.
TEST_F(TimeLapse, RepeatDataGetTheChecksOfReading) {
    // A 21st electrode 1e-7 m from the first, which the data do not use.
    std::vector<double> x = line(20);
    x.push_back(0);
    auto near = [](std::string text) {
        const std::string last = "19.000000\t0\n0.000000\t0\n";
        const std::size_t at = text.find(last);
        EXPECT_NE(at, std::string::npos);
        return text.replace(at, last.size(), "19.000000\t0\n1e-7\t0\n");
    };
    write("t0.dat", near(unifiedFile(x, surveyRows(20), true)));
    ASSERT_TRUE(s.read("t0.dat"));
    ASSERT_TRUE(s.app.call("starthom_Callback"));
    const MatrixXd M = ws().Mod.M;
    const std::size_t items = s.app.fieldAxes().items.size();
    struct Case {
        const char* file;
        std::vector<double> datum;
        const char* says;
    };
    const Case cases[] = {
        {"same.dat", {1, 5, 1, 3, 100, 0.03},
         "repeat/same.dat: datum 145 (A=1, B=5, M=1, N=3) has coincident electrodes A and M: both are electrode 1"},
        {"apart.dat", {1, 5, 21, 3, 100, 0.03},
         "repeat/apart.dat: datum 145 (A=1, B=5, M=21, N=3) has coincident electrodes A and M: electrodes 1 and 21 "
         "lie 1e-07 m apart (x=0 and x=1e-07 m), at one place"},
    };
    ASSERT_EQ(surveyRows(20).size(), 144u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto rows = surveyRows(20);
        rows.push_back(c.datum);
        write(std::string("repeat/") + c.file, near(unifiedFile(x, rows, true)));
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(run(std::string("repeat/") + c.file));
        const std::string err = ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_FALSE(fs::exists("repeat/ratio.dat"));
        EXPECT_FALSE(ws().S);
        EXPECT_EQ(ws().Mod.M, M);
        EXPECT_EQ(s.app.fieldAxes().items.size(), items);
    }
    // An error the arithmetic cannot take: the datum is left out, as reading leaves it out.
    auto rows = surveyRows(20);
    rows[3][5] = INFINITY;
    write("repeat/inf.dat", near(unifiedFile(x, rows, true)));
    ASSERT_TRUE(run("repeat/inf.dat"));
    EXPECT_TRUE(s.hasLine("Found invalid (Inf,NaN) errors! Neglecting 1 data"));
    const DataSet ratio = readinv2dfile("repeat/ratio.dat");
    EXPECT_EQ(ratio.r.size(), ws().N->r.size() - 1);
    EXPECT_TRUE(ratio.err->allFinite());
}

}  // namespace
}  // namespace veld::gui
