#pragma once
// Registration of the main window's commands, one function per group, and
// helpers the groups share.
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
