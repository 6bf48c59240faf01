/*
 * Holds the window's state and runs its commands by name. startup() installs the message list and
 * fills the option records; call() then looks up a command, runs it and turns its exceptions into
 * messages and a false result. Commands may call other commands, so depth_ counts the nesting: it
 * decides who reports a stop, when memory is released and the window refreshed, and whether
 * userCall() accepts a new command.
 */
#include "mainwindow/app.hpp"

#include <exception>
#include <iostream>
#include <new>

#include "base/memory.hpp"
#include "base/error.hpp"
#include "matfile/matfile.hpp"
#include "mainwindow/options_mat.hpp"

namespace veld::gui {

namespace {
// What a message names for a command: its stage, never its registry name.
std::string stage(std::string_view name) { return commandStage(name).value_or("This command"); }
}  // namespace

App::App(Ui& u) : ui(u) {}

// Puts the earlier sink back only while this list is still the installed one; otherwise a sink set
// later would be lost. Without this step messages would go to a destroyed list.
App::~App() {
    if (messageSink() == &messages) setMessageSink(previousSink_);
}

std::filesystem::path App::workdir() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path() : p;
}

void App::startup() {
    // Installed before the options are read, so that a refused setup.mat is reported in the list.
    previousSink_ = setMessageSink(&messages);
    messages.setLines({kVersionTitle, std::string(43, '-')});
    title = kVersionTitle;
    for (const char* tag : {"slider", "editslider", "dispslider", "widerstand", "ipmodelinput"})
        controls[tag].visible = false;
    controls["helptext"].visible = true;
    controls["widerstand"].string = "0";
    controls["ipmodelinput"].string = "0";
    setEnabled("backtoold", false);
    // Start values come first, so a missing or refused setup.mat still leaves complete records.
    ws.MAL = MalOptions::startValues();
    ws.INV = InvOptions::startValues();
    ws.FOR = ForOptions::startValues();
    const auto setup = workdir() / "setup.mat";
    std::error_code ec;
    if (std::filesystem::exists(setup, ec)) {
        // Every record is checked before any replaces the start values.
        try {
            optionsFromMat(readMat(setup.string(), {"FOR", "INV", "MAL"}), ws.FOR, ws.INV, ws.MAL);
        } catch (const std::exception& e) {
            setupSetAside = true;
            message(std::string("Options file not used: ") + e.what());
        }
    }
    setVisible("preview", false);
    refresh();
}

void App::add(std::string name, Command c) { registry_[std::move(name)] = std::move(c); }

bool App::has(std::string_view name) const { return registry_.find(name) != registry_.end(); }

std::vector<std::string> App::names() const {
    std::vector<std::string> out;
    for (const auto& [n, c] : registry_) out.push_back(n);
    return out;
}

bool App::call(std::string_view name) {
    const auto it = registry_.find(name);
    ++depth_;
    bool ok = true;
    const double peak = heldPeakBytes();
    try {
        // Thrown inside the try, so an unknown name takes the same path as a command that fails.
        if (it == registry_.end()) throw Error(stage(name) + " is not available in this version");
        it->second(*this);
    } catch (const Cancelled&) {
        // Ends without a message; a calling command sees only the false result and carries on.
        ok = false;
    } catch (const WorkCancelled& e) {
        // A stop ends the command the user started, not only the inner one.
        if (depth_ > 1) {
            // Rethrowing skips the decrement at the end. Without this one busy() would stay true
            // and userCall() would refuse every later command.
            --depth_;
            throw;
        }
        ok = false;
        pointer = "arrow";
        message(e.what());
    } catch (const std::bad_alloc&) {
        // The stages that allocate much name themselves; this is the rest.
        ok = false;
        const std::string what = outOfMemory(stage(name), peak).what();
        std::cerr << what << std::endl;
        pointer = "arrow";
        message("Error: " + what);
    } catch (const std::exception& e) {
        ok = false;
        std::cerr << e.what() << std::endl;
        pointer = "arrow";
        message(std::string("Error: ") + e.what());
    }
    --depth_;
    // Nested calls skip this, so a chain of commands refreshes here once, at its end.
    if (depth_ == 0) {
        // The command the user started has ended: its memory goes back.
        releaseMemory();
        refresh();
    }
    return ok;
}

bool App::userCall(std::string_view name) {
    // A modal dialog opened by a command handles events while that command is still on the stack,
    // so user actions can arrive here with depth_ above 0.
    if (busy()) return false;
    return call(name);
}

void App::openDialog(const std::string& name) {
    const auto it = dialogs.find(name);
    if (it == dialogs.end()) throw Error(name + ": this dialog is not available in this version");
    const DialogOpener opener = it->second;  // the opener may replace the table
    opener(*this);
}

Axes& App::newFieldAxes() {
    field.clear();
    return field.gca();
}

void App::refresh() {
    if (refreshHook) refreshHook();
}

}  // namespace veld::gui
