// The built program writes its model and its cache where their names point:
// through a link to the file it names (the link kept), into a device in place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "base/folderhold.hpp"
#include "base/outputfile.hpp"
#include "support/childrun.hpp"
#include "support/files.hpp"
#include "veldbatch/driver.hpp"

namespace veld::batch {
namespace {

using veld::testing::slurp;
using veld::testing::TempDir;

std::string kindOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "absent";
    if (S_ISLNK(st.st_mode)) {
        char to[4096];
        const ssize_t n = readlink(path.c_str(), to, sizeof to);
        return "link to " + std::string(to, n > 0 ? std::size_t(n) : 0);
    }
    if (S_ISCHR(st.st_mode)) return "device";
    return S_ISREG(st.st_mode) ? "file" : "other";
}

constexpr const char* kData = "permafrost-wenner.dat";
constexpr const char* kCache = "permafrost-wenner-sens.mat";
constexpr const char* kModel = "permafrost-wenner.mod";

// The example's data, and what a run of the program writes in a folder of
// its own.
struct Ordinary {
    std::string data, model;
    std::size_t cacheSize = 0;
    veld::testing::ChildOutcome ran;
};

Ordinary ordinaryRun() {
    Ordinary out;
    out.data = slurp(std::string(VELD_SOURCE_DIR) + "/examples/" + kData);
    TempDir whole;
    whole.write(kData, out.data);
    out.ran = veld::testing::runProgram(VELDBATCH_PROGRAM, {"-i1", kData}, whole.path().string());
    out.model = slurp(whole.file(kModel));
    out.cacheSize = slurp(whole.file(kCache)).size();
    return out;
}

TEST(Outputs, TheModelAndTheCacheAreWrittenWhereTheirNamesPoint) {
    const std::string program = VELDBATCH_PROGRAM, dat = kData, cache = kCache, model = kModel;
    const Ordinary ordinary = ordinaryRun();
    ASSERT_EQ(ordinary.ran.status, 0) << ordinary.ran.text;
    const std::string& data = ordinary.data;
    const std::string& goodModel = ordinary.model;
    const std::size_t cacheSize = ordinary.cacheSize;

    auto link = [](const char* to, const char* at) {
        return [=](const TempDir& d) { return symlink(to, d.file(at).c_str()) == 0; };
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<bool(const TempDir&)> make;
        const char* name;      // the name given or found
        const char* kind;      // what the name is afterwards
        const char* written;   // the file that holds the output, "" none
    } cases[] = {
        {"-o onto a link", {"-olink.mod", "-i1", dat}, link("out/real.mod", "link.mod"), "link.mod",
         "link to out/real.mod", "out/real.mod"},
        {"-o onto a link that points nowhere yet", {"-olink.mod", "-i1", dat}, link("out/new.mod", "link.mod"),
         "link.mod", "link to out/new.mod", "out/new.mod"},
        {"a model file that is a link", {"-i1", dat}, link("out/real.mod", model.c_str()), model.c_str(),
         "link to out/real.mod", "out/real.mod"},
        {"a cache that is a link", {"-i1", dat}, link("out/real-sens.mat", cache.c_str()), cache.c_str(),
         "link to out/real-sens.mat", "out/real-sens.mat"},
        {"-o onto a device made like /dev/null", {"-onull", "-i1", dat},
         [](const TempDir& d) { return mknod(d.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         "null", "device", ""},
    };
    std::vector<std::string> notMade;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write(dat, data);
        std::filesystem::create_directory(dir.file("out"));
        dir.write("out/real.mod", "an earlier model\n");
        dir.write("out/real-sens.mat", "an earlier cache");
        if (!c.make(dir)) {
            notMade.push_back(c.what);
            continue;
        }
        const veld::testing::ChildOutcome o = veld::testing::runProgram(program, c.args, dir.path().string());
        EXPECT_TRUE(o.exited) << "ended by signal " << o.signal;
        EXPECT_EQ(o.status, 0) << o.text;
        EXPECT_EQ(kindOf(dir.file(c.name)), c.kind);
        const std::string written = *c.written ? slurp(dir.file(c.written)) : "";
        if (std::string(c.written).find("sens") != std::string::npos) {
            EXPECT_EQ(written.size(), cacheSize);
        } else if (*c.written) {
            EXPECT_EQ(written, goodModel);
        }
    }
    if (!notMade.empty()) GTEST_SKIP() << notMade.size() << " cases cannot be made here, the first: " << notMade[0];
}

// Where /proc is not mounted (a chroot, a small container, a batch sandbox)
// a run writes its model and its cache, and the next run reads that cache; a
// cache whose name is a link to a device made like /dev/null goes to it.
TEST(Outputs, AreWrittenWhereNoProcIsMounted) {
    if (!veld::testing::systemAllocator()) {
        GTEST_SKIP() << "the program is built with a sanitizer, whose runtime itself reads /proc (the threads for the "
                        "leak check, the stack's bounds)";
    }
    const Ordinary good = ordinaryRun();
    ASSERT_EQ(good.ran.status, 0) << good.ran.text;

    TempDir plain, device;
    plain.write(kData, good.data);
    device.write(kData, good.data);
    if (mknod(device.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "no device can be made here";
    }
    ASSERT_EQ(symlink("null", device.file(kCache).c_str()), 0);
    const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
        if (std::string why = veld::testing::withoutProc(); !why.empty()) return "not made: " + why;
        auto run = [&](const TempDir& dir) {
            const veld::testing::ChildOutcome r = veld::testing::runProgram(VELDBATCH_PROGRAM, {"-i1", kData}, dir.path().string());
            return "exit " + std::to_string(r.status) + (r.text.empty() ? "" : ": " + r.text) + "\n";
        };
        std::string said = run(plain);
        said += slurp(plain.file(kModel)) == good.model ? "model as it should be\n" : "model not as it should be\n";
        said += run(plain);  // the cache read
        said += run(device);
        return said;
    });
    if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
        GTEST_SKIP() << "/proc cannot be unmounted here (" << o.text << ")";
    }
    EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
    EXPECT_EQ(o.text, "exit 0\nmodel as it should be\nexit 0\nexit 0\n");
    EXPECT_EQ(slurp(plain.file(kCache)).size(), good.cacheSize);
    EXPECT_EQ(slurp(device.file(kModel)), good.model);
    EXPECT_EQ(kindOf(device.file(kCache)), "link to null");
    EXPECT_EQ(kindOf(device.file("null")), "device");
    for (const TempDir* dir : {&plain, &device}) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir->path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{kCache, kData, kModel};
        if (dir == &device) expected.insert(expected.begin(), "null");
        EXPECT_EQ(names, expected);
    }
}

// Where /proc is not mounted the cache is staged in $TMPDIR: a run whose
// $TMPDIR lies on a disk too small for it ends naming that folder with the
// system's reason, and leaves nothing there, nor beside its data but the
// model written before.
TEST(Outputs, AStagingFolderTooSmallForTheCacheIsNamed) {
    if (!veld::testing::systemAllocator()) {
        GTEST_SKIP() << "the program is built with a sanitizer, whose runtime itself reads /proc (the threads for the "
                        "leak check, the stack's bounds)";
    }
    TempDir dir;
    dir.write(kData, slurp(std::string(VELD_SOURCE_DIR) + "/examples/" + kData));
    const std::string staging = dir.file("staging");
    std::filesystem::create_directory(staging);
    const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
        if (std::string why = veld::testing::mountOwnTmpfs(staging, 16 << 10, false); !why.empty()) return "not made: " + why;
        if (std::string why = veld::testing::withoutProc(); !why.empty()) return "not made: " + why;
        setenv("TMPDIR", staging.c_str(), 1);
        const veld::testing::ChildOutcome r = veld::testing::runProgram(VELDBATCH_PROGRAM, {"-i1", kData}, dir.path().string());
        std::string left;
        for (const auto& e : std::filesystem::recursive_directory_iterator(staging))
            left += " " + e.path().lexically_relative(staging).string();
        return "exit " + std::to_string(r.status) + ": " + r.text.substr(std::min(r.text.size(), r.text.rfind("Error: "))) +
               "left:" + left;
    });
    if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
        GTEST_SKIP() << "a small disk without /proc cannot be made here (" << o.text << ")";
    }
    EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
    EXPECT_EQ(o.text, std::string("exit 1: Error: ") + kData + ": " + kCache +
                          ": could not be written whole (no copy can be staged in " + staging +
                          ": No space left on device)\nleft:");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kData, kModel, "staging"}));
}

// A model or a cache its user may not write (kept read-only from an earlier
// run) is kept: the run ends naming it with "Permission denied", its bytes as
// they were. Root may replace it, and it stays read-only.
TEST(Outputs, AWriteProtectedModelOrCacheIsKept) {
    const Ordinary good = ordinaryRun();
    ASSERT_EQ(good.ran.status, 0) << good.ran.text;
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        const char* file;  // made read-only
        std::vector<std::string> args;
        bool asRoot;
        const char* said;  // "" exit 0
    };
    const Case cases[] = {
        {"a read-only model", kModel, {"-i1", kData}, false,
         "Error: permafrost-wenner.dat: permafrost-wenner.mod: File cannot be opened! (Permission denied)\n"},
        {"a read-only cache, on another grid", kCache, {"-i1", "-n9", kData}, false,
         "Error: permafrost-wenner.dat: permafrost-wenner-sens.mat: cannot be created (Permission denied)\n"},
        {"a read-only model, as root", kModel, {"-i1", "-n9", kData}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && !root) continue;
        TempDir dir;
        dir.write(kData, good.data);
        ASSERT_EQ(veld::testing::runProgram(VELDBATCH_PROGRAM, {"-i1", kData}, dir.path().string()).status, 0);
        const std::string before = slurp(dir.file(c.file));
        ASSERT_EQ(chmod(dir.file(c.file).c_str(), 0444), 0);
        const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
            // Root runs the refused cases without the power to override
            // permissions, as itself: the built program stays in reach
            // wherever the project lies.
            if (root && !c.asRoot) {
                if (std::string why = veld::testing::dropPermissionOverride(); !why.empty()) return "not made: " + why;
            }
            const veld::testing::ChildOutcome r = veld::testing::runProgram(VELDBATCH_PROGRAM, c.args, dir.path().string());
            const std::string said = r.text.substr(std::min(r.text.size(), r.text.rfind("Error: ")));
            return "exit " + std::to_string(r.status) + ": " + said;
        });
        EXPECT_EQ(o.text, std::string("exit ") + (*c.said ? "1: " : "0: ") + c.said);
        const std::string after = slurp(dir.file(c.file));
        if (*c.said) {
            EXPECT_EQ(after, before);
        } else {
            EXPECT_NE(after, before);
        }
        struct stat st {};
        ASSERT_EQ(stat(dir.file(c.file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
    }
}

// Root inverts a data file in a folder another user owns, named by its whole
// path. That user swaps the folder for one of its own (holding links, under
// every name, to root's files outside) when the cache is handed to the MAT
// library, or for a link to a root-only folder just before the cache takes
// its place. The run writes its cache and model in the folder it read the
// data from, and no file outside it changes. With /proc and without.
TEST(Outputs, AFolderSwappedDuringTheRunRedirectsNoOutput) {
    const Ordinary good = ordinaryRun();
    ASSERT_EQ(good.ran.status, 0) << good.ran.text;
    std::string notMade;
    for (const bool proc : {true, false}) {
        for (const OutputFile::Step step : {OutputFile::Step::NameGiven, OutputFile::Step::Rename}) {
            const bool named = step == OutputFile::Step::NameGiven;
            SCOPED_TRACE(std::string(proc ? "with /proc, " : "without /proc, ") +
                         (named ? "swapped as the library is given its name" : "swapped as the cache is renamed"));
            TempDir dir;
            for (const char* folder : {"w", "outside"}) std::filesystem::create_directory(dir.file(folder));
            dir.write(std::string("w/") + kData, good.data);
            for (const char* name : {kModel, kCache}) dir.write(std::string("outside/") + name, "root's file");
            const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
                if (!proc) {
                    if (std::string why = veld::testing::withoutProc(); !why.empty()) return "not made: " + why;
                }
                setenv("TMPDIR", dir.path().c_str(), 1);
                const std::string w = dir.file("w");
                bool swapped = false;
                OutputFile::setStepHook([&](OutputFile::Step at, const std::string&, const std::string& tmp) {
                    if (at != step || swapped) return;
                    swapped = true;
                    if (rename(w.c_str(), dir.file("moved").c_str()) != 0) return;
                    if (!named) {
                        symlink(dir.file("outside").c_str(), w.c_str());
                        return;
                    }
                    mkdir(w.c_str(), 0755);
                    for (const std::string& name : {tmp, std::string(kModel), std::string(kCache)})
                        symlink(dir.file("outside/" + (name == tmp ? std::string(kCache) : name)).c_str(),
                                (w + "/" + name).c_str());
                });
                std::FILE* out = std::tmpfile();
                std::FILE* err = std::tmpfile();
                const int status = run({"-i1", dir.file(std::string("w/") + kData)}, out, err);
                std::string said(4096, '\0');
                std::rewind(err);
                said.resize(std::fread(said.data(), 1, said.size(), err));
                return "exit " + std::to_string(status) + (swapped ? "" : " (not swapped)") + said;
            });
            if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
                notMade = o.text;
                continue;
            }
            EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
            EXPECT_EQ(o.text, "exit 0");
            for (const char* name : {kModel, kCache})
                EXPECT_EQ(slurp(dir.file(std::string("outside/") + name)).substr(0, 40), "root's file");
            EXPECT_TRUE(slurp(dir.file(std::string("moved/") + kModel)) == good.model);
            EXPECT_EQ(slurp(dir.file(std::string("moved/") + kCache)).size(), good.cacheSize);
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(dir.file("moved")))
                names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{kCache, kData, kModel}));
        }
    }
    if (!notMade.empty()) {
        GTEST_SKIP() << "the cases without /proc cannot be made here (" << notMade << ")";
    }
}

// Root inverts a data file in a folder another user owns, named by its whole
// path. That user lets the folder's name lead to a root-only folder (holding
// root's model and cache of the data file's names) just while the run takes
// hold of the folder, or (with a data file of root's there too) from just
// after. The run reads its data and its cache in the folder it writes into:
// where that is root's folder, it finds no data file there and ends naming
// it; elsewhere it inverts the data that folder holds. Root's folder is never
// changed. With /proc and without.
TEST(Outputs, ARunReadsItsDataInTheFolderItWritesIn) {
    const Ordinary good = ordinaryRun();
    ASSERT_EQ(good.ran.status, 0) << good.ran.text;
    std::string notMade;
    for (const bool proc : {true, false}) {
        for (const bool whileHeld : {true, false}) {
            SCOPED_TRACE(std::string(proc ? "with /proc, " : "without /proc, ") +
                         (whileHeld ? "root's folder held" : "root's folder named after the hold"));
            TempDir dir;
            for (const char* folder : {"w", "root"}) std::filesystem::create_directory(dir.file(folder));
            dir.write(std::string("w/") + kData, good.data);
            const std::string rootData = "root's data, which no run of this user may read\n";
            if (!whileHeld) dir.write(std::string("root/") + kData, rootData);
            for (const char* name : {kModel, kCache}) dir.write(std::string("root/") + name, "root's file");
            const std::string w = dir.file("w"), real = dir.file("real"), root = dir.file("root");
            if (whileHeld) {
                ASSERT_EQ(rename(w.c_str(), real.c_str()), 0);
                ASSERT_EQ(symlink(root.c_str(), w.c_str()), 0);
            }
            const std::string datfile = w + "/" + kData;
            const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
                if (!proc) {
                    if (std::string why = veld::testing::withoutProc(); !why.empty()) return "not made: " + why;
                }
                bool swapped = false;
                FolderHold::setHook([&](const std::string& folder) {
                    if (folder != w || swapped) return;
                    swapped = true;
                    if (whileHeld) {
                        unlink(w.c_str());
                        rename(real.c_str(), w.c_str());
                    } else {
                        rename(w.c_str(), real.c_str());
                        symlink(root.c_str(), w.c_str());
                    }
                });
                std::FILE* out = std::tmpfile();
                std::FILE* err = std::tmpfile();
                const int status = run({"-i1", datfile}, out, err);
                std::string said(4096, '\0');
                std::rewind(err);
                said.resize(std::fread(said.data(), 1, said.size(), err));
                return "exit " + std::to_string(status) + (swapped ? "" : " (not swapped)") + ": " + said;
            });
            if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
                notMade = o.text;
                continue;
            }
            EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
            if (whileHeld) {
                EXPECT_EQ(o.text, "exit 1: Error: " + datfile + ": File does not exist!\n");
            } else {
                EXPECT_EQ(o.text, "exit 0: ");
                EXPECT_TRUE(slurp(dir.file(std::string("real/") + kModel)) == good.model);
                EXPECT_EQ(slurp(dir.file(std::string("real/") + kCache)).size(), good.cacheSize);
            }
            if (!whileHeld) {
                EXPECT_EQ(slurp(dir.file(std::string("root/") + kData)), rootData);
            }
            for (const char* name : {kModel, kCache})
                EXPECT_TRUE(slurp(dir.file(std::string("root/") + name)) == "root's file") << name << " changed";
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(root)) names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            std::vector<std::string> expected{kCache, kModel};
            if (!whileHeld) expected.insert(expected.begin() + 1, kData);
            EXPECT_EQ(names, expected);
        }
    }
    if (!notMade.empty()) {
        GTEST_SKIP() << "the cases without /proc cannot be made here (" << notMade << ")";
    }
}

// Every name in the folder, its subfolders' too, in order, separated by blanks.
std::string namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(e.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

// Starts the program in dir with args and TMPDIR set to tmpdir, its output
// discarded, and sends it sig `delayMs` after the cache's temporary file
// appears in dir: how it ended, "" when the file never appeared.
std::string interruptedRun(const std::string& dir, const std::string& tmpdir, int sig, int delayMs) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, dir.c_str(), IN_CREATE) < 0) return "no watch: " + std::string(strerror(errno));
    std::string program = VELDBATCH_PROGRAM, iterations = "-i1", data = kData;
    char* argv[] = {program.data(), iterations.data(), data.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);  // as a shell starts it
        execv(argv[0], argv);
        _exit(127);
    }
    const std::string temporary = std::string(".") + kCache + ".tmp";
    bool appeared = false;
    alignas(inotify_event) char buf[8192];
    while (!appeared) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        const ssize_t n = read(watch, buf, sizeof buf);
        for (ssize_t at = 0; n > 0 && at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->len > 0 && std::string(e->name).rfind(temporary, 0) == 0) appeared = true;
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    if (appeared) {
        if (delayMs > 0) usleep(useconds_t(delayMs) * 1000);
        kill(pid, sig);
    }
    close(watch);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "not waited for";
    if (!appeared) return "";
    if (WIFSIGNALED(status)) return WTERMSIG(status) == sig ? "ended by it" : "ended by signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

// A run ended by SIGINT (Ctrl-C), SIGTERM or SIGHUP while it writes its cache
// ends by that signal, and leaves no temporary file beside its data, nothing
// in $TMPDIR and its old model as it was: the signal sent the moment the
// cache's temporary file appears, and 5 ms later. With /proc and without.
// (A busy machine may let the cache be written whole before the signal
// comes: it then stands in its place.)
TEST(Outputs, AnInterruptedRunLeavesNothingBehind) {
    const Ordinary good = ordinaryRun();
    ASSERT_EQ(good.ran.status, 0) << good.ran.text;
    const std::string& data = good.data;
    const std::string oldModel = "an earlier model\n";
    std::string notMade;
    for (const bool proc : {true, false}) {
        SCOPED_TRACE(proc ? "with /proc" : "without /proc");
        if (!proc && !veld::testing::systemAllocator()) {
            notMade = "the program is built with a sanitizer, whose runtime itself reads /proc";
            continue;
        }
        std::string expected;
        const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
            if (!proc) {
                if (std::string why = veld::testing::withoutProc(); !why.empty()) return "not made: " + why;
            }
            std::string said;
            for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
                for (const int delayMs : {0, 5}) {
                    TempDir dir;
                    dir.write(kData, data);
                    dir.write(kModel, oldModel);
                    std::filesystem::create_directory(dir.file("tmp"));
                    const std::string ended = interruptedRun(dir.path().string(), dir.file("tmp"), sig, delayMs);
                    if (slurp(dir.file(kCache)).size() == good.cacheSize) std::filesystem::remove(dir.file(kCache));
                    said += std::string(strsignal(sig)) + " after " + std::to_string(delayMs) + " ms: " + ended +
                            "; left: " + namesIn(dir.path().string()) +
                            (slurp(dir.file(kModel)) == oldModel ? "" : "; model changed") + "\n";
                }
            }
            return said;
        });
        if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
            notMade = o.text;
            continue;
        }
        for (const int sig : {SIGINT, SIGTERM, SIGHUP})
            for (const int delayMs : {0, 5})
                expected += std::string(strsignal(sig)) + " after " + std::to_string(delayMs) +
                            " ms: ended by it; left: " + kData + " " + kModel + " tmp\n";
        EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
        EXPECT_EQ(o.text, expected);
    }
    if (!notMade.empty()) {
        GTEST_SKIP() << "the cases without /proc cannot be made here (" << notMade << ")";
    }
}

}  // namespace
}  // namespace veld::batch
