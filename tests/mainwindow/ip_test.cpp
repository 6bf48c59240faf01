// IP views, the IP inversion of a chargeable block and the IP comparison window.
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "eqsolve/cglscdp.hpp"
#include "forward/dcfwd2d.hpp"
#include "inversion/smooth.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using testing::line;
using testing::Started;
using testing::surveyRows;
using testing::unifiedFile;

class Ip : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        write("ip.dat", unifiedFile(line(20), surveyRows(20), true));
        ASSERT_TRUE(s.read("ip.dat"));
        ASSERT_TRUE(s.app.call("starthom_Callback"));
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        testing::WorkdirTest::TearDown();
    }
    Workspace& ws() { return s.app.ws; }
    // Cells with centres 7..12 m along the line and 1..3 m deep.
    MatrixXd blockMask() const {
        const Model& Mod = s.app.ws.Mod;
        MatrixXd b = MatrixXd::Zero(Mod.nx(), Mod.nz());
        for (Index i = 0; i < Mod.nx(); ++i)
            for (Index j = 0; j < Mod.nz(); ++j) {
                const double xc = (Mod.x(i) + Mod.x(i + 1)) / 2, zc = (Mod.z(j) + Mod.z(j + 1)) / 2;
                b(i, j) = xc > 7 && xc < 12 && zc > 1 && zc < 3;
            }
        return b;
    }
    // The chi^2 of the last "IP misfit" line, NaN without one.
    double ipChi2() const {
        double chi = std::nan("");
        for (const auto& l : s.app.messages.lines()) std::sscanf(l.c_str(), "IP misfit: chi^2=%lf", &chi);
        return chi;
    }
    Started s;
};

// Where an IP model puts its largest cell and its mean inside and outside a block.
struct BlockFit {
    bool largestInside;
    double inside, outside;
};
BlockFit blockFit(const MatrixXd& IP, const MatrixXd& block) {
    Index bi = 0, bj = 0;
    IP.maxCoeff(&bi, &bj);
    return {block(bi, bj) == 1, (IP.array() * block.array()).sum() / block.sum(),
            (IP.array() * (1 - block.array())).sum() / (block.size() - block.sum())};
}

// Standard normal numbers from a seeded generator, the same everywhere.
double gauss(std::mt19937& g) {
    const double u1 = (g() + 1.0) / 4294967297.0, u2 = g() / 4294967296.0;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
}

TEST_F(Ip, ChargeableBlockIsFoundWhereItIs) {
    const Model& Mod = ws().Mod;
    const DataSet& N = *ws().N;
    const MatrixXd block = blockMask();
    ASSERT_GT(block.sum(), 2);
    // IP data of the forward of the model with and without a 40 mrad chargeability.
    const MatrixXd charged = Mod.M.array() * (0.04 * block.array()).exp();
    const VectorXd R0 = dcfwd2d(Mod.x, Mod.z, Mod.M, Mod.Lay, N, ws().FOR);
    const VectorXd R1 = dcfwd2d(Mod.x, Mod.z, charged, Mod.Lay, N, ws().FOR);
    ws().N->ip = 1000 * (R1.array() / R0.array()).log();
    ASSERT_TRUE(s.app.call("compsens_Callback"));
    ws().INV.auto_ = 1;  // lambda from the L-curve
    ASSERT_TRUE(s.app.call("ipinv_Callback"));
    const MatrixXd& IP = ws().IP;
    ASSERT_EQ(IP.rows(), Mod.M.rows());
    ASSERT_EQ(IP.cols(), Mod.M.cols());
    EXPECT_GE(IP.minCoeff(), 0);
    const BlockFit fit = blockFit(IP, block);
    EXPECT_TRUE(fit.largestInside);
    EXPECT_GT(fit.inside, 4 * fit.outside);
    EXPECT_TRUE(s.hasLine("IP misfit: chi^2="));
    EXPECT_EQ(ws().malstat, 15);
    EXPECT_EQ(s.app.clickMode, ClickMode::Model);
}

TEST_F(Ip, PolarisableBlockIsFitWithinTheIpErrors) {
    const Model& Mod = ws().Mod;
    const DataSet& N = *ws().N;
    const MatrixXd block = blockMask();
    // 10 mrad everywhere, 50 mrad in the block; only the model cells are
    // charged (the forward would otherwise continue the edge cells outwards).
    const MatrixXd phase = 10 + 40 * block.array();
    ForOptions FOR = ws().FOR;
    FOR.fillup = 0;
    const VectorXd R0 = dcfwd2d(Mod.x, Mod.z, Mod.M, Mod.Lay, N, FOR);
    const VectorXd R1 = dcfwd2d(Mod.x, Mod.z, Mod.M.cwiseProduct(MatrixXd((phase / 1000).array().exp())), Mod.Lay, N, FOR);
    VectorXd ip = 1000 * (R1.array() / R0.array()).log();
    ASSERT_GT(ip.minCoeff(), 0);
    // Noise of 10 % of each value, at least of the median value.
    std::vector<double> sorted(ip.data(), ip.data() + ip.size());
    std::sort(sorted.begin(), sorted.end());
    const double med = sorted[sorted.size() / 2];
    std::mt19937 g(11);
    for (Index l = 0; l < ip.size(); ++l) ip(l) += 0.1 * std::max(ip(l), med) * gauss(g);
    ws().N->ip = ip;
    ASSERT_TRUE(s.app.call("compsens_Callback"));
    ASSERT_TRUE(s.app.call("ipinv_Callback"));  // fixed lambda 30, as the options start
    EXPECT_GT(ipChi2(), 0.5);
    EXPECT_LT(ipChi2(), 2);
    const BlockFit fit = blockFit(ws().IP, block);
    EXPECT_TRUE(fit.largestInside);
    EXPECT_GT(fit.inside, 2 * fit.outside);
    EXPECT_NEAR(fit.outside, 10, 3);
    // IP errors of the data count instead of the default 10 %.
    const double chi = ipChi2();
    ws().N->iperr = VectorXd::Constant(ip.size(), 0.05);
    ASSERT_TRUE(s.app.call("ipinv_Callback"));
    EXPECT_NEAR(ipChi2(), 4 * chi, 0.3);
}

TEST_F(Ip, BlockyInversionOfAHomogeneousModelIsThePlainSmoothSolve) {
    ASSERT_TRUE(s.app.call("compsens_Callback"));
    const Index nd = ws().N->r.size();
    VectorXd ip = VectorXd::LinSpaced(nd, -5, 20);
    ws().N->ip = ip;
    ws().INV.blocky = 1;
    ws().INV.weight = 1;
    ws().INV.lam = 10;
    ASSERT_TRUE(s.app.call("ipinv_Callback"));
    const Model& Mod = ws().Mod;
    const auto sm = smooth2d1st(Mod.x, Mod.z, true, ws().INV.rbzfak.value_or(1));
    const VectorXd D = (1 + ws().N->err->array()).log().inverse();
    const VectorXd x = cglscdp(std::get<MatrixXd>(*ws().S), ip, 10, SpOrScalar(sm.L), D).x;
    const VectorXd got = ws().IP.reshaped();
    EXPECT_LT((got - x).norm(), 1e-3 * x.norm());
    EXPECT_LT(got.minCoeff(), 0);  // negative cells stay
    // The standard inversion leaves data <= 0 out and clips the cells at 0.
    ws().INV.blocky = 0;
    ASSERT_TRUE(s.app.call("ipinv_Callback"));
    EXPECT_GE(ws().IP.minCoeff(), 0);
}

TEST_F(Ip, DataLeftOutAndReversedSignsAreReported) {
    ASSERT_TRUE(s.app.call("compsens_Callback"));
    const Index nd = ws().N->r.size();
    struct Case {
        double lo, hi;
        const char* leftOut;  // the start of the message, or none
        bool signHint;
    };
    const std::vector<Case> cases = {
        {1, 9, nullptr, false},
        {-3, 9, "Neglecting ", false},
        {-9, 1, "Neglecting ", true},
    };
    for (const Case& c : cases) {
        ws().N->ip = VectorXd::LinSpaced(nd, c.lo, c.hi);
        const Index nonPositive = (ws().N->ip->array() <= 0).count();
        const std::size_t before = s.app.messages.lines().size();
        ASSERT_TRUE(s.app.call("ipinv_Callback")) << c.lo;
        const std::vector<std::string> all = s.app.messages.lines();
        const std::vector<std::string> added(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        const auto has = [&](const std::string& text) {
            return std::any_of(added.begin(), added.end(), [&](const std::string& l) { return l == text; });
        };
        if (c.leftOut)
            EXPECT_TRUE(has(fmt::sprintf("Neglecting %d of %d IP values <= 0", nonPositive, nd))) << c.lo;
        else
            EXPECT_FALSE(std::any_of(added.begin(), added.end(), [](const std::string& l) { return l.rfind("Neglecting", 0) == 0; }));
        EXPECT_EQ(has("Most IP values are negative: is the sign of the IP column reversed?"), c.signHint) << c.lo;
    }
}

// A missing IP value costs its datum in the IP inversion only: both solves
// leave it out, as the standard one leaves out values <= 0, and say so.
TEST_F(Ip, IpValuesThatAreNotFiniteAreLeftOut) {
    ASSERT_TRUE(s.app.call("compsens_Callback"));
    const Index nd = ws().N->r.size();
    const VectorXd good = VectorXd::LinSpaced(nd, 1, 9);
    VectorXd ip = good;
    ip(3) = std::nan("");
    ip(7) = INFINITY;
    ws().N->ip = ip;
    ASSERT_TRUE(s.app.call("ipinv_Callback"));
    EXPECT_TRUE(s.hasLine(fmt::sprintf("Neglecting 2 of %d IP values that are Inf or NaN", nd)));
    EXPECT_FALSE(s.hasLine("Neglecting 2 of " + std::to_string(nd) + " IP values <= 0"));
    EXPECT_TRUE(std::isfinite(ipChi2()));
    const MatrixXd withMissing = ws().IP;
    ASSERT_TRUE(withMissing.allFinite());
    // The same as leaving the two out as values <= 0.
    ip(3) = ip(7) = -1;
    ws().N->ip = ip;
    ASSERT_TRUE(s.app.call("ipinv_Callback"));
    EXPECT_TRUE(s.hasLine(fmt::sprintf("Neglecting 2 of %d IP values <= 0", nd)));
    EXPECT_LT((ws().IP - withMissing).norm(), 1e-9 * withMissing.norm());

    // The blocky solve takes the other data with their weights.
    ip(3) = std::nan("");
    ip(7) = -INFINITY;
    ws().N->ip = ip;
    ws().INV.blocky = 1;
    ws().INV.weight = 1;
    ws().INV.lam = 10;
    ASSERT_TRUE(s.app.call("ipinv_Callback"));
    std::vector<Index> kept;
    for (Index l = 0; l < nd; ++l)
        if (l != 3 && l != 7) kept.push_back(l);
    const MatrixXd& S = std::get<MatrixXd>(*ws().S);
    const VectorXd D = (1 + ws().N->err->array()).log().inverse();
    const Model& Mod = ws().Mod;
    const auto sm = smooth2d1st(Mod.x, Mod.z, true, ws().INV.rbzfak.value_or(1));
    const VectorXd x = cglscdp(MatrixXd(S(kept, Eigen::all)), VectorXd(ip(kept)), 10, SpOrScalar(sm.L),
                               VectorXd(D(kept))).x;
    const VectorXd got = ws().IP.reshaped();
    EXPECT_LT((got - x).norm(), 1e-3 * x.norm());
    EXPECT_TRUE(std::isfinite(ipChi2()));

    // The comparison window scales its colours by the finite values.
    ws().N->ip = VectorXd::LinSpaced(nd, -4, 12);
    (*ws().N->ip)(0) = std::nan("");
    (*ws().N->ip)(nd - 1) = std::nan("");
    ws().IP = MatrixXd::Constant(Mod.nx(), Mod.nz(), 3);
    ASSERT_TRUE(s.app.call("compip_Callback"));
    const Figure& fig = s.app.figs.figures[2];
    ASSERT_EQ(fig.axes.size(), 3u);
    for (int p : {0, 1, 2}) {
        EXPECT_TRUE(std::isfinite(fig.axes[p].clim[0]) && std::isfinite(fig.axes[p].clim[1])) << p;
        EXPECT_DOUBLE_EQ(fig.axes[p].clim[0], -fig.axes[p].clim[1]) << p;
    }
    EXPECT_GE(fig.axes[0].clim[1], (*ws().N->ip)(nd - 2));
}

// Missing IP values, NaN or infinite, do not set the colour range of the
// comparison's data panels nor of its misfit panel, wherever they stand.
TEST_F(Ip, ComparisonColoursSpanTheFiniteValues) {
    ASSERT_TRUE(s.app.call("compsens_Callback"));
    const Model& Mod = ws().Mod;
    const Index nd = ws().N->r.size();
    ws().IP = MatrixXd::Constant(Mod.nx(), Mod.nz(), 3);
    const VectorXd calc = std::get<MatrixXd>(*ws().S) * ws().IP.reshaped();
    const VectorXd good = VectorXd::LinSpaced(nd, -4, 12);
    struct Case {
        double first, middle, last;
    };
    const double nan = std::nan("");
    const Case cases[] = {{nan, 1, nan}, {INFINITY, 1, -INFINITY}, {-INFINITY, 1, INFINITY},
                          {1, INFINITY, 1}, {1, -INFINITY, 1}, {nan, INFINITY, -INFINITY}};
    for (const Case& c : cases) {
        VectorXd ip = good;
        ip(0) = c.first, ip(nd / 2) = c.middle, ip(nd - 1) = c.last;
        ws().N->ip = ip;
        ASSERT_TRUE(s.app.call("compip_Callback"));
        double data = 0, misfit = 0;
        for (Index l = 0; l < nd; ++l) {
            data = std::max(data, std::abs(calc(l)));
            if (!std::isfinite(ip(l))) continue;
            data = std::max(data, std::abs(ip(l)));
            misfit = std::max(misfit, std::abs(ip(l) - calc(l)));
        }
        const Figure& fig = s.app.figs.figures[2];
        ASSERT_EQ(fig.axes.size(), 3u);
        const std::string at = fmt::format("{} {} {}", c.first, c.middle, c.last);
        for (int p : {0, 1}) {
            EXPECT_NEAR(fig.axes[p].clim[1], data, 1e-9 * data) << at << ", panel " << p;
            EXPECT_NEAR(fig.axes[p].clim[0], -data, 1e-9 * data) << at << ", panel " << p;
        }
        EXPECT_NEAR(fig.axes[2].clim[1], misfit, 1e-9 * misfit) << at;
        EXPECT_NEAR(fig.axes[2].clim[0], -misfit, 1e-9 * misfit) << at;
    }
}

TEST_F(Ip, SensitivityOfAnotherSizeChangesNothing) {
    ws().N->ip = VectorXd::Constant(ws().N->r.size(), 10);
    ws().IP = MatrixXd::Constant(2, 2, 7);
    ws().S = MatrixXd::Ones(3, 4);
    ASSERT_TRUE(s.app.call("showmod_Callback"));
    ASSERT_TRUE(s.app.call("ipinv_Callback"));
    ASSERT_EQ(s.ui.boxes.size(), 1u);
    EXPECT_EQ(s.ui.boxes[0], "Sensitivity matrix size mismatching");
    EXPECT_EQ(ws().IP, MatrixXd::Constant(2, 2, 7));
    EXPECT_EQ(ws().malstat, 0);
    // Nor can the comparison window form calculated data.
    EXPECT_FALSE(s.app.call("compip_Callback"));
    EXPECT_FALSE(s.app.figs.has(2));
}

TEST_F(Ip, ViewsAndTheirPreconditions) {
    DataSet& N = *ws().N;
    const Index nd = N.r.size();
    struct Case {
        const char* cmd;
        int code;
        ClickMode click;
        const char* help;
    };
    const std::vector<Case> cases = {
        {"showvoltage_Callback", 12, ClickMode::Datum, "U in mV - Click to see/delete data"},
        {"showcurrent_Callback", 13, ClickMode::Datum, "I in mA - Click to see/delete data"},
        {"showip_Callback", 14, ClickMode::Datum, "IP in mrad - Click to see/delete data"},
        {"showcharge_Callback", 15, ClickMode::Model, "IP model"},
    };
    // Without the values every view leaves the field as it was.
    ASSERT_TRUE(s.app.call("showmod_Callback"));
    N.u = VectorXd::Ones(nd - 1);  // not one per datum
    for (const Case& c : cases) {
        ASSERT_TRUE(s.app.call(c.cmd)) << c.cmd;
        EXPECT_EQ(ws().malstat, 0) << c.cmd;
    }
    N.u = VectorXd::Constant(nd, -0.002);  // shown by magnitude
    N.i = VectorXd::Constant(nd, 0.1);
    N.ip = VectorXd::LinSpaced(nd, 1, 9);
    ws().IP = MatrixXd::Constant(ws().Mod.nx(), ws().Mod.nz(), 5);
    ws().IP(0, 0) = 0;  // one cell 0: linear scale
    s.app.setVisible("widerstand", true);
    for (const Case& c : cases) {
        ASSERT_TRUE(s.app.call(c.cmd)) << c.cmd;
        EXPECT_EQ(ws().malstat, c.code) << c.cmd;
        EXPECT_EQ(s.app.clickMode, c.click) << c.cmd;
        EXPECT_EQ(s.app.control("helptext").string, c.help) << c.cmd;
        EXPECT_TRUE(s.app.control("helptext").visible) << c.cmd;
        for (const char* t : {"preview", "slider", "editslider", "dispslider", "widerstand", "ipmodelinput"})
            EXPECT_FALSE(s.app.control(t).visible) << c.cmd << " " << t;
        ASSERT_FALSE(s.app.fieldAxes().items.empty()) << c.cmd;
    }
    // The voltage view drew 2 mV on a log scale; the IP model view a linear one.
    ASSERT_TRUE(s.app.call("showvoltage_Callback"));
    EXPECT_NEAR(s.app.fieldAxes().clim[1], std::log10(2.0), 0.05);
    ASSERT_TRUE(s.app.call("showcharge_Callback"));
    EXPECT_LE(s.app.fieldAxes().clim[0], 0);
}

TEST_F(Ip, ComparisonWindowSharesWindowTwo) {
    ASSERT_TRUE(s.app.call("compsens_Callback"));
    const Index nd = ws().N->r.size();
    ws().N->ip = VectorXd::LinSpaced(nd, -4, 12);
    ws().IP = MatrixXd::Constant(ws().Mod.nx(), ws().Mod.nz(), 3);
    ASSERT_TRUE(s.app.call("compip_Callback"));
    ASSERT_TRUE(s.app.figs.has(2));
    Figure& fig = s.app.figs.figures[2];
    EXPECT_EQ(fig.name, "IP Data,Model response & misfit");
    ASSERT_EQ(fig.axes.size(), 3u);
    EXPECT_GT(fig.axes[0].position[1], fig.axes[1].position[1]);  // one above the other
    EXPECT_GT(fig.axes[1].position[1], fig.axes[2].position[1]);
    // A negative minimum: one linear range symmetric about 0 for data and response.
    for (int p : {0, 1}) {
        EXPECT_DOUBLE_EQ(fig.axes[p].clim[0], -fig.axes[p].clim[1]);
        EXPECT_GE(fig.axes[p].clim[1], 12);
    }
    const auto texts = [&](int p) {
        std::string t;
        for (const Text* x : fig.axes[p].all<Text>()) t += x->text;
        return t;
    };
    EXPECT_NE(texts(0).find("Measured IP Data"), std::string::npos);
    EXPECT_NE(texts(1).find("Calculated IP Data"), std::string::npos);
    EXPECT_NE(texts(2).find("Misfit in mrad"), std::string::npos);
    EXPECT_EQ(ws().malstat, 0);  // the main window keeps its view
    // The resistivity comparison takes window 2 over.
    ws().Mod.R = ws().N->r;
    ASSERT_TRUE(s.app.call("compare_Callback"));
    EXPECT_EQ(s.app.figs.figures[2].name, "Data,Model response & misfit");
}

}  // namespace
}  // namespace veld::gui
