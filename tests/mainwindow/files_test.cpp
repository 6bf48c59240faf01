// Reading, adding and writing data files; saving and loading the workspace.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>

#include "matfile/matfile.hpp"
#include "base/memory.hpp"
#include "mainwindow/options_mat.hpp"
#include "data/midkonf2d.hpp"
#include "fileio/datafiles.hpp"
#include "forward/gridfit.hpp"
#include "forward/modelgrid.hpp"
#include "forward/senscache.hpp"
#include "mainwindow/commands.hpp"
#include "mainwindow/workspacefile.hpp"
#include "support.hpp"
#include "support/childrun.hpp"
#include "support/files.hpp"
#include "support/matfiles.hpp"
#include "veldbatch/driver.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using testing::line;
using testing::Started;
using testing::unifiedFile;
using testing::wennerFile;
using testing::wennerRows;

class Files : public testing::WorkdirTest {
protected:
    // The grid a fresh read of `file` builds from its electrodes (no cache beside it).
    static std::pair<Eigen::VectorXd, Eigen::VectorXd> freshGrid(const std::string& file) {
        Started fresh;
        EXPECT_TRUE(fresh.read(file));
        return {fresh.app.ws.Mod.x, fresh.app.ws.Mod.z};
    }
    // A survey of 24 electrodes as line.dat, and the same moved 1000 m along as shift.dat.
    void writeLineAndItsShift() const {
        std::vector<double> x = line(24, 2);
        write("line.dat", unifiedFile(x, testing::surveyRows(24), true));
        for (double& v : x) v += 1000;
        write("shift.dat", unifiedFile(x, testing::surveyRows(24), true));
    }
};

TEST_F(Files, ReadWithErrorsInTheFile) {
    write("line.dat", unifiedFile(line(10), wennerRows(10, 0.02), true));
    Started s;
    ASSERT_TRUE(s.read((dir() / "line.dat").string()));
    const Workspace& ws = s.app.ws;
    EXPECT_EQ(ws.datfile, "line.dat");  // relative to the working folder
    EXPECT_EQ(s.app.title, "Veldrin - line.dat");
    const auto& lines = s.app.messages.lines();
    EXPECT_EQ(lines[0], "Veldrin v2.12");
    EXPECT_EQ(lines[1], std::string(16, '-'));
    EXPECT_TRUE(s.hasLine("Found error estimate in file, min=2.0%, max=2.0%"));
    EXPECT_TRUE(s.hasLine("Model("));
    EXPECT_EQ(lines.back().rfind("CHI^2 = ", 0), 0u);
    for (const auto& r : s.ui.requests) EXPECT_NE(r.kind, "input");
    ASSERT_TRUE(ws.N);
    EXPECT_EQ(ws.N->r.size(), static_cast<Eigen::Index>(wennerRows(10).size()));
    EXPECT_EQ(ws.RMS.size(), 1u);
    EXPECT_EQ(ws.CHIQ.size(), 1u);
    EXPECT_EQ(ws.Mod.M.rows(), ws.Mod.nx());
    EXPECT_EQ(ws.Mod.M.maxCoeff(), ws.Mod.M.minCoeff());
    EXPECT_EQ(ws.Mod.R.size(), ws.N->r.size());
    EXPECT_FALSE(ws.S);
    EXPECT_EQ(ws.malstat, 1);  // the fresh grid leaves the data shown
    // The dialog offered the filter table with the known formats first.
    ASSERT_EQ(s.ui.lastFilters.size(), 9u);
    EXPECT_EQ(s.ui.lastFilters[0].description, "Known Files");
    EXPECT_EQ(s.ui.requests[0].title, "Read Data File");
}

TEST_F(Files, SmallErrorsAreToppedUpByTheAnswer) {
    write("line.dat", unifiedFile(line(8), wennerRows(8, 0.005), true));
    struct Case {
        std::vector<std::optional<std::string>> answers;
        double err;  // largest error afterwards
        std::size_t refusals;
        const char* added;
    };
    const Case cases[] = {
        {{"1"}, 0.015, 0, "Added 1% to every error: min=1.5%, max=1.5%"},
        {{""}, 0.025, 0, "Added 2% to every error"},
        {{"abc"}, 0.025, 0, "Added 2% to every error"},  // not a number: 2 %, not asked again
        {{"2+3"}, 0.025, 0, "Added 2% to every error"},  // read, never evaluated
        {{"0.5"}, 0.01, 0, "Added 0.5% to every error"},
        {{"0"}, 0.005, 0, "Added 0% to every error"},
        {{"-0.3"}, 0.002, 0, "Added -0.3% to every error"},  // every error stays above 0
        {{"-1", "1e999", " 3 "}, 0.035, 2, "Added 3% to every error"},
    };
    for (const Case& c : cases) {
        Started s;
        for (const auto& a : c.answers) s.ui.inputs.push_back(a);
        ASSERT_TRUE(s.read("line.dat"));
        const auto& q = s.ui.requests[1];
        EXPECT_EQ(q.kind, "input");
        EXPECT_EQ(q.prompt, "Type percentage error to be added");
        EXPECT_EQ(q.title, "Small errors found (2%)!");
        EXPECT_EQ(q.start, "1");
        EXPECT_NEAR(s.app.ws.N->err->maxCoeff(), c.err, 1e-12) << c.answers.front().value_or("cancel");
        ASSERT_EQ(s.ui.boxes.size(), c.refusals) << c.answers.front().value_or("cancel");
        if (c.refusals > 0) {
            EXPECT_EQ(s.ui.boxes[0], "\"Percentage error to be added\": \"-1\" leaves errors of 0 or below; it takes a "
                                     "number above -0.5 (%, empty or not a number: 2)");
            EXPECT_EQ(s.ui.boxes[1], "\"Percentage error to be added\": \"1e999\" is out of range; it takes a number "
                                     "above -0.5 (%, empty or not a number: 2)");
            EXPECT_EQ(s.ui.requests[2].kind, "box");
            EXPECT_EQ(s.ui.requests[3].start, "-1");  // asked again with the refused answer
        }
        EXPECT_TRUE(s.hasLine(c.added)) << c.added;
    }
    // An error of 0 in the file: 0 % would leave it, so it is refused too.
    write("zero.dat", unifiedFile(line(8), wennerRows(8, 0.0), true));
    Started s;
    s.ui.inputs = {"0", "1"};
    ASSERT_TRUE(s.read("zero.dat"));
    ASSERT_EQ(s.ui.boxes.size(), 1u);
    EXPECT_EQ(s.ui.boxes[0], "\"Percentage error to be added\": \"0\" leaves errors of 0 or below; it takes a number "
                             "above 0 (%, empty or not a number: 2)");
    EXPECT_NEAR(s.app.ws.N->err->minCoeff(), 0.01, 1e-12);
}

TEST_F(Files, CancelledQuestionOrFailedReadKeepsThePreviousData) {
    write("good.dat", wennerFile(8));
    write("small.dat", unifiedFile(line(12), wennerRows(12, 0.001), true));
    write("bad.dat", "3# Number of electrodes\n# x z\n0 0\n1 0\nnot a number\n");
    Started s;
    ASSERT_TRUE(s.read("good.dat"));
    const DataSet before = *s.app.ws.N;
    const Model modBefore = s.app.ws.Mod;
    ::testing::internal::CaptureStderr();
    s.ui.inputs.push_back(std::nullopt);  // Cancel of the percentage question
    EXPECT_FALSE(s.read("small.dat"));
    EXPECT_FALSE(s.read("bad.dat"));
    EXPECT_FALSE(s.read("missing.dat"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("bad.dat"), std::string::npos);
    EXPECT_NE(err.find("Could not read datafile! missing.dat"), std::string::npos);
    EXPECT_EQ(s.app.ws.N->r, before.r);
    EXPECT_EQ(s.app.ws.Mod.x, modBefore.x);
    EXPECT_EQ(s.app.ws.Mod.M, modBefore.M);
    EXPECT_EQ(s.app.ws.datfile, "good.dat");
    EXPECT_EQ(s.app.title, "Veldrin - good.dat");
    // A cancelled file dialog changes nothing either.
    s.ui.files.clear();
    EXPECT_TRUE(s.app.call("fileread_Callback"));
    EXPECT_EQ(s.app.ws.datfile, "good.dat");
}

TEST_F(Files, DataWithoutErrorsGoToTheErrorDialog) {
    write("line.dat", unifiedFile(line(8), wennerRows(8), false));
    {
        Started s;  // no dialog yet: the standard estimate
        ASSERT_TRUE(s.read("line.dat"));
        EXPECT_TRUE(s.hasLine("No error dialog: errors estimated as 3% + 100myV/100mA"));
        EXPECT_NEAR(s.app.ws.N->err->minCoeff(), 0.03, 0.005);
    }
    {
        Started s;
        int opened = 0;
        s.app.dialogs["daterr"] = [&](App& a) {
            ++opened;
            a.ws.N->err = Eigen::VectorXd::Constant(a.ws.N->r.size(), 0.05);
        };
        ASSERT_TRUE(s.read("line.dat"));
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(s.app.ws.N->err->maxCoeff(), 0.05);
    }
    {
        Started s;  // the dialog closed without errors: nothing is read
        s.app.dialogs["daterr"] = [](App&) {};
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(s.read("line.dat"));
        ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(s.app.ws.N);
        EXPECT_TRUE(s.app.ws.datfile.empty());
    }
}

TEST_F(Files, NegativeApparentResistivities) {
    auto rows = wennerRows(10, 0.03);  // 12 data
    ASSERT_EQ(rows.size(), 12u);
    {
        auto r = rows;
        for (int i = 0; i < 7; ++i) r[i][4] = -r[i][4];  // more than half: signs flipped
        write("flip.dat", unifiedFile(line(10), r, true));
        Started s;
        ASSERT_TRUE(s.read("flip.dat"));
        EXPECT_EQ(s.app.ws.N->r.size(), 12);
        EXPECT_GT(s.app.ws.N->r.minCoeff(), 0);
        EXPECT_FALSE(s.hasLine("Found negative app. res.!"));
    }
    {
        auto r = rows;
        for (int i = 0; i < 6; ++i) r[i][4] = -r[i][4];  // exactly half: removed
        r[11][4] = 0;                                    // zero has no logarithm either
        write("neg.dat", unifiedFile(line(10), r, true));
        Started s;
        ASSERT_TRUE(s.read("neg.dat"));
        EXPECT_EQ(s.app.ws.N->r.size(), 5);
        EXPECT_TRUE(s.hasLine("Found negative app. res.! Neglecting 7 data"));
    }
}

TEST_F(Files, DataWithValuesThatAreNotFiniteOrOverflowAreNeglected) {
    auto rows = wennerRows(10);  // 12 data, no errors: they are estimated
    for (auto& r : rows) r.push_back(5);  // IP
    rows[2][4] = NAN;
    rows[4][4] = INFINITY;
    rows[6] = {1, 3, 2, 0, 100, 5};  // M midway between A and B, N remote: infinite factor
    rows[8][4] = 1e308;              // finite, but the misfit and the model overflow
    rows[10][4] = 123.25;            // written 1e-300 below: finite, but the error model overflows
    std::string text = unifiedFile(line(10), rows, false);
    text.replace(text.find("rhoa\n"), 5, "rhoa\tip\n");
    text.replace(text.find("123.250000"), 10, "1e-300");
    write("nonfinite.dat", text);
    Started s;
    ASSERT_TRUE(s.read("nonfinite.dat"));
    EXPECT_TRUE(s.hasLine("Found invalid (Inf,NaN) app. res.! Neglecting 5 data"));
    const DataSet& N = *s.app.ws.N;
    EXPECT_EQ(N.size(), 7);
    EXPECT_LT(N.r.maxCoeff() / N.r.minCoeff(), 10);
    EXPECT_TRUE(N.r.allFinite() && N.k.allFinite() && N.ip->allFinite() && N.err->allFinite());
    EXPECT_TRUE(std::isfinite(s.app.ws.CHIQ.back()));
    EXPECT_EQ(s.app.messages.lines().back().rfind("CHI^2 = ", 0), 0u);

    // A geometric factor the file gives that is not finite costs its datum only.
    auto withK = wennerRows(10, 0.03);
    for (auto& r : withK) r.push_back(2 * M_PI * (r[2] - r[0]));  // Wenner: 2 pi a
    withK[5][6] = NAN;
    text = unifiedFile(line(10), withK, true);
    text.replace(text.find("err\n"), 4, "err\tk\n");
    write("factor.dat", text);
    Started k;
    ASSERT_TRUE(k.read("factor.dat"));
    EXPECT_TRUE(k.hasLine("Found invalid (Inf,NaN) app. res.! Neglecting 1 data"));
    EXPECT_EQ(k.app.ws.N->size(), 11);
    EXPECT_TRUE(k.app.ws.N->k.allFinite());
}

// The resistivity road keeps a datum whose IP value is missing: its misfit is
// that of the same line with a good IP value there.
TEST_F(Files, AnIpValueThatIsNotFiniteKeepsItsDatum) {
    auto rows = wennerRows(10, 0.03);
    for (auto& r : rows) r.push_back(5);
    auto read = [&](const std::string& name, double ip) {
        rows[6][6] = ip;  // the datum of 108 Ohm m, far from the start model
        std::string text = unifiedFile(line(10), rows, true);
        text.replace(text.find("err\n"), 4, "err\tip\n");
        write(name, text);
        auto s = std::make_unique<Started>();
        EXPECT_TRUE(s->read(name));
        return s;
    };
    const auto good = read("good.dat", 5);
    const auto missing = read("missing.dat", NAN);
    const Workspace& g = good->app.ws;
    const Workspace& m = missing->app.ws;
    ASSERT_EQ(m.N->size(), 12);
    EXPECT_TRUE(std::isnan((*m.N->ip)(6)));
    EXPECT_FALSE(missing->hasLine("Found invalid"));
    EXPECT_EQ(m.RMS, g.RMS);
    EXPECT_EQ(m.CHIQ, g.CHIQ);
    EXPECT_EQ(missing->app.messages.lines().back(), good->app.messages.lines().back());
}

TEST_F(Files, ReciprocalPairsAreReportedAndPlotted) {
    std::vector<std::vector<double>> rows = {
        {1, 2, 3, 4, 100, 0.03}, {3, 4, 1, 2, 90, 0.03},  {2, 3, 4, 5, 110, 0.03}, {4, 5, 2, 3, 120, 0.03},
        {1, 2, 4, 5, 95, 0.03},  {4, 5, 1, 2, 100, 0.03}, {1, 2, 5, 6, 80, 0.03}};
    write("rez.dat", unifiedFile(line(6), rows, true));
    Started s;
    ASSERT_TRUE(s.read("rez.dat"));
    EXPECT_TRUE(s.hasLine("Found reciprocals for 3 data"));
    EXPECT_TRUE(s.hasLine("std/max reciprocity = "));
    ASSERT_TRUE(s.app.figs.has(9));
    EXPECT_EQ(s.app.figs.figures[9].name, "Reciprocity crossplot");
    const Eigen::MatrixXd& rez = s.app.ws.N->extra.at("rez");
    EXPECT_EQ((rez.array() != 0).count(), 6);
    EXPECT_DOUBLE_EQ(rez(0), rez(1));
}

TEST_F(Files, SensitivityCacheGivesGridAndCoverage) {
    write("line.dat", wennerFile(10));
    const Eigen::Index nd = 12;
    Eigen::VectorXd x(4), z(3);
    x << 0, 3.0004, 6.0006, 9;
    z << 0, 1, 2.5;
    const Eigen::Index nc = 3 * 2;
    Eigen::MatrixXd S = Eigen::MatrixXd::Random(nd, nc);
    writeSensCache("line-sens.mat", S, x, z);
    Started s;
    ASSERT_TRUE(s.read("line.dat"));
    const Workspace& ws = s.app.ws;
    EXPECT_TRUE(s.hasLine("Loading sensitivity and parameterization from file"));
    EXPECT_TRUE(s.hasLine("Model(3x2=6 cells): x=0..9  z=0 1 2.5  Rho_0 = "));
    EXPECT_DOUBLE_EQ(ws.Mod.x(1), 3.0);
    EXPECT_DOUBLE_EQ(ws.Mod.x(2), 6.001);
    ASSERT_TRUE(ws.S);
    const Eigen::MatrixXd cov = S.cwiseAbs().colwise().sum();
    EXPECT_TRUE(ws.Mod.Cov.reshaped().isApprox(cov.transpose()));
    EXPECT_EQ(ws.Mod.Mref, ws.Mod.M);
    EXPECT_TRUE(s.app.figs.has(2));  // comparison window
    EXPECT_EQ(ws.malstat, 0);       // the model is shown
    // A matrix of other sizes is not taken, nor is its grid.
    writeSensCache("line-sens.mat", Eigen::MatrixXd::Ones(5, nc), x, z);
    Started t;
    ASSERT_TRUE(t.read("line.dat"));
    EXPECT_FALSE(t.app.ws.S);
    EXPECT_TRUE(t.hasLine("Sensitivity file not used: line-sens.mat: its sensitivity is 5x6, not 12x6 (data x cells)"));
    EXPECT_GT(t.app.ws.Mod.M.size(), nc);
    // A cache file that is no such file: the grid comes from the electrodes.
    write("line-sens.mat", "garbage");
    Started u;
    ASSERT_TRUE(u.read("line.dat"));
    EXPECT_TRUE(u.hasLine("Sensitivity file not used:"));
    EXPECT_TRUE(u.hasLine("Model(") );
}

TEST_F(Files, FreshGridIsCoarsenedForFarElectrodes) {
    std::vector<double> x;
    for (int i = 0; i < 10; ++i) x.push_back(0.5 * i);
    x.push_back(100);
    x.push_back(120);
    std::vector<std::vector<double>> rows;
    for (int e = 1; e + 3 <= 10; ++e) rows.push_back({double(e), double(e + 1), double(e + 2), double(e + 3), 100, 0.03});
    rows.push_back({1, 2, 11, 12, 100, 0.03});
    write("far.dat", unifiedFile(x, rows, true));
    Started s;
    ASSERT_TRUE(s.read("far.dat"));
    const Eigen::VectorXd& gx = s.app.ws.Mod.x;
    EXPECT_DOUBLE_EQ(gx(0), -8);
    EXPECT_DOUBLE_EQ(gx(gx.size() - 1), 128);
    EXPECT_DOUBLE_EQ(gx(1) - gx(0), 8);
    EXPECT_LE(gx.size(), 24);
}

TEST_F(Files, ReadingRemovesTheUndoFile) {
    write("line.dat", wennerFile(8));
    write("model.mat", "x");
    Started s;
    s.app.setEnabled("backtoold", true);
    ASSERT_TRUE(s.read("line.dat"));
    EXPECT_FALSE(fs::exists("model.mat"));
    EXPECT_FALSE(s.app.control("backtoold").enabled);
}

// Where /proc is not mounted (a chroot, a small container) an inversion step
// writes its cache and its undo file and is taken, and the work is saved.
TEST_F(Files, StepsAreTakenAndTheWorkSavedWhereNoProcIsMounted) {
    write("line.dat", wennerFile(12));
    Started s;
    ASSERT_TRUE(s.read("line.dat"));
    ASSERT_TRUE(s.app.call("starthom_Callback"));
    ::testing::internal::CaptureStderr();
    const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
        if (std::string why = veld::testing::withoutProc(); !why.empty()) return "not made: " + why;
        std::string said;
        s.ui.files.push_back((dir() / "work.mat").string());
        for (const char* command : {"invone_Callback", "invone_Callback", "filesave_Callback"})
            said += std::string(command) + (s.app.call(command) ? " done" : " failed: " + s.app.messages.lines().back()) + "\n";
        return said;
    });
    ::testing::internal::GetCapturedStderr();
    if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
        GTEST_SKIP() << "/proc cannot be unmounted here (" << o.text << ")";
    }
    EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
    EXPECT_EQ(o.text, "invone_Callback done\ninvone_Callback done\nfilesave_Callback done\n");
    for (const char* file : {"line-sens.mat", "model.mat", "work.mat"}) EXPECT_NO_THROW(readMat(file)) << file;
}

TEST_F(Files, AddMergesASecondFile) {
    write("a.dat", wennerFile(8));
    write("b.dat", unifiedFile(line(8), {{1, 2, 3, 4, 100, 0.02}, {2, 3, 4, 5, 110, 0.02}}, true));
    Started s;
    ::testing::internal::CaptureStderr();
    s.ui.files.push_back("b.dat");
    EXPECT_FALSE(s.app.call("addlb_Callback"));  // nothing to add to
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s.read("a.dat"));
    const auto nd = s.app.ws.N->r.size();
    s.ui.files.push_back("b.dat");
    ASSERT_TRUE(s.app.call("addlb_Callback"));
    EXPECT_TRUE(s.hasLine("Sum: 8 Electrodes, " + std::to_string(nd + 2) + " Datapoints"));
    EXPECT_EQ(s.app.ws.N->r.size(), nd + 2);
    EXPECT_EQ(s.app.ws.N->r(0), 100);  // the added data first
    EXPECT_EQ(s.app.ws.datfile, "b.dat");
    EXPECT_EQ(s.app.title, "Veldrin - a.dat");
    EXPECT_EQ(s.app.ws.RMS.size(), 1u);
    EXPECT_FALSE(s.app.ws.S);
}

// A unified file with electrodes at (x, z) and Wenner data over the first
// ones, then the further rows.
std::string placedFile(const std::vector<std::pair<double, double>>& elec, int nWenner,
                       const std::vector<std::vector<double>>& further = {}) {
    std::string s = std::to_string(elec.size()) + "# Number of electrodes\n# x z\n";
    for (auto [x, z] : elec) s += fmt::format("{}\t{}\n", x, z);
    auto rows = wennerRows(nWenner, 0.03);
    rows.insert(rows.end(), further.begin(), further.end());
    s += std::to_string(rows.size()) + "# Number of data\n#a\tb\tm\tn\trhoa\terr\n";
    for (const auto& r : rows) s += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", r[0], r[1], r[2], r[3], r[4], r[5]);
    return s;
}

// After a refused read or addition the window holds what it held before.
void expectUnchanged(const Started& s, const DataSet& N, const Model& Mod, const std::string& datfile) {
    const Workspace& ws = s.app.ws;
    ASSERT_TRUE(ws.N);
    EXPECT_EQ(ws.N->r, N.r);
    EXPECT_EQ(ws.N->elec, N.elec);
    EXPECT_EQ(ws.Mod.x, Mod.x);
    EXPECT_EQ(ws.Mod.M, Mod.M);
    EXPECT_EQ(ws.datfile, datfile);
}

// Electrodes in two boreholes: the depths of the grid come from the
// electrodes, so only the reading's own check refuses a datum whose A and M
// are one electrode.
TEST_F(Files, ReadingRefusesADatumWithItsElectrodesAtOnePlace) {
    std::string elec;
    for (const double x : {0.0, 10.0})
        for (int d = 1; d <= 5; ++d) elec += fmt::format("{}\t{}\n", x, d);
    std::vector<std::array<int, 4>> rows;
    for (int a = 1; a <= 4; ++a)
        for (int m = 6; m <= 9; ++m) rows.push_back({a, a + 1, m, m + 1});
    auto file = [&](const std::vector<std::array<int, 4>>& data) {
        std::string s = "10# Number of electrodes\n# x z\n" + elec + std::to_string(data.size()) +
                        "# Number of data\n#a\tb\tm\tn\trhoa\terr\n";
        for (const auto& r : data) s += fmt::format("{}\t{}\t{}\t{}\t100\t0.03\n", r[0], r[1], r[2], r[3]);
        return s;
    };
    write("holes.dat", file(rows));
    rows.push_back({2, 3, 2, 7});
    write("onePlace.dat", file(rows));
    Started s;
    ASSERT_TRUE(s.read("holes.dat"));
    const DataSet N = *s.app.ws.N;
    const Model Mod = s.app.ws.Mod;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.read("onePlace.dat"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "datum 17 (A=2, B=3, M=2, N=7) has coincident electrodes A and M: both are electrode 2\n");
    expectUnchanged(s, N, Mod, "holes.dat");
}

TEST_F(Files, FarOrAirborneElectrodesAreRefusedAndThePreviousDataStay) {
    std::vector<std::pair<double, double>> line10;
    for (int i = 0; i < 10; ++i) line10.push_back({double(i), 0});
    auto with = [&](int e, double x, double z) {
        auto v = line10;
        v[static_cast<std::size_t>(e)] = {x, z};
        return v;
    };
    auto withAnother = [&](double x) {
        auto v = line10;
        v.push_back({x, 0});
        return v;
    };
    auto withDepths = [&](std::vector<double> z) {
        auto v = line10;
        for (std::size_t i = 0; i < z.size(); ++i) v[i].second = z[i];
        return v;
    };
    write("good.dat", placedFile(line10, 10));
    struct Case {
        const char* file;
        std::string text;
        const char* says;  // the refusal names the electrode and why
    };
    const Case cases[] = {
        // Far beyond the others: the grid would need billions of columns.
        {"far.dat", placedFile(with(9, 4294967297.0, 0), 10), "at x=4.29497e+09 m"},
        {"far2.dat", placedFile(with(9, 1e7, 0), 10), "the model grid would need"},
        // A potential electrode far out: refused before its pseudosection is drawn.
        {"far-mid.dat", placedFile(with(7, 4294967297.0, 0), 10),
         "electrode 8 at x=4.29497e+09 m lies 4.29497e+09 m from its neighbour: the model grid would need"},
        {"far-mid2.dat", placedFile(with(7, 2.5e9, 0), 10), "electrode 8 at x=2.5e+09 m"},
        // Under water with z as elevation: 0 to -2.6 m.
        {"air.dat", placedFile(withDepths({0, -0.23, -0.5, -1, -1.4, -1.8, -2.2, -2.6, -2.6, -2.6}), 10),
         "electrode 2 at x=1 m lies 0.23 m above the ground surface"},
        // Two electrodes half a millimetre apart.
        {"close.dat", placedFile(with(5, 4.0005, 0), 10), "electrodes 5 and 6 lie 0.0005 m apart"},
        // A datum whose A and M lie at one place.
        {"coincident.dat", placedFile(withAnother(1e-7), 10, {{1, 10, 11, 9, 100, 0.03}}),
         "datum 13 (A=1, B=10, M=11, N=9) has coincident electrodes A and M: electrodes 1 and 11 lie 1e-07 m apart "
         "(x=0 and x=1e-07 m), at one place"},
    };
    for (const Case& c : cases) {
        write(c.file, c.text);
        for (const char* command : {"fileread_Callback", "addlb_Callback"}) {
            Started s;
            ASSERT_TRUE(s.read("good.dat"));
            const DataSet N = *s.app.ws.N;
            const Model Mod = s.app.ws.Mod;
            s.ui.files.push_back(c.file);
            ::testing::internal::CaptureStderr();
            EXPECT_FALSE(s.app.call(command)) << c.file << " " << command;
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find(c.says), std::string::npos) << c.file << " " << command << ": " << err;
            // Refused at reading, before anything was drawn.
            for (const char* late : {"bad_alloc", "pseudosection"})
                EXPECT_EQ(err.find(late), std::string::npos) << c.file << " " << command << ": " << err;
            expectUnchanged(s, N, Mod, "good.dat");
        }
    }
    // The message lists every electrode above the ground.
    Started s;
    write("air2.dat", cases[4].text);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.read("air2.dat"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("9 electrodes lie above the ground: 2-10"), std::string::npos);
    EXPECT_FALSE(s.app.ws.N);
}

// A 2 km line, 401 electrodes 5 m apart with Wenner a = 1..20 (7390 data),
// electrode 201 recorded 0.1 m off: its pseudosection has 39701 columns
// 0.05 m apart. It is read and drawn, and a click on a datum finds it.
TEST_F(Files, ALongLineWithOneElectrodeSlightlyOffIsDrawnAndPicked) {
    std::vector<double> x = line(401, 5);
    x[200] += 0.1;
    std::vector<std::vector<double>> rows;
    for (int a = 1; a <= 20; ++a)
        for (int e = 1; e + 3 * a <= 401; ++e)
            rows.push_back({double(e), double(e + 3 * a), double(e + a), double(e + 2 * a), 100.0 + 0.1 * e, 0.03});
    write("long.dat", unifiedFile(x, rows, true));
    Started s;
    ::testing::internal::CaptureStderr();
    const bool read = s.read("long.dat");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(read) << err;
    EXPECT_EQ(err.find("pseudosection"), std::string::npos) << err;
    const DataSet& N = *s.app.ws.N;
    ASSERT_EQ(N.r.size(), 7390);
    EXPECT_EQ(s.app.ws.malstat, 1);
    EXPECT_EQ(s.app.fieldAxes().all<Patch>().size(), 7390u);

    const PseudoPositions P = midkonf2d(N);
    ASSERT_EQ(P.mids.size(), 39701);
    // The first datum, one on the displaced electrode (M = 201), the last.
    for (Eigen::Index nr : {Eigen::Index(1), Eigen::Index(200), Eigen::Index(7390)}) {
        SCOPED_TRACE(nr);
        ASSERT_GT(P.ii(nr - 1), 0);
        s.app.lastClick = {P.mids(P.ii(nr - 1) - 1), double(P.kk(nr - 1)), true, std::nullopt};
        s.ui.questions.push_back("No");
        ASSERT_TRUE(s.app.call("malfeld_ButtonDownFcn"));
        ASSERT_FALSE(s.ui.requests.empty());
        EXPECT_EQ(s.ui.requests.back().title, "Delete Datum?");
        EXPECT_EQ(s.ui.requests.back().prompt.rfind(fmt::format("Nr {}: rhoa=", nr), 0), 0u)
            << s.ui.requests.back().prompt;
    }
    EXPECT_EQ(N.m(199), 201);
    // Columns are 0.05 m apart, boxes 5 m wide: a click anywhere in a box
    // finds its datum.
    for (double off : {-2.4, -1.0, 0.3, 2.4}) {
        const Eigen::Index nr = 5000;
        s.app.lastClick = {P.mids(P.ii(nr - 1) - 1) + off, double(P.kk(nr - 1)) + 0.3, true, std::nullopt};
        s.ui.questions.push_back("No");
        ASSERT_TRUE(s.app.call("malfeld_ButtonDownFcn"));
        EXPECT_EQ(s.ui.requests.back().prompt.rfind(fmt::format("Nr {}: rhoa=", nr), 0), 0u) << off;
    }
    // Deleting it draws the pseudosection again.
    s.ui.questions.push_back("Yes");
    ASSERT_TRUE(s.app.call("malfeld_ButtonDownFcn"));
    EXPECT_EQ(s.app.ws.N->r.size(), 7389);
    EXPECT_EQ(s.app.fieldAxes().all<Patch>().size(), 7389u);

    // With less memory than its columns need, drawing and picking are refused
    // naming the columns and both figures, and the data stay.
    MemoryCap cap(2e5);
    for (const char* command : {"showdata_Callback", "malfeld_ButtonDownFcn"}) {
        SCOPED_TRACE(command);
        const auto asked = s.ui.requests.size();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(s.app.call(command));
        const std::string refusal = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(refusal.find("the electrodes span 2000 m in x with a column step of 0.05 m: the pseudosection of "
                               "39701 columns would need 347 kB; "),
                  std::string::npos)
            << refusal;
        EXPECT_NE(refusal.find(" are available"), std::string::npos) << refusal;
        EXPECT_EQ(s.ui.requests.size(), asked);
        EXPECT_EQ(s.app.ws.N->r.size(), 7389);
    }
}

TEST_F(Files, CacheGridBeyondTheBoundsIsNotUsed) {
    write("line.dat", wennerFile(10));
    struct Case {
        const char* what;
        Eigen::VectorXd x, z;
    };
    // Nodes 1 m apart from 0 m.
    auto nodes = [](Eigen::Index n) { return Eigen::VectorXd::LinSpaced(n, 0, double(n - 1)); };
    const Case cases[] = {
        {"columns", nodes(kMaxGridColumns + 2), nodes(3)},
        {"layers", nodes(11), nodes(kMaxGridLayers + 2)},
        {"cells", nodes(2101), nodes(2101)},
    };
    for (const Case& c : cases) {
        writeSensCache("line-sens.mat", Eigen::MatrixXd::Zero(1, 1), c.x, c.z);
        Started s;
        ASSERT_TRUE(s.read("line.dat")) << c.what;
        EXPECT_TRUE(s.hasLine("Sensitivity file not used: ")) << c.what;
        EXPECT_LE(s.app.ws.Mod.M.size(), 1000) << c.what;  // the grid of the electrodes
        EXPECT_FALSE(s.app.ws.S) << c.what;
    }
}

TEST_F(Files, AddedNegativeApparentResistivitiesAreDropped) {
    write("a.dat", wennerFile(8));
    auto rows = wennerRows(8, 0.03);
    rows[0][4] = -50;
    rows[1][4] = 0;
    write("neg.dat", unifiedFile(line(8), rows, true));
    Started s;
    ASSERT_TRUE(s.read("a.dat"));
    const auto nd = s.app.ws.N->r.size();
    s.ui.files.push_back("neg.dat");
    ASSERT_TRUE(s.app.call("addlb_Callback"));
    EXPECT_TRUE(s.hasLine("Found negative app. res.! Neglecting 2 data"));
    EXPECT_EQ(s.app.ws.N->r.size(), nd + static_cast<Eigen::Index>(rows.size()) - 2);
    EXPECT_GT(s.app.ws.N->r.minCoeff(), 0);
    EXPECT_TRUE(std::isfinite(s.app.ws.CHIQ.back()));
    EXPECT_EQ(s.app.messages.lines().back().find("nan"), std::string::npos) << s.app.messages.lines().back();
    // A step from the added data reports a finite misfit.
    ASSERT_TRUE(s.app.call("invone_Callback"));
    for (double c : s.app.ws.CHIQ) EXPECT_TRUE(std::isfinite(c));
    // Mostly negative values are flipped as the reading does; a file of
    // nothing usable adds nothing.
    for (auto& r : rows) r[4] = -r[4];
    write("flip.dat", unifiedFile(line(8), rows, true));
    s.ui.files.push_back("flip.dat");
    ASSERT_TRUE(s.app.call("addlb_Callback"));
    EXPECT_GT(s.app.ws.N->r.minCoeff(), 0);
    for (auto& r : rows) r[4] = 0;
    write("allneg.dat", unifiedFile(line(8), rows, true));
    const DataSet before = *s.app.ws.N;
    s.ui.files.push_back("allneg.dat");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("addlb_Callback"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("No valid data left in allneg.dat"), std::string::npos);
    EXPECT_EQ(s.app.ws.N->r, before.r);
}

TEST_F(Files, WriteOwnFormatAndRes2dinvAndReadBack) {
    write("profile.ohm", wennerFile(8));
    Started s;
    ASSERT_TRUE(s.read("profile.ohm"));
    s.ui.files.push_back((dir() / "new").string());
    ASSERT_TRUE(s.app.call("filewrite_Callback"));
    EXPECT_EQ(s.ui.requests.back().start, "profile.dat");
    EXPECT_EQ(s.ui.requests.back().title, "Save Datum Points");
    EXPECT_EQ(s.app.ws.datfile, "new.dat");
    EXPECT_EQ(s.app.title, "Veldrin - new.dat");
    EXPECT_TRUE(s.hasLine("Saving data to file new.dat"));
    const DataSet back = readinv2dfile("new.dat");
    EXPECT_TRUE(back.r.isApprox(s.app.ws.N->r, 1e-6));
    EXPECT_EQ(back.a, s.app.ws.N->a);

    fs::create_directories("sub");
    s.ui.files.push_back((dir() / "sub" / "line1.dat").string());
    ASSERT_TRUE(s.app.call("savelb_Callback"));
    EXPECT_EQ(s.ui.requests.back().start, "new1.dat");
    EXPECT_EQ(s.app.ws.datfile, (fs::path("sub") / "line1.dat").string());
    EXPECT_TRUE(s.hasLine("Exporting to Res2dinv file sub/line1.dat"));
    const DataSet res = readres2dinvfile("sub/line1.dat");
    ASSERT_EQ(res.r.size(), s.app.ws.N->r.size());
    EXPECT_TRUE(res.r.isApprox(s.app.ws.N->r, 1e-4));

    // A write that fails leaves the data file name as it was.
    s.ui.files.push_back((dir() / "no" / "such" / "x.dat").string());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("filewrite_Callback"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.app.ws.datfile, (fs::path("sub") / "line1.dat").string());
}

void expectSameData(const DataSet& a, const DataSet& b) {
    EXPECT_EQ(a.elec, b.elec);
    EXPECT_EQ(a.a, b.a);
    EXPECT_EQ(a.b, b.b);
    EXPECT_EQ(a.m, b.m);
    EXPECT_EQ(a.n, b.n);
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.k, b.k);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(a.topo, b.topo);
    EXPECT_EQ(a.i, b.i);
    EXPECT_EQ(a.proz, b.proz);
    EXPECT_EQ(a.umin, b.umin);
    EXPECT_EQ(a.extra.size(), b.extra.size());
}

TEST_F(Files, WorkspaceRoundTrip) {
    write("line.dat", wennerFile(10));
    Started s;
    ASSERT_TRUE(s.read("line.dat"));
    Workspace& ws = s.app.ws;
    ws.N->topo = Eigen::MatrixXd(2, 2);
    *ws.N->topo << 0, 10, 9, 12;
    // The settings of the error dialog: one current for all data.
    ws.N->i = Eigen::VectorXd::Constant(1, 0.05);
    ws.N->proz = 2.5;
    ws.N->umin = 0.2;
    ws.FIX = Eigen::MatrixXd::Zero(ws.Mod.nx(), ws.Mod.nz());
    ws.FIX(1, 1) = -1;
    ws.XX = Eigen::MatrixXd::Ones(ws.Mod.nx() - 1, ws.Mod.nz());
    ws.IP = Eigen::MatrixXd::Constant(ws.Mod.nx(), ws.Mod.nz(), 5);
    ws.S = TransposedSens{Eigen::MatrixXd::Random(ws.Mod.M.size(), ws.N->r.size()).sparseView()};
    ws.CHIQ = {12.3, 4.5};
    ws.RMS = {20, 3.21};
    ws.INV.lam = 12;
    ws.MAL.cmin = 10;
    const Workspace saved = ws;
    const auto lines = s.app.messages.lines();
    s.ui.files.push_back((dir() / "work.mat").string());
    ASSERT_TRUE(s.app.call("filesave_Callback"));
    EXPECT_EQ(s.ui.requests.back().start, "line.mat");
    EXPECT_TRUE(s.hasLine("Saving workspace to file "));

    Started t;
    t.ui.files.push_back((dir() / "work.mat").string());
    ASSERT_TRUE(t.app.call("fileload_Callback"));
    const Workspace& w = t.app.ws;
    expectSameData(*w.N, *saved.N);
    EXPECT_EQ(w.Mod.x, saved.Mod.x);
    EXPECT_EQ(w.Mod.z, saved.Mod.z);
    EXPECT_EQ(w.Mod.M, saved.Mod.M);
    EXPECT_EQ(w.Mod.R, saved.Mod.R);
    EXPECT_EQ(w.FIX, saved.FIX);
    EXPECT_EQ(w.XX, saved.XX);
    EXPECT_EQ(w.ZZ, saved.ZZ);
    EXPECT_EQ(w.IP, saved.IP);
    EXPECT_EQ(w.CHIQ, saved.CHIQ);
    EXPECT_EQ(w.RMS, saved.RMS);
    EXPECT_EQ(w.INV.lam, 12);
    EXPECT_EQ(w.MAL.cmin, 10);
    ASSERT_TRUE(w.S);
    ASSERT_TRUE(std::holds_alternative<TransposedSens>(*w.S));
    EXPECT_TRUE(std::get<TransposedSens>(*w.S).St.isApprox(std::get<TransposedSens>(*saved.S).St));
    EXPECT_EQ(w.datfile, "line.dat");
    EXPECT_EQ(t.app.title, "Veldrin - line.dat");
    // The message list as it stood before the save, then the model view's lines.
    ASSERT_GE(t.app.messages.lines().size(), lines.size());
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), t.app.messages.lines().begin()));
    EXPECT_EQ(w.malstat, 0);
}

// A workspace whose S states another shape than data x cells of its N and
// Mod (of data N = [] none) is read without it, as no sensitivity, S set
// aside at its header (here its data do not decode past it), saying so as a
// sensitivity file set aside does; one of their shape is read, and a damaged
// one refuses the file.
TEST_F(Files, AWorkspaceSensitivityOfAnotherShapeIsSetAsideUnread) {
    write("line.dat", wennerFile(10));
    Started s;
    ASSERT_TRUE(s.read("line.dat"));
    const Eigen::Index nd = s.app.ws.N->r.size(), nc = s.app.ws.Mod.M.size();
    s.app.ws.S = Eigen::MatrixXd(Eigen::MatrixXd::Random(nd, nc));
    const std::string file = (dir() / "work.mat").string();
    s.ui.files.push_back(file);
    ASSERT_TRUE(s.app.call("filesave_Callback"));
    MatVars vars = readMat(file);
    ASSERT_TRUE(vars.take("S"));
    MatVars noData = vars;
    noData.set("N", MatValue());
    const struct Case {
        int rows, cols;
        const MatVars* vars;
        std::string setAside;  // empty: read
    } cases[] = {
        {23170, 23170, &vars, fmt::format("its sensitivity is 23170x23170, not {}x{} (data x cells)", nd, nc)},
        {int(nc), int(nd) + 1, &vars,
         fmt::format("its sensitivity is {}x{}, not {}x{} (data x cells)", nc, nd + 1, nd, nc)},
        {int(nd), int(nc), &noData, fmt::format("its sensitivity is {}x{}, not 0x{} (data x cells)", nd, nc, nc)},
        {int(nd), int(nc), &vars, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        writeMat(file, *c.vars);
        veld::testing::appendUndecodableMatrix(file, "S", c.rows, c.cols);
        Started t;
        t.app.ws.S = Eigen::MatrixXd(Eigen::MatrixXd::Ones(3, 3));
        t.ui.files.push_back(file);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(t.app.call("fileload_Callback"), !c.setAside.empty());
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (!c.setAside.empty()) {
            EXPECT_FALSE(t.app.ws.S) << "no sensitivity";
            EXPECT_TRUE(t.hasLine("Sensitivity not used: " + file + ": " + c.setAside));
            EXPECT_EQ(bool(t.app.ws.N), c.vars == &vars);
            if (t.app.ws.N) expectSameData(*t.app.ws.N, *s.app.ws.N);
            EXPECT_TRUE(modelToMat(t.app.ws.Mod) == modelToMat(s.app.ws.Mod));
        } else {
            EXPECT_NE(err.find("work.mat: its variable S does not decode"), std::string::npos) << err;
            EXPECT_TRUE(t.app.ws.S) << "nothing replaced";
            EXPECT_FALSE(t.hasLine("Sensitivity not used: "));
        }
    }
}

// A workspace written by another tool may hold a variable whose name is no
// MAT name: it is passed over, and the workspace read.
TEST_F(Files, AWorkspaceWithAnOddExtraVariableIsRead) {
    write("line.dat", wennerFile(10));
    Started s;
    ASSERT_TRUE(s.read("line.dat"));
    const std::string file = (dir() / "work.mat").string();
    s.ui.files.push_back(file);
    ASSERT_TRUE(s.app.call("filesave_Callback"));
    veld::testing::appendNamedPair(file, "1st");
    Started t;
    t.ui.files.push_back(file);
    ASSERT_TRUE(t.app.call("fileload_Callback"));
    ASSERT_TRUE(t.app.ws.N);
    expectSameData(*t.app.ws.N, *s.app.ws.N);
    EXPECT_EQ(t.app.ws.Mod.M, s.app.ws.Mod.M);
}

TEST_F(Files, BadWorkspaceChangesNothing) {
    write("line.dat", wennerFile(8));
    Started s;
    ASSERT_TRUE(s.read("line.dat"));
    const Eigen::VectorXd r = s.app.ws.N->r;
    MatVars v;
    InvOptions inv;
    inv.lam = 1;
    v.set("INV", MatValue(toMat(inv)));
    DataSet N = *s.app.ws.N;
    N.a(0) = 99;  // no such electrode
    v.set("N", dataSetToMat(N));
    writeMat("bad.mat", v);
    s.ui.files.push_back("bad.mat");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("fileload_Callback"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("bad.mat"), std::string::npos);
    EXPECT_NE(err.find("N.a"), std::string::npos);
    EXPECT_EQ(s.app.ws.INV.lam, 30);
    EXPECT_EQ(s.app.ws.N->r, r);
}

// The data of a workspace get the checks of reading, with the same messages
// after the file's name; a refused file replaces nothing.
TEST_F(Files, WorkspaceDataGetTheChecksOfReading) {
    write("line.dat", wennerFile(10));
    Started s;
    ASSERT_TRUE(s.read("line.dat"));
    const DataSet held = *s.app.ws.N;
    const Model mod = s.app.ws.Mod;
    // Datum 1 is A=1, B=4, M=2, N=3.
    ASSERT_EQ(held.a(0), 1);
    ASSERT_EQ(held.m(0), 2);
    struct Case {
        const char* what;
        std::function<void(DataSet&)> change;  // of the data the file holds
        std::optional<Eigen::MatrixXd> electrodes;  // the older layout's variable, instead of N
        const char* says;
    };
    auto moved = [&](int e, double x, double z) {
        Eigen::MatrixXd el = held.elec;
        el(e - 1, 0) = x;
        el(e - 1, 1) = z;
        return el;
    };
    const Case cases[] = {
        {"A = M", [](DataSet& N) { N.m(0) = 1; }, std::nullopt,
         "datum 1 (A=1, B=4, M=1, N=3) has coincident electrodes A and M: both are electrode 1"},
        {"A and M 1e-7 m apart",
         [](DataSet& N) {
             N.elec.conservativeResize(N.elec.rows() + 1, Eigen::NoChange);
             N.elec.row(N.elec.rows() - 1) << 1e-7, 0;
             N.m(0) = static_cast<int>(N.elec.rows());
         },
         std::nullopt,
         "datum 1 (A=1, B=4, M=11, N=3) has coincident electrodes A and M: electrodes 1 and 11 lie 1e-07 m apart "
         "(x=0 and x=1e-07 m), at one place"},
        {"two electrodes a hair apart", [](DataSet& N) { N.elec(5, 0) = 4.0005; }, std::nullopt,
         "electrodes 5 and 6 lie 0.0005 m apart"},
        {"above the ground", [](DataSet& N) { N.elec(1, 1) = -0.5; }, std::nullopt,
         "electrode 2 at x=1 m lies 0.5 m above the ground surface"},
        {"an infinite position", [](DataSet& N) { N.elec(2, 0) = INFINITY; }, std::nullopt,
         "the position of electrode 3 is Inf, not a finite number"},
        {"a position too far", [](DataSet& N) { N.elec(9, 0) = 1e13; }, std::nullopt,
         "the position of electrode 10 is 1e+13 m, more than 9e+12 m from 0: too far for the model grid"},
        {"too far for a grid", [](DataSet& N) { N.elec(9, 0) = 4294967297.0; }, std::nullopt, "at x=4.29497e+09 m"},
        {"an apparent resistivity beyond the range", [](DataSet& N) { N.r(4) = 1e308; }, std::nullopt,
         "variable N.r: datum 5 holds 1e+308, not a value from 1e-50 to 1e+50 (or 0)"},
        {"an infinite error", [](DataSet& N) { (*N.err)(6) = INFINITY; }, std::nullopt,
         "variable N.err: datum 7 holds Inf, not a value from 1e-50 to 1e+50 (or 0)"},
        {"the older layout's electrodes at one place", nullptr, moved(2, 0, 0),
         "datum 1 (A=1, B=4, M=2, N=3) has coincident electrodes A and M"},
        {"the older layout's electrodes too few", nullptr, held.elec.topRows(5),
         "variable electrodes: datum 3 names electrode 6 of 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MatVars v;
        InvOptions inv;
        inv.lam = 1;
        v.set("INV", MatValue(toMat(inv)));
        Model other = mod;
        other.M *= 2;
        v.set("Mod", modelToMat(other));
        if (c.change) {
            DataSet N = held;
            c.change(N);
            v.set("N", dataSetToMat(N));
        }
        if (c.electrodes) v.set("electrodes", MatValue(*c.electrodes));
        writeMat("bad.mat", v);
        s.ui.files.push_back("bad.mat");
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(s.app.call("fileload_Callback"));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("bad.mat: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(s.app.ws.INV.lam, 30);
        EXPECT_TRUE(dataSetToMat(*s.app.ws.N) == dataSetToMat(held));
        EXPECT_EQ(s.app.ws.Mod.M, mod.M);
    }
    // A file of the data's own electrodes, or without data, is taken; a
    // record the file lacks stays.
    MatVars v;
    v.set("electrodes", MatValue(held.elec));
    InvOptions inv;
    inv.lam = 1;
    v.set("INV", MatValue(toMat(inv)));
    writeMat("good.mat", v);
    s.ui.files.push_back("good.mat");
    ASSERT_TRUE(s.app.call("fileload_Callback"));
    EXPECT_EQ(s.app.ws.INV.lam, 1);
    EXPECT_TRUE(dataSetToMat(*s.app.ws.N) == dataSetToMat(held));
    EXPECT_EQ(s.app.ws.Mod.M, mod.M);
}

TEST_F(Files, WorkspaceSavedBeforeAnyDataNamesItsDataFile) {
    Started s;
    fs::create_directories("w");
    s.ui.files.push_back((dir() / "w" / "empty.mat").string());
    ASSERT_TRUE(s.app.call("filesave_Callback"));
    EXPECT_EQ(s.ui.requests.back().start, "");
    Started t;
    t.ui.files.push_back((dir() / "w" / "empty.mat").string());
    ::testing::internal::CaptureStderr();
    t.app.call("fileload_Callback");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.app.ws.datfile, (fs::path("w") / "empty.dat").string());
    EXPECT_FALSE(t.app.ws.N);
    EXPECT_EQ(t.app.ws.INV.lam, 30);
}

// The files the programs write, cut short anywhere, are refused by the reader
// naming the file, whether every variable or only those used are read.
TEST_F(Files, SavedMatFilesCutShortAreRefusedWhereverTheyEnd) {
    fs::copy_file(testing::example("permafrost-wenner.dat"), "permafrost-wenner.dat");
    {
        // The batch program's sensitivity file of the example.
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_EQ(batch::run({"-C", "permafrost-wenner.dat"}, out, err), 0);
        std::fclose(out);
        std::fclose(err);
    }
    Started s;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.read("permafrost-wenner.dat"));
    ASSERT_TRUE(s.app.call("saveopts_Callback"));
    saveUndoCopy(s.app);
    s.ui.files.push_back((dir() / "work.mat").string());
    ASSERT_TRUE(s.app.call("filesave_Callback"));
    ::testing::internal::GetCapturedStderr();

    struct Saved {
        std::string file;
        std::vector<std::string> used;  // what the programs read of it
    };
    const Saved saved[] = {{"permafrost-wenner-sens.mat", {"S", "xsave", "zsave"}},
                           {"work.mat", {"N", "Mod", "S", "mess"}},
                           {"model.mat", {"Mod", "CHIQ", "RMS"}},
                           {"setup.mat", {"FOR", "INV", "MAL"}}};
    for (const Saved& f : saved) {
        const std::string bytes = veld::testing::slurp(f.file);
        ASSERT_GT(bytes.size(), 256u) << f.file;
        ASSERT_NO_THROW(readMat(f.file));
        // Inside the header, inside the first variable's tag, every sixteenth, a byte before the end.
        std::vector<std::size_t> cuts{1, 64, 127, 131};
        for (std::size_t k = 1; k < 16; ++k) cuts.push_back(bytes.size() * k / 16);
        cuts.push_back(bytes.size() - 1);
        const std::string cut = (dir() / ("cut-" + f.file)).string();
        for (const std::size_t len : cuts) {
            std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, len);
            for (const bool all : {true, false}) {
                try {
                    all ? readMat(cut) : readMat(cut, f.used);
                    ADD_FAILURE() << f.file << " cut at " << len << " of " << bytes.size() << " read as whole";
                } catch (const IncompleteMatFile& e) {
                    EXPECT_EQ(std::string(e.what()).rfind(cut + ": ", 0), 0u) << e.what();
                } catch (const Error& e) {
                    ADD_FAILURE() << f.file << " cut at " << len << ": " << e.what();
                }
            }
        }
    }
}

// Load Workspace of another survey's workspace cut short: refused naming the
// file; the data, model, sensitivity, message list (but for the refusal),
// title and the data's sensitivity file stay as they were, and the next step
// works on them.
TEST_F(Files, WorkspaceCutShortIsRefusedAndChangesNothing) {
    write("other.dat", unifiedFile(line(24, 2), testing::surveyRows(24), true));
    {
        Started o;
        ASSERT_TRUE(o.read("other.dat"));
        ASSERT_TRUE(o.app.call("compsens_Callback"));
        o.ui.files.push_back((dir() / "other.mat").string());
        ASSERT_TRUE(o.app.call("filesave_Callback"));
    }
    write("line.dat", wennerFile(10));
    Started s;
    ASSERT_TRUE(s.read("line.dat"));
    ASSERT_TRUE(s.app.call("compsens_Callback"));
    const Workspace before = s.app.ws;
    const std::string title = s.app.title;
    const std::string cache = veld::testing::slurp("line-sens.mat");
    ASSERT_FALSE(cache.empty());
    const std::string whole = veld::testing::slurp("other.mat");
    const std::string cut = (dir() / "cut.mat").string();
    for (const std::size_t len : {whole.size() / 4, whole.size() / 2, 3 * whole.size() / 4, whole.size() - 1}) {
        SCOPED_TRACE(len);
        std::ofstream(cut, std::ios::binary | std::ios::trunc) << whole.substr(0, len);
        s.ui.files.push_back(cut);
        std::vector<std::string> lines = s.app.messages.lines();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(s.app.call("fileload_Callback"));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(cut + ": the file is cut short"), std::string::npos) << err;
        // Compared as stored values, which differ, not fail, in their sizes.
        const Workspace& ws = s.app.ws;
        ASSERT_TRUE(ws.N);
        EXPECT_TRUE(dataSetToMat(*ws.N) == dataSetToMat(*before.N));
        EXPECT_TRUE(modelToMat(ws.Mod) == modelToMat(before.Mod));
        ASSERT_TRUE(ws.S);
        EXPECT_TRUE(sensToMat(*ws.S) == sensToMat(*before.S));
        EXPECT_EQ(ws.CHIQ, before.CHIQ);
        EXPECT_EQ(ws.INV.lam, before.INV.lam);
        EXPECT_EQ(ws.datfile, before.datfile);
        // The list only gains the refusal.
        ASSERT_EQ(s.app.messages.lines().size(), lines.size() + 1);
        EXPECT_EQ(s.app.messages.lines().back().rfind("Error: " + cut + ": the file is cut short", 0), 0u);
        lines.push_back(s.app.messages.lines().back());
        EXPECT_EQ(s.app.messages.lines(), lines);
        EXPECT_EQ(s.app.title, title);
        EXPECT_EQ(veld::testing::slurp("line-sens.mat"), cache);
    }
    // The next step works on the data's own state and writes its own grid.
    ASSERT_TRUE(s.app.call("compsens_Callback"));
    const SensCache c = readSensCache("line-sens.mat");
    EXPECT_EQ(c.xsave, before.Mod.x);
    EXPECT_EQ(c.zsave, before.Mod.z);
}

// A sensitivity file cut short beside the data is not taken for the grid of
// the data read: the grid comes from the electrodes.
TEST_F(Files, SensitivityFileCutShortGivesTheGridOfTheElectrodes) {
    write("line.dat", wennerFile(10));
    const auto [x, z] = freshGrid("line.dat");
    // Another survey's grid with a matrix that fits these data on it.
    const Eigen::VectorXd ox = Eigen::VectorXd::LinSpaced(50, -10, 480), oz = Eigen::VectorXd::LinSpaced(6, 0, 25);
    writeSensCache("line-sens.mat", Eigen::MatrixXd::Random(12, 49 * 5), ox, oz);
    fs::resize_file("line-sens.mat", fs::file_size("line-sens.mat") * 3 / 4);
    Started s;
    ASSERT_TRUE(s.read("line.dat"));
    EXPECT_TRUE(s.hasLine("Sensitivity file not used: line-sens.mat: the file is cut short"));
    EXPECT_EQ(s.app.ws.Mod.x, x);
    EXPECT_EQ(s.app.ws.Mod.z, z);
    EXPECT_FALSE(s.app.ws.S);
}

}  // namespace
}  // namespace veld::gui

namespace veld::gui {
namespace {

// The variables of a MAT file in order, each with the offset where it ends.
std::vector<std::pair<std::string, std::size_t>> variableEnds(const std::string& path) {
    const std::string bytes = veld::testing::slurp(path);
    std::vector<std::pair<std::string, std::size_t>> out;
    std::size_t at = 128;
    const MatVars vars = readMat(path);
    for (const auto& [name, value] : vars.all()) {
        std::uint32_t n = 0;
        std::memcpy(&n, bytes.data() + at + 4, 4);
        at += 8 + n;
        out.emplace_back(name, at);
    }
    EXPECT_EQ(at, bytes.size()) << path;
    return out;
}

// The model of one line with its misfit histories held over the same survey
// 1000 m away (no road leaves it so; a workspace load refuses it): its model
// grid holds none of the data's electrodes. Every road to a sensitivity on it
// is refused before any work, naming the electrode and the grid; the line's
// sensitivity file keeps its own grid, and the line reads and steps afterwards.
TEST_F(Files, AGridThatDoesNotHoldTheElectrodesGetsNoSensitivity) {
    writeLineAndItsShift();
    Started s;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.read("line.dat"));
    ASSERT_TRUE(s.app.call("invone_Callback"));
    const Model other = s.app.ws.Mod;
    const std::vector<double> chiq = s.app.ws.CHIQ, rms = s.app.ws.RMS;
    ASSERT_TRUE(s.read("shift.dat"));
    ASSERT_TRUE(s.app.call("invone_Callback"));
    const std::string cache = veld::testing::slurp("shift-sens.mat");
    s.app.ws.Mod = other;
    s.app.ws.CHIQ = chiq;
    s.app.ws.RMS = rms;
    s.app.ws.S.reset();
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(s.app.ws.datfile, "shift.dat");
    ASSERT_LT(s.app.ws.Mod.x.maxCoeff(), 100);
    const Model mod = s.app.ws.Mod;
    for (const char* command : {"invone_Callback", "invauto_Callback", "compsens_Callback"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(s.app.call(command)) << command;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("The data and the model grid do not belong together: electrode 1 at x=1000 m, z=0 m lies "
                           "outside the model grid (x="),
                  std::string::npos)
            << command << ": " << err;
        EXPECT_TRUE(veld::testing::slurp("shift-sens.mat") == cache) << command;
        EXPECT_TRUE(modelToMat(s.app.ws.Mod) == modelToMat(mod)) << command;
        EXPECT_FALSE(s.app.ws.S) << command;
    }
    // The line's own cache serves its next reading, and the step goes on.
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.read("shift.dat"));
    EXPECT_TRUE(s.hasLine("Loading sensitivity and parameterization from file"));
    EXPECT_TRUE(s.app.call("invone_Callback"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const SensCache c = readSensCache("shift-sens.mat");
    EXPECT_LE(c.xsave.minCoeff(), 1000);
    EXPECT_GE(c.xsave.maxCoeff(), 1046);
}

// A model that does not fit its grid (cells of another grid) gets no
// sensitivity either.
TEST_F(Files, AModelOfOtherCellsThanItsGridGetsNoSensitivity) {
    write("line.dat", wennerFile(12));
    Started s;
    ASSERT_TRUE(s.read("line.dat"));
    s.app.ws.Mod.M = Eigen::MatrixXd::Constant(s.app.ws.Mod.nx() + 1, s.app.ws.Mod.nz(), 100);
    s.app.ws.Mod.isfor = true;
    for (const char* command : {"invone_Callback", "compsens_Callback"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(s.app.call(command)) << command;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("The data and the model grid do not belong together: the model holds "), std::string::npos)
            << command << ": " << err;
        EXPECT_FALSE(fs::exists("line-sens.mat")) << command;
    }
}

// Reading a data file: a cache whose grid does not hold the data's
// electrodes, or whose matrix is refused, is set aside whole, saying why:
// the grid is built from the data. One that fits is taken.
TEST_F(Files, ACacheThatDoesNotFitTheDataIsSetAsideWhole) {
    write("line.dat", wennerFile(10));
    const auto [fx, fz] = freshGrid("line.dat");
    const Eigen::Index nd = 12;
    auto nodes = [](double a, double b, Eigen::Index n) { return Eigen::VectorXd::LinSpaced(n, a, b); };
    struct Case {
        const char* what;
        Eigen::VectorXd x, z;
        Eigen::Index rows, cols;
        const char* why;  // nullptr: taken
    } cases[] = {
        {"the line's grid", nodes(-1, 10, 12), nodes(0, 3, 4), nd, 33, nullptr},
        {"the line's grid, stored cells x data", nodes(-1, 10, 12), nodes(0, 3, 4), 33, nd, nullptr},
        {"another line's grid", nodes(990, 1010, 21), nodes(0, 3, 4), nd, 60,
         "Sensitivity file not used: line-sens.mat: its grid does not hold the data: electrode 1 at x=0 m, z=0 m lies "
         "outside the model grid (x=990..1010 m, z=0..3 m) (all 10 electrodes lie outside it)"},
        {"a grid too short", nodes(-1, 8, 10), nodes(0, 3, 4), nd, 27,
         "Sensitivity file not used: line-sens.mat: its grid does not hold the data: electrode 10 at x=9 m, z=0 m lies "
         "outside the model grid (x=-1..8 m, z=0..3 m)"},
        {"the matrix of other data", nodes(-1, 10, 12), nodes(0, 3, 4), 5, 33,
         "Sensitivity file not used: line-sens.mat: its sensitivity is 5x33, not 12x33 (data x cells)"},
        {"the matrix of another grid", nodes(-1, 10, 12), nodes(0, 3, 4), nd, 40,
         "Sensitivity file not used: line-sens.mat: its sensitivity is 12x40, not 12x33 (data x cells)"},
    };
    for (const Case& c : cases) {
        writeSensCache("line-sens.mat", Eigen::MatrixXd::Random(c.rows, c.cols), c.x, c.z);
        Started s;
        ASSERT_TRUE(s.read("line.dat")) << c.what;
        const Workspace& ws = s.app.ws;
        if (!c.why) {
            EXPECT_TRUE(s.hasLine("Loading sensitivity and parameterization from file")) << c.what;
            EXPECT_EQ(ws.Mod.x, c.x) << c.what;
            EXPECT_TRUE(ws.S) << c.what;
            continue;
        }
        EXPECT_TRUE(s.hasLine(c.why)) << c.what;
        EXPECT_FALSE(s.hasLine("Loading sensitivity and parameterization from file")) << c.what;
        EXPECT_EQ(ws.Mod.x, fx) << c.what;
        EXPECT_EQ(ws.Mod.z, fz) << c.what;
        EXPECT_FALSE(ws.S) << c.what;
        EXPECT_EQ(ws.Mod.Cov.size(), 0) << c.what;
        // The step on the data's own grid writes the cache anew.
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(s.app.call("compsens_Callback")) << c.what;
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(readSensCache("line-sens.mat").xsave, fx) << c.what;
    }
}

// Reading data: a cache whose matrix states another size than data x cells
// of the grid it holds (or of the data's own grid where it holds none) is
// set aside at its header, unread (here its data do not decode past it),
// saying its size as before.
TEST_F(Files, ACacheMatrixOfAnotherSizeIsSetAsideUnread) {
    write("line.dat", wennerFile(10));
    const auto [fx, fz] = freshGrid("line.dat");
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(12, -1, 10), z = Eigen::VectorXd::LinSpaced(4, 0, 3);
    const Eigen::VectorXd none = Eigen::VectorXd::Zero(1);
    const auto dataCells = static_cast<std::uint32_t>((fx.size() - 1) * (fz.size() - 1));
    struct Case {
        Eigen::VectorXd x, z;
        std::uint32_t rows, cols;
        std::string says;
    } cases[] = {
        {x, z, 5, 33, "Sensitivity file not used: line-sens.mat: its sensitivity is 5x33, not 12x33 (data x cells)"},
        {x, z, 23170, 23170,
         "Sensitivity file not used: line-sens.mat: its sensitivity is 23170x23170, not 12x33 (data x cells)"},
        {none, none, 12, 33,
         "line-sens.mat: its sensitivity is 12x33, not 12x" + std::to_string(dataCells) +
             " (data x cells): recomputation will be necessary"},
        // Of the data's own grid: read, and refused.
        {none, none, 12, dataCells, "Sensitivity file not used: line-sens.mat: its variable S does not decode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        veld::testing::writeCacheWithUndecodableS("line-sens.mat", c.x, c.z, c.rows, c.cols);
        Started s;
        ASSERT_TRUE(s.read("line.dat"));
        EXPECT_TRUE(s.hasLine(c.says));
        EXPECT_FALSE(s.app.ws.S);
        EXPECT_EQ(s.app.ws.Mod.x, fx);
        EXPECT_EQ(s.app.ws.Mod.z, fz);
    }
}

// A cache that lacks what the programs write says so.
TEST_F(Files, ACacheLackingItsVariablesSaysWhat) {
    write("line.dat", wennerFile(10));
    Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(12, -1, 10), z = Eigen::VectorXd::LinSpaced(4, 0, 3);
    struct Case {
        const char* what;
        MatVars vars;
        const char* says;
    } cases[] = {
        {"no grid", {}, "line-sens.mat holds no xsave, zsave: the grid is built from the data"},
        {"no matrix", {}, "line-sens.mat holds no S: recomputation will be necessary"},
        {"nothing", {}, "Sensitivity file not used: line-sens.mat holds none of S, xsave, zsave"},
    };
    cases[0].vars.set("S", MatValue(Eigen::MatrixXd::Random(12, 33)));
    cases[1].vars.set("xsave", MatValue(Eigen::MatrixXd(x)));
    cases[1].vars.set("zsave", MatValue(Eigen::MatrixXd(z)));
    cases[2].vars.set("other", MatValue(1.0));
    for (const Case& c : cases) {
        writeMat("line-sens.mat", c.vars);
        Started s;
        ASSERT_TRUE(s.read("line.dat")) << c.what;
        EXPECT_TRUE(s.hasLine(c.says)) << c.what;
    }
    // The grid variable of a cache of these data, its compressed bytes
    // damaged: the file is not taken, saying why.
    {
        Started s;
        ASSERT_TRUE(s.read("line.dat"));
        ASSERT_TRUE(s.app.call("compsens_Callback"));
    }
    std::string bytes = veld::testing::slurp("line-sens.mat");
    bytes[140] = static_cast<char>(bytes[140] ^ 0x55);
    write("line-sens.mat", bytes);
    Started s;
    ASSERT_TRUE(s.read("line.dat"));
    EXPECT_TRUE(s.hasLine("Sensitivity file not used: "));
    EXPECT_FALSE(s.app.ws.S);
}

// The misfit line of histories CHIQ and RMS, as the window writes it.
std::string misfitLine(const std::vector<double>& CHIQ, const std::vector<double>& RMS) {
    std::string l = "CHI^2 = ";
    for (double c : CHIQ) l += fmt::format("{:.2f} ", c);
    return l + fmt::format("(RMS={:.2f}%)", RMS.back());
}

std::string lastMisfitLine(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->rfind("CHI^2 = ", 0) == 0) return *it;
    return {};
}

// Every record of a workspace as the window holds it, for comparing states.
void expectSameState(const Workspace& a, const Workspace& b) {
    ASSERT_EQ(bool(a.N), bool(b.N));
    if (a.N) {
        EXPECT_TRUE(dataSetToMat(*a.N) == dataSetToMat(*b.N));
    }
    EXPECT_TRUE(modelToMat(a.Mod) == modelToMat(b.Mod));
    ASSERT_EQ(bool(a.S), bool(b.S));
    if (a.S) {
        EXPECT_TRUE(sensToMat(*a.S) == sensToMat(*b.S));
    }
    EXPECT_EQ(a.CHIQ, b.CHIQ);
    EXPECT_EQ(a.RMS, b.RMS);
    EXPECT_EQ(a.FIX, b.FIX);
    EXPECT_EQ(a.XX, b.XX);
    EXPECT_EQ(a.ZZ, b.ZZ);
    EXPECT_EQ(a.IP, b.IP);
    EXPECT_EQ(a.datfile, b.datfile);
}

// The program's own workspace cut after each of its variables, loaded over
// another line: a file that holds a record without those it belongs with (a
// model without its misfit histories, data without the name of their file)
// is refused naming what it lacks, and nothing changes; a header alone says
// that it holds nothing. A file of whole records is taken. Either way the
// title names the data's file, the misfit line is that of the model shown,
// and the step after it writes each line's grid only into that line's cache.
TEST_F(Files, AWorkspaceCutAtEachVariableIsTakenWholeOrRefused) {
    writeLineAndItsShift();
    Started s;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.read("line.dat"));
    ASSERT_TRUE(s.app.call("invone_Callback"));
    s.ui.files.push_back((dir() / "ws.mat").string());
    ASSERT_TRUE(s.app.call("filesave_Callback"));
    ::testing::internal::GetCapturedStderr();
    const Workspace saved = s.app.ws;
    const std::string bytes = veld::testing::slurp("ws.mat");
    const auto ends = variableEnds("ws.mat");
    std::vector<std::string> names;
    for (const auto& e : ends) names.push_back(e.first);
    ASSERT_EQ(names, (std::vector<std::string>{"CHIQ", "FIX", "FOR", "INV", "IP", "MAL", "Mod", "N", "RMS", "S", "XX",
                                               "ZZ", "datfile", "mess"}));
    const char* const modelAlone = "not a whole workspace: it holds CHIQ but not Mod, RMS, which belong with it";
    const char* const dataAlone = "not a whole workspace: it holds N but not datfile, which belongs with it";
    struct Case {
        std::size_t vars;     // the file holds the first vars variables
        const char* refusal;  // nullptr: taken
    } cases[] = {
        {0, "the file holds none of the records of a workspace"},
        {1, modelAlone},
        {2, modelAlone},
        {3, modelAlone},
        {4, modelAlone},
        {5, modelAlone},
        {6, modelAlone},
        {7, "not a whole workspace: it holds CHIQ, Mod but not RMS, which belongs with them"},
        {8, "not a whole workspace: it holds CHIQ, Mod, N but not RMS, datfile, which belong with them"},
        {9, dataAlone},
        {10, dataAlone},
        {11, dataAlone},
        {12, dataAlone},
        {13, nullptr},
        {14, nullptr},
    };
    const std::string cut = (dir() / "cut.mat").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vars == 0 ? std::string("the header alone") : "cut after " + names[c.vars - 1]);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(s.read("shift.dat"));
        ASSERT_TRUE(s.app.call("invone_Callback"));
        ::testing::internal::GetCapturedStderr();
        const Workspace before = s.app.ws;
        const DataSet shiftData = *before.N;
        const std::string title = s.app.title;
        std::vector<std::string> lines = s.app.messages.lines();
        const std::size_t len = c.vars ? ends[c.vars - 1].second : 128;
        std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, len);
        s.ui.files.push_back(cut);
        ::testing::internal::CaptureStderr();
        const bool loaded = s.app.call("fileload_Callback");
        const std::string err = ::testing::internal::GetCapturedStderr();
        const Workspace& ws = s.app.ws;
        if (c.refusal) {
            EXPECT_FALSE(loaded);
            EXPECT_NE(err.find(cut + ": " + c.refusal + "; nothing was loaded"), std::string::npos) << err;
            expectSameState(ws, before);
            EXPECT_EQ(s.app.title, title);
            // The list only gains the refusal.
            EXPECT_EQ(s.app.messages.lines().size(), lines.size() + 1);
            lines.push_back(s.app.messages.lines().back());
            EXPECT_EQ(s.app.messages.lines(), lines);
        } else {
            EXPECT_TRUE(loaded) << err;
            ASSERT_TRUE(ws.N);
            EXPECT_TRUE(dataSetToMat(*ws.N) == dataSetToMat(*saved.N));
            EXPECT_TRUE(modelToMat(ws.Mod) == modelToMat(saved.Mod));
            EXPECT_EQ(ws.CHIQ, saved.CHIQ);
            EXPECT_EQ(ws.RMS, saved.RMS);
            EXPECT_EQ(ws.datfile, "line.dat");
            EXPECT_EQ(s.app.title, "Veldrin - line.dat");
            EXPECT_EQ(lastMisfitLine(s.app.messages.lines()), misfitLine(saved.CHIQ, saved.RMS));
        }
        // The step after it: the misfit line is the model's, and every cache
        // holds the grid of its own line.
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(s.app.call("invone_Callback"));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ws.CHIQ.size(), ws.RMS.size());
        EXPECT_EQ(lastMisfitLine(s.app.messages.lines()), misfitLine(ws.CHIQ, ws.RMS));
        const std::pair<const char*, const DataSet*> caches[] = {{"line-sens.mat", &*saved.N},
                                                                 {"shift-sens.mat", &shiftData}};
        for (const auto& [file, N] : caches) {
            const SensCache k = readSensCache(file);
            EXPECT_EQ(electrodesOutsideGrid(*N, k.xsave, k.zsave), "") << file;
        }
    }
}

// The program's other .mat files loaded as a workspace: taken when they hold
// whole records (the undo file's model with its histories; the sensitivity
// stays only on the grid it belongs to), refused naming what they lack when
// a record comes without those it belongs with, and refused saying so when
// they hold no record of a workspace. The title keeps naming the data's file.
TEST_F(Files, TheProgramsOtherMatFilesAreTakenWholeOrRefused) {
    write("line.dat", wennerFile(10));
    Started s;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.read("line.dat"));
    ASSERT_TRUE(s.app.call("invone_Callback"));
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s.app.ws.S);
    fs::rename("line-sens.mat", "sens.mat");  // the line's cache, under another name
    saveUndoCopy(s.app);
    fs::rename("model.mat", "undo.mat");
    const Workspace held = s.app.ws;
    const std::string title = s.app.title;
    {
        MatVars v;
        v.set("FOR", MatValue(toMat(held.FOR)));
        v.set("INV", MatValue(toMat(held.INV)));
        v.set("MAL", MatValue(toMat(held.MAL)));
        v.set("datfile", MatValue(std::string("other.dat")));
        writeMat("setup.mat", v);
    }
    {
        MatVars v;
        v.set("rho", MatValue(Eigen::MatrixXd::Ones(3, 1)));
        v.set("eta", MatValue(Eigen::MatrixXd::Ones(3, 1)));
        v.set("ak", MatValue(Eigen::MatrixXd::Ones(3, 1)));
        writeMat("rhoeta.mat", v);
    }
    Model moved = held.Mod;
    moved.x.array() += 0.5;  // a grid of as many cells that still holds the electrodes
    ASSERT_EQ(electrodesOutsideGrid(*held.N, moved.x, moved.z), "");
    {
        MatVars v;
        v.set("Mod", modelToMat(moved));
        v.set("CHIQ", MatValue::row(std::vector<double>{9, 8}));
        v.set("RMS", MatValue::row(std::vector<double>{7, 6}));
        writeMat("moved.mat", v);
    }
    struct Case {
        const char* file;
        const char* refusal;  // nullptr: taken
        bool keepsS;          // when taken
    } cases[] = {
        {"setup.mat", "not a whole workspace: it holds datfile but not N, which belongs with it", false},
        {"sens.mat", "not a whole workspace: it holds S but not Mod, N, which belong with it", false},
        {"rhoeta.mat", "the file holds none of the records of a workspace", false},
        {"undo.mat", nullptr, true},
        {"moved.mat", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        s.app.ws = held;
        s.app.title = title;
        s.ui.files.push_back((dir() / c.file).string());
        const MatVars file = readMat(c.file);
        ::testing::internal::CaptureStderr();
        const bool loaded = s.app.call("fileload_Callback");
        const std::string err = ::testing::internal::GetCapturedStderr();
        const Workspace& ws = s.app.ws;
        EXPECT_EQ(s.app.title, title);
        EXPECT_EQ(ws.datfile, "line.dat");
        if (c.refusal) {
            EXPECT_FALSE(loaded);
            EXPECT_NE(err.find((dir() / c.file).string() + ": " + c.refusal + "; nothing was loaded"),
                      std::string::npos)
                << err;
            expectSameState(ws, held);
            continue;
        }
        EXPECT_TRUE(loaded) << err;
        EXPECT_TRUE(modelToMat(ws.Mod) == file.get("Mod").value());
        EXPECT_EQ(ws.CHIQ, file.get("CHIQ").numbers());
        EXPECT_EQ(ws.RMS, file.get("RMS").numbers());
        EXPECT_EQ(lastMisfitLine(s.app.messages.lines()), misfitLine(ws.CHIQ, ws.RMS));
        EXPECT_EQ(bool(ws.S), c.keepsS);
        if (c.keepsS && ws.S) {
            EXPECT_TRUE(sensToMat(*ws.S) == sensToMat(*held.S));
        }
    }
}

// The grid x, z as the grid messages give it: "(x=-10..480 m, z=0..69 m)".
std::string gridRange(const Eigen::VectorXd& x, const Eigen::VectorXd& z) {
    return fmt::format("(x={:g}..{:g} m, z={:g}..{:g} m)", x.minCoeff(), x.maxCoeff(), z.minCoeff(), z.maxCoeff());
}

// Load Workspace over the line 1000 m along of a file that brings a model
// without data (the other line's undo file), data without a model, or the
// older layout's electrode table: the data and the model it leaves get the
// checks of a model import. A grid that does not hold the data's electrodes,
// one the programs do not build or one without the cells of the model is
// refused naming the file with the import's message, and nothing changes: the
// list only gains the refusal, and the next step runs on the line's own
// model. The line's own undo file is taken, its sensitivity staying.
TEST_F(Files, AWorkspaceLeavingDataOffTheModelGridIsRefused) {
    writeLineAndItsShift();
    Started s;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.read("line.dat"));
    ASSERT_TRUE(s.app.call("invone_Callback"));
    fs::copy_file("model.mat", "line-model.mat");
    const Workspace line = s.app.ws;
    ASSERT_TRUE(s.read("shift.dat"));
    ASSERT_TRUE(s.app.call("invone_Callback"));
    fs::copy_file("model.mat", "shift-model.mat");
    ::testing::internal::GetCapturedStderr();
    const Model shift = s.app.ws.Mod;
    auto modelFile = [](const char* file, const Model& Mod) {
        MatVars v;
        v.set("CHIQ", MatValue::row(std::vector<double>{50, 20}));
        v.set("Mod", modelToMat(Mod));
        v.set("RMS", MatValue::row(std::vector<double>{30, 10}));
        writeMat(file, v);
    };
    // The right half of the line's grid: from its first node past electrode 12 (1022 m).
    Model half;
    {
        Eigen::Index i0 = 0;
        while (shift.x(i0) < 1023) ++i0;
        half.x = shift.x.tail(shift.x.size() - i0);
        half.z = shift.z;
        half.M = shift.M.bottomRows(shift.M.rows() - i0);
        ASSERT_LE(half.x.minCoeff(), 1024);
        modelFile("half.mat", half);
        Model none = shift;  // the grid without the cells
        none.M.resize(0, 0);
        none.Cov.resize(0, 0);
        none.Mref.resize(0, 0);
        modelFile("nocells.mat", none);
        Model endless = shift;
        endless.x(endless.x.size() - 1) = INFINITY;
        modelFile("endless.mat", endless);
    }
    {
        MatVars v;
        v.set("N", dataSetToMat(*line.N));
        v.set("datfile", MatValue(std::string("line.dat")));
        writeMat("line-data.mat", v);
        MatVars e;
        e.set("electrodes", MatValue(line.N->elec));
        writeMat("line-electrodes.mat", e);
    }
    const std::string apart = "The data and the model grid do not belong together: ";
    const std::string allOutside = " (all 24 electrodes lie outside it)";
    const std::string shiftOff =
        apart + "electrode 1 at x=0 m, z=0 m lies outside the model grid " + gridRange(shift.x, shift.z) + allOutside;
    struct Case {
        const char* file;
        std::string refusal;  // empty: taken
    } cases[] = {
        {"line-model.mat", apart + "electrode 1 at x=1000 m, z=0 m lies outside the model grid " +
                               gridRange(line.Mod.x, line.Mod.z) + allOutside},
        {"half.mat", apart + "electrode 1 at x=1000 m, z=0 m lies outside the model grid " +
                         gridRange(half.x, half.z) + " (12 of the 24 electrodes lie outside it)"},
        {"nocells.mat", apart + fmt::format("the model holds 0x0 cells, the model grid {} {}x{}",
                                            gridRange(shift.x, shift.z), shift.nx(), shift.nz())},
        {"endless.mat",
         fmt::format("The x nodes of a grid must be finite and ascending (node {} is inf)", shift.x.size())},
        {"line-data.mat", shiftOff},
        {"line-electrodes.mat", shiftOff},
        {"shift-model.mat", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(s.read("shift.dat"));
        ASSERT_TRUE(s.app.call("invone_Callback"));
        ::testing::internal::GetCapturedStderr();
        const Workspace before = s.app.ws;
        const std::string title = s.app.title;
        const std::vector<std::string> lines = s.app.messages.lines();
        const std::string file = (dir() / c.file).string();
        s.ui.files.push_back(file);
        ::testing::internal::CaptureStderr();
        const bool loaded = s.app.call("fileload_Callback");
        const std::string err = ::testing::internal::GetCapturedStderr();
        const Workspace& ws = s.app.ws;
        EXPECT_EQ(s.app.title, title);
        if (!c.refusal.empty()) {
            EXPECT_FALSE(loaded);
            expectSameState(ws, before);
            std::vector<std::string> refused = lines;
            refused.push_back("Error: " + file + ": " + c.refusal);
            EXPECT_EQ(s.app.messages.lines(), refused);
            EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
        } else {
            EXPECT_TRUE(loaded) << err;
            // The model as the file holds it, its coverage that of the sensitivity held.
            const MatValue shown = modelToMat(ws.Mod), stored = readMat(file).get("Mod").value();
            for (const char* field : {"x", "z", "M", "R", "Mref"})
                EXPECT_TRUE(*shown.record()->find(field) == *stored.record()->find(field)) << field;
            EXPECT_TRUE(ws.S);
        }
        // The next step runs on the model shown, on the line's own grid.
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(s.app.call("invone_Callback"));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        if (!c.refusal.empty()) {
            ASSERT_EQ(ws.CHIQ.size(), before.CHIQ.size() + 1);
            EXPECT_TRUE(std::equal(before.CHIQ.begin(), before.CHIQ.end(), ws.CHIQ.begin()));
        }
        EXPECT_EQ(ws.CHIQ.size(), ws.RMS.size());
        EXPECT_EQ(lastMisfitLine(s.app.messages.lines()), misfitLine(ws.CHIQ, ws.RMS));
        const SensCache k = readSensCache("shift-sens.mat");
        EXPECT_EQ(electrodesOutsideGrid(*ws.N, k.xsave, k.zsave), "");
        EXPECT_TRUE(sameGrid(k.xsave, ws.Mod.x, kGridEdgeTolerance));
    }
}

// A workspace whose S comes without the data or the model it belongs with is
// refused as not whole at S's header, naming what it lacks, before the data
// are checked: S is never inflated (here its data do not decode past its
// header), whatever size it states, and nothing changes.
TEST_F(Files, AWorkspaceSensitivityWithoutItsDataOrModelIsRefusedAtItsHeader) {
    write("line.dat", wennerFile(10));
    Started s;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.read("line.dat"));
    ASSERT_TRUE(s.app.call("invone_Callback"));
    ::testing::internal::GetCapturedStderr();
    s.ui.files.push_back((dir() / "full.mat").string());
    ASSERT_TRUE(s.app.call("filesave_Callback"));
    const MatVars full = readMat("full.mat");
    const auto nd = static_cast<std::uint32_t>(s.app.ws.N->r.size());
    const auto nc = static_cast<std::uint32_t>(s.app.ws.Mod.M.size());
    const Workspace held = s.app.ws;
    DataSet bad = *held.N;
    bad.a(0) = 99;  // no such electrode
    const struct Case {
        std::vector<std::string> without;
        const char* refusal;
        bool badData = false;  // N names an electrode it lacks
    } cases[] = {
        {{"N"}, "it holds Mod, S, datfile but not N, which belongs with them"},
        {{"N", "datfile"}, "it holds Mod, S but not N, which belongs with them"},
        {{"Mod", "CHIQ", "RMS"}, "it holds N, S but not Mod, which belongs with them"},
        {{"Mod", "CHIQ", "RMS"}, "it holds N, S but not Mod, which belongs with them", true},
        {{"CHIQ", "FIX", "IP", "Mod", "N", "RMS", "XX", "ZZ", "datfile", "mess"},
         "it holds S but not Mod, N, which belong with it"},
    };
    const std::string file = (dir() / "cut.mat").string();
    for (const Case& c : cases) {
        for (const auto& [rows, cols] : {std::pair{3u, 3u}, std::pair{nd, nc}, std::pair{23170u, 23170u}}) {
            SCOPED_TRACE(fmt::format("without {}{}, S of {}x{}", fmt::join(c.without, ", "),
                                     c.badData ? ", bad data" : "", rows, cols));
            MatVars v;
            for (const auto& [name, value] : full.all())
                if (name != "S" && std::find(c.without.begin(), c.without.end(), name) == c.without.end())
                    v.set(name, name == "N" && c.badData ? dataSetToMat(bad) : value);
            writeMat(file, v);
            veld::testing::appendUndecodableMatrix(file, "S", rows, cols);
            const std::size_t lines = s.app.messages.lines().size();
            s.ui.files.push_back(file);
            ::testing::internal::CaptureStderr();
            EXPECT_FALSE(s.app.call("fileload_Callback"));
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find(file + ": not a whole workspace: " + c.refusal + "; nothing was loaded"),
                      std::string::npos)
                << err;
            expectSameState(s.app.ws, held);
            EXPECT_EQ(s.app.messages.lines().size(), lines + 1);
        }
    }
}

}  // namespace
}  // namespace veld::gui
