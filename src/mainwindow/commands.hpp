#pragma once
// Registration of the main window's commands, one function per group, and
// helpers the groups share.
#include <array>
#include <map>
#include <string>
#include <vector>

#include "data/datamisfit.hpp"
#include "inversion/invers.hpp"
#include "mainwindow/app.hpp"
#include "mainwindow/views.hpp"

namespace veld::gui {

void registerFileCommands(App& app);
void registerViewCommands(App& app);
void registerMenuCommands(App& app);
void registerOptionCommands(App& app);
void registerKeyCommands(App& app);
void registerHelpCommands(App& app);
void registerModelCommands(App& app);
void registerSensCommands(App& app);
void registerInversionCommands(App& app);
void registerExportCommands(App& app);
void registerClickCommands(App& app);
void registerConstraintCommands(App& app);
void registerIpCommands(App& app);
void registerBlockifyCommands(App& app);
void registerTimelapseCommands(App& app);
void registerRollalongCommands(App& app);
void registerResolutionCommands(App& app);
void registerDataToolCommands(App& app);
void registerModelFileCommands(App& app);

// A press at (x, y) of the drawing field starts a box of the model click.
bool modelPressStartsBox(App& app, double x, double y);

// Everything a failed command must put back: the records and what the window
// shows of them. The message list is not part of it.
struct Snapshot {
    Workspace ws;
    std::map<std::string, Control> controls;
    std::string title;
    Figure field;
    ClickMode clickMode;
    FigureSet figs;

    explicit Snapshot(const App& app)
        : ws(app.ws), controls(app.controls), title(app.title), field(app.field), clickMode(app.clickMode),
          figs(app.figs) {}
    void restore(App& app) {
        app.ws = std::move(ws);
        app.controls = std::move(controls);
        app.title = std::move(title);
        app.field = std::move(field);
        app.clickMode = clickMode;
        app.figs = std::move(figs);
        app.pointer = "arrow";
    }
};

// Runs body; on any error the state before it is put back and the error
// passes on, so a failed or cancelled command changes nothing.
template <class F>
void transaction(App& app, F&& body) {
    Snapshot snap(app);
    try {
        body();
    } catch (...) {
        snap.restore(app);
        throw;
    }
}

// "On" for a positive number or a true value, else "Off".
std::string sonoff(double value);
inline std::string sonoff(bool value) { return value ? "On" : "Off"; }

// The filter table of the read dialogs.
std::vector<FileFilter> readFilters();
// The path made relative to the working folder when it lies below it.
std::string relativeToWorkdir(const std::string& path);

// The keyboard table: key character and command name, in the order tested.
struct KeyCommand {
    char key;
    const char* command;
};
const std::vector<KeyCommand>& keyTable();

// Window 2, the comparison window, created at its size when it does not exist.
Figure& comparisonWindow(App& app);

// Draws window 2 as three pseudosections: measured and calculated values with
// dataMal, the misfit symmetric about zero; each with its caption. An empty
// measured vector draws the apparent resistivities.
void drawComparison(App& app, const std::string& name, const MalOptions& dataMal, const Eigen::VectorXd& measured,
                    const Eigen::VectorXd& calculated, const Eigen::VectorXd& misfit,
                    const std::array<std::string, 3>& captions);

// The misfit of the response R to the data with INV.lolo (misfitOf of the data set).
inline MisfitPair misfitOf(const Workspace& ws, const Eigen::VectorXd& R) { return misfitOf(ws.data(), R, ws.lolo()); }
// Appends misfitOf(ws, R) to RMS and CHIQ; both are computed before either is changed.
void appendMisfit(Workspace& ws, const Eigen::VectorXd& R);
// The undo file model.mat in the working folder: the model and the misfit
// histories as they stand; enables the undo entry. Each caller drops its step
// when the file cannot be written: the error names the file and says so.
void saveUndoCopy(App& app);
// The same for the model and histories as they stood when copy was taken: a
// command that changes the model keeps the copy and writes it once the change
// takes effect, so that a command that fails leaves the undo file as it was.
struct UndoCopy {
    Model Mod;
    std::vector<double> CHIQ, RMS;
    explicit UndoCopy(const Workspace& ws) : Mod(ws.Mod), CHIQ(ws.CHIQ), RMS(ws.RMS) {}
};
void saveUndoCopy(App& app, const UndoCopy& copy);

// The chooser window of a lambda sweep, opened through app.dialogs by name
// ("choose2dmodel", "i_choose"): the sweep goes to ws.sweep, the answer comes
// back in ws.warten. Without the dialog, or closed without an answer, the
// choice is left to the L-curve.
class WindowChooser : public LambdaChooser {
public:
    WindowChooser(App& app, std::string dialog) : app_(app), dialog_(std::move(dialog)) {}
    std::optional<Eigen::Index> choose(const Sweep& sweep) override;

private:
    App& app_;
    std::string dialog_;
};

// What invers needs of the window: grid, cell constraints, progress and chooser.
InversContext inversContext(App& app, LambdaChooser* chooser);

}  // namespace veld::gui
