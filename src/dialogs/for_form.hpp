#pragma once
// The forward-options dialog (s_for) without its widgets: the form, the
// settings OK stores, and the test run with its undo on closing.
#include <Eigen/Dense>
#include <optional>
#include <string>
#include <vector>

#include "base/options.hpp"
#include "mainwindow/ui.hpp"
#include "mainwindow/workspace.hpp"

namespace veld::gui::forms {

inline constexpr int kForMethods = 3;     // all electrodes, current, reverse
inline constexpr int kRefinings = 5;      // automatic, 1, 2, 3, 5
inline constexpr int kMaxZref = 20;

struct ForForm {
    int method = 0;    // entry of the source popup (FOR.method)
    int refining = 0;  // entry of the refinement popup; the last one stands for 5
    int zref = 1;      // vertical split factor
    std::string rand = "4", zusatz = "2", prolong = "4";
    int fillup = 1;    // entry of the background popup (FOR.fillup)
};

// Shows the fields FOR has; the controls of missing fields keep their state.
void fill(ForForm& f, const ForOptions& FOR);
// FOR with the form's settings: what OK stores and what the test run uses.
// The boundary boxes store the whole part of their number; before anything
// changes, a box that is empty, not a number, below 1 or infinite is refused.
ForOptions settings(const ForForm& f, ForOptions FOR);

// The misfit line of the test run: every chi^2 so far and the last RMS.
std::string misfitLine(const std::vector<double>& CHIQ, const std::vector<double>& RMS);

// What the test runs of one opening of the dialog replaced, and what the last
// one left, so that closing can put the model's response back.
struct ForTrial {
    ForOptions used;
    Eigen::VectorXd R;
    bool isfor = false;
    std::vector<double> RMS, CHIQ;
    // left by the last run
    Eigen::VectorXd leftR;
    bool leftIsfor = false;
    std::size_t leftRMS = 0, leftCHIQ = 0;
    Eigen::VectorXd x, z, Lay;
    Eigen::MatrixXd M;
};

// The response of the current model with the given settings becomes Mod.R;
// one value is appended to RMS and CHIQ and the misfit line is written.
// Nothing changes when any step fails. A response of settings that are not
// the stored FOR is not marked as the model's (Mod.isfor 0). The calculation
// runs as ui's background work "Forward calculation": it shows progress, and
// a Cancel ends the run (WorkCancelled) with nothing changed.
void testRun(Workspace& ws, const ForOptions& settings, std::optional<ForTrial>& trial, Ui& ui);
// On closing: while nothing has changed the response since the last test run,
// it stays only when FOR now holds the settings it used (then it is the
// model's response); otherwise the response, its flag and the misfit
// histories return to what they were before the first run.
void closeTrial(Workspace& ws, std::optional<ForTrial>& trial);

}  // namespace veld::gui::forms
