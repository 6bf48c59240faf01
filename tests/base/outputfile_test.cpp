// The one writer of output files under many writers at once: whoever reads
// the file finds one output whole, never a mixture or a piece, and no
// temporary file is left, also when the name is a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/outputfile.hpp"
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
// copy a library writes for a device (in $TMPDIR), is never opened: the file
// is created anew under a name no other file has, or the output is refused
// after every attempt with the system's reason.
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
    // "out" in the test's folder, or a device whose copy is staged there.
    for (const std::string target : {"out", "/dev/null"}) {
        for (const bool everyName : {true, false}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(target + " with " + c.what + (everyName ? " under every name" : " under the first name"));
                testing::TempDir dir;
                dir.write("victim", "kept");
                dir.write("out", "the file as it was");
                ASSERT_EQ(c.plant(dir), 0);
                struct stat planted {};
                ASSERT_EQ(lstat(dir.file("planted").c_str(), &planted), 0);
                const std::string output = target[0] == '/' ? target : dir.file(target);
                const testing::ChildOutcome o = testing::runInChild([&] {
                    setenv("TMPDIR", dir.path().c_str(), 1);
                    int asked = 0;
                    OutputFile out(output, [&](int attempt) {
                        ++asked;
                        return everyName || attempt == 0 ? std::string("planted") : std::string(".out.free");
                    });
                    const std::string name = out.nameForLibrary();
                    if (!name.empty() && !writeByName(name, "new")) return std::string("not written by name");
                    return outcome(out) + (asked > 1 ? "" : ", names asked for: " + std::to_string(asked));
                });
                EXPECT_EQ(o.text, everyName ? output + ": cannot be created (File exists)" : "written");
                EXPECT_EQ(testing::slurp(dir.file("out")), everyName || target != "out" ? "the file as it was" : "new");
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
}

// A library writes through the name nameForLibrary() gives: the temporary
// file beside the output, or for a device a copy staged in $TMPDIR. Where
// that name does not lead to the file created for it at the commit, the
// output is refused, the old file kept, and what stands under the name is
// not the writer's to remove.
TEST(OutputFile, WhatALibraryWroteIsTakenOnlyFromTheFileCreatedForIt) {
    auto asItWas = [](const std::string&) { return 0; };
    auto removed = [](const std::string& name) { return unlink(name.c_str()); };
    auto another = [](const std::string& name) {
        if (unlink(name.c_str()) != 0) return -1;
        testing::TempDir::writeTo(name, "another file");
        return 0;
    };
    // The folder of the name moved to "moved", another made in its place.
    auto swapped = [](const std::string& name) {
        const fs::path folder = fs::path(name).parent_path();
        if (rename(folder.c_str(), (folder.parent_path() / "moved").c_str()) != 0) return -1;
        return mkdir(folder.c_str(), 0700);
    };
    struct Case {
        const char* what;
        bool device;  // the output is a device: the name is its staged copy's
        std::function<int(const std::string&)> change;  // what becomes of the name
        bool beforeWriting;  // before the library writes; else after
        const char* said;    // after the output's name; "" written
        const char* left;    // the names in the folder the name leads to, <name> for it
        const char* old;     // where the old file is afterwards, in the test's folder
    };
    const char* gone = ": could not be written whole (No such file or directory)";
    const char* taken = ": could not be written whole (File exists)";
    const Case cases[] = {
        {"a file written", false, asItWas, false, "", "out", "sub/out"},
        {"a file whose temporary file's name was removed", false, removed, false, gone, "out", "sub/out"},
        {"a file whose temporary file's name another file took", false, another, false, taken, "<name> out", "sub/out"},
        {"a file whose folder was swapped before the library wrote", false, swapped, true, taken, "<name>",
         "moved/out"},
        {"a device written", true, asItWas, false, "", "", "sub/out"},
        {"a device whose staged copy's name was removed", true, removed, false, gone, "", "sub/out"},
        {"a device whose staged copy's name another file took", true, another, false, taken, "<name>", "sub/out"},
        {"a device whose staged copy's folder was swapped before the library wrote", true, swapped, true, taken,
         "<name>", "sub/out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        for (const char* folder : {"sub", "staging"}) fs::create_directory(dir.file(folder));
        dir.write("sub/out", "the file as it was");
        const std::string output = c.device ? "/dev/null" : dir.file("sub/out");
        const testing::ChildOutcome o = testing::runInChild([&] {
            setenv("TMPDIR", dir.file("staging").c_str(), 1);
            std::string said, given;
            {
                OutputFile out(output);
                given = out.nameForLibrary();
                if (fs::path(given).parent_path() != dir.file(c.device ? "staging" : "sub")) return "given " + given;
                if ((c.beforeWriting && c.change(given) != 0) || !writeByName(given, "new") ||
                    (!c.beforeWriting && c.change(given) != 0))
                    return std::string("not changed");
                said = outcome(out);
            }
            std::string left = names(fs::path(given).parent_path());
            const std::string leaf = fs::path(given).filename().string();
            if (const std::size_t at = left.find(leaf); at != std::string::npos) left.replace(at, leaf.size(), "<name>");
            return said + "; left: " + left;
        });
        EXPECT_EQ(o.text, (*c.said ? output + c.said : "written") + "; left: " + c.left);
        EXPECT_EQ(testing::slurp(dir.file(c.old)), c.device || *c.said ? "the file as it was" : "new");
        if (fs::exists(dir.file("moved"))) {
            EXPECT_EQ(names(dir.file("moved")), c.device ? "" : "out");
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
