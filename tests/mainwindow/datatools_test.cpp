// The data tools through the registry, with scripted data dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "data/delmeasurement.hpp"
#include "data/getkonf.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using testing::Started;
using testing::wennerFile;

class DataTools : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        write("line.dat", wennerFile(30));
        ASSERT_TRUE(s.read("line.dat"));
    }
    Workspace& ws() { return s.app.ws; }
    // The error dialog sets every error to e.
    void errorsBecome(double e) {
        s.app.dialogs["daterr"] = [e](App& app) { app.ws.N->err = VectorXd::Constant(app.ws.N->r.size(), e); };
    }
    bool quietCall(const char* name) {
        ::testing::internal::CaptureStderr();
        const bool ok = s.app.call(name);
        ::testing::internal::GetCapturedStderr();
        return ok;
    }
    Started s;
};

TEST_F(DataTools, NoiseFollowsTheErrors) {
    const Index nd = ws().N->r.size();
    ASSERT_GT(nd, 100);
    ws().Mod.R = VectorXd::Constant(nd, 100);
    errorsBecome(0.05);
    s.app.random.seed(11);
    ASSERT_TRUE(s.app.call("noisify_Callback"));
    const VectorXd z = (ws().Mod.R.array() / 100 - 1) / 0.05;
    const double mean = z.mean(), sd = std::sqrt((z.array() - mean).square().sum() / double(nd - 1));
    EXPECT_NEAR(mean, 0, 0.25);
    EXPECT_NEAR(sd, 1, 0.2);
    EXPECT_EQ(ws().malstat, 2);
    EXPECT_EQ(ws().RMS.size(), 1u);  // the histories stay
    // Zero errors: no change, but the response is shown again.
    const VectorXd R = ws().Mod.R;
    ASSERT_TRUE(s.app.call("showdata_Callback"));
    errorsBecome(0);
    ASSERT_TRUE(s.app.call("noisify_Callback"));
    EXPECT_EQ(ws().Mod.R, R);
    EXPECT_EQ(ws().malstat, 2);
}

TEST_F(DataTools, SetErrorAppendsToChiSquareOnly) {
    ws().Mod.R = ws().N->r * 1.03;
    errorsBecome(0.03);
    ASSERT_TRUE(s.app.call("seterror_Callback"));
    ASSERT_EQ(ws().CHIQ.size(), 2u);
    EXPECT_EQ(ws().RMS.size(), 1u);
    EXPECT_NEAR(ws().CHIQ.back(), std::pow(std::log(1.03) / std::log(1.03), 2), 1e-9);
    EXPECT_EQ(s.app.messages.lines().back(), "Error estimate: min(err)=3.0% max(err)=3.0% chi^2=1.00");
    // Without a response of one value per datum the new errors stay, nothing is appended.
    ws().Mod.R.resize(3);
    errorsBecome(0.07);
    EXPECT_FALSE(quietCall("seterror_Callback"));
    EXPECT_EQ(ws().CHIQ.size(), 2u);
    EXPECT_DOUBLE_EQ((*ws().N->err)(0), 0.07);
}

// The synthetic-data dialog: a short Wenner line with 2 % errors.
void createLine(App& app) {
    DataSet N;
    N.elec = MatrixXd::Zero(8, 2);
    for (int i = 0; i < 8; ++i) N.elec(i, 0) = 2.0 * i;
    std::vector<std::array<int, 4>> q;
    for (int a = 1; 3 * a < 8; ++a)
        for (int e = 1; e + 3 * a <= 8; ++e) q.push_back({e, e + 3 * a, e + a, e + 2 * a});
    const Index nd = Index(q.size());
    N.a.resize(nd), N.b.resize(nd), N.m.resize(nd), N.n.resize(nd);
    for (Index l = 0; l < nd; ++l) {
        N.a(l) = q[l][0];
        N.b(l) = q[l][1];
        N.m(l) = q[l][2];
        N.n(l) = q[l][3];
    }
    N.r = VectorXd::Constant(nd, 50);
    N.k = getkonf(N);
    N.err = VectorXd::Constant(nd, 0.02);
    app.ws.N = N;
    ++app.dataMade;
}

TEST_F(DataTools, CreatedDataWithANewModel) {
    ws().datfile = "sub/line.dat";
    ws().N->topo = MatrixXd::Zero(2, 2);
    s.app.dialogs["ncreate"] = createLine;
    s.ui.questions.push_back("New");
    // What the window shows when it repaints: the view and the dialogs asked so far.
    std::vector<std::pair<int, std::size_t>> shown;
    s.app.refreshHook = [&] { shown.push_back({ws().malstat.value_or(-99), s.ui.requests.size()}); };
    ASSERT_TRUE(s.app.call("createdata_Callback"));
    s.app.refreshHook = nullptr;
    // The new data are on the screen while the question waits.
    const std::size_t asked = s.ui.requests.size() - 1;
    EXPECT_NE(std::find(shown.begin(), shown.end(), std::make_pair(1, asked)), shown.end());
    EXPECT_EQ(ws().datfile, "sub/new.dat");
    EXPECT_EQ(s.app.title, "Veldrin - sub/new.dat");
    EXPECT_FALSE(ws().N->topo);
    ASSERT_EQ(s.ui.requests.back().kind, "question");
    EXPECT_EQ(s.ui.requests.back().prompt, "Create new model or keep old");
    ASSERT_EQ(ws().RMS.size(), 1u);
    ASSERT_EQ(ws().CHIQ.size(), 1u);
    EXPECT_EQ(ws().Mod.Lay.size(), 1);
    EXPECT_EQ(ws().Mod.R, VectorXd::Constant(ws().N->r.size(), ws().Mod.M(0, 0)));
    EXPECT_EQ(ws().malstat, 1);
}

TEST_F(DataTools, CreatedDataWithoutModelOrDataFile) {
    Started fresh;
    fresh.app.dialogs["ncreate"] = createLine;
    ASSERT_TRUE(fresh.app.call("createdata_Callback"));
    EXPECT_EQ(fresh.app.ws.datfile, "new.dat");
    EXPECT_TRUE(fresh.ui.requests.empty());  // no question without a model
    EXPECT_EQ(fresh.app.ws.RMS.size(), 1u);
    EXPECT_TRUE(fresh.app.ws.hasModel());
}

// "Keep": the response of the old model for the new electrodes.
TEST_F(DataTools, CreatedDataKeepingTheModel) {
    const MatrixXd M = ws().Mod.M;
    s.app.dialogs["ncreate"] = createLine;
    s.ui.questions.push_back("Keep");
    ASSERT_TRUE(s.app.call("createdata_Callback"));
    EXPECT_EQ(ws().Mod.M, M);
    ASSERT_EQ(ws().Mod.R.size(), ws().N->r.size());
    EXPECT_NEAR(ws().Mod.R.mean(), M(0, 0), 0.05 * M(0, 0));  // homogeneous model
    EXPECT_EQ(ws().malstat, 2);
    EXPECT_EQ(ws().RMS.size(), 1u);
}

// Closing the dialog without creating changes nothing, whether it returns or cancels.
TEST_F(DataTools, CancelledCreationChangesNothing) {
    ws().datfile = "sub/line.dat";
    ws().N->topo = MatrixXd::Ones(2, 2);
    const DataSet before = *ws().N;
    const std::vector<double> rms = ws().RMS;
    for (int variant = 0; variant < 2; ++variant) {
        s.app.dialogs["ncreate"] = [variant](App&) {
            if (variant) throw Cancelled("closed");
        };
        s.app.call("createdata_Callback");
        EXPECT_EQ(ws().datfile, "sub/line.dat");
        EXPECT_TRUE(ws().N->topo);
        EXPECT_EQ(ws().N->r, before.r);
        EXPECT_EQ(ws().RMS, rms);
        EXPECT_TRUE(s.ui.requests.size() == 1u);  // only the read dialog
    }
}

TEST_F(DataTools, EditDataCompactsElectrodes) {
    DataSet& N = *ws().N;
    const Index nd = N.r.size();
    ws().Mod.R = N.r;
    // An electrode no datum uses.
    N.elec.conservativeResize(N.elec.rows() + 1, Eigen::NoChange);
    N.elec.bottomRows(1) << 99, 0;
    N.topo = MatrixXd::Ones(2, 2);
    s.app.dialogs["ndelete"] = [](App&) {};
    ASSERT_TRUE(s.app.call("editdata_Callback"));
    EXPECT_EQ(ws().N->elec.rows(), 30);
    EXPECT_TRUE(ws().N->topo);
    EXPECT_EQ(ws().RMS.size(), 1u);
    EXPECT_EQ(ws().malstat, 1);
    // Deleting every datum of electrode 1 removes it and renumbers the others.
    s.app.dialogs["ndelete"] = [](App& app) {
        DataSet& D = *app.ws.N;
        const DeleteMask mask = D.a.array() == 1 || D.b.array() == 1 || D.m.array() == 1 || D.n.array() == 1;
        VectorXd R(D.r.size() - mask.count());
        for (Index l = 0, k = 0; l < D.r.size(); ++l)
            if (!mask(l)) R(k++) = app.ws.Mod.R(l);
        app.ws.Mod.R = R;
        D = delmeasurement(D, mask);
    };
    ASSERT_TRUE(s.app.call("editdata_Callback"));
    EXPECT_LT(ws().N->r.size(), nd);
    EXPECT_EQ(ws().N->elec.rows(), 29);
    EXPECT_EQ(ws().N->a.minCoeff(), 1);
    EXPECT_DOUBLE_EQ(ws().N->elec(0, 0), 1.0);
    EXPECT_EQ(ws().RMS.size(), 2u);
    EXPECT_EQ(ws().CHIQ.size(), 2u);
}

TEST_F(DataTools, ReweightRaisesLargeResidualsOnly) {
    DataSet& N = *ws().N;
    const VectorXd err = *N.err;
    // Normalised residuals 1 and 3 on the first two data, 0 elsewhere.
    ws().Mod.R = N.r;
    ws().Mod.R(0) = N.r(0) * std::exp(-1 * std::log1p(err(0)));
    ws().Mod.R(1) = N.r(1) * std::exp(-3 * std::log1p(err(1)));
    const int malstat = *ws().malstat;
    ASSERT_TRUE(s.app.call("reweight_Callback"));
    EXPECT_DOUBLE_EQ((*N.err)(0), err(0));
    EXPECT_NEAR((*N.err)(1), 1.2 * err(1), 1e-12);
    EXPECT_DOUBLE_EQ((*N.err)(2), err(2));
    EXPECT_EQ(ws().RMS.size(), 2u);
    EXPECT_EQ(ws().CHIQ.size(), 2u);
    EXPECT_EQ(*ws().malstat, malstat);
    EXPECT_EQ(s.app.clickMode, ClickMode::None);
    // Response equal to the data: the errors stay finite and unchanged.
    ws().Mod.R = N.r;
    const VectorXd e2 = *N.err;
    ASSERT_TRUE(s.app.call("reweight_Callback"));
    EXPECT_EQ(*N.err, e2);
    // Without a fitting response nothing changes.
    ws().Mod.R.resize(2);
    EXPECT_FALSE(quietCall("reweight_Callback"));
    EXPECT_EQ(*N.err, e2);
    EXPECT_EQ(ws().RMS.size(), 3u);
}

}  // namespace
}  // namespace veld::gui
