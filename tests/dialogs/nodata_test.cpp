// Every command of the window, with the real dialogs, on a window whose data
// set is absent or empty, or that has data but no model response.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <regex>

#include "data/delmeasurement.hpp"
#include "dialogs/register.hpp"
#include "mainwindow/commands.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

using Eigen::VectorXd;

class NoData : public testing::WorkdirTest {};

// While it lives, every modal dialog that opens is worked like a hurried
// user would: Return in each box, the harmless buttons, then the frame's close.
class DialogPoker {
public:
    DialogPoker() {
        QObject::connect(&timer_, &QTimer::timeout, [] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            for (QLineEdit* e : d->findChildren<QLineEdit*>()) {
                if (!e->isEnabled()) continue;
                e->setFocus();
                QTest::keyClick(e, Qt::Key_Return);
            }
            // The synthetic-data dialog's Add would make data.
            const bool makesData = d->findChild<QPushButton*>("create") != nullptr;
            for (const char* tag : {"set", "add", "show", "marked", "stat", "delete"})
                if (auto* b = d->findChild<QPushButton*>(tag); b && b->isEnabled() && !(makesData && b->objectName() == "add"))
                    QTest::mouseClick(b, Qt::LeftButton);
            d->reject();
        });
        timer_.start(10);
    }

private:
    QTimer timer_;
};

enum class State { Absent, Empty, NoResponse };

// A window after reading a small line and computing its sensitivity, then
// brought into the state, with the comparison window open.
struct Window : testing::Started {
    explicit Window(State state) {
        registerDialogs(app, nullptr);
        SynthSurvey sv;
        sv.nel = 12;
        sv.nmin = 1;
        sv.nmax = 3;
        DataSet N = synthdata2d(sv);
        N.r = VectorXd::LinSpaced(N.size(), 90, 130);
        N.err = VectorXd::Constant(N.size(), 0.03);
        app.ws.N = N;
        EXPECT_TRUE(app.call("starthom_Callback"));
        EXPECT_TRUE(app.call("compsens_Callback"));
        comparisonWindow(app);
        EXPECT_TRUE(app.call("compare_Callback"));
        if (state == State::Empty)
            app.ws.S = delsensrows(*app.ws.S, Eigen::VectorXi::LinSpaced(N.size(), 1, int(N.size())));
        bringInto(state);
    }
    // Also after each command, which may have made data (the synthetic-data
    // dialog) or a response.
    void bringInto(State state) {
        switch (state) {
            case State::Absent: app.ws.N.reset(); break;
            case State::Empty:
                if (app.ws.N) app.ws.N = delmeasurement(*app.ws.N, DeleteMask::Ones(app.ws.N->size()));
                app.ws.Mod.R.resize(0);
                break;
            case State::NoResponse: app.ws.Mod.R.resize(0); break;
        }
        app.closeRequested = false;
        comparisonWindow(app);
    }
};

bool finite(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

TEST_F(NoData, EveryCommandKeepsTheWindowSound) {
    const std::regex nan("(^|[^A-Za-z])-?nan([^A-Za-z]|$)", std::regex::icase);
    for (State state : {State::Absent, State::Empty, State::NoResponse}) {
        const int which = static_cast<int>(state);
        Window w(state);
        DialogPoker poker;
        std::vector<std::string> commands = w.app.names();
        // The keys of the comparison and the automatic inversion, and the
        // redraws with the comparison window open.
        commands.insert(commands.end(), {"key C", "key I", "showmod_Callback", "compare_Callback"});
        for (const std::string& name : commands) {
            if (name.rfind("key ", 0) == 0) {
                w.app.currentCharacter = name.substr(4);
                w.app.call("veldrin_KeyPressFcn");
            } else {
                w.app.call(name);
            }
            EXPECT_TRUE(finite(w.app.ws.CHIQ) && finite(w.app.ws.RMS)) << which << " " << name;
            // A refused comparison leaves no picture of another state.
            if (name == "compare_Callback" || name == "key C") {
                EXPECT_TRUE(w.app.figs.figures.at(2).axes.empty()) << which << " " << name;
            }
            for (const std::string& line : w.app.messages.lines())
                EXPECT_FALSE(std::regex_search(line, nan)) << which << " " << name << ": " << line;
            w.bringInto(state);
        }
    }
}

}  // namespace
}  // namespace veld::gui
