#pragma once
// Scripted dialog answers, a working folder of its own per test and small
// data files for the main window's tests.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/progress.hpp"
#include "mainwindow/app.hpp"

namespace veld::gui::testing {

inline std::string fixture(const std::string& name) { return std::string(VELD_TEST_DATA) + "/files/" + name; }
inline std::string example(const std::string& name) { return std::string(VELD_SOURCE_DIR) + "/examples/" + name; }

// Answers the dialogs from queues; an empty queue answers Cancel. Every
// request is recorded.
class ScriptedUi : public Ui {
public:
    struct Request {
        std::string kind, title, start, prompt;
    };
    std::deque<std::optional<std::string>> files, inputs, questions;
    std::deque<std::optional<int>> choices;
    std::vector<Request> requests;
    std::vector<std::string> urls, boxes;
    std::vector<FileFilter> lastFilters;

    std::optional<std::string> getOpenFile(const std::string& title, const std::string& start,
                                           const std::vector<FileFilter>& filters) override {
        requests.push_back({"open", title, start, ""});
        lastFilters = filters;
        return pop(files);
    }
    std::optional<std::string> getSaveFile(const std::string& title, const std::string& start,
                                           const std::vector<FileFilter>& filters) override {
        requests.push_back({"save", title, start, ""});
        lastFilters = filters;
        return pop(files);
    }
    std::optional<std::string> inputdlg(const std::string& prompt, const std::string& title,
                                        const std::string& def) override {
        requests.push_back({"input", title, def, prompt});
        return pop(inputs);
    }
    std::optional<std::string> question(const std::string& text, const std::string& title,
                                        const std::vector<std::string>&, const std::string&) override {
        requests.push_back({"question", title, "", text});
        return pop(questions);
    }
    void messageBox(const std::string& text, const std::string& title) override {
        requests.push_back({"box", title, "", text});
        boxes.push_back(text);
    }
    std::optional<int> listChoice(const std::string& prompt, const std::string& title,
                                  const std::vector<std::string>&) override {
        requests.push_back({"list", title, "", prompt});
        if (choices.empty()) return std::nullopt;
        auto c = choices.front();
        choices.pop_front();
        return c;
    }
    Progress* progressTo = nullptr;  // the progress the work reports to (none: no progress)
    Progress& progress() override { return progressTo ? *progressTo : noProgress(); }
    bool openUrl(const std::string& url) override {
        urls.push_back(url);
        return true;
    }

private:
    static std::optional<std::string> pop(std::deque<std::optional<std::string>>& q) {
        if (q.empty()) return std::nullopt;
        auto v = q.front();
        q.pop_front();
        return v;
    }
};

// Presses Cancel when the n-th piece of a title opens or closes, or when the
// work first says how far it came (from whichever thread), and logs the
// pieces.
class CancelAt : public StoppableProgress {
public:
    std::string title;
    int nth = 1;
    bool atClose = false;
    bool atFirstFraction = false;
    std::vector<std::string> log;
    void update(double fraction) override {
        if (atFirstFraction) requestCancel();
        StoppableProgress::update(fraction);
    }
    void start(std::string_view t) override {
        log.emplace_back(t);
        StoppableProgress::start(t);
        if (!atClose && t == title && ++seen_ == nth) {
            requestCancel();
            checkpoint();
        }
    }
    void close() override {
        if (atClose && active() && titles().back() == title && ++seen_ == nth) requestCancel();
        StoppableProgress::close();
    }

private:
    int seen_ = 0;
};

// Each test runs in a fresh working folder (setup.mat, model.mat live there).
class WorkdirTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("veld-gui-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return (dir_ / name).string();
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path old_, dir_;
};

// An App started with the scripted dialogs and every command registered.
struct Started {
    ScriptedUi ui;
    App app{ui};
    Started() {
        registerCommands(app);
        app.startup();
    }
    // Reads a file through the read command with the given further answers.
    bool read(const std::string& file) {
        ui.files.push_back(file);
        return app.call("fileread_Callback");
    }
    bool hasLine(const std::string& prefix) const {
        for (const auto& l : app.messages.lines())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// A unified data file: electrodes at x (depth 0) and data rows "a b m n rhoa [err]".
inline std::string unifiedFile(const std::vector<double>& x, const std::vector<std::vector<double>>& rows,
                               bool withErr) {
    std::string s = std::to_string(x.size()) + "# Number of electrodes\n# x z\n";
    for (double v : x) s += std::to_string(v) + "\t0\n";
    s += std::to_string(rows.size()) + "# Number of data\n" + (withErr ? "#a\tb\tm\tn\trhoa\terr\n" : "#a\tb\tm\tn\trhoa\n");
    for (const auto& r : rows) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (i) s += '\t';
            s += std::to_string(r[i]);
        }
        s += "\n";
    }
    return s;
}

// A Wenner line of n electrodes 1 m apart with values rho (one per datum, or 100).
inline std::vector<std::vector<double>> wennerRows(int n, double err = -1) {
    std::vector<std::vector<double>> rows;
    for (int a = 1; 3 * a < n; ++a)
        for (int e = 1; e + 3 * a <= n; ++e) {
            std::vector<double> r{double(e), double(e + 3 * a), double(e + a), double(e + 2 * a), 100.0 + e + a};
            if (err >= 0) r.push_back(err);
            rows.push_back(r);
        }
    return rows;
}

// Dipole-dipole (n = 1..6) and Wenner data of 100 Ohm m with 3 % errors on ne
// electrodes.
inline std::vector<std::vector<double>> surveyRows(int ne) {
    std::vector<std::vector<double>> rows;
    for (int n = 1; n <= 6; ++n)
        for (int e = 1; e + n + 2 <= ne; ++e)
            rows.push_back({double(e), double(e + 1), double(e + n + 1), double(e + n + 2), 100, 0.03});
    for (int a = 1; 3 * a < ne; ++a)
        for (int e = 1; e + 3 * a <= ne; ++e)
            rows.push_back({double(e), double(e + 3 * a), double(e + a), double(e + 2 * a), 100, 0.03});
    return rows;
}

inline std::vector<double> line(int n, double dx = 1) {
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(i * dx);
    return x;
}

// A unified data file of a Wenner line of n electrodes 1 m apart, 3 % errors.
inline std::string wennerFile(int n) { return unifiedFile(line(n), wennerRows(n, 0.03), true); }

}  // namespace veld::gui::testing
