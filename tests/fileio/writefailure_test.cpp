// The text writers where a file cannot be written: each says whether the file
// could not be created or not be written whole, with the system's reason, and
// leaves the old file as it was and nothing beside it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/startup.hpp"
#include "data/getkonf.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/modelfile.hpp"
#include "fileio/vtkexport2d.hpp"
#include "helpers.hpp"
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
    const char* cannotCreate;  // the writer's own text where the file cannot be created
    std::function<void(const std::string&)> write;
};

std::vector<Writer> writers() {
    Eigen::MatrixXd M(3, 2);
    M << 100, 200, 150.5, 250, 300, 12.25;
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(4, 0, 3), z = Eigen::VectorXd::LinSpaced(3, 0, 2);
    const DataSet N = line();
    return {
        {"model file", "File cannot be opened!", [=](const std::string& p) { modelexport2d(p, M, x, z); }},
        {"VTK file", "File cannot be opened!", [=](const std::string& p) { vtkexport2d(p, M, x, z); }},
        {"data file", "File not found!", [=](const std::string& p) { saveinv2dfile(p, N); }},
        {"Res2dinv file", "File cannot be written!", [=](const std::string& p) { saveres2dinvfile(p, N); }},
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
            const std::string error = c.created ? target + ": " + w.cannotCreate + " (" + c.created + ")"
                                      : c.cut   ? target + ": could not be written whole (" + c.cut + ")"
                                                : target + ": could not be written: Device or resource busy";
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

}  // namespace
}  // namespace veld
