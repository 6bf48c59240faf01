// Clustering of the model into blocks, with the cluster postiteration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "forward/dcfwd2d.hpp"
#include "mainwindow/commands.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using testing::Started;
using testing::wennerFile;

// Compares doubles exactly. That suits blocks, because all cells of a cluster are given the very
// same value.
std::set<double> distinct(const MatrixXd& M) { return {M.data(), M.data() + M.size()}; }

std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts each test from a smooth model whose data are its own computed response, so the misfit
// before clustering is small. Inside this namespace testing means the project's own helpers, which
// is why calls to GoogleTest's functions need the leading colons.
class Blockify : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        write("line.dat", wennerFile(16));
        ASSERT_TRUE(s.read("line.dat"));
        ASSERT_TRUE(s.app.call("starthom_Callback"));
        // A smooth two-part model: about 30 Ohm m on the left, 300 on the right.
        Model& Mod = ws().Mod;
        for (Index i = 0; i < Mod.nx(); ++i)
            for (Index j = 0; j < Mod.nz(); ++j) {
                const double xc = (Mod.x(i) + Mod.x(i + 1)) / 2;
                // The sine changes each cell by at most 5 percent, so the sides span 28.5 to 31.5
                // and 285 to 315. The cells differ from each other, yet two clusters remain
                // clearly apart.
                Mod.M(i, j) = (xc < 7.5 ? 30 : 300) * (1 + 0.05 * std::sin(1.3 * i + 0.7 * j));
            }
        // The data must be replaced before the forward callback runs, so that the misfit it
        // records belongs to this model and these data.
        ws().N->r = dcfwd2d(Mod.x, Mod.z, Mod.M, Mod.Lay, *ws().N, ws().FOR);
        ASSERT_TRUE(s.app.call("forwarding_Callback"));
        before = Mod.M;
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        testing::WorkdirTest::TearDown();
    }
    Workspace& ws() { return s.app.ws; }
    // The geometric mean of the cells on one side of x = 7.5.
    double sideMean(bool left) const {
        // Goes through s directly because ws() is not const. Cells count equally whatever their
        // size, and the mean is taken over logarithms: 10 and 1000 would give 100.
        const Model& Mod = s.app.ws.Mod;
        double sum = 0;
        int n = 0;
        for (Index i = 0; i < Mod.nx(); ++i)
            if (((Mod.x(i) + Mod.x(i + 1)) / 2 < 7.5) == left)
                for (Index j = 0; j < Mod.nz(); ++j) {
                    sum += std::log10(before(i, j));
                    ++n;
                }
        return std::pow(10.0, sum / n);
    }
    MatrixXd before;
    Started s;
};

TEST_F(Blockify, TwoClustersGiveTwoBlocksAndIpFollows) {
    ws().IP = MatrixXd::Zero(ws().Mod.nx(), ws().Mod.nz());
    for (Index i = 0; i < ws().Mod.nx(); ++i) ws().IP.row(i).setConstant((ws().Mod.x(i) + ws().Mod.x(i + 1)) / 2 < 7.5 ? 20 : 2);
    // Remembered because the number of misfit entries added later tells how many responses were
    // computed.
    const auto chiq = ws().CHIQ.size();
    // Answers are queued before the callback runs. No answer is queued for the question about the
    // postiteration, and that counts as declining it.
    s.ui.inputs.push_back("2");
    ASSERT_TRUE(s.app.call("blockify_Callback"));
    const auto it = std::find_if(s.ui.requests.begin(), s.ui.requests.end(), [](const auto& r) { return r.kind == "input"; });
    ASSERT_NE(it, s.ui.requests.end());
    const auto& ask = *it;
    EXPECT_EQ(ask.title, "Cluster number");
    EXPECT_EQ(ask.prompt, "Please specify number of clusters (0=cancel)?");
    const int offered = std::stoi(ask.start);
    EXPECT_GE(offered, 2);
    EXPECT_LE(offered, 15);
    // The set is sorted, so its first value is the block on the left, near 30, and its last the
    // one on the right, near 300.
    const auto values = distinct(ws().Mod.M);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_NEAR(*values.begin(), sideMean(true), 0.05 * sideMean(true));
    EXPECT_NEAR(*values.rbegin(), sideMean(false), 0.05 * sideMean(false));
    // The IP values must be averaged over the same clusters as the resistivities, or more than two
    // values would remain.
    EXPECT_EQ(distinct(ws().IP).size(), 2u);
    EXPECT_NEAR(ws().IP(0, 0), 20, 0.5);
    EXPECT_EQ(ws().CHIQ.size(), chiq + 1);  // the response of the blocks
    EXPECT_EQ(ws().malstat, 0);
    // The postiteration was declined; undo brings the smooth model back.
    EXPECT_EQ(s.ui.requests.back().prompt, "perform cluster postiteration?");
    ASSERT_TRUE(s.app.call("backtoold_Callback"));
    EXPECT_EQ(ws().Mod.M, before);
}

TEST_F(Blockify, OneClusterIsTheGeometricMean) {
    s.ui.inputs.push_back("1");
    ASSERT_TRUE(s.app.call("blockify_Callback"));
    // With one cluster the expected value is the mean over all cells in the logarithm, the same
    // rule as in sideMean.
    const double mean = std::pow(10.0, before.array().log10().mean());
    EXPECT_TRUE((ws().Mod.M.array() - mean).abs().maxCoeff() < 1e-9 * mean);
    EXPECT_EQ(ws().IP.size(), 0);  // no IP model: none made
}

// The undo file is written only when the clustered model takes effect: after
// 0, Cancel or an answer that is no clustered count, Backspace still returns
// to the model before the last change.
TEST_F(Blockify, AnswersOtherThanAClusteredCountChangeNothing) {
    // The undo file must hold a model other than the current one; otherwise a file wrongly
    // overwritten with the current model would go unnoticed.
    const MatrixXd older = MatrixXd::Constant(ws().Mod.nx(), ws().Mod.nz(), 55);
    ws().Mod.M = older;
    saveUndoCopy(s.app);
    ws().Mod.M = before;
    const std::string undo = slurp("model.mat");
    for (const char* answer : {"0", "", "abc", "2.5", "-1", "99"}) {
        s.ui.inputs.push_back(std::string(answer));
        const bool ok = s.app.call("blockify_Callback");
        // 0 is the regular way to cancel and counts as success; the other answers make the
        // callback fail. Either way the model and the undo file stay as they were.
        EXPECT_EQ(ok, std::string(answer) == "0") << answer;
        EXPECT_EQ(ws().Mod.M, before) << answer;
        // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
        EXPECT_TRUE(slurp("model.mat") == undo) << answer;
    }
    EXPECT_FALSE(s.app.call("blockify_Callback"));  // dialog cancelled
    EXPECT_EQ(ws().Mod.M, before);
    EXPECT_TRUE(slurp("model.mat") == undo);
    ASSERT_TRUE(s.app.call("backtoold_Callback"));
    EXPECT_EQ(ws().Mod.M, older);
}

TEST_F(Blockify, PostiterationFitsOneValuePerCluster) {
    s.ui.inputs.push_back("2");
    s.ui.questions.push_back("Yes");
    const auto chiq = ws().CHIQ.size();
    ASSERT_TRUE(s.app.call("blockify_Callback"));
    // Two entries are added: the response of the clustered blocks, then that of the fitted ones.
    // The entry at the old size is therefore the first of the two.
    ASSERT_EQ(ws().CHIQ.size(), chiq + 2);
    EXPECT_LT(ws().CHIQ.back(), ws().CHIQ[chiq]);  // the fitted blocks fit better
    EXPECT_EQ(distinct(ws().Mod.M).size(), 2u);
    EXPECT_TRUE(ws().Mod.isfor);
}

}  // namespace
}  // namespace veld::gui
