// The lambda choosers: their rules, the dialogs and their answer to the inversion step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cmath>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "mainwindow/chooser.hpp"
#include "mainwindow/commands.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using testing::Started;
using testing::wennerFile;

// A sweep over the cells of mod with an L-curve corner at candidate 6 of 12.
Sweep cornerSweep(const Model& mod, VectorXd ak) {
    // The bend is at t = 0, which is k = 5 counted from 0. There rho has fallen from 3.5 to 1 and
    // eta risen only from 1 to 1.1; one step further rho is 0.98 and eta already 1.7.
    Sweep sw;
    // The length is read first because ak is empty after the move below.
    const auto n = ak.size();
    sw.ak = std::move(ak);
    sw.rho.resize(n);
    sw.eta.resize(n);
    for (Eigen::Index k = 0; k < n; ++k) {
        const double t = double(k) - 5;
        sw.rho(k) = t < 0 ? 1 - 0.5 * t : 1 - 0.02 * t;  // falls steeply, then flat
        sw.eta(k) = t < 0 ? 1 + 0.02 * (t + 5) : 1.1 + 0.6 * t;
    }
    sw.DM = MatrixXd::Zero(mod.M.size(), n);
    // Each candidate gets its own constant model change, 0.1 for the first and 1.2 for the
    // twelfth, so their models can be told apart.
    for (Eigen::Index k = 0; k < n; ++k) sw.DM.col(k).setConstant(0.1 * double(k + 1));
    return sw;
}

// Four by two cells of the same value. 110 keeps the expected previews round: doubled it is 220,
// and doubled above a bound of 10 it is 210.
Model smallModel() {
    Model m;
    m.x = VectorXd::LinSpaced(5, 0, 4);
    m.z = VectorXd::LinSpaced(3, 0, 2);
    m.M = MatrixXd::Constant(4, 2, 110);
    return m;
}

TEST(ChooserForm, TypedValuesSelectTheLastCandidateAboveThem) {
    const Model mod = smallModel();
    const InvOptions inv;
    struct Case {
        const char* ak;  // "down": 1000 * 0.8^k, "up": 1 .. 12
        std::string text;
        int want;        // 0: nothing moves
    };
    // The falling series runs 1000, 800, 640, 512, 409.6, so 500 selects candidate 4. The
    // comparison is strict: 800 selects candidate 1, and 1000 finds nothing above it. In the
    // rising series the last value above 4 is the twelfth. Text that is no number, and nan, for
    // which no comparison holds, move nothing.
    const std::vector<Case> cases = {{"down", "1000", 0},  {"down", "2000", 0}, {"down", "800", 1},
                                     {"down", "500", 4},   {"down", "1e-3", 12}, {"down", "abc", 0},
                                     {"down", "", 0},      {"down", "nan", 0},  {"up", "4", 12},
                                     {"up", "0", 12},      {"up", "12", 0},     {"up", "20", 0}};
    for (const Case& c : cases) {
        VectorXd ak(12);
        for (int k = 0; k < 12; ++k) ak(k) = std::string(c.ak) == "down" ? 1000 * std::pow(0.8, k) : k + 1;
        const Sweep sw = cornerSweep(mod, ak);
        ChooserForm f(ChooserForm::Kind::Model, sw, mod, inv);
        // The starting candidate depends on the L-curve of each sweep, so it is read from the form
        // and not written into the table.
        const int before = f.current();
        EXPECT_EQ(f.typed(c.text), c.want != 0) << c.ak << " " << c.text;
        EXPECT_EQ(f.current(), c.want ? c.want : before) << c.ak << " " << c.text;
    }
}

TEST(ChooserForm, StartsAtTheLcurveAndSnapsTheSlider) {
    const Model mod = smallModel();
    const Sweep sw = cornerSweep(mod, VectorXd::LinSpaced(12, 12, 1));
    ChooserForm f(ChooserForm::Kind::Model, sw, mod, InvOptions());
    EXPECT_EQ(f.current(), f.lcurve());
    // lcurveChoice counts from 0, the form and its slider from 1.
    EXPECT_EQ(f.lcurve(), int(lcurveChoice(sw.rho, sw.eta, sw.ak)) + 1);
    // Positions are rounded to the nearest candidate and held within 1 to 12. The values fall from
    // 12 in steps of 1, so position 2.4 gives candidate 2 with lambda 11.
    for (const auto& [pos, want] : std::vector<std::pair<double, int>>{{2.4, 2}, {2.6, 3}, {0, 1}, {99, 12}}) {
        f.slide(pos);
        EXPECT_EQ(f.current(), want) << pos;
        EXPECT_EQ(f.candidateText(), std::to_string(want));
        EXPECT_EQ(f.valueText(), fmt::format("{:g}", sw.ak(want - 1)));
    }
}

TEST(ChooserForm, PreviewFollowsTheKindAndTheTransform) {
    Model mod = smallModel();
    Sweep sw = cornerSweep(mod, VectorXd::LinSpaced(3, 3, 1));
    // A change of log 2 doubles a value under the logarithmic transform; the 5 in the next column
    // is meant for the linear one.
    sw.DM.col(0).setConstant(std::log(2.0));
    sw.DM.col(1).setConstant(5);
    auto inv = [](double lolo, std::optional<double> lbound) {
        InvOptions o;
        o.lolo = lolo;
        o.lbound = lbound;
        return o;
    };
    struct Case {
        ChooserForm::Kind kind;
        InvOptions inv;
        int q;
        double want;
    };
    using K = ChooserForm::Kind;
    // The Model kind ignores the lower bound: 110 * 2 = 220. The shifted kind with lolo = 1 scales
    // the part above a positive bound, 10 + (110 - 10) * 2 = 210, and treats a missing, zero or
    // negative bound as none. With lolo = 0 the change is simply added, 110 + 5 = 115.
    const std::vector<Case> cases = {{K::Model, inv(0, 10), 1, 220},  {K::Shifted, inv(1, 10), 1, 210},
                                     {K::Shifted, inv(1, {}), 1, 220}, {K::Shifted, inv(1, 0), 1, 220},
                                     {K::Shifted, inv(1, -3), 1, 220}, {K::Shifted, inv(0, 10), 2, 115}};
    for (const Case& c : cases) {
        const ChooserForm f(c.kind, sw, mod, c.inv);
        EXPECT_NEAR(f.preview(c.q)(1, 1), c.want, 1e-9) << c.want;
    }
    EXPECT_EQ(mod.M(0, 0), 110);  // the model itself stays
}

// Puts a ready-made sweep into the workspace, so the dialogs can be opened without running an
// inversion first.
class ChooserWindow : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        write("line.dat", wennerFile(10));
        ASSERT_TRUE(s.read("line.dat"));
        s.app.ws.sweep = cornerSweep(s.app.ws.Mod, sweepLambdas(30).head(12));
    }
    Started s;
};

TEST_F(ChooserWindow, OkCancelAndTheFrameAnswer) {
    const Sweep& sw = s.app.ws.sweep;
    {
        ChooserDialog d(s.app, ChooserForm::Kind::Model);
        auto* scut = d.findChild<QSlider*>("scut");
        ASSERT_TRUE(scut);
        EXPECT_EQ(scut->value(), d.form().lcurve());
        // Setting the slider must update both the candidate number and the lambda box; candidate 4
        // is entry 3 of the lambdas.
        scut->setValue(4);
        EXPECT_EQ(d.findChild<QLabel*>("scuttext")->text(), "4");
        EXPECT_EQ(d.findChild<QLineEdit*>("lambda")->text().toStdString(), fmt::format("{:g}", sw.ak(3)));
        QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // warten carries the chosen candidate, counted from 1, back to the caller.
        EXPECT_EQ(s.app.ws.warten, 4);
    }
    for (const char* how : {"cancel", "frame", "escape"}) {
        // Cleared so that the answer of an earlier dialog cannot pass for this one.
        s.app.ws.warten = 0;
        ChooserDialog d(s.app, ChooserForm::Kind::Model);
        // Moved off the L-curve candidate, to show that leaving without OK discards the slider
        // position and answers with the L-curve choice.
        d.findChild<QSlider*>("scut")->setValue(9);
        // QDialog turns a close event into a rejection only while it is visible, so the dialog has
        // to be shown first.
        d.show();
        if (std::string(how) == "cancel") QTest::mouseClick(d.findChild<QPushButton*>("cancel"), Qt::LeftButton);
        else if (std::string(how) == "frame") d.close();
        else QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_EQ(s.app.ws.warten, d.form().lcurve()) << how;
    }
}

TEST_F(ChooserWindow, TypedBoxesVideoAndTheShiftedKind) {
    ChooserDialog d(s.app, ChooserForm::Kind::Model);
    auto* lambda = d.findChild<QLineEdit*>("lambda");
    auto* noise = d.findChild<QLineEdit*>("noiselevel");
    lambda->setText("500");
    QTest::keyClick(lambda, Qt::Key_Return);
    EXPECT_EQ(d.findChild<QSlider*>("scut")->value(), 4);  // 512 is the last lambda above 500
    EXPECT_EQ(lambda->text(), "500");  // what was typed stays
    // The noise box moves the slider too, but leaves the text in the lambda box alone; the two
    // boxes are not kept in step after typing.
    noise->setText("100");
    QTest::keyClick(noise, Qt::Key_Return);
    EXPECT_EQ(d.findChild<QSlider*>("scut")->value(), 11);
    EXPECT_EQ(lambda->text(), "500");
    QTest::mouseClick(d.findChild<QPushButton*>("video"), Qt::LeftButton);
    ASSERT_TRUE(d.videoWindow());
    delete d.videoWindow();
    // Playing the video must not change the selected candidate.
    EXPECT_EQ(d.findChild<QSlider*>("scut")->value(), 11);

    ChooserDialog i(s.app, ChooserForm::Kind::Shifted);
    EXPECT_EQ(i.objectName(), "figure1");
    EXPECT_FALSE(i.findChild<QLineEdit*>("lambda"));
    // In this kind the box only displays: it follows the slider, while text typed into it is not
    // read.
    auto* regpar = i.findChild<QLineEdit*>("regpar");
    ASSERT_TRUE(regpar);
    regpar->setText("7");
    QTest::keyClick(regpar, Qt::Key_Return);  // typing has no effect
    EXPECT_EQ(i.findChild<QSlider*>("scut")->value(), i.form().lcurve());
    i.findChild<QSlider*>("scut")->setValue(2);
    EXPECT_EQ(regpar->text().toStdString(), fmt::format("{:g}", s.app.ws.sweep.ak(1)));
}

TEST_F(ChooserWindow, InversionStepTakesTheAnswerOfTheWindow) {
    registerChooserDialogs(s.app, nullptr);
    s.app.ws.INV.auto_ = 0;
    s.app.ws.INV.lam = 30;
    ::testing::internal::CaptureStderr();
    struct Case {
        const char* name;
        std::function<void(ChooserDialog&)> act;
        int want;  // 1-based candidate, 0: the L-curve one
    };
    const std::vector<Case> cases = {
        {"OK", [](ChooserDialog& d) {
             d.findChild<QSlider*>("scut")->setValue(5);
             QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
         }, 5},
        {"Cancel", [](ChooserDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("cancel"), Qt::LeftButton); }, 0},
        {"frame", [](ChooserDialog& d) { d.close(); }, 0}};
    // Every case starts from this copy, because the inversion step changes the model.
    const Model start = s.app.ws.Mod;
    for (const Case& c : cases) {
        s.app.ws.Mod = start;
        s.app.ws.Mod.isfor = true;
        bool seen = false;
        // The callback blocks while the modal dialog is open. The timer is queued beforehand and
        // fires in the dialog's own event loop, where the action can operate the window and end
        // it. If no dialog is up, seen stays false.
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<ChooserDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            seen = true;
            c.act(*d);
        });
        ASSERT_TRUE(s.app.call("invone_Callback")) << c.name;
        EXPECT_TRUE(seen) << c.name;
        // Read after the step, so that the expected candidate is computed from the sweep the
        // choice was made on.
        const Sweep& sw = s.app.ws.sweep;
        const int k = c.want ? c.want : int(lcurveChoice(sw.rho, sw.eta, sw.ak)) + 1;
        // rfind with position 0 matches only at the start of the line, so this is a prefix test.
        EXPECT_EQ(s.app.messages.lines()[s.app.messages.lines().size() - 1].rfind("CHI^2", 0), 0u);
        EXPECT_TRUE(s.hasLine(fmt::sprintf("Choosing lambda(%d)=%.1f", k, sw.ak(k - 1)))) << c.name;
        // The step must have used up the answer, or the next inversion could find a stale one.
        EXPECT_EQ(s.app.ws.warten, 0);
    }
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace veld::gui
