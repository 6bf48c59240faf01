// Start-up, the dispatcher, the busy guard, the keyboard table, the menu
// states and the help commands.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "matfile/matfile.hpp"
#include "base/memory.hpp"
#include "mainwindow/options_mat.hpp"
#include "mainwindow/commands.hpp"
#include "support.hpp"
#include "support/names.hpp"
#include "support/childrun.hpp"

namespace veld::gui {
namespace {

using testing::ScriptedUi;
using testing::Started;

class Startup : public testing::WorkdirTest {};

TEST_F(Startup, WithoutOptionsFileTakesStartValues) {
    Started s;
    EXPECT_EQ(s.app.title, "Veldrin v2.12");
    ASSERT_EQ(s.app.messages.lines().size(), 2u);
    EXPECT_EQ(s.app.messages.lines()[0], "Veldrin v2.12");
    EXPECT_EQ(s.app.messages.lines()[1], std::string(43, '-'));
    EXPECT_EQ(s.app.ws.INV.lam, 30);
    EXPECT_EQ(s.app.ws.INV.auto_, 2);
    EXPECT_EQ(s.app.ws.FOR.prolong, 4);
    EXPECT_EQ(s.app.ws.MAL.clog, 1);
    EXPECT_FALSE(s.app.control("preview").visible);
    EXPECT_FALSE(s.app.control("backtoold").enabled);
    EXPECT_FALSE(s.app.ws.malstat);
    EXPECT_FALSE(s.app.ws.N);
}

TEST_F(Startup, OptionsFileReplacesWholeRecords) {
    InvOptions inv = InvOptions::startValues();
    inv.lam = 7;
    inv.const_.reset();
    inv.linesearch.reset();
    MatVars v;
    v.set("INV", MatValue(toMat(inv)));
    v.set("other", MatValue(3.0));
    writeMat("setup.mat", v);
    Started s;
    EXPECT_EQ(s.app.ws.INV.lam, 7);
    EXPECT_FALSE(s.app.ws.INV.const_);
    EXPECT_FALSE(s.app.ws.INV.linesearch);
    EXPECT_EQ(s.app.ws.FOR.prolong, 4);
    EXPECT_EQ(s.app.ws.MAL.clog, 1);
}

TEST_F(Startup, BadOptionsFileIsNamedAndChangesNothing) {
    MatVars v;
    ForOptions f;
    f.rand = 9;
    v.set("FOR", MatValue(toMat(f)));
    v.set("INV", MatValue("not a record"));
    writeMat("setup.mat", v);
    Started s;
    EXPECT_EQ(s.app.ws.FOR.rand, 4);  // no record is taken when one of them is wrong
    EXPECT_EQ(s.app.ws.INV.lam, 30);
    EXPECT_TRUE(s.hasLine("Options file not used:"));
}

TEST_F(Startup, DispatcherReportsFailureAndStaysUsable) {
    Started s;
    int ran = 0;
    s.app.add("boom", [](App&) { throw Error("it broke"); });
    s.app.add("hungry", [](App&) { throw std::bad_alloc(); });
    s.app.add("fine", [&](App&) { ++ran; });
    s.app.add("outer", [&](App& a) {
        a.call("boom");
        a.call("fine");
    });
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("boom"));
    EXPECT_FALSE(s.app.call("no_such_command"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("it broke"), std::string::npos);
    EXPECT_NE(err.find("This command is not available in this version"), std::string::npos);
    EXPECT_EQ(err.find("no_such_command"), std::string::npos);
    EXPECT_TRUE(s.hasLine("Error: it broke"));
    // Memory that runs out after all is named by the stage, not by the library's word for it,
    // with what the process held and was allowed.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("hungry"));
    const std::string hungry = ::testing::internal::GetCapturedStderr();
    static const std::regex figures(
        R"(This command ran out of memory: [0-9.]+ [kMG]?B in use(, [0-9.]+ [kMG]?B available| of [0-9.]+ [kMG]?B allowed)\n)");
    EXPECT_TRUE(std::regex_match(hungry, figures)) << hungry;
    EXPECT_TRUE(s.hasLine("Error: " + hungry.substr(0, hungry.size() - 1)));
    // An inner failure does not stop the outer command.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(s.app.call("outer"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(s.app.busy());
}

// Whatever command runs out of memory, the message names its stage as the
// person knows it, never the registry's name of a command.
TEST_F(Startup, AMemoryRefusalNamesTheStageNotTheCommand) {
    Started s;
    const std::vector<std::string> names = s.app.names();
    ASSERT_GT(names.size(), 90u);
    for (const std::string& name : names) {
        const std::optional<std::string> stage = commandStage(name);
        ASSERT_TRUE(stage) << name << " has no stage";
        Started t;
        t.app.add(name, [](App&) { throw std::bad_alloc(); });
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(t.app.call(name)) << name;
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string line = t.app.messages.lines().back();
        EXPECT_EQ(line.rfind("Error: " + *stage + " ran out of memory: ", 0), 0u) << name << ": " << line;
        EXPECT_EQ("Error: " + err, line + "\n") << name;
        for (const std::string& other : names) EXPECT_EQ(line.find(other), std::string::npos) << line;
        EXPECT_EQ(line.find("_Callback"), std::string::npos) << line;
        EXPECT_EQ(line.find("bad_alloc"), std::string::npos) << line;
    }
}

// Every command, refused for want of data or a model, or run on a line read
// with every dialog cancelled: what the window says names no command of the
// registry and no function of the numeric layers.
TEST_F(Startup, MessagesNameNoCommandOrFunction) {
    write("line.dat", testing::wennerFile(12));
    std::vector<std::string> names = veld::testing::internalNames(VELD_SOURCE_DIR);
    const std::vector<std::string> commands = Started().app.names();
    names.insert(names.end(), commands.begin(), commands.end());
    for (const bool withData : {false, true}) {
        for (const std::string& name : commands) {
            if (name == "fileexit_Callback") continue;  // ends the program
            Started t;
            if (withData) {
                ASSERT_TRUE(t.read("line.dat"));
            }
            ::testing::internal::CaptureStderr();
            t.app.call(name);
            const std::string err = ::testing::internal::GetCapturedStderr();
            std::string said = err;
            for (const std::string& l : t.app.messages.lines()) said += l + "\n";
            for (const std::string& b : t.ui.boxes) said += b + "\n";
            for (const auto& r : t.ui.requests) said += r.title + "\n" + r.prompt + "\n";
            // A command's name as a word of its own ("previewon" is one).
            for (const std::string& n : commands) {
                for (std::size_t at = said.find(n); at != std::string::npos; at = said.find(n, at + 1)) {
                    const auto word = [&](std::size_t i) { return i < said.size() && (std::isalnum(static_cast<unsigned char>(said[i])) || said[i] == '_'); };
                    EXPECT_TRUE((at > 0 && word(at - 1)) || word(at + n.size())) << name << " names " << n << ":\n" << said;
                }
            }
            EXPECT_EQ(veld::testing::internalNameIn(said, names), "") << name << (withData ? " with data" : "") << ":\n" << said;
        }
    }
}

TEST_F(Startup, BusyGuardRefusesUserCommandsWhileOneRuns) {
    Started s;
    bool inner = false, innerByUser = true;
    s.app.add("inner", [&](App&) { inner = true; });
    s.app.add("long", [&](App& a) {
        innerByUser = a.userCall("inner");
        a.call("inner");
    });
    EXPECT_TRUE(s.app.userCall("long"));
    EXPECT_FALSE(innerByUser);
    EXPECT_TRUE(inner);
    EXPECT_TRUE(s.app.userCall("inner"));
}

// Memory a command freed goes back to the system when the command the user
// started ends, not when a command inside it ends: there the next step would
// fault it in again.
TEST_F(Startup, MemoryGoesBackWhenTheCommandTheUserStartedEnds) {
    if (!veld::testing::systemAllocator())
        GTEST_SKIP() << "a sanitizer's allocator serves this build: it holds freed memory back and gives it back "
                        "on its own terms";
    Started s;
    // 50 MB in blocks of 100 kB (from the heap, not straight from the
    // system), every tenth kept: what is freed lies between blocks in use,
    // where the allocator keeps it until it is released.
    std::vector<char*> kept;
    s.app.add("work", [&](App&) {
        std::vector<char*> blocks;
        for (int b = 0; b < 500; ++b) {
            blocks.push_back(static_cast<char*>(std::malloc(100000)));
            std::memset(blocks.back(), 1, 100000);
        }
        for (int b = 0; b < 500; ++b) {
            if (b % 10 == 9)
                kept.push_back(blocks[b]);
            else
                std::free(blocks[b]);
        }
    });
    double keptInside = 0;
    s.app.add("steps", [&](App& a) {
        const double before = residentBytes();
        a.call("work");
        keptInside = residentBytes() - before;
    });
    struct Freed {
        std::vector<char*>& blocks;
        ~Freed() {
            for (char* b : blocks) std::free(b);
        }
    } freed{kept};
    // What a command left with the allocator: what a release now gives back
    // (nothing; 45 MB when the command's end gives nothing back).
    auto left = [] {
        const double held = residentBytes();
        releaseMemory();
        return held - residentBytes();
    };
    left();
    ASSERT_TRUE(s.app.call("work"));
    EXPECT_LT(left(), 10e6);
    ASSERT_TRUE(s.app.call("steps"));
    EXPECT_GT(keptInside, 40e6);
    EXPECT_LT(left(), 10e6);
}

TEST_F(Startup, KeysReachTheirCommands) {
    Started s;
    std::vector<std::string> ran;
    for (const KeyCommand& k : keyTable()) {
        const std::string name = k.command;
        s.app.add(name, [&ran, name](App&) { ran.push_back(name); });
    }
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"O", "fileread_Callback"}, {"A", "addlb_Callback"},    {"W", "filewrite_Callback"},
        {"S", "filesave_Callback"}, {"L", "fileload_Callback"}, {"1", "invone_Callback"},
        {"I", "invauto_Callback"},  {"M", "showmod_Callback"},  {"X", "fileexit_Callback"},
        {"\b", "backtoold_Callback"}};
    for (const auto& [key, cmd] : cases) {
        ran.clear();
        s.app.currentCharacter = key;
        s.app.call("veldrin_KeyPressFcn");
        ASSERT_EQ(ran.size(), 1u) << key;
        EXPECT_EQ(ran[0], cmd);
    }
    for (const char* other : {"o", "a", "2", "\r", "Q", ""}) {
        ran.clear();
        s.app.pointer = "watch";
        s.app.currentCharacter = other;
        s.app.call("veldrin_KeyPressFcn");
        EXPECT_TRUE(ran.empty()) << other;
        EXPECT_EQ(s.app.pointer, "arrow");
    }
    EXPECT_EQ(keyTable().size(), 22u);
}

TEST_F(Startup, MenusBeforeAnyData) {
    Started s;
    for (const char* m : {"file_Callback", "show_Callback", "start_Callback", "inv_Callback", "svdana_Callback",
                          "data_Callback", "constraints_Callback"})
        ASSERT_TRUE(s.app.call(m)) << m;
    for (const char* off : {"addlb", "fileexport", "showvoltage", "showcurrent", "showip", "compip", "showcharge",
                            "showmod", "showsens", "showcov", "showdata", "showfor", "showmisfit", "compare",
                            "showerror", "misnorm", "modpar", "exportmodel", "comparemod", "blockify", "ipinv",
                            "invauto", "invone", "rollalong", "timelapse", "startlay", "modcov", "modres", "datres",
                            "datcov", "resrad", "filfak", "sv", "seterror", "reweight", "editdata", "filewrite",
                            "savelb", "exportohm", "setasdata", "noisify", "forwarding"})
        EXPECT_FALSE(s.app.control(off).enabled) << off;
    for (const char* on : {"decouplex", "decouplez", "referencemod", "borefile", "readline", "removedec",
                           "removefixes", "modelfix", "modelunfix", "compoundcells"})
        EXPECT_TRUE(s.app.control(on).enabled) << on;
}

TEST_F(Startup, MenusWithDataModelAndSensitivity) {
    Started s;
    Workspace& ws = s.app.ws;
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(4, 2);
    N.elec.col(0) << 0, 1, 2, 3;
    N.a = Eigen::VectorXi::Constant(3, 1);
    N.b = Eigen::VectorXi::Constant(3, 4);
    N.m = Eigen::VectorXi::Constant(3, 2);
    N.n = Eigen::VectorXi::Constant(3, 3);
    N.r = Eigen::VectorXd::Constant(3, 100);
    N.k = Eigen::VectorXd::Constant(3, 6.28);
    N.err = Eigen::VectorXd::Constant(3, 0.03);
    N.ip = Eigen::VectorXd::Zero(3);
    ws.N = N;
    ws.Mod.x = Eigen::VectorXd::LinSpaced(3, 0, 2);
    ws.Mod.z = Eigen::VectorXd::LinSpaced(3, 0, 2);
    ws.Mod.M = Eigen::MatrixXd::Constant(2, 2, 100);
    ws.Mod.R = Eigen::VectorXd::Constant(3, 100);
    // Stored transposed (cells x data) it counts like data x cells.
    ws.S = TransposedSens{Eigen::MatrixXd::Ones(4, 3).sparseView()};
    ws.malstat = 1;
    for (const char* m : {"file_Callback", "show_Callback", "start_Callback", "inv_Callback", "svdana_Callback",
                          "data_Callback"})
        ASSERT_TRUE(s.app.call(m)) << m;
    for (const char* on : {"addlb", "fileexport", "showip", "showmod", "showsens", "showcov", "showdata", "showfor",
                           "showmisfit", "compare", "showerror", "misnorm", "modpar", "ipinv", "invauto", "invone",
                           "startlay", "seterror", "filewrite", "setasdata", "noisify", "forwarding"})
        EXPECT_TRUE(s.app.control(on).enabled) << on;
    // Stored transposed, the resolution entries compare the data count with the cells.
    for (const char* off : {"showvoltage", "showcurrent", "compip", "showcharge", "modres", "sv", "modcov"})
        EXPECT_FALSE(s.app.control(off).enabled) << off;
    // Data deleted: the response no longer fits.
    ws.Mod.R = Eigen::VectorXd::Constant(2, 100);
    s.app.call("show_Callback");
    s.app.call("data_Callback");
    for (const char* off : {"showfor", "showmisfit", "compare", "misnorm", "setasdata", "noisify"})
        EXPECT_FALSE(s.app.control(off).enabled) << off;
    // IP model of the model's size without IP data.
    ws.IP = Eigen::MatrixXd::Ones(2, 2);
    ws.N->ip.reset();
    s.app.call("show_Callback");
    EXPECT_TRUE(s.app.control("showcharge").enabled);
    EXPECT_FALSE(s.app.control("compip").enabled);
}

TEST(Sonoff, Table) {
    EXPECT_EQ(sonoff(0.0), "Off");
    EXPECT_EQ(sonoff(-1.0), "Off");
    EXPECT_EQ(sonoff(false), "Off");
    EXPECT_EQ(sonoff(1.0), "On");
    EXPECT_EQ(sonoff(0.5), "On");
    EXPECT_EQ(sonoff(true), "On");
}

TEST_F(Startup, HelpOpensTheShippedManualAndAboutWaits) {
    Started s;
    s.app.docDir = std::string(VELD_SOURCE_DIR) + "/doc";
    EXPECT_TRUE(s.app.call("help_Callback"));
    ASSERT_EQ(s.ui.urls.size(), 1u);
    EXPECT_EQ(s.ui.urls[0], "file://" + std::string(VELD_SOURCE_DIR) + "/doc/index.html");
    // Pages in doc below the working folder come first.
    std::filesystem::create_directories("doc");
    write("doc/index.html", "<html></html>");
    s.app.call("help_Callback");
    EXPECT_EQ(s.ui.urls.back(), "file://" + (dir() / "doc" / "index.html").string());
    EXPECT_TRUE(s.app.call("onlinehelp_Callback"));
    EXPECT_TRUE(s.hasLine("Online help is not available"));
    EXPECT_TRUE(s.app.call("remotefit_Callback"));
    EXPECT_TRUE(s.hasLine("The remote inversion service is not available"));
    EXPECT_TRUE(s.app.call("about_Callback"));
    ASSERT_EQ(s.ui.boxes.size(), 1u);
    EXPECT_EQ(s.ui.boxes[0], "Veldrin\nVersion 2.12");
}

}  // namespace
}  // namespace veld::gui
