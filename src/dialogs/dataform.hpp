#pragma once
// The data-set dialogs without their widgets: each keeps the states of its
// controls by tag, the entries of its popups and the figure of its axes,
// and has one method per control event. The Qt dialogs show this state and
// call the methods; the tests drive the forms directly.
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mainwindow/app.hpp"
#include "plot/scene.hpp"

namespace veld::gui {

class DataForm {
public:
    explicit DataForm(App& app) : app(app) {}
    virtual ~DataForm() = default;
    DataForm(const DataForm&) = delete;
    DataForm& operator=(const DataForm&) = delete;

    App& app;
    std::map<std::string, Control> controls;
    std::map<std::string, std::vector<std::string>> items;  // popup entries, where the form sets them
    std::set<std::string> texts;  // tags whose text the form sets (labels keep their own otherwise)
    Figure figure;            // the dialog's axes
    bool finished = false;    // a closing button ended the dialog

    Control& control(const std::string& tag) { return controls[tag]; }
    const std::string& text(const std::string& tag) { return controls[tag].string; }
    void setText(const std::string& tag, std::string s) {
        controls[tag].string = std::move(s);
        texts.insert(tag);
    }
    int value(const std::string& tag) { return static_cast<int>(controls[tag].value); }
    void setValue(const std::string& tag, double v) { controls[tag].value = v; }
    void setEnabled(const std::string& tag, bool on) { controls[tag].enabled = on; }
    void setVisible(const std::string& tag, bool on) { controls[tag].visible = on; }

    // Closing by the window frame (or Escape).
    virtual void cancel() { finished = true; }

protected:
    // Runs a step; an error ends it with its text in the status line and
    // false, the window staying open.
    template <class F>
    bool guarded(F&& step) {
        try {
            step();
            return true;
        } catch (const std::exception& e) {
            setText("status", e.what());
            return false;
        }
    }
    // The dialog's axes, cleared for a new picture.
    Axes& freshAxes() {
        figure.clear();
        return figure.gca();
    }
};

}  // namespace veld::gui
