// Every command that writes a file, under a file-size limit (ulimit -f) as
// the program starts: the command ends in a message naming the file, the
// window stays open and usable, the old file stays as it was and nothing is
// left beside it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "base/startup.hpp"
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

}  // namespace
}  // namespace veld::gui
