// Every writer of output files (text, MAT files, pictures): where a file
// cannot be written each says whether it could not be created or not be
// written whole, with the system's reason, and leaves the old file as it was
// and nothing beside it; a link is followed to its file, a device or a FIFO
// written in place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <fmt/format.h>
#include <functional>
#include <thread>

#include "matfile/matfile.hpp"
#include "base/outputfile.hpp"
#include "base/startup.hpp"
#include "data/getkonf.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/modelfile.hpp"
#include "fileio/vtkexport2d.hpp"
#include "helpers.hpp"
#include "plot/render.hpp"
#include "support/childrun.hpp"

namespace veld {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::TempDir;

Eigen::VectorXi ints(std::initializer_list<int> v) {
    Eigen::VectorXi out(Eigen::Index(v.size()));
    std::copy(v.begin(), v.end(), out.data());
    return out;
}

DataSet line() {
    DataSet N;
    N.elec.resize(5, 2);
    N.elec << 0, 0, 1.5, 0, 3, 0, 4.5, 0, 6, 0;
    N.a = ints({1, 2, 1});
    N.b = ints({4, 5, 0});
    N.m = ints({2, 3, 2});
    N.n = ints({3, 4, 0});
    N.r = Eigen::Vector3d(100.25, 2.5, 80);
    N.k = getkonf2d(N);
    return N;
}

struct Writer {
    const char* name;
    // The writer's messages, {0} the file, {1} the system's reason: where the
    // file cannot be created, where it is not written whole, where it cannot
    // take the old file's place.
    const char* cannotCreate;
    const char* notWhole;
    const char* notReplaced;
    std::function<void(const std::string&)> write;
};

std::vector<Writer> writers() {
    Eigen::MatrixXd M(3, 2);
    M << 100, 200, 150.5, 250, 300, 12.25;
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(4, 0, 3), z = Eigen::VectorXd::LinSpaced(3, 0, 2);
    const DataSet N = line();
    const char* whole = "{0}: could not be written whole ({1})";
    const char* replaced = "{0}: could not be written: {1}";
    MatVars vars;
    vars.set("M", MatValue(M));
    vars.set("name", MatValue("a line"));
    auto picture = [](ImageFormat format) {
        return [format](const std::string& p) { saveFigure(Figure{}, p, format); };
    };
    return {
        {"model file", "{0}: File cannot be opened! ({1})", whole, replaced,
         [=](const std::string& p) { modelexport2d(p, M, x, z); }},
        {"VTK file", "{0}: File cannot be opened! ({1})", whole, replaced,
         [=](const std::string& p) { vtkexport2d(p, M, x, z); }},
        {"data file", "{0}: File not found! ({1})", whole, replaced, [=](const std::string& p) { saveinv2dfile(p, N); }},
        {"Res2dinv file", "{0}: File cannot be written! ({1})", whole, replaced,
         [=](const std::string& p) { saveres2dinvfile(p, N); }},
        {"MAT file", "{0}: cannot be created ({1})", whole, replaced, [=](const std::string& p) { writeMat(p, vars); }},
        {"PNG picture", "Cannot write file {0}: {1}", "Writing PNG file {0} failed: {1}",
         "Writing PNG file {0} failed: {1}", picture(ImageFormat::PNG)},
        {"PDF picture", "Cannot write file {0}: {1}", "Writing {0} failed: {1}", "Writing {0} failed: {1}",
         picture(ImageFormat::PDF)},
        {"EPS picture", "Cannot write file {0}: {1}", "Writing {0} failed: {1}", "Writing {0} failed: {1}",
         picture(ImageFormat::EPS)},
        {"SVG picture", "Cannot write file {0}: {1}", "Writing {0} failed: {1}", "Writing {0} failed: {1}",
         picture(ImageFormat::SVG)},
    };
}

// Every name in the folder, in order, separated by blanks.
std::string names(const fs::path& dir) {
    std::vector<std::string> all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
    std::string out;
    for (const std::string& n : all) out += (out.empty() ? "" : " ") + n;
    return out;
}

TEST(WriteFailure, TheMessageSaysWhetherTheFileCouldNotBeCreatedOrNotBeWrittenWhole) {
    constexpr const char* kOld = "the file as it was";
    struct Case {
        const char* what;
        const char* target;  // in the test's folder
        // Done in the child before the write: "" or why the case cannot be made here.
        std::function<std::string(const TempDir&)> prepare;
        const char* created;  // the reason where the file cannot be created, or
        const char* cut;      // where it is created but not written whole;
                              // neither: it cannot take the old file's place
        bool oldKept;         // an old file at the target stays as it was
        const char* left;     // the names in the target's folder afterwards
    };
    const Case cases[] = {
        {"a folder that does not exist", "no/such/out", [](const TempDir&) { return std::string(); },
         "No such file or directory", nullptr, false, ""},
        {"a folder in the file's place", "folder", [](const TempDir&) { return std::string(); }, "Is a directory",
         nullptr, false, "folder locked mounted"},
        {"a link to a folder", "link", [](const TempDir& d) {
             return symlink("folder", d.file("link").c_str()) == 0 ? std::string() : std::string("no link");
         },
         "Is a directory", nullptr, false, "folder link locked mounted"},
        {"a link in a loop", "link", [](const TempDir& d) {
             return symlink("link", d.file("link").c_str()) == 0 ? std::string() : std::string("no link");
         },
         "Too many levels of symbolic links", nullptr, false, "folder link locked mounted"},
        {"a device that is always full", "full", [](const TempDir& d) {
             return mknod(d.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 ? std::string()
                                                                                    : std::string("no device");
         },
         nullptr, "No space left on device", false, "folder full locked mounted"},
        {"a folder without write permission", "locked/out", [](const TempDir&) { return veld::testing::dropPermissionOverride(); },
         "Permission denied", nullptr, true, "out"},
        {"a read-only file system", "mounted/out", [](const TempDir& d) {
             return veld::testing::mountOwnTmpfs(d.file("mounted"), 1 << 20, true);
         },
         "Read-only file system", nullptr, false, ""},
        {"a full disk", "mounted/out", [](const TempDir& d) {
             if (std::string why = veld::testing::mountOwnTmpfs(d.file("mounted"), 64 << 10, false); !why.empty())
                 return why;
             std::ofstream fill(d.file("mounted/fill"), std::ios::binary);
             const std::string block(4096, 'x');
             while (fill.write(block.data(), std::streamsize(block.size()))) {
             }
             return std::string();
         },
         nullptr, "No space left on device", false, "fill"},
        {"an old file that cannot be replaced", "out", [](const TempDir& d) {
             return veld::testing::mountOnItself(d.file("out"));
         },
         nullptr, nullptr, true, "folder locked mounted out"},
        {"a file-size limit", "out", [](const TempDir&) {
             startProgram();
             const rlimit lim{100, 100};
             return setrlimit(RLIMIT_FSIZE, &lim) == 0 ? std::string() : std::string("no limit");
         },
         nullptr, "File too large", true, "folder locked mounted out"},
    };
    std::vector<std::string> notMade;
    for (const Writer& w : writers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + " in " + c.what);
            TempDir dir;
            for (const char* folder : {"folder", "locked", "mounted"}) fs::create_directory(dir.file(folder));
            const std::string target = dir.file(c.target);
            if (c.oldKept) dir.write(c.target, kOld);
            fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
            // The folder is seen from the child: a file system mounted there is the child's alone.
            const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
                if (std::string why = c.prepare(dir); !why.empty()) return "not made: " + why;
                std::string what = "written";
                try {
                    w.write(target);
                } catch (const Error& e) {
                    what = e.what();
                }
                return what + "\nleft: " + names(fs::path(target).parent_path());
            });
            fs::permissions(dir.file("locked"), fs::perms::owner_all);
            if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
                notMade.push_back(std::string(c.what) + " (" + o.text + ")");
                continue;
            }
            const std::string error =
                c.created ? fmt::format(fmt::runtime(w.cannotCreate), target, c.created)
                : c.cut   ? fmt::format(fmt::runtime(w.notWhole), target, c.cut)
                          : fmt::format(fmt::runtime(w.notReplaced), target, "Device or resource busy");
            EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
            EXPECT_EQ(o.text, error + "\nleft: " + c.left);
            if (c.oldKept) {
                EXPECT_EQ(slurp(target), kOld);
            }
        }
    }
    if (!notMade.empty()) {
        std::string list;
        for (const std::string& n : notMade) list += "\n  " + n;
        GTEST_SKIP() << "cases that cannot be made here:" << list;
    }
}

// What a link names, "" for a name that is not a link.
std::string linkText(const std::string& path) {
    char to[4096];
    const ssize_t n = readlink(path.c_str(), to, sizeof to);
    return n > 0 ? std::string(to, std::size_t(n)) : std::string();
}

std::string kindOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "absent";
    if (S_ISLNK(st.st_mode)) return "link to " + linkText(path);
    if (S_ISFIFO(st.st_mode)) return "FIFO";
    if (S_ISCHR(st.st_mode)) return fmt::format("device {},{}", major(st.st_rdev), minor(st.st_rdev));
    return S_ISREG(st.st_mode) ? "file" : "other";
}

// Pictures and MAT files carry the time they were made, an SVG the number of
// its surface: an output is compared with another whole, not byte for byte.
void expectWholeOutput(const std::string& got, const std::string& expected) {
    EXPECT_NEAR(double(got.size()), double(expected.size()), 16.0);
    EXPECT_EQ(got.substr(0, 4), expected.substr(0, 4));
    EXPECT_EQ(got.substr(got.size() - std::min<std::size_t>(got.size(), 4)),
              expected.substr(expected.size() - std::min<std::size_t>(expected.size(), 4)));
}

TEST(Outputs, AreWrittenWhereTheirNamesPoint) {
    constexpr const char* kOld = "the file as it was";
    struct Case {
        const char* what;
        // Makes "out" in the test's folder (with "other" beside it); "" or
        // why the case cannot be made here.
        std::function<std::string(const TempDir&)> make;
        const char* written;  // the file that holds the output afterwards, "" none
        const char* out;      // what "out" is afterwards
    };
    auto link = [](const char* to, const char* at) {
        return [=](const TempDir& d) {
            return symlink(to, d.file(at).c_str()) == 0 ? std::string() : std::string("no link");
        };
    };
    const Case cases[] = {
        {"a link to a file in another folder", link("other/real", "out"), "other/real", "link to other/real"},
        {"a link that points nowhere yet", link("other/new", "out"), "other/new", "link to other/new"},
        {"an absolute link", [](const TempDir& d) {
             return symlink(d.file("other/real").c_str(), d.file("out").c_str()) == 0 ? std::string()
                                                                                      : std::string("no link");
         },
         "other/real", nullptr},
        {"a chain of links, relative to each", [](const TempDir& d) {
             if (symlink("../other/real", d.file("other/second").c_str()) != 0) return std::string("no link");
             return symlink("other/second", d.file("out").c_str()) == 0 ? std::string() : std::string("no link");
         },
         "other/real", "link to other/second"},
        {"a FIFO", [](const TempDir& d) {
             return mkfifo(d.file("out").c_str(), 0600) == 0 ? std::string() : std::string("no FIFO");
         },
         "", "FIFO"},
        {"a device made like /dev/null", [](const TempDir& d) {
             return mknod(d.file("out").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? std::string()
                                                                                    : std::string("no device");
         },
         "", "device 1,3"},
    };
    std::vector<std::string> notMade;
    for (const Writer& w : writers()) {
        // The output as written to a plain file.
        TempDir plainDir;
        const std::string plain = plainDir.file("plain");
        w.write(plain);
        const std::string expected = slurp(plain);
        ASSERT_FALSE(expected.empty()) << w.name;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + " to " + c.what);
            TempDir dir;
            fs::create_directory(dir.file("other"));
            dir.write("other/real", kOld);
            if (std::string why = c.make(dir); !why.empty()) {
                notMade.push_back(std::string(c.what) + " (" + why + ")");
                continue;
            }
            const std::string before = kindOf(dir.file("out"));
            // A FIFO gives what its other end receives; the test holds both
            // ends, so the writer never waits for a reader nor the test for it.
            std::string received;
            std::atomic<bool> done{false};
            std::thread reader;
            const int fifo = before == "FIFO" ? open(dir.file("out").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
            if (fifo >= 0)
                reader = std::thread([&] {
                    char buffer[4096];
                    for (;;) {
                        pollfd p{fifo, POLLIN, 0};
                        const bool finished = done;
                        poll(&p, 1, 20);
                        const ssize_t n = read(fifo, buffer, sizeof buffer);
                        if (n > 0) received.append(buffer, std::size_t(n));
                        else if (finished) break;
                    }
                });
            std::string error;
            try {
                w.write(dir.file("out"));
            } catch (const Error& e) {
                error = e.what();
            }
            done = true;
            if (reader.joinable()) reader.join();
            if (fifo >= 0) close(fifo);
            EXPECT_EQ(error, "");
            EXPECT_EQ(kindOf(dir.file("out")), c.out ? c.out : before);
            const std::string got = *c.written ? slurp(dir.file(c.written)) : received;
            if (before == "device 1,3") {
                EXPECT_EQ(got, "");
            } else {
                expectWholeOutput(got, expected);
            }
            if (std::string(c.written) != "other/real") {
                EXPECT_EQ(slurp(dir.file("other/real")), kOld);
            }
            // Nothing left beside them.
            EXPECT_EQ(names(dir.path()), "other out");
            EXPECT_EQ(names(dir.file("other")),
                      std::string(c.written) == "other/new" ? "new real"
                      : std::string(c.what).find("chain") != std::string::npos ? "real second"
                                                                                : "real");
        }
    }
    if (!notMade.empty()) {
        std::string list;
        for (const std::string& n : notMade) list += "\n  " + n;
        GTEST_SKIP() << "cases that cannot be made here:" << list;
    }
}

// Where /proc is not mounted (a chroot, a small container), every writer
// writes as anywhere else: a new file, an old file replaced, a device in
// place, also through a link; what a library writes for a device is staged
// in $TMPDIR and gone afterwards.
TEST(Outputs, AreWrittenWhereNoProcIsMounted) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        w.write(dir.file("plain"));
        const std::string expected = slurp(dir.file("plain"));
        dir.write("old", "the file as it was");
        fs::create_directory(dir.file("staging"));
        if (mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            GTEST_SKIP() << "no device can be made here";
        }
        ASSERT_EQ(symlink("null", dir.file("link").c_str()), 0);
        const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
            if (std::string why = veld::testing::withoutProc(); !why.empty()) return "not made: " + why;
            setenv("TMPDIR", dir.file("staging").c_str(), 1);
            std::string said;
            for (const char* name : {"new", "old", "null", "link"}) {
                std::string what = "written";
                try {
                    w.write(dir.file(name));
                } catch (const Error& e) {
                    what = e.what();
                }
                said += std::string(name) + ": " + what + "\n";
            }
            return said;
        });
        if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
            GTEST_SKIP() << "/proc cannot be unmounted here (" << o.text << ")";
        }
        EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
        EXPECT_EQ(o.text, "new: written\nold: written\nnull: written\nlink: written\n");
        expectWholeOutput(slurp(dir.file("new")), expected);
        expectWholeOutput(slurp(dir.file("old")), expected);
        EXPECT_EQ(kindOf(dir.file("null")), "device 1,3");
        EXPECT_EQ(kindOf(dir.file("link")), "link to null");
        EXPECT_EQ(names(dir.path()), "link new null old plain staging");
        EXPECT_EQ(names(dir.file("staging")), "");
    }
}

// The output's name for a file real/out in dir: the file itself, or a link
// "out" to it; "" where the link cannot be made.
std::string outputIn(const TempDir& dir, bool throughLink) {
    fs::create_directory(dir.file("real"));
    if (!throughLink) return dir.file("real/out");
    return symlink("real/out", dir.file("out").c_str()) == 0 ? dir.file("out") : std::string();
}

// An output that replaces a file keeps the file's permission bits and its
// group, also through a link, and another user's file stays theirs where the
// writer may give it to them (root); a new file has the bits the umask
// leaves. Either way the file can be written while it is written.
TEST(Outputs, AReplacedFileKeepsItsPermissionsAndItsGroup) {
    constexpr gid_t kGroup = 4242;
    constexpr uid_t kUser = 4242;
    struct Case {
        const char* what;
        int oldMode;       // the old file's, -1: none
        bool otherGroup;   // the old file belongs to the group kGroup
        bool otherUser;    // the old file belongs to the user kUser
        bool throughLink;  // the output's name is a link to the file
        mode_t umask;
        int mode;  // the file's afterwards
    };
    const Case cases[] = {
        {"an old file of 0600", 0600, false, false, false, 022, 0600},
        {"an old file of 0640 in another group", 0640, true, false, false, 022, 0640},
        {"an old file more open than the umask", 0666, false, false, false, 077, 0666},
        {"a link to an old file of 0600", 0600, false, false, true, 022, 0600},
        {"another user's old file of 0600", 0600, true, true, false, 022, 0600},
        {"a link to another user's old file of 0640", 0640, true, true, true, 022, 0640},
        {"a new file", -1, false, false, false, 027, 0640},
        {"a new file the umask makes read-only", -1, false, false, false, 0277, 0400},
    };
    std::vector<std::string> notMade;
    for (const Writer& w : writers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + " to " + c.what);
            TempDir dir;
            const std::string file = dir.file("real/out"), name = outputIn(dir, c.throughLink);
            ASSERT_FALSE(name.empty());
            if (c.oldMode >= 0) {
                dir.write("real/out", "the file as it was");
                ASSERT_EQ(chmod(file.c_str(), mode_t(c.oldMode)), 0);
            }
            if (c.otherGroup && chown(file.c_str(), c.otherUser ? kUser : uid_t(-1), kGroup) != 0) {
                notMade.push_back(std::string(c.what) + (c.otherUser ? " (not root: no file of another user)"
                                                                     : " (no file of another group)"));
                continue;
            }
            // Without the power to write where permissions refuse, as a user;
            // another user's file as root, who alone may write it.
            const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
                if (!c.otherUser) {
                    if (std::string why = veld::testing::dropPermissionOverride(); !why.empty()) return "not made: " + why;
                }
                umask(c.umask);
                w.write(name);
                struct stat st {};
                if (stat(file.c_str(), &st) != 0) return std::string("no file");
                return fmt::format("{:04o}{}{}", st.st_mode & 07777, st.st_gid == kGroup ? " in the other group" : "",
                                   st.st_uid == kUser ? " of the other user" : "");
            });
            if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
                notMade.push_back(std::string(c.what) + " (" + o.text + ")");
                continue;
            }
            EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
            EXPECT_EQ(o.text, fmt::format("{:04o}{}{}", c.mode, c.otherGroup ? " in the other group" : "",
                                          c.otherUser ? " of the other user" : ""));
            EXPECT_EQ(kindOf(name), c.throughLink ? "link to real/out" : "file");
            EXPECT_EQ(names(dir.file("real")), "out");
        }
    }
    if (!notMade.empty()) {
        std::string list;
        for (const std::string& n : notMade) list += "\n  " + n;
        GTEST_SKIP() << "cases that cannot be made here:" << list;
    }
}

// The temporary file is created anew, never opened through a link planted
// under a name that could be guessed, such as earlier writers used.
TEST(Outputs, ALinkPlantedWhereATemporaryFileMightGoIsNotFollowed) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        dir.write("victim", "kept");
        dir.write("out", "the file as it was");
        const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
            const long pid = static_cast<long>(getpid());
            for (int n = 0; n < 50; ++n)
                for (const std::string& name :
                     {fmt::format(".out.{}.{}.tmp", pid, n), fmt::format("out.tmp{}-{}", pid, n)})
                    if (symlink(dir.file("victim").c_str(), dir.file(name).c_str()) != 0) return std::string("no link");
            w.write(dir.file("out"));
            return kindOf(dir.file("out"));
        });
        EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
        EXPECT_EQ(o.text, "file");
        EXPECT_EQ(slurp(dir.file("victim")), "kept");
    }
}

// Root writes in a folder another user owns. That user swaps the folder for
// one of its own at the moment the library is handed its name (the new
// folder holding a link, under the temporary file's name, to a file outside),
// or for a link to a folder outside at the moment of the rename. No file
// outside the folder changes: the output lands in the folder its temporary
// file was created in, or nowhere, the run naming the file. With /proc and
// without.
TEST(Outputs, AFolderSwappedByItsOwnerRedirectsNoWrite) {
    constexpr const char* kOld = "the file as it was";
    constexpr const char* kVictim = "a file outside the folder";
    const std::string moved = ": could not be written: its folder was moved or replaced while it was written";
    std::vector<std::string> notMade;
    for (const bool proc : {true, false}) {
        for (const OutputFile::Step step : {OutputFile::Step::NameGiven, OutputFile::Step::Rename}) {
            for (const Writer& w : writers()) {
                const bool named = step == OutputFile::Step::NameGiven;
                SCOPED_TRACE(fmt::format("{} {}, the folder swapped as {}", w.name, proc ? "with /proc" : "without /proc",
                                         named ? "the library is given its name" : "the file is renamed"));
                TempDir dir;
                for (const char* folder : {"sub", "outside", "staging"}) fs::create_directory(dir.file(folder));
                dir.write("sub/out", kOld);
                dir.write("outside/out", kVictim);
                const std::string target = dir.file("sub/out");
                const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
                    if (!proc) {
                        if (std::string why = veld::testing::withoutProc(); !why.empty()) return "not made: " + why;
                    }
                    setenv("TMPDIR", dir.file("staging").c_str(), 1);
                    bool swapped = false;
                    OutputFile::setStepHook([&](OutputFile::Step at, const std::string& folder, const std::string& tmp) {
                        if (at != step || swapped) return;
                        swapped = true;
                        if (rename(folder.c_str(), dir.file("moved").c_str()) != 0) return;
                        if (named) {
                            // A folder of the owner's own, a link under the temporary file's name.
                            if (mkdir(folder.c_str(), 0700) == 0)
                                if (symlink(dir.file("outside/out").c_str(), (folder + "/" + tmp).c_str()) != 0) return;
                        } else if (symlink(dir.file("outside").c_str(), folder.c_str()) != 0) {
                            return;
                        }
                    });
                    std::string what = "written";
                    try {
                        w.write(target);
                    } catch (const Error& e) {
                        what = e.what();
                    }
                    return what + (swapped ? "" : " (not swapped)");
                });
                if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
                    notMade.push_back(o.text);
                    continue;
                }
                EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
                // Only a writer that hands a library a name is at the first moment.
                const bool byName = std::string(w.name) == "MAT file";
                if (named && !byName) {
                    EXPECT_EQ(o.text, "written (not swapped)");
                    EXPECT_EQ(names(dir.file("sub")), "out");
                    continue;
                }
                EXPECT_EQ(slurp(dir.file("outside/out")), kVictim);
                EXPECT_EQ(names(dir.file("outside")), named ? "out" : "out");
                EXPECT_EQ(names(dir.file("staging")), "");
                if (named) {
                    // The name now leads to the owner's folder: nothing is written.
                    EXPECT_EQ(o.text, target + moved);
                    EXPECT_EQ(names(dir.file("moved")), "out");
                    EXPECT_EQ(slurp(dir.file("moved/out")), kOld);
                } else {
                    // Into the folder the temporary file was created in.
                    EXPECT_EQ(o.text, "written");
                    EXPECT_EQ(names(dir.file("moved")), "out");
                    EXPECT_NE(slurp(dir.file("moved/out")), kOld);
                }
            }
        }
    }
    if (!notMade.empty()) {
        GTEST_SKIP() << "cases that cannot be made here: " << notMade.front();
    }
}

// A file its user may not write is kept, as cp and the shell's > keep it:
// the output is refused with "Permission denied", the file's bytes as they
// were; root may replace it, and it keeps its mode.
TEST(Outputs, AFileItsUserMayNotWriteIsKept) {
    constexpr const char* kOld = "the file as it was";
    constexpr uid_t kUser = 4242;
    struct Case {
        const char* what;
        int mode;          // the old file's
        bool otherUser;    // it belongs to the user kUser
        bool throughLink;  // the output's name is a link to it
        bool asRoot;       // written with the power to write where permissions refuse
        bool refused;
    };
    const Case cases[] = {
        {"the user's own read-only file", 0444, false, false, false, true},
        {"a link to the user's own read-only file", 0444, false, true, false, true},
        {"another user's file of 0644", 0644, true, false, false, true},
        {"the user's own file of 0200 (written, never read)", 0200, false, false, false, false},
        {"root's read-only file, written as root", 0444, false, false, true, false},
    };
    std::vector<std::string> notMade;
    for (const Writer& w : writers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + " to " + c.what);
            TempDir dir;
            const std::string file = dir.file("real/out"), name = outputIn(dir, c.throughLink);
            ASSERT_FALSE(name.empty());
            dir.write("real/out", kOld);
            ASSERT_EQ(chmod(file.c_str(), mode_t(c.mode)), 0);
            if ((c.otherUser || c.asRoot) && geteuid() != 0) {
                notMade.push_back(std::string(c.what) + " (not root)");
                continue;
            }
            if (c.otherUser) {
                ASSERT_EQ(chown(file.c_str(), kUser, kUser), 0);
            }
            const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
                if (!c.asRoot) {
                    if (std::string why = veld::testing::dropPermissionOverride(); !why.empty()) return "not made: " + why;
                }
                std::string what = "written";
                try {
                    w.write(name);
                } catch (const Error& e) {
                    what = e.what();
                }
                struct stat st {};
                if (stat(file.c_str(), &st) != 0) return what + ", no file";
                return fmt::format("{}, {:04o}", what, st.st_mode & 07777);
            });
            if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
                notMade.push_back(std::string(c.what) + " (" + o.text + ")");
                continue;
            }
            EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
            const std::string said =
                c.refused ? fmt::format(fmt::runtime(w.cannotCreate), name, "Permission denied") : "written";
            EXPECT_EQ(o.text, fmt::format("{}, {:04o}", said, c.mode));
            chmod(file.c_str(), 0600);
            if (c.refused) {
                EXPECT_EQ(slurp(file), kOld);
            } else {
                EXPECT_NE(slurp(file), kOld);
            }
            EXPECT_EQ(names(dir.file("real")), "out");
            EXPECT_EQ(kindOf(name), c.throughLink ? "link to real/out" : "file");
        }
    }
    if (!notMade.empty()) {
        std::string list;
        for (const std::string& n : notMade) list += "\n  " + n;
        GTEST_SKIP() << "cases that cannot be made here:" << list;
    }
}

}  // namespace
}  // namespace veld
