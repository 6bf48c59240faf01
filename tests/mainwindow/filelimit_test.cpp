// Every command that writes a file, under a file-size limit (ulimit -f) as
// the program starts: the command ends in a message naming the file, the
// window stays open and usable, the old file stays as it was and nothing is
// left beside it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fmt/format.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/startup.hpp"
#include "fileio/modelfile.hpp"
#include "mainwindow/workspacefile.hpp"
#include "support.hpp"
#include "support/childrun.hpp"
#include "support/files.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using testing::Started;

class FileSizeLimit : public testing::WorkdirTest {};

// Every file in the folder with its bytes.
std::map<std::string, std::string> folderFiles(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = veld::testing::slurp(e.path().string());
    return files;
}

TEST_F(FileSizeLimit, EveryWriteEndsInAMessageAndTheWindowStaysUsable) {
    write("line.dat", testing::wennerFile(10));
    const std::string setup = (dir() / "setup.mat").string();
    // The message after "Error: ", {} standing for the file.
    // Every writer gives the system's reason.
    const char* cutMat = "{}: could not be written whole (File too large)";
    const char* cutText = cutMat;
    struct Case {
        const char* command;
        const char* file;     // the file the command writes
        bool chosen;          // named in the save dialog
        bool relative;        // named in the message as in the working folder
        const char* message;
    } cases[] = {
        {"filesave_Callback", "work.mat", true, false, cutMat},
        {"saveopts_Callback", "setup.mat", false, false, cutMat},
        {"fileexit_Callback", "setup.mat", false, false, cutMat},
        {"exportmodel_Callback", "out.mod", true, false, cutText},
        {"vtkexport_Callback", "out.vtk", true, false, cutText},
        {"filewrite_Callback", "out.dat", true, true, cutText},
        {"savelb_Callback", "res.dat", true, true, cutText},
        {"fileexport_Callback", "m.png", true, false, "Writing PNG file {} failed: File too large"},
        {"fileexport_Callback", "m.pdf", true, false, "Writing {} failed: File too large"},
        // The page goes to a temporary file of cairo's own first.
        {"fileexport_Callback", "m.eps", true, false, "Writing {} failed: File too large"},
        {"fileexport_Callback", "m.svg", true, false, "Writing {} failed: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.file);
        for (const auto& [name, bytes] : folderFiles(dir()))
            if (name != "line.dat") fs::remove(dir() / name);
        Started s;
        ASSERT_TRUE(s.read("line.dat"));
        ASSERT_TRUE(s.app.call("starthom_Callback"));
        const std::string file = (dir() / c.file).string();
        // An options file as the window writes it; any other file as it may be.
        if (file == setup) ASSERT_TRUE(s.app.call("saveopts_Callback"));
        else write(c.file, "the file as it was");
        const std::map<std::string, std::string> before = folderFiles(dir());
        if (c.chosen) s.ui.files.push_back(file);
        const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
            startProgram();
            const rlimit lim{100, 100};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return std::string("no limit");
            const bool ok = s.app.call(c.command);
            // Usable: a command that writes nothing still runs.
            const bool usable = s.app.call("showmod_Callback");
            return std::string(ok ? "done" : "failed") + (s.app.closeRequested ? ", closing" : ", open") +
                   (usable ? ", usable: " : ", not usable: ") + s.app.messages.lines().back();
        });
        EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
        EXPECT_EQ(o.text, "failed, open, usable: Error: " + fmt::format(fmt::runtime(c.message), c.relative ? c.file : file));
        const std::map<std::string, std::string> after = folderFiles(dir());
        std::vector<std::string> names, expected;
        for (const auto& [name, bytes] : after) names.push_back(name);
        for (const auto& [name, bytes] : before) expected.push_back(name);
        EXPECT_EQ(names, expected);
        for (const auto& [name, bytes] : before)
            EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name << " has changed";
    }
}

// A step that writes the undo file model.mat first is dropped whole when the
// file cannot be written: the message says so, and the data, the model, the
// histories, the undo entry and the old undo file stay as they were.
TEST_F(FileSizeLimit, AStepWhoseUndoFileCannotBeWrittenIsNotTaken) {
    write("line.dat", testing::wennerFile(12));
    const std::string undo = (dir() / "model.mat").string();
    struct Case {
        const char* command;
        std::function<void(Started&)> prepare;  // before the limit
    } cases[] = {
        {"malfeld_Model",
         [](Started& s) {
             // A box of one cell typed to 333 Ohm m.
             const Model& Mod = s.app.ws.Mod;
             s.app.control("widerstand").string = "333";
             s.app.lastClick.x = 0.5 * (Mod.x(2) + Mod.x(3));
             s.app.lastClick.y = 0.5 * (Mod.z(1) + Mod.z(2));
             s.app.lastClick.valid = true;
             s.app.lastClick.release = std::array<double, 2>{s.app.lastClick.x, s.app.lastClick.y};
         }},
        {"invone_Callback", [](Started&) {}},
        {"blockify_Callback", [](Started& s) { s.ui.inputs.push_back("1"); }},
        {"importmod_Callback",
         [this](Started& s) {
             const Model& Mod = s.app.ws.Mod;
             modelexport2d((dir() / "other.mod").string(), Eigen::MatrixXd::Constant(Mod.nx(), Mod.nz(), 55), Mod.x, Mod.z);
             s.ui.files.push_back((dir() / "other.mod").string());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        for (const auto& [name, bytes] : folderFiles(dir()))
            if (name != "line.dat") fs::remove(dir() / name);
        Started s;
        ASSERT_TRUE(s.read("line.dat"));
        ASSERT_TRUE(s.app.call("starthom_Callback"));
        // A model that is no half-space, an undo file and, after the undo,
        // the undo entry off.
        ASSERT_TRUE(s.app.call("invone_Callback"));
        ASSERT_TRUE(s.app.call("invone_Callback"));
        ASSERT_TRUE(s.app.call("backtoold_Callback"));
        ASSERT_TRUE(fs::exists(undo));
        ASSERT_FALSE(s.app.control("backtoold").enabled);
        c.prepare(s);
        const std::map<std::string, std::string> before = folderFiles(dir());
        ::testing::internal::CaptureStderr();
        const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
            const Workspace& ws = s.app.ws;
            const MatValue mod = modelToMat(ws.Mod);
            const Eigen::VectorXd r = ws.N->r, err = *ws.N->err;
            const auto chiq = ws.CHIQ, rms = ws.RMS;
            const bool undoEntry = s.app.control("backtoold").enabled;
            startProgram();
            const rlimit lim{100, 100};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return std::string("no limit");
            const bool ok = s.app.call(c.command);
            std::string changed;
            if (!(modelToMat(ws.Mod) == mod)) changed += " model";
            if (ws.N->r != r || *ws.N->err != err) changed += " data";
            if (ws.CHIQ != chiq || ws.RMS != rms) changed += " histories";
            if (s.app.control("backtoold").enabled != undoEntry) changed += " undo entry";
            return std::string(ok ? "done" : "failed") + ", changed:" + (changed.empty() ? " nothing" : changed) + "; " +
                   s.app.messages.lines().back();
        });
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
        // The file's reason (in parentheses) is the writer's.
        const std::string start = "failed, changed: nothing; Error: " + undo + ": could not be written";
        EXPECT_EQ(o.text.substr(0, start.size()), start) << o.text;
        const std::string end = ": the step was not taken";
        EXPECT_TRUE(o.text.size() > end.size() && o.text.substr(o.text.size() - end.size()) == end) << o.text;
        EXPECT_TRUE(folderFiles(dir()) == before) << "the folder has changed";
    }
}

}  // namespace
}  // namespace veld::gui
