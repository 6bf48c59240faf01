#pragma once
// The standard dialogs the commands open. The program answers them with Qt
// dialogs; the tests with scripted answers. Every method waits for the answer.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress.hpp"
#include "fileio/datafiles.hpp"

namespace veld::gui {

// One row of a file dialog's filter table: patterns separated by ";" and the
// description shown.
struct FileFilter {
    std::string pattern;
    std::string description;
};

class Ui : public Prompter {
public:
    // Open and save dialogs: the chosen path, or nothing for Cancel. start is a
    // file name or a pattern, possibly with a folder.
    virtual std::optional<std::string> getOpenFile(const std::string& title, const std::string& start,
                                                   const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::string> getSaveFile(const std::string& title, const std::string& start,
                                                   const std::vector<FileFilter>& filters) = 0;
    // One line of text (Prompter::inputdlg), nothing for Cancel.
    // A question with buttons: the button pressed, nothing when the window was
    // closed without one.
    virtual std::optional<std::string> question(const std::string& text, const std::string& title,
                                                const std::vector<std::string>& buttons,
                                                const std::string& defaultButton) = 0;
    // A message box with an OK button; returns when it is closed.
    virtual void messageBox(const std::string& text, const std::string& title) = 0;
    // A message box that leaves the window usable: returns at once.
    virtual void notice(const std::string& text, const std::string& title) { messageBox(text, title); }
    // A choice from a list: the 0-based entry, nothing for Cancel.
    virtual std::optional<int> listChoice(const std::string& prompt, const std::string& title,
                                          const std::vector<std::string>& items) = 0;
    // Progress of long work.
    virtual Progress& progress() = 0;
    // Runs work that shows no progress of its own (a forward calculation) as
    // a piece of progress: the windows stay alive meanwhile, and a stop asked
    // for during it ends the work (WorkCancelled) when it returns, or inside
    // it where the work looks at progress().cancelled().
    virtual void background(std::string_view title, const std::function<void()>& work) {
        Progress& p = progress();
        ProgressScope scope(p, title);
        work();
        p.update(1);
    }
    // Opens an address in the browser; false when nothing could open it.
    virtual bool openUrl(const std::string& url) = 0;
    // Shows what changed now (the windows repaint before the command ends).
    virtual void flush() {}
    // Waits the given time while the windows repaint and take events.
    virtual void pause(double seconds) { (void)seconds; }
};

// Answers without a person: no file, every question its default answer, the
// first entry of a list, no progress shown.
class DefaultUi : public Ui {
public:
    std::optional<std::string> getOpenFile(const std::string&, const std::string&,
                                           const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
    std::optional<std::string> getSaveFile(const std::string&, const std::string&,
                                           const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
    std::optional<std::string> inputdlg(const std::string&, const std::string&, const std::string& def) override {
        return def;
    }
    std::optional<std::string> question(const std::string&, const std::string&, const std::vector<std::string>&,
                                        const std::string& def) override {
        return def;
    }
    void messageBox(const std::string&, const std::string&) override {}
    std::optional<int> listChoice(const std::string&, const std::string&, const std::vector<std::string>&) override {
        return 0;
    }
    Progress& progress() override { return noProgress(); }
    bool openUrl(const std::string&) override { return true; }
};

}  // namespace veld::gui
