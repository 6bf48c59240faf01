// The one writer of output files under many writers at once: whoever reads
// the file finds one output whole, never a mixture or a piece, and no
// temporary file is left, also when the name is a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/outputfile.hpp"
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

// Whatever stands under the name chosen for the temporary file is never
// opened: the file is created anew under a name no other file has, or the
// output is refused after every attempt with the system's reason.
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
    for (const bool everyName : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (everyName ? " under every name" : " under the first name"));
            testing::TempDir dir;
            dir.write("victim", "kept");
            dir.write("out", "the file as it was");
            ASSERT_EQ(c.plant(dir), 0);
            struct stat planted {};
            ASSERT_EQ(lstat(dir.file("planted").c_str(), &planted), 0);
            int asked = 0;
            std::string said;
            {
                OutputFile out(dir.file("out"), [&](int attempt) {
                    ++asked;
                    return everyName || attempt == 0 ? std::string("planted") : std::string(".out.free");
                });
                out.write("new", 3);
                said = outcome(out);
            }
            EXPECT_GT(asked, 1);
            EXPECT_EQ(said, everyName ? dir.file("out") + ": cannot be created (File exists)" : "written");
            EXPECT_EQ(testing::slurp(dir.file("out")), everyName ? "the file as it was" : "new");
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

// The folder swapped between the temporary file's creation and the commit:
// the output goes where its name leads at the commit, and where that fails
// the temporary file is removed from the folder it was created in.
TEST(OutputFile, AFolderSwappedBeforeTheCommitLeavesNoTemporaryFile) {
    struct Case {
        const char* what;  // in the place of "sub", moved to "moved"
        std::function<int(const testing::TempDir&)> swap;
        const char* said;     // after the name: "" written
        const char* written;  // the file that holds the output, "" none
    };
    const Case cases[] = {
        {"a link that points nowhere", [](const testing::TempDir& d) { return symlink("nowhere", d.file("sub").c_str()); },
         ": could not be written: No such file or directory", ""},
        {"a link to another folder", [](const testing::TempDir& d) { return symlink("other", d.file("sub").c_str()); }, "",
         "other/out"},
        {"another folder", [](const testing::TempDir& d) { return mkdir(d.file("sub").c_str(), 0700); }, "", "sub/out"},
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
        EXPECT_EQ(said, *c.said ? name + c.said : "written");
        EXPECT_EQ(names(dir.file("moved")), "out");
        EXPECT_EQ(testing::slurp(dir.file("moved/out")), "the file as it was");
        if (*c.written) {
            EXPECT_EQ(testing::slurp(dir.file(c.written)), "new");
            EXPECT_EQ(names(fs::path(dir.file(c.written)).parent_path()), "out");
        }
    }
}

}  // namespace
}  // namespace veld
