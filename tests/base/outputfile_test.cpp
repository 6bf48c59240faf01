// The one writer of output files under many writers at once: whoever reads
// the file finds one output whole, never a mixture or a piece, and no
// temporary file is left, also when the name is a link.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/folderhold.hpp"
#include "base/outputfile.hpp"
#include "base/startup.hpp"
#include "support/childrun.hpp"
#include "support/files.hpp"

namespace veld {
namespace {

namespace fs = std::filesystem;

TEST(OutputFile, ManyWritersAtOnceLeaveOneOutputWholeAndNothingBeside) {
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "the file itself");
        testing::TempDir dir;
        fs::create_directory(dir.file("real"));
        const std::string name = dir.file("out");
        if (throughLink) {
            ASSERT_EQ(symlink("real/out", name.c_str()), 0);
        }
        const std::string file = throughLink ? dir.file("real/out") : name;
        constexpr int kWriters = 8, kRounds = 40;
        constexpr std::size_t kSize = 200000;
        std::atomic<int> failed{0}, running{kWriters}, torn{0}, seen{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w)
            threads.emplace_back([&, w] {
                const std::string text(kSize, static_cast<char>('a' + w));
                for (int r = 0; r < kRounds; ++r) {
                    OutputFile out(name);
                    // In pieces, as the libraries write.
                    for (std::size_t at = 0; at < kSize; at += 4096)
                        out.write(text.data() + at, std::min<std::size_t>(4096, kSize - at));
                    if (!out.commit()) ++failed;
                }
                --running;
            });
        std::thread reader([&] {
            while (running > 0) {
                const std::string got = testing::slurp(file);
                if (got.empty()) continue;  // not written yet
                ++seen;
                if (got.size() != kSize || std::count(got.begin(), got.end(), got[0]) != long(kSize)) ++torn;
            }
        });
        for (std::thread& t : threads) t.join();
        reader.join();
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(torn, 0) << "of " << seen << " reads";
        const std::string last = testing::slurp(file);
        EXPECT_EQ(last.size(), kSize);
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            names.push_back(e.path().lexically_relative(dir.path()).string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            throughLink ? std::vector<std::string>{"out", "real", "real/out"} : std::vector<std::string>{"out", "real"};
        EXPECT_EQ(names, expected);
        if (throughLink) {
            EXPECT_TRUE(fs::is_symlink(name));
        }
    }
}

// Every name in the folder, in order, separated by blanks.
std::string names(const fs::path& dir) {
    std::vector<std::string> all;
    for (const auto& e : fs::directory_iterator(dir)) all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
    std::string out;
    for (const std::string& n : all) out += (out.empty() ? "" : " ") + n;
    return out;
}

// What the output's commit says: "written", or the message it throws.
std::string outcome(OutputFile& out) {
    out.commit();
    try {
        out.throwIfFailed("cannot be created");
    } catch (const Error& e) {
        return e.what();
    }
    return "written";
}

// Writes text to the file name as a library that opens files by name does.
bool writeByName(const std::string& name, const std::string& text) {
    std::FILE* f = std::fopen(name.c_str(), "w+b");
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && written;
}

// Whatever stands under the name chosen for the temporary file, or for the
// folder a library's copy of a device's output is staged in (in $TMPDIR,
// where /proc is not mounted), is never opened: the file is created anew
// under a name no other file has, or the output is refused after every
// attempt with the system's reason.
TEST(OutputFile, TheTemporaryFileIsCreatedAnewNeverThroughWhatStandsUnderItsName) {
    struct Case {
        const char* what;
        std::function<int(const testing::TempDir&)> plant;  // "planted" in the folder
    };
    const Case cases[] = {
        {"a link to a file", [](const testing::TempDir& d) { return symlink("victim", d.file("planted").c_str()); }},
        {"a link that points nowhere",
         [](const testing::TempDir& d) { return symlink("nowhere", d.file("planted").c_str()); }},
        {"a file", [](const testing::TempDir& d) { return d.write("planted", "kept"), 0; }},
    };
    std::string notMade;
    // "out" in the test's folder, or a device whose copy is staged there.
    for (const std::string target : {"out", "/dev/null"}) {
        const bool device = target[0] == '/';
        for (const bool everyName : {true, false}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(target + " with " + c.what + (everyName ? " under every name" : " under the first name"));
                testing::TempDir dir;
                dir.write("victim", "kept");
                dir.write("out", "the file as it was");
                ASSERT_EQ(c.plant(dir), 0);
                struct stat planted {};
                ASSERT_EQ(lstat(dir.file("planted").c_str(), &planted), 0);
                const std::string output = device ? target : dir.file(target);
                const testing::ChildOutcome o = testing::runInChild([&] {
                    if (device) {
                        if (std::string why = testing::withoutProc(); !why.empty()) return "not made: " + why;
                    }
                    setenv("TMPDIR", dir.path().c_str(), 1);
                    int asked = 0;
                    OutputFile out(output, [&](int attempt) {
                        ++asked;
                        return everyName || attempt == 0 ? std::string("planted") : ".out.free" + std::to_string(attempt);
                    });
                    const std::string name = out.nameForLibrary();
                    if (!name.empty() && !writeByName(name, "new")) return std::string("not written by name");
                    return outcome(out) + (asked > 1 ? "" : ", names asked for: " + std::to_string(asked));
                });
                if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
                    notMade = o.text;
                    continue;
                }
                const std::string refused = device ? "cannot be created (no copy can be staged in " + dir.path().string() +
                                                         ": File exists)"
                                                   : "cannot be created (File exists)";
                EXPECT_EQ(o.text, everyName ? output + ": " + refused : "written");
                EXPECT_EQ(testing::slurp(dir.file("out")), everyName || device ? "the file as it was" : "new");
                EXPECT_EQ(testing::slurp(dir.file("victim")), "kept");
                struct stat after {};
                ASSERT_EQ(lstat(dir.file("planted").c_str(), &after), 0);
                EXPECT_EQ(after.st_ino, planted.st_ino);
                EXPECT_EQ(after.st_mode, planted.st_mode);
                EXPECT_EQ(after.st_size, planted.st_size);
                EXPECT_EQ(names(dir.path()), "out planted victim");
            }
        }
    }
    if (!notMade.empty()) {
        GTEST_SKIP() << "the device's cases without /proc cannot be made here (" << notMade << ")";
    }
}

// The temporary file, where the output's name leads into a folder, and
// otherwise the one temporary file in that folder.
std::string theTemporaryFile(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".tmp") != std::string::npos) return e.path().string();
    return {};
}

// A library writes through the name nameForLibrary() gives. Where /proc is
// mounted it is /proc/self/fd/N of the temporary file, or of a memory file
// for a device, so nothing is put in $TMPDIR. Elsewhere it is a copy in a
// folder of the writer's own (0700) in $TMPDIR, gone after the commit; where
// that copy's name no longer leads to the file created for it at the
// commit, the output is refused naming $TMPDIR, the old file kept, and what
// stands under the name is not the writer's to remove.
TEST(OutputFile, ALibraryIsGivenANameNoFolderCanRedirect) {
    auto asItWas = [](const std::string&) { return 0; };
    auto removed = [](const std::string& name) { return unlink(name.c_str()); };
    auto another = [](const std::string& name) {
        if (unlink(name.c_str()) != 0) return -1;
        testing::TempDir::writeTo(name, "another file");
        return 0;
    };
    struct Case {
        const char* what;
        bool proc;    // /proc is mounted
        bool device;  // the output is a device
        std::function<int(const std::string&)> change;  // what becomes of the name after the library wrote
        const char* given;  // what the name leads to: "temporary", "memory" or "staged"
        const char* said;   // after the output's name, {} $TMPDIR; "" written
        const char* left;   // the names in $TMPDIR afterwards, <folder> for the staging folder
    };
    const char* gone = ": could not be written whole (no copy can be staged in {}: No such file or directory)";
    const char* taken = ": could not be written whole (no copy can be staged in {}: File exists)";
    const Case cases[] = {
        {"a file with /proc", true, false, asItWas, "temporary", "", ""},
        {"a device with /proc", true, true, asItWas, "memory", "", ""},
        {"a file without /proc", false, false, asItWas, "staged", "", ""},
        {"a device without /proc", false, true, asItWas, "staged", "", ""},
        {"a file whose staged copy's name was removed", false, false, removed, "staged", gone, ""},
        {"a device whose staged copy's name was removed", false, true, removed, "staged", gone, ""},
        {"a file whose staged copy's name another file took", false, false, another, "staged", taken,
         "<folder> <folder>/<copy>"},
        {"a device whose staged copy's name another file took", false, true, another, "staged", taken,
         "<folder> <folder>/<copy>"},
    };
    std::string notMade;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        for (const char* folder : {"sub", "staging"}) fs::create_directory(dir.file(folder));
        dir.write("sub/out", "the file as it was");
        const std::string output = c.device ? "/dev/null" : dir.file("sub/out");
        const testing::ChildOutcome o = testing::runInChild([&] {
            if (!c.proc) {
                if (std::string why = testing::withoutProc(); !why.empty()) return "not made: " + why;
            }
            const std::string staging = dir.file("staging");
            setenv("TMPDIR", staging.c_str(), 1);
            std::string said, given, leadsTo;
            {
                OutputFile out(output);
                given = out.nameForLibrary();
                struct stat byName {};
                if (stat(given.c_str(), &byName) != 0) return "given " + given + ", which cannot be found";
                const fs::path folder = fs::path(given).parent_path();
                if (given.rfind("/proc/self/fd/", 0) == 0) {
                    struct stat tmp {};
                    const std::string file = c.device ? std::string() : theTemporaryFile(dir.file("sub"));
                    leadsTo = !file.empty() && stat(file.c_str(), &tmp) == 0 && tmp.st_ino == byName.st_ino ? "temporary"
                              : fs::read_symlink(given).string().rfind("/memfd:", 0) == 0           ? "memory"
                                                                                                    : given;
                } else if (struct stat f {}; folder.parent_path() == staging && stat(folder.c_str(), &f) == 0 &&
                                            f.st_uid == geteuid() && (f.st_mode & 07777) == 0700) {
                    leadsTo = "staged";
                } else {
                    leadsTo = given;
                }
                if (!writeByName(given, "new") || c.change(given) != 0) return std::string("not changed");
                said = outcome(out);
            }
            std::string left;
            for (const auto& e : fs::recursive_directory_iterator(staging)) {
                const std::string rel = e.path().lexically_relative(staging).string();
                left += (left.empty() ? "" : " ") + rel;
            }
            const std::string copy = "/" + fs::path(given).filename().string();
            if (const std::size_t at = left.rfind(copy); at != std::string::npos) left.replace(at + 1, copy.size() - 1, "<copy>");
            const std::string folder = fs::path(given).parent_path().filename().string();
            for (std::size_t at; !folder.empty() && (at = left.find(folder)) != std::string::npos;)
                left.replace(at, folder.size(), "<folder>");
            return leadsTo + "; " + (said.empty() ? "?" : said) + "; left: " + left;
        });
        if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
            notMade = o.text;
            continue;
        }
        const std::string said = fmt::format(fmt::runtime(c.said), dir.file("staging"));
        EXPECT_EQ(o.text, std::string(c.given) + "; " + (*c.said ? output + said : "written") + "; left: " + c.left);
        EXPECT_EQ(testing::slurp(dir.file("sub/out")), c.device || *c.said ? "the file as it was" : "new");
        EXPECT_EQ(names(dir.file("sub")), "out");
    }
    if (!notMade.empty()) {
        GTEST_SKIP() << "the cases without /proc cannot be made here (" << notMade << ")";
    }
}

// A run killed while a library writes a device's output leaves nothing in
// $TMPDIR where /proc is mounted: the copy is a memory file.
TEST(OutputFile, AKilledWriteLeavesNoStagedCopy) {
    testing::TempDir dir;
    const testing::ChildOutcome o = testing::runInChild([&] {
        setenv("TMPDIR", dir.path().c_str(), 1);
        OutputFile out("/dev/null");
        const std::string name = out.nameForLibrary();
        if (name.empty() || !writeByName(name, std::string(1 << 16, 'x'))) return std::string("not written by name");
        std::raise(SIGTERM);
        return std::string("not killed");
    });
    EXPECT_EQ(o.signal, SIGTERM) << o.text;
    EXPECT_EQ(names(dir.path()), "");
}

// Every name under the folder (its subfolders' too), in order, separated by
// blanks.
std::string allNames(const fs::path& dir) {
    std::vector<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir)) all.push_back(e.path().lexically_relative(dir).string());
    std::sort(all.begin(), all.end());
    std::string out;
    for (const std::string& n : all) out += (out.empty() ? "" : " ") + n;
    return out;
}

// A writer ended by SIGINT, SIGTERM or SIGHUP while a library writes an
// output by name ends by that signal, as the programs set it up, and leaves
// neither its temporary file beside the output nor, where /proc is not
// mounted, the staged copy or its folder in $TMPDIR; the old file stays as it
// was. A child forked from the writer (no exec) that gets the signal ends by
// it too and removes nothing of its writer's. A signal ignored when the
// program starts (nohup, a shell's background job) stays ignored.
TEST(OutputFile, ASignalEndingTheWriterLeavesNothingBehind) {
    enum class Who { Writer, ForkedChild, IgnoredBefore };
    std::string notMade;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool proc : {true, false}) {
            for (const Who who : {Who::Writer, Who::ForkedChild, Who::IgnoredBefore}) {
                SCOPED_TRACE(std::string(strsignal(sig)) + (proc ? ", with /proc" : ", without /proc") +
                             (who == Who::Writer        ? ", to the writer"
                              : who == Who::ForkedChild ? ", to a child forked from the writer"
                                                        : ", ignored before the start"));
                testing::TempDir dir;
                for (const char* folder : {"sub", "staging"}) fs::create_directory(dir.file(folder));
                dir.write("sub/out", "the file as it was");
                const std::string staging = dir.file("staging");
                const testing::ChildOutcome o = testing::runInChild([&] {
                    if (!proc) {
                        if (std::string why = testing::withoutProc(); !why.empty()) return "not made: " + why;
                    }
                    setenv("TMPDIR", staging.c_str(), 1);
                    std::signal(sig, who == Who::IgnoredBefore ? SIG_IGN : SIG_DFL);
                    startProgram();
                    OutputFile out(dir.file("sub/out"));
                    const std::string name = out.nameForLibrary();
                    if (name.empty() || !writeByName(name, "new")) return std::string("not written by name");
                    const std::string during = names(dir.file("sub")) + "; staged: " + allNames(staging);
                    if (who == Who::ForkedChild) {
                        const pid_t pid = fork();
                        if (pid == 0) {
                            kill(getpid(), sig);
                            _exit(99);
                        }
                        int status = 0;
                        if (pid < 0 || waitpid(pid, &status, 0) != pid) return std::string("no child");
                        const std::string after = names(dir.file("sub")) + "; staged: " + allNames(staging);
                        return std::string(WIFSIGNALED(status) && WTERMSIG(status) == sig ? "child ended by it"
                                                                                           : "child not ended by it") +
                               (after == during ? "; all left as it was; " : "; was " + during + ", now " + after + "; ") + outcome(out);
                    }
                    kill(getpid(), sig);
                    return outcome(out);
                });
                if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
                    notMade = o.text;
                    continue;
                }
                if (who == Who::Writer) {
                    EXPECT_EQ(o.signal, sig) << o.text;
                } else {
                    EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
                    EXPECT_EQ(o.text, who == Who::ForkedChild ? "child ended by it; all left as it was; written" : "written");
                }
                EXPECT_EQ(testing::slurp(dir.file("sub/out")), who == Who::Writer ? "the file as it was" : "new");
                EXPECT_EQ(names(dir.file("sub")), "out");
                EXPECT_EQ(allNames(staging), "");
            }
        }
    }
    if (!notMade.empty()) {
        GTEST_SKIP() << "the cases without /proc cannot be made here (" << notMade << ")";
    }
}

// Set for the ending hook below: the staged copy's name, and a file the hook
// makes to show it ran.
char stagedName[4096];
char hookRan[4096];

// A library in another thread of the writer's may open its staged copy by
// name once more, and so make it anew, while a signal that ends the program
// removes it (seen under load): the copy and its folder go all the same. The
// ending hook stands for that thread. Where /proc is not mounted.
TEST(OutputFile, AStagedCopyMadeAgainWhileASignalEndsTheWriterGoesWithItsFolder) {
    std::string notMade;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        testing::TempDir dir;
        for (const char* folder : {"sub", "staging"}) fs::create_directory(dir.file(folder));
        dir.write("sub/out", "the file as it was");
        const std::string staging = dir.file("staging");
        const std::string ran = dir.file("hook ran");
        const testing::ChildOutcome o = testing::runInChild([&] {
            if (std::string why = testing::withoutProc(); !why.empty()) return "not made: " + why;
            setenv("TMPDIR", staging.c_str(), 1);
            std::signal(sig, SIG_DFL);
            startProgram();
            OutputFile out(dir.file("sub/out"));
            const std::string name = out.nameForLibrary();
            if (name.empty() || name.size() >= sizeof stagedName || ran.size() >= sizeof hookRan)
                return std::string("no staged copy");
            std::snprintf(stagedName, sizeof stagedName, "%s", name.c_str());
            std::snprintf(hookRan, sizeof hookRan, "%s", ran.c_str());
            setEndingHook([] {
                for (const char* file : {stagedName, hookRan}) {
                    const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    if (fd >= 0) ::close(fd);
                }
            });
            kill(getpid(), sig);
            return outcome(out);
        });
        if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
            notMade = o.text;
            continue;
        }
        EXPECT_EQ(o.signal, sig) << o.text;
        EXPECT_TRUE(fs::exists(ran));
        EXPECT_EQ(testing::slurp(dir.file("sub/out")), "the file as it was");
        EXPECT_EQ(names(dir.file("sub")), "out");
        EXPECT_EQ(allNames(staging), "");
    }
    if (!notMade.empty()) GTEST_SKIP() << "cannot be made here (" << notMade << ")";
}

// While a FolderHold lives, an output named in its folder is written in that
// folder as it was when the hold began, also through a link in it, whatever
// the folder's path leads to by then; an output of another folder, and any
// output once the hold has ended, goes where its name leads.
TEST(OutputFile, AnOutputInAHeldFolderIsWrittenThereWhereverItsPathLeads) {
    struct Case {
        const char* what;
        const char* name;  // the output, in the test's folder
        bool held;         // "sub" held before it was swapped
        const char* said;  // after the name: "" written
        const char* written;  // where the output is afterwards, "" nowhere
    };
    const Case cases[] = {
        {"a file in the held folder", "sub/out", true, "", "moved/out"},
        {"a link in the held folder to a file beside it", "sub/link", true, "", "moved/real"},
        {"a file in a folder not held", "sub/out", false, "", "other/out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        for (const char* folder : {"sub", "other"}) fs::create_directory(dir.file(folder));
        ASSERT_EQ(symlink("real", dir.file("sub/link").c_str()), 0);
        std::string said;
        {
            std::optional<FolderHold> hold;
            if (c.held) hold.emplace(dir.file("sub/data"));
            ASSERT_EQ(rename(dir.file("sub").c_str(), dir.file("moved").c_str()), 0);
            ASSERT_EQ(symlink("other", dir.file("sub").c_str()), 0);
            OutputFile out(dir.file(c.name));
            out.write("new", 3);
            said = outcome(out);
        }
        EXPECT_EQ(said, *c.said ? dir.file(c.name) + c.said : "written");
        EXPECT_EQ(testing::slurp(dir.file(c.written)), "new");
        EXPECT_EQ(names(dir.file("moved")), std::string(c.written) == "moved/real" ? "link real" : c.held ? "link out" : "link");
        EXPECT_EQ(names(dir.file("other")), c.held ? "" : "out");
    }
}

// The folder swapped between the temporary file's creation and the commit:
// the output is refused, its temporary file removed from the folder it was
// created in, and nothing is written where the name leads now.
TEST(OutputFile, AFolderSwappedBeforeTheCommitLeavesNoTemporaryFile) {
    const char* moved = ": could not be written: its folder was moved or replaced while it was written";
    struct Case {
        const char* what;  // in the place of "sub", moved to "moved"
        std::function<int(const testing::TempDir&)> swap;
        const char* said;  // after the name
    };
    const Case cases[] = {
        {"a link that points nowhere", [](const testing::TempDir& d) { return symlink("nowhere", d.file("sub").c_str()); },
         ": could not be written: No such file or directory"},
        {"a link to another folder", [](const testing::TempDir& d) { return symlink("other", d.file("sub").c_str()); },
         moved},
        {"another folder", [](const testing::TempDir& d) { return mkdir(d.file("sub").c_str(), 0700); }, moved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        fs::create_directory(dir.file("sub"));
        fs::create_directory(dir.file("other"));
        dir.write("sub/out", "the file as it was");
        const std::string name = dir.file("sub/out");
        std::string said;
        {
            OutputFile out(name);
            out.write("new", 3);
            ASSERT_EQ(rename(dir.file("sub").c_str(), dir.file("moved").c_str()), 0);
            ASSERT_EQ(c.swap(dir), 0);
            said = outcome(out);
        }
        EXPECT_EQ(said, name + c.said);
        EXPECT_EQ(names(dir.file("moved")), "out");
        EXPECT_EQ(testing::slurp(dir.file("moved/out")), "the file as it was");
        EXPECT_EQ(names(dir.file("other")), "");
    }
}

// A file replaced in a held folder passes its own mode, and its owner and
// group where the writer may give them (root), to the new file, wherever the
// folder's path leads by the commit: here to a folder whose file of that
// name has others.
TEST(OutputFile, AFileReplacedInAHeldFolderPassesOnItsOwnModeAndOwner) {
    constexpr uid_t kUser = 4242;
    const bool root = geteuid() == 0;
    testing::TempDir dir;
    for (const char* folder : {"d", "other"}) fs::create_directory(dir.file(folder));
    dir.write("d/m", "the file as it was");
    dir.write("other/m", "another folder's file");
    ASSERT_EQ(chmod(dir.file("d/m").c_str(), 0640), 0);
    ASSERT_EQ(chmod(dir.file("other/m").c_str(), 0604), 0);
    if (root) {
        ASSERT_EQ(chown(dir.file("d/m").c_str(), kUser, kUser), 0);
    }
    std::string said;
    {
        const FolderHold hold(dir.file("d/data"));
        OutputFile out(dir.file("d/m"));
        out.write("new", 3);
        ASSERT_EQ(rename(dir.file("d").c_str(), dir.file("moved").c_str()), 0);
        ASSERT_EQ(symlink("other", dir.file("d").c_str()), 0);
        said = outcome(out);
    }
    EXPECT_EQ(said, "written");
    EXPECT_EQ(testing::slurp(dir.file("moved/m")), "new");
    struct stat st {};
    ASSERT_EQ(stat(dir.file("moved/m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, kUser);
        EXPECT_EQ(st.st_gid, kUser);
    }
    EXPECT_EQ(names(dir.file("moved")), "m");
    EXPECT_EQ(testing::slurp(dir.file("other/m")), "another folder's file");
    ASSERT_EQ(stat(dir.file("other/m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(names(dir.file("other")), "m");
    if (!root) GTEST_SKIP() << "not root: the owner passed on is not checked, only the mode";
}

// A file that the user may no longer write by the commit (made read-only, or
// immutable, while the output was written) is kept, as one that could not be
// written at the start is: the output is refused with the system's reason,
// "Permission denied" or "Operation not permitted", the file's bytes and mode
// as they were, and no temporary file left.
TEST(OutputFile, AFileItsUserMayNotWriteByTheCommitIsKept) {
    struct Case {
        const char* what;
        bool immutable;  // else read-only (0444), written without the power to override that
        bool atOpen;     // so from the start, else made so after the first write
        const char* said;  // after the name
    };
    const Case cases[] = {
        {"made read-only while written", false, false, ": could not be written: Permission denied"},
        {"immutable from the start", true, true, ": cannot be created (Operation not permitted)"},
        {"made immutable while written", true, false, ": could not be written: Operation not permitted"},
    };
    std::vector<std::string> notMade;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const std::string file = dir.write("out", "the file as it was");
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        // Set or cleared: "" or why not.
        auto immutable = [&](bool on) -> std::string {
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return std::strerror(errno);
            int flags = 0;
            std::string why;
            if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) why = std::strerror(errno);
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            if (why.empty() && ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) why = std::strerror(errno);
            close(fd);
            return why;
        };
        auto make = [&]() -> std::string {
            if (!c.immutable) return chmod(file.c_str(), 0444) == 0 ? std::string() : std::strerror(errno);
            if (std::string why = immutable(true); !why.empty())
                return "the immutable flag cannot be set on " + dir.path().string() + " (" + why +
                       (geteuid() != 0 ? ": not root)" : ": not on this file system?)");
            return {};
        };
        if (c.atOpen) {
            if (std::string why = make(); !why.empty()) {
                notMade.push_back(std::string(c.what) + ": " + why);
                continue;
            }
        }
        const testing::ChildOutcome o = testing::runInChild([&] {
            if (!c.immutable) {
                if (std::string why = testing::dropPermissionOverride(); !why.empty()) return "not made: " + why;
            }
            OutputFile out(file);
            out.write("new", 3);
            if (!c.atOpen) {
                if (std::string why = make(); !why.empty()) return "not made: " + why;
            }
            out.write(" and more", 9);
            return outcome(out);
        });
        immutable(false);
        if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
            notMade.push_back(std::string(c.what) + ": " + o.text);
            continue;
        }
        EXPECT_EQ(o.text, file + c.said);
        EXPECT_EQ(testing::slurp(file), "the file as it was");
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.immutable ? 0640u : 0444u);
        EXPECT_EQ(names(dir.path()), "out");
    }
    if (!notMade.empty()) {
        std::string list;
        for (const std::string& n : notMade) list += "\n  " + n;
        GTEST_SKIP() << "cases that cannot be made here:" << list;
    }
}

}  // namespace
}  // namespace veld
