// The option commands, the options file and the program end.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/matfile.hpp"
#include "base/options_mat.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using testing::Started;

class Options : public testing::WorkdirTest {};

TEST_F(Options, SaveWritesTheThreeRecordsAndTwiceTheSame) {
    Started s;
    s.app.ws.INV.lam = 12;
    ASSERT_TRUE(s.app.call("saveopts_Callback"));
    const MatVars v = readMat("setup.mat");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v.all()[0].first, "FOR");
    EXPECT_EQ(v.all()[1].first, "INV");
    EXPECT_EQ(v.all()[2].first, "MAL");
    EXPECT_EQ(invOptionsFromMat(v.get("INV")).lam, 12);
    const MatVars first = v;
    ASSERT_TRUE(s.app.call("saveopts_Callback"));
    const MatVars second = readMat("setup.mat");
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(first.all()[i].second, second.all()[i].second);
}

TEST_F(Options, ResetBuildsNewRecordsAndStoresThem) {
    Started s;
    s.app.ws.INV.ubound = 1000;
    s.app.ws.MAL.creverse = 1;
    ASSERT_TRUE(s.app.call("resetopts_Callback"));
    const Workspace& ws = s.app.ws;
    EXPECT_EQ(ws.INV.method, 2);
    EXPECT_EQ(ws.INV.auto_, 1);
    EXPECT_EQ(ws.INV.lam, 0.3);
    EXPECT_EQ(ws.INV.const_, 1);
    EXPECT_EQ(ws.INV.weight, 1);
    EXPECT_EQ(ws.INV.start, 1);
    EXPECT_FALSE(ws.INV.ubound);
    EXPECT_EQ(ws.FOR.prolong, 5);
    EXPECT_EQ(ws.FOR.refine, 1);
    EXPECT_EQ(ws.MAL.cmin, 100);
    EXPECT_EQ(ws.MAL.cmax, 500);
    EXPECT_EQ(ws.MAL.log, 1);
    EXPECT_FALSE(ws.MAL.creverse);
    const MatVars v = readMat("setup.mat");
    EXPECT_EQ(forOptionsFromMat(v.get("FOR")).prolong, 5);
    EXPECT_EQ(malOptionsFromMat(v.get("MAL")).cmax, 500);
}

TEST_F(Options, ExitStoresOptionsAndDataFileAndRemovesWorkingFiles) {
    Started s;
    s.app.ws.datfile = "line.dat";
    s.app.ws.INV.lam = 5;
    write("model.mat", "x");
    write("rhoeta.mat", "x");
    s.app.figs.figure(2);
    s.app.figs.figure(15);
    s.app.figs.figure(16);
    ASSERT_TRUE(s.app.call("fileexit_Callback"));
    EXPECT_TRUE(s.app.closeRequested);
    EXPECT_FALSE(fs::exists("model.mat"));
    EXPECT_FALSE(fs::exists("rhoeta.mat"));
    EXPECT_FALSE(s.app.figs.has(2));
    EXPECT_FALSE(s.app.figs.has(15));
    EXPECT_TRUE(s.app.figs.has(16));
    EXPECT_NE(messageSink(), &s.app.messages);  // later messages go to the console
    const MatVars v = readMat("setup.mat");
    EXPECT_EQ(v.get("datfile").text(), "line.dat");
    EXPECT_EQ(invOptionsFromMat(v.get("INV")).lam, 5);
}

TEST_F(Options, ExitKeepsTheStoredOptions) {
    {
        Started s;
        s.app.ws.INV.lam = 7;
        s.app.call("saveopts_Callback");
    }
    Started s;
    s.app.ws.INV.lam = 99;  // changed but not saved
    s.app.ws.datfile = "b.dat";
    ASSERT_TRUE(s.app.call("fileexit_Callback"));
    const MatVars v = readMat("setup.mat");
    EXPECT_EQ(invOptionsFromMat(v.get("INV")).lam, 7);
    EXPECT_EQ(v.get("datfile").text(), "b.dat");
}

TEST_F(Options, ExitWithAnUnreadableOptionsFileStaysOpen) {
    Started s;
    write("setup.mat", "not a mat file");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("fileexit_Callback"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(s.app.closeRequested);
    EXPECT_EQ(messageSink(), &s.app.messages);
}

TEST_F(Options, MenuEntriesOpenTheirDialogs) {
    Started s;
    const std::vector<std::pair<const char*, const char*>> entries = {
        {"optinv_Callback", "s_inv"}, {"optfor_Callback", "s_for"}, {"optgraf_Callback", "s_mal"}};
    std::vector<std::string> opened;
    for (const auto& [cmd, dialog] : entries)
        s.app.dialogs[dialog] = [&opened, name = std::string(dialog)](App&) { opened.push_back(name); };
    for (const auto& [cmd, dialog] : entries) {
        opened.clear();
        EXPECT_TRUE(s.app.call(cmd)) << cmd;
        EXPECT_EQ(opened, std::vector<std::string>{dialog}) << cmd;
    }
}

}  // namespace
}  // namespace veld::gui
