// The option commands, the options file and the program end.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <iterator>

#include "matfile/matfile.hpp"
#include "mainwindow/options_mat.hpp"
#include "base/startup.hpp"
#include "support.hpp"
#include "support/errors.hpp"
#include "support/childrun.hpp"
#include "support/files.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using testing::Started;

// The tests name their files relative to the working directory, and dir() gives that same
// directory for checks on full paths and on its contents.
class Options : public testing::WorkdirTest {};

using veld::testing::errorText;

// Sends the three records through toMat, a real file and the FromMat readers, so both the field
// names in the file and the values read back are checked.
TEST_F(Options, OptionRecordsKeepFieldOrderAndLeaveAbsentFieldsOut) {
    InvOptions inv = InvOptions::startValues();
    inv.ubound = 1000;
    MalOptions mal = MalOptions::startValues();
    mal.canot = "IP/mrad";
    mal.cont = std::vector<double>{1, 10, 100};
    ForOptions fo;  // nothing set
    fo.zref = 2;

    MatVars out;
    out.set("FOR", toMat(fo));
    out.set("INV", toMat(inv));
    out.set("MAL", toMat(mal));
    writeMat("setup.mat", out);
    const MatVars in = readMat("setup.mat");

    EXPECT_EQ(in.get("FOR").record().names(), std::vector<std::string>{"zref"});
    // The vectors are compared element by element, so order counts. The names auto and const
    // belong to the members auto_ and const_, since C++ keywords cannot be member names. The unset
    // maxiter does not appear.
    EXPECT_EQ(in.get("INV").record().names(),
              (std::vector<std::string>{"redu", "mitschicht", "method", "auto", "mico", "lam", "lolo", "glob",
                                        "linesearch", "blocky", "robust", "rbzfak", "lbound", "const", "weight",
                                        "spsens", "ubound"}));

    const ForOptions fo2 = forOptionsFromMat(in.get("FOR"));
    EXPECT_EQ(fo2.zref, 2);
    EXPECT_FALSE(fo2.rand.has_value());
    const InvOptions inv2 = invOptionsFromMat(in.get("INV"));
    // 2 is the value from startValues; resetopts_Callback sets 1 instead, so the two sets of
    // defaults are not interchangeable.
    EXPECT_EQ(inv2.auto_, 2);
    EXPECT_EQ(inv2.const_, 1);
    EXPECT_EQ(inv2.mico, 0.4);
    EXPECT_EQ(inv2.ubound, 1000);
    EXPECT_FALSE(inv2.maxiter.has_value());
    const MalOptions mal2 = malOptionsFromMat(in.get("MAL"));
    EXPECT_EQ(mal2.canot, "IP/mrad");
    EXPECT_EQ(mal2.cont, (std::vector<double>{1, 10, 100}));
    EXPECT_FALSE(mal2.cmin.has_value());

    // present but empty contour list stays present
    MalOptions start = MalOptions::startValues();
    MatVars again;
    again.set("MAL", toMat(start));
    writeMat("setup.mat", again);
    const MalOptions back = malOptionsFromMat(readMat("setup.mat").get("MAL"));
    // Has to stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(back.cont.has_value());
    EXPECT_TRUE(back.cont->empty());
}

// readMat accepts these variables; the errors come only when a value is converted or accessed, and
// still name the file it was read from.
TEST_F(Options, MisshapenVariablesNameFileAndVariable) {
    MatStruct mal;
    mal.set("cmin", Eigen::MatrixXd::Ones(2, 2));
    // This field has the wrong kind as well, yet the message expected for MAL names cmin alone.
    mal.set("canot", 5.0);
    MatStruct bad;
    // Text made of digits is still text: "30" is not converted to a number.
    bad.set("lam", "30");
    MatVars out;
    out.set("MAL", mal);
    out.set("INV", bad);
    out.set("FOR", "not a record");
    out.set("x", MatValue::row({1, 2, 3}));
    const std::string file = "setup.mat";
    writeMat(file, out);
    const MatVars in = readMat(file);

    // Each access is wrapped in a function so that it runs, and fails, inside errorText rather
    // than while the table is built.
    struct Case {
        std::function<void()> read;
        std::string expected;
    };
    // The first three rows fail in the record readers, the others in direct access. x holds three
    // values as a 1x3 row, and asking for 3x1 is an error, not a transposition.
    const Case cases[] = {
        {[&] { malOptionsFromMat(in.get("MAL")); }, file + ": variable MAL.cmin: expected a number, found 2x2 matrix"},
        {[&] { invOptionsFromMat(in.get("INV")); }, file + ": variable INV.lam: expected a number, found text"},
        {[&] { forOptionsFromMat(in.get("FOR")); }, file + ": variable FOR: expected a record, found text"},
        {[&] { in.get("S"); }, file + ": no variable S"},
        {[&] { in.get("x").matrix(3, 1); }, file + ": variable x: expected a 3x1 matrix, found 1x3 matrix"},
        {[&] { in.get("x").text(); }, file + ": variable x: expected a text, found 1x3 matrix"},
        {[&] { in.get("MAL").field("cmax"); }, file + ": variable MAL: has no field cmax"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorText(c.read), c.expected);
}

TEST_F(Options, SaveWritesTheThreeRecordsAndTwiceTheSame) {
    Started s;
    s.app.ws.INV.lam = 12;
    ASSERT_TRUE(s.app.call("saveopts_Callback"));
    const MatVars v = readMat("setup.mat");
    // Must hold before the entries are indexed. It also shows that saving writes no datfile
    // variable, which fileexit_Callback does store.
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

// Reset replaces the records instead of assigning defaults over them: fields set beforehand that
// have no default must end up unset.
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
    // The reset call has already written the file; no saveopts_Callback is needed in between.
    const MatVars v = readMat("setup.mat");
    EXPECT_EQ(forOptionsFromMat(v.get("FOR")).prolong, 5);
    EXPECT_EQ(malOptionsFromMat(v.get("MAL")).cmax, 500);
}

TEST_F(Options, ExitStoresOptionsAndDataFileAndRemovesWorkingFiles) {
    Started s;
    s.app.ws.datfile = "line.dat";
    // No options were saved before the exit, so this value from the run is the one that reaches
    // the file. ExitKeepsTheStoredOptions covers the case where a saved value wins.
    s.app.ws.INV.lam = 5;
    write("model.mat", "x");
    write("rhoeta.mat", "x");
    s.app.figs.figure(2);
    s.app.figs.figure(15);
    // Exit closes figures 2 and 15 but leaves 16, so it does not simply close every figure.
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
        // The inner scope destroys this program before the next one starts, so the second Started
        // begins with setup.mat already on disk.
        Started s;
        s.app.ws.INV.lam = 7;
        s.app.call("saveopts_Callback");
    }
    Started s;
    s.app.ws.INV.lam = 99;  // changed but not saved
    s.app.ws.datfile = "b.dat";
    ASSERT_TRUE(s.app.call("fileexit_Callback"));
    const MatVars v = readMat("setup.mat");
    // The stored 7 survives although the workspace holds 99, while the data file name in the same
    // file is brought up to date.
    EXPECT_EQ(invOptionsFromMat(v.get("INV")).lam, 7);
    EXPECT_EQ(v.get("datfile").text(), "b.dat");
}

TEST_F(Options, ExitWithAnUnreadableOptionsFileStaysOpen) {
    Started s;
    // Written after Started, so start-up never saw these bytes and did not set the file aside.
    // Exit then refuses, whereas a file already rejected at start-up is copied and replaced.
    write("setup.mat", "not a mat file");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.app.call("fileexit_Callback"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(s.app.closeRequested);
    // The window stays open, so messages must still reach its list.
    EXPECT_EQ(messageSink(), &s.app.messages);
}

// An options file that start-up could not use does not keep the program from
// ending: its bytes are kept beside it under a name no earlier copy holds, a
// new one is written with the options of the run and the data file, the
// console says both, and the window closes.
TEST_F(Options, ExitKeepsTheBytesOfAnOptionsFileStartUpSetAside) {
    std::string whole;
    {
        Started s;
        ASSERT_TRUE(s.app.call("saveopts_Callback"));
        whole = veld::testing::slurp("setup.mat");
    }
    // A well-formed MAT file whose FOR is usable but whose INV is text: one bad record is enough
    // for start-up to reject the file.
    MatVars wrongClass;
    wrongClass.set("FOR", MatValue(toMat(ForOptions::startValues())));
    wrongClass.set("INV", MatValue("not a record"));
    writeMat("setup.mat", wrongClass);
    // A variable FOR whose dimensions claim 2^31-1 values.
    std::string huge =
        veld::testing::slurp(std::string(VELD_TEST_DATA) + "/hostile-mat/dims-2e31-over-two-doubles.mat");
    // std::string::replace throws when given npos as its position, so a missing name has to end
    // the test here.
    ASSERT_NE(huge.find("big"), std::string::npos);
    // Both names have three characters, so the length of the file and the position of everything
    // after the name stay the same.
    huge.replace(huge.find("big"), 3, "FOR");
    // The order of the rows matters: each exit leaves a copy behind, so the expected suffix grows
    // from none to -2, -3 and -4. The third row reads setup.mat while the table is built, before
    // the loop overwrites it.
    struct Case {
        const char* what;
        std::string bytes;
        const char* kept;
    } cases[] = {
        {"not a MAT file", "not a mat file", "setup.mat.damaged"},
        {"cut short", whole.substr(0, whole.size() / 2), "setup.mat.damaged-2"},
        {"a record of another class", veld::testing::slurp("setup.mat"), "setup.mat.damaged-3"},
        {"a variable claiming 2^31-1 values", huge, "setup.mat.damaged-4"},
    };
    std::vector<std::pair<std::string, std::string>> keptBefore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must precede Started, because the file has to be rejected at start-up for exit to set it
        // aside.
        write("setup.mat", c.bytes);
        Started s;
        ASSERT_TRUE(s.hasLine("Options file not used: "));
        s.app.ws.INV.lam = 5;
        s.app.ws.datfile = "line.dat";
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(s.app.call("fileexit_Callback"));
        const std::string said = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(s.app.closeRequested);
        // Comparing inside EXPECT_TRUE keeps binary contents out of the output when the check
        // fails.
        EXPECT_TRUE(veld::testing::slurp(c.kept) == c.bytes);
        for (const auto& [name, bytes] : keptBefore) EXPECT_TRUE(veld::testing::slurp(name) == bytes) << name;
        const MatVars v = readMat("setup.mat");
        EXPECT_EQ(invOptionsFromMat(v.get("INV")).lam, 5);
        EXPECT_EQ(v.get("datfile").text(), "line.dat");
        EXPECT_NE(said.find("its bytes are kept in " + (dir() / c.kept).string()), std::string::npos) << said;
        EXPECT_NE(said.find((dir() / "setup.mat").string() + " was written anew"), std::string::npos) << said;
        // Added after the checks, so the following rounds verify that this copy is not
        // overwritten.
        keptBefore.emplace_back(c.kept, c.bytes);
    }
}

// An options file that cannot be written keeps the window open, also when
// start-up set the file aside: the file, and every copy kept before, stay as
// they were, and nothing is left beside them.
TEST_F(Options, AnOptionsFileThatCannotBeWrittenKeepsTheWindowOpen) {
    const std::string damaged = "not a mat file";
    write("setup.mat.damaged", "an earlier copy");
    // No room for the copy of the damaged bytes; room for it but not for the new file.
    for (const rlim_t room : {rlim_t(0), rlim_t(damaged.size())}) {
        SCOPED_TRACE(room);
        write("setup.mat", damaged);
        // RLIMIT_FSIZE holds for the whole process, and an unprivileged process cannot raise a
        // lowered hard limit again, so the limit is set in a child and the test process keeps its
        // own.
        const veld::testing::ChildOutcome o = veld::testing::runInChild([room] {
            startProgram();  // as the programs start
            const rlimit lim{room, room};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return std::string("no limit");
            Started s;
            // The early returns give distinct texts, so a mismatch in the parent shows which step
            // went wrong.
            if (!s.hasLine("Options file not used: ")) return std::string("taken at start-up");
            const bool ended = s.app.call("fileexit_Callback");
            return std::string(ended ? "ended" : "failed") + (s.app.closeRequested ? ", closing" : ", open") +
                   (messageSink() == &s.app.messages ? ", messages in the list" : ", messages on the console");
        });
        // By default a write past the limit raises SIGXFSZ, which ends the process. Status 0 shows
        // that the failure was handled as an error instead.
        EXPECT_EQ(o.status, 0) << o.text;
        EXPECT_EQ(o.text, "failed, open, messages in the list");
        EXPECT_EQ(veld::testing::slurp("setup.mat"), damaged);
        EXPECT_EQ(veld::testing::slurp("setup.mat.damaged"), "an earlier copy");
        // Only setup.mat and setup.mat.damaged may remain. With room for 14 bytes, this means a
        // copy made before the failure has been removed again.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 2);
    }
}

TEST_F(Options, MenuEntriesOpenTheirDialogs) {
    Started s;
    const std::vector<std::pair<const char*, const char*>> entries = {
        {"optinv_Callback", "s_inv"}, {"optfor_Callback", "s_for"}, {"optgraf_Callback", "s_mal"}};
    std::vector<std::string> opened;
    // Replaces each dialog with a recorder before any command runs. Each recorder owns its name as
    // a string and shares the opened list by reference.
    for (const auto& [cmd, dialog] : entries)
        s.app.dialogs[dialog] = [&opened, name = std::string(dialog)](App&) { opened.push_back(name); };
    for (const auto& [cmd, dialog] : entries) {
        opened.clear();
        EXPECT_TRUE(s.app.call(cmd)) << cmd;
        // Comparing the whole list also rules out a second dialog or the same one opened twice.
        EXPECT_EQ(opened, std::vector<std::string>{dialog}) << cmd;
    }
}

}  // namespace
}  // namespace veld::gui
