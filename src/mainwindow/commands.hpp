#pragma once
// Registration of the main window's commands, one function per group, and
// helpers the groups share.
#include <map>
#include <string>
#include <vector>

#include "mainwindow/app.hpp"

namespace veld::gui {

void registerFileCommands(App& app);
void registerViewCommands(App& app);
void registerMenuCommands(App& app);
void registerOptionCommands(App& app);
void registerKeyCommands(App& app);
void registerHelpCommands(App& app);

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

// A data set has errors the misfit can use: one positive finite value per datum.
bool validErrors(const DataSet& N);

// The keyboard table: key character and command name, in the order tested.
struct KeyCommand {
    char key;
    const char* command;
};
const std::vector<KeyCommand>& keyTable();

// The export suffix of a view code (empty for the model view).
std::string viewSuffix(int malstat);

}  // namespace veld::gui
