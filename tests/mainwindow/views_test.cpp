// Views of the drawing field, the misfit line, the comparison window and the slider.
#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"

namespace veld::gui {
namespace {

using testing::Started;
using testing::wennerFile;

// Runs the drawing commands of a started program by their callback names and checks what they
// leave behind: the view code, click mode, control states and the lines, patches and axes drawn.
// Each test begins with a ten-electrode Wenner line already read. The tests then put arrays
// straight into the workspace, call a command and read the result from the same app object. Some
// commands depend on earlier ones, as coverage needs a computed sensitivity and the slider's
// meaning follows the view shown last.
class Views : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        write("line.dat", wennerFile(10));
        ASSERT_TRUE(s.read("line.dat"));
    }
    // Returns the first line with that marker, or null when none is drawn, so a test can check
    // absence too. Fetch it again after a redraw instead of keeping the old pointer.
    const Line* markers(Line::Marker m) {
        for (const Line* l : s.app.fieldAxes().all<Line>())
            if (l->marker == m) return l;
        return nullptr;
    }
    // gtest builds a new fixture for each test, so workspace changes do not carry over; this is
    // constructed before SetUp runs.
    Started s;
};

TEST_F(Views, ViewCodesClickModesAndControls) {
    struct Case {
        const char* cmd;
        int code;
        ClickMode click;
        const char* help;
    };
    s.app.ws.Mod.R = s.app.ws.N->r * 1.1;
    // The error and misfit/error views share code -1, so only click mode and help text tell them
    // apart here.
    const std::vector<Case> cases = {
        {"showdata_Callback", 1, ClickMode::Datum, "RhoA in OhmM - Click to see/delete data"},
        {"showfor_Callback", 2, ClickMode::None, ""},
        {"showmisfit_Callback", 3, ClickMode::None, "Data misfit in %"},
        {"showerror_Callback", -1, ClickMode::Datum, "Error in % Click to see/delete data"},
        {"misnorm_Callback", -1, ClickMode::None, "Misfit/Error: Click to see/delete data"},
        {"showmod_Callback", 0, ClickMode::Model,
         "Resistivity in Ohmm, click to see\ntype resistivity to change cells\nF/U for fixing/unfixing resistivities"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(s.app.call(c.cmd)) << c.cmd;
        EXPECT_EQ(s.app.ws.malstat, c.code) << c.cmd;
        EXPECT_EQ(s.app.clickMode, c.click) << c.cmd;
        EXPECT_EQ(s.app.control("helptext").string, c.help) << c.cmd;
        EXPECT_FALSE(s.app.control("slider").visible);
        EXPECT_FALSE(s.app.control("preview").visible);
        EXPECT_EQ(s.app.control("widerstand").visible, c.code == 0) << c.cmd;
        EXPECT_FALSE(s.app.fieldAxes().items.empty()) << c.cmd;
    }
}

TEST_F(Views, FailedViewKeepsTheCode) {
    ASSERT_TRUE(s.app.call("showdata_Callback"));
    // The shortened response makes the next view fail, and code 1 from the data view must survive
    // that.
    s.app.ws.Mod.R.resize(3);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("showfor_Callback"));
    EXPECT_FALSE(s.app.call("showcov_Callback"));  // no coverage before a sensitivity exists
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.app.ws.malstat, 1);
}

TEST_F(Views, ModelViewMarksConstraintsOnlyWhenSized) {
    Workspace& ws = s.app.ws;
    const auto nx = ws.Mod.nx(), nz = ws.Mod.nz();
    ws.FIX = Eigen::MatrixXd::Zero(nx, nz);
    // A negative entry gives a cross at the middle of cell (1, 0), between x(1) and x(2); the
    // positive one below gives the circle.
    ws.FIX(1, 0) = -1;
    ws.FIX(2, 1) = 3;
    // XX holds one row fewer than there are columns of cells, one entry per boundary between
    // neighbours: XX(0, 0) lies at x(1). ZZ does the same between layers, so ZZ(4, 1) lies at
    // z(2).
    ws.XX = Eigen::MatrixXd::Zero(nx - 1, nz);
    ws.XX(0, 0) = 1;
    ws.ZZ = Eigen::MatrixXd::Zero(nx, nz - 1);
    ws.ZZ(4, 1) = 1;
    ASSERT_TRUE(s.app.call("showmod_Callback"));
    const Line* x = markers(Line::Marker::Cross);
    ASSERT_TRUE(x);
    EXPECT_DOUBLE_EQ(x->x[0], 0.5 * (ws.Mod.x(1) + ws.Mod.x(2)));
    EXPECT_DOUBLE_EQ(x->y[0], 0.5 * (ws.Mod.z(0) + ws.Mod.z(1)));
    ASSERT_TRUE(markers(Line::Marker::Circle));
    const Line* p = markers(Line::Marker::Plus);
    ASSERT_TRUE(p);
    // Both boundary marks share one line object, the XX point first and the ZZ point second.
    ASSERT_EQ(p->x.size(), 2u);
    EXPECT_DOUBLE_EQ(p->x[0], ws.Mod.x(1));
    EXPECT_DOUBLE_EQ(p->y[1], ws.Mod.z(2));
    // With topography the markers hang from the surface at the cell's left edge.
    ws.N->topo = Eigen::MatrixXd(2, 2);
    *ws.N->topo << 0, 10, 10, 20;
    ASSERT_TRUE(s.app.call("showmod_Callback"));
    x = markers(Line::Marker::Cross);
    ASSERT_TRUE(x);
    // The surface runs from height 10 at x = 0 to 20 at x = 10, so its height at x is 10 + x.
    // Depths are then subtracted from it.
    const double h = 10 + ws.Mod.x(1);
    EXPECT_NEAR(x->y[0], h - 0.5 * (ws.Mod.z(0) + ws.Mod.z(1)), 1e-9);
    // Mis-sized arrays draw nothing and raise nothing.
    ws.FIX = Eigen::MatrixXd::Zero(2, 2);
    // One row too many, and filled with ones, so a plus would appear if the size were not checked.
    ws.XX = Eigen::MatrixXd::Ones(nx, nz);
    ws.ZZ = Eigen::MatrixXd::Ones(1, 1);
    ASSERT_TRUE(s.app.call("showmod_Callback"));
    EXPECT_FALSE(markers(Line::Marker::Cross));
    EXPECT_FALSE(markers(Line::Marker::Plus));
}

TEST_F(Views, CoverageAndDepthOfInvestigationNeedTheSensitivity) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("showdoi_Callback"));
    ::testing::internal::GetCapturedStderr();
    // Computing the sensitivity is what lets the next two views succeed.
    ASSERT_TRUE(s.app.call("compsens_Callback"));
    ASSERT_TRUE(s.app.call("showcov_Callback"));
    EXPECT_EQ(s.app.ws.malstat, 4);
    ASSERT_TRUE(s.app.call("showdoi_Callback"));
    EXPECT_EQ(s.app.ws.malstat, 5);
    EXPECT_EQ(s.app.fieldAxes().all<Patch>().size(), static_cast<std::size_t>(s.app.ws.Mod.M.size()));
}

TEST_F(Views, MisfitLineShowsTheHistory) {
    s.app.ws.CHIQ = {12.3, 4.5};
    s.app.ws.RMS = {40, 3.21};
    ASSERT_TRUE(s.app.call("rmsout_Callback"));
    // The whole CHI^2 history is listed, but only the last RMS value.
    EXPECT_EQ(s.app.messages.lines().back(), "CHI^2 = 12.30 4.50 (RMS=3.21%)");
    s.app.ws.CHIQ.clear();
    ASSERT_TRUE(s.app.call("rmsout_Callback"));
    EXPECT_EQ(s.app.messages.lines().back(), "CHI^2 = (RMS=3.21%)");
}

TEST_F(Views, ComparisonSharesTheDataScale) {
    Workspace& ws = s.app.ws;
    ws.Mod.R = ws.N->r * 2;
    ASSERT_TRUE(s.app.call("compare_Callback"));
    Figure& f = s.app.figs.figures[2];
    EXPECT_EQ(f.name, "Data,Model response & misfit");
    ASSERT_EQ(f.axes.size(), 3u);
    EXPECT_EQ(f.axes[0].clim, f.axes[1].clim);
    // The misfit panel is linear and symmetric.
    EXPECT_NEAR(f.axes[2].clim[0], -f.axes[2].clim[1], 1e-9);
    // A second call redraws the same window.
    ASSERT_TRUE(s.app.call("compare_Callback"));
    EXPECT_EQ(s.app.figs.figures[2].axes.size(), 3u);
    // While window 2 exists the model view refreshes it.
    ws.Mod.R = ws.N->r;
    ASSERT_TRUE(s.app.call("showmod_Callback"));
    // Response and data are now equal, so the misfit scale shrinks to about zero, which shows the
    // window was redrawn with the new response.
    EXPECT_NEAR(s.app.figs.figures[2].axes[2].clim[1], 0, 1);
}

TEST_F(Views, SensitivityViewRunsTheSliderOverTheData) {
    Workspace& ws = s.app.ws;
    const auto nd = ws.N->r.size(), nc = ws.Mod.M.size();
    // Stored transposed: one row per model cell, one column per datum.
    ws.S = TransposedSens{Eigen::MatrixXd::Random(nc, nd).sparseView()};
    ASSERT_TRUE(s.app.call("showsens_Callback"));
    EXPECT_EQ(ws.malstat, 9);
    const Control& sl = s.app.control("slider");
    EXPECT_TRUE(sl.visible);
    EXPECT_EQ(sl.max, double(nd));
    EXPECT_EQ(sl.min, 1);
    // The step is a fraction of the range: with 12 data the range 1 to 12 spans 11, and 1/11 of it
    // moves one datum.
    EXPECT_DOUBLE_EQ(sl.step[0], 1.0 / double(nd - 1));
    EXPECT_EQ(s.app.control("dispslider").string, "Show Sensitivity for datum");
    EXPECT_EQ(s.app.control("helptext").string.rfind(" rhoa=", 0), 0u);
    EXPECT_NE(s.app.control("helptext").string.find(" Err=3.0%"), std::string::npos);
    // The electrodes of the datum are lettered on the x axis.
    const auto& labels = s.app.fieldAxes().xticks.labels;
    for (const char* l : {"A", "B", "M", "N"}) EXPECT_NE(std::find(labels.begin(), labels.end(), l), labels.end()) << l;
    // Typing 12.6 selects datum 13 when there is one, else datum 1.
    s.app.setString("editslider", "12.6");
    ASSERT_TRUE(s.app.call("editslider_Callback"));
    // 12.6 rounds to 13; a number past the last datum falls back to 1, not to the last.
    EXPECT_EQ(sl.value, nd >= 13 ? 13 : 1);
}

TEST_F(Views, LambdaSliderOfTheModelView) {
    ASSERT_TRUE(s.app.call("showmod_Callback"));
    // Position v stands for lambda = 10^(3(1 - v)): 0.3 gives 10^2.1, shown as 126.
    const std::vector<std::pair<double, std::string>> shown = {{0, "1000"}, {0.3, "126"}, {0.5, "31.6"}, {1, "1.0"}};
    for (const auto& [v, text] : shown) {
        s.app.control("slider").value = v;
        ASSERT_TRUE(s.app.call("slider_Callback"));
        EXPECT_EQ(s.app.control("editslider").string, text) << v;
    }
    // The inverse is 1 - log10(lambda)/3, held within 0 and 1. So 5000 puts the slider at 0 and
    // 0.5 puts it at 1, while lambda itself keeps the typed value.
    const std::vector<std::pair<std::string, double>> typed = {{"5000", 0}, {"0.5", 1}, {"30", 1 - std::log10(30) / 3}};
    for (const auto& [text, pos] : typed) {
        s.app.setString("editslider", text);
        ASSERT_TRUE(s.app.call("editslider_Callback"));
        EXPECT_DOUBLE_EQ(*s.app.ws.INV.lam, std::stod(text));
        EXPECT_NEAR(s.app.control("slider").value, pos, 1e-12) << text;
    }
    // An expression is refused, not evaluated, and lambda stays at 30 from the last accepted
    // entry.
    s.app.setString("editslider", "2*3");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("editslider_Callback"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(*s.app.ws.INV.lam, 30);
}

}  // namespace
}  // namespace veld::gui
