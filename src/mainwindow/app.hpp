#pragma once
// The main window without its widgets: the workspace, the states of the
// controls, the message list, the drawing field's scene, the numbered figure
// windows and the command registry with its dispatcher. The Qt window shows
// this state and turns user actions into calls of the dispatcher; the tests
// drive it directly with a scripted Ui.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/message.hpp"
#include "mainwindow/ui.hpp"
#include "mainwindow/workspace.hpp"
#include "plot/scene.hpp"

namespace veld::gui {

inline constexpr const char* kVersionTitle = "Veldrin v2.12";

// State of one control or menu entry, by tag.
struct Control {
    bool visible = true;
    bool enabled = true;
    std::string string;                   // text of labels and edit boxes
    double value = 0, min = 0, max = 1;   // slider
    std::array<double, 2> step{0.01, 0.1};
};

// What a click in the drawing field does.
enum class ClickMode { None, Datum, Model };

// The last click in the drawing field, in data coordinates of its axes.
struct Click {
    double x = 0, y = 0;
    bool valid = false;
    std::optional<std::array<double, 2>> release;  // end of a box dragged from (x, y)
};

class App;
using Command = std::function<void(App&)>;
using DialogOpener = std::function<void(App&)>;

class App {
public:
    explicit App(Ui& ui);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Ui& ui;
    Workspace ws;
    LineListSink messages;  // the message list
    std::map<std::string, Control> controls;
    std::string title;
    std::string pointer = "arrow";
    Figure field;                     // the drawing field malfeld
    ClickMode clickMode = ClickMode::None;
    Click lastClick;
    FigureSet figs;                   // numbered windows (1, 2, 9, ...)
    std::string currentCharacter;     // of the last key press
    std::filesystem::path docDir;     // help pages shipped with the program
    bool closeRequested = false;      // the exit command ran
    bool setupSetAside = false;       // start-up could not use setup.mat
    std::mt19937_64 random{std::random_device{}()};  // noise of the data tools
    unsigned dataMade = 0;            // data sets the synthetic-data dialog made (Create, Add)

    // Start-up of the main window: messages, title, controls, option records
    // from their start values and setup.mat.
    void startup();

    // Registry.
    void add(std::string name, Command c);
    bool has(std::string_view name) const;
    std::vector<std::string> names() const;
    // The dispatcher: runs the command inside a catch. An error prints its text
    // on standard error and in the message list and returns false; the window
    // stays usable. An unknown name fails the same way. A stop the user
    // asked for (WorkCancelled) ends the outermost command: its text goes to
    // the message list there.
    bool call(std::string_view name);
    // A command the user started (menu, key, click): refused while another
    // command runs or waits in a dialog.
    bool userCall(std::string_view name);
    bool busy() const { return depth_ > 0; }

    // Dialogs of the program by name (data errors, option dialogs, ...).
    std::map<std::string, DialogOpener> dialogs;
    bool hasDialog(const std::string& name) const { return dialogs.count(name) > 0; }
    void openDialog(const std::string& name);

    Control& control(const std::string& tag) { return controls[tag]; }
    void setVisible(const std::string& tag, bool on) { controls[tag].visible = on; }
    void setEnabled(const std::string& tag, bool on) { controls[tag].enabled = on; }
    void setString(const std::string& tag, std::string s) { controls[tag].string = std::move(s); }

    // A fresh axes of the drawing field for a new view.
    Axes& newFieldAxes();
    Axes& fieldAxes() { return field.gca(); }

    // Shows the state now (the Qt window repaints); also after every command.
    void refresh();
    std::function<void()> refreshHook;

    // The working folder (setup.mat, model.mat, rhoeta.mat live there).
    static std::filesystem::path workdir();

private:
    std::map<std::string, Command, std::less<>> registry_;
    int depth_ = 0;
    MessageSink* previousSink_ = nullptr;
};

// Registers every command of the main window.
void registerCommands(App& app);

// The stage a command of the registry is to the person who started it
// ("The inversion step", "Reading the data file"), for the messages that name
// what failed; nothing for a name the window does not register.
std::optional<std::string> commandStage(std::string_view name);

}  // namespace veld::gui
