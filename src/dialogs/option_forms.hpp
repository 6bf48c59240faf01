#pragma once
// The option dialogs without their widgets. A form holds what a dialog's
// controls show: it is filled from a record, its rules change it as the
// controls are used, and OK turns it back into the record. The Qt dialogs
// only copy a form to their widgets and back.
#include <Eigen/Dense>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/options.hpp"
#include "data/dataset.hpp"
#include "data/model.hpp"
#include "dialogs/numberbox.hpp"
#include "mainwindow/workspace.hpp"

namespace veld::gui::forms {

// v rounded to digits significant digits, as numText writes it.
std::string significant(double v, int digits);
// Every value as "%g " (so the text ends with a blank).
std::string nodeList(const Eigen::VectorXd& v);

// ---------------------------------------------------------------- s_for
inline constexpr int kForMethods = 3;     // all electrodes, current, reverse
inline constexpr int kRefinings = 5;      // automatic, 1, 2, 3, 5
inline constexpr int kMaxZref = 20;
inline constexpr double kMaxBoundaryCells = 20, kMaxGrowth = 10;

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
// Refuses, before anything changes, a count box that is not a whole number
// from 1 to kMaxBoundaryCells and a growth factor outside 1 to kMaxGrowth.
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
// the stored FOR is not marked as the model's (Mod.isfor 0).
void testRun(Workspace& ws, const ForOptions& settings, std::optional<ForTrial>& trial);
// On closing: while nothing has changed the response since the last test run,
// it stays only when FOR now holds the settings it used (then it is the
// model's response); otherwise the response, its flag and the misfit
// histories return to what they were before the first run.
void closeTrial(Workspace& ws, std::optional<ForTrial>& trial);

// ---------------------------------------------------------------- s_inv
inline constexpr int kInvMethods = 4, kWeights = 6, kRedus = 4, kAutos = 3;
inline constexpr double kReguMin = -0.1, kReguMax = 3;
inline constexpr double kMaxSweepLambda = 1000;  // the largest lambda of a sweep

struct InvControls {
    int method = 0, weight = 1, redu = 0, auto_ = 2;
    bool mitschicht = false, const_ = true, logrhoa = true, rhoa = false;
    bool linesearch = true, glob = true, robust = false, blocky = false, sparsify = false;
    std::string mico = "0.4", regutext = "30", lbound = "0", ubound = "0", zweight = "0.3", sptol = "0.0005";
    double regu = 1.4771212547196624;  // slider position, log10 of lambda
    bool operator==(const InvControls&) const = default;
};

struct InvForm {
    InvControls c;
    std::string text3 = "lambda";
    bool sptolEnabled = false;
    std::map<std::string, bool> hidden;  // tags of hidden controls
    bool shown(const std::string& tag) const;
    void show(const std::string& tag, bool on) { hidden[tag] = !on; }
};

void fill(InvForm& f, const InvOptions& INV);
// Constraint group and lambda group by the method.
void methodRule(InvForm& f);
// Lambda label, const and a fresh lambda by the lambda choice.
void autoRule(InvForm& f);
// Slider to box and box to slider.
void reguRule(InvForm& f);
void regutextRule(InvForm& f);
// The radio pair of data transform: linear hides the bounds, log shows them.
void rhoaRule(InvForm& f);
void logrhoaRule(InvForm& f);
void sparsifyRule(InvForm& f);
// OK: writes the seventeen fields as the controls show them. A shown number
// box outside what it takes is refused before anything is written (lambda
// above 0, or from 0 to kMaxSweepLambda as the smallest of a sweep; bounds,
// minimum coverage and vertical smoothness 0 or more, the lower bound below
// the upper where both are set; a sparse threshold above 0). A hidden box is
// not checked: its field takes its value when usable and keeps its own
// otherwise.
void store(InvOptions& INV, const InvForm& f);

// ---------------------------------------------------------------- s_mal
inline constexpr int kCmaps = 7, kStyles = 4, kShowgrids = 3, kHighs = 6;

enum class Enable { On, Inactive, Off };

struct MalForm {
    bool alpha = true, xdir = false, log = true, cauto = true, creverse = false, elec = false;
    int cmap = 0, style = 0, showgrid = 0, high = 1;
    std::string cmin = "1", cmax = "1000";
    Enable cminEnable = Enable::On, cmaxEnable = Enable::On;
};

void fill(MalForm& f, const MalOptions& MAL);
// The limit boxes follow the automatic-range box.
void cautoRule(MalForm& f);
// OK and Apply. With fixed limits both refuse, before anything is written, a
// limit that is not a number, a minimum not below the maximum and, with a
// logarithmic scale, a minimum not above 0. Limits disabled by the automatic
// range are not checked: a usable one is stored, another keeps the field. The
// log box sets the one flag of the colour scale (clog, and log where the
// record has it). Apply leaves creverse and showgrid.
void storeOk(MalOptions& MAL, const MalForm& f);
void storeApply(MalOptions& MAL, const MalForm& f);

// ---------------------------------------------------------------- s_mod
struct ModForm {
    std::string editx, editz, editbg, layers, zmax, dx, minx, maxx;
    // Backgrounds the sensitivity generators fit: the model's until one of
    // them replaces them; nothing reaches Mod before OK.
    Eigen::VectorXd lay;
};

// The x spacing suggested from the electrodes: 20 times the smallest non-zero
// distance of consecutive electrodes, rounded, over 20; 1 below 0.1.
std::optional<double> suggestedSpacing(const Eigen::MatrixXd& elec);

void fill(ModForm& f, const Model& Mod, const DataSet* N);
// The list boxes: a list is written back in list form; a text that is no list
// of finite numbers stays for OK to refuse. The backgrounds are fitted to the
// depth nodes.
void editxRule(ModForm& f);
void editzRule(ModForm& f);
void editbgRule(ModForm& f);
// Generators: equidistant x nodes (a step above 0 from the first x up to the
// last); depth nodes from the depth sensitivity, logarithmic or linear (a
// layer count that rounds to 2 up to kMaxGridLayers). A box out of range is
// refused and the lists stay as they are.
void makex(ModForm& f);
void zpar(ModForm& f, const DataSet* N);
void logsp(ModForm& f, const DataSet* N);
void linsp(ModForm& f);
// OK: the three lists become Mod.x, Mod.z and Mod.Lay and Mod.M a layered
// model on the new grid. Refused, with Mod unchanged, unless the nodes ascend
// (depths from 0 at the surface down), the grid has a size the programs build
// and the backgrounds fit the layers.
void store(Model& Mod, const ModForm& f);

}  // namespace veld::gui::forms
