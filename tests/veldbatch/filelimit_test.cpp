// The built program under a file-size limit (ulimit -f), as batch queues set
// one: a file it cannot write whole ends the run with status 1 and names the
// file; what was there before stays, and no temporary file is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "support/childrun.hpp"
#include "support/files.hpp"

namespace veld::batch {
namespace {

namespace fs = std::filesystem;
using veld::testing::slurp;

// Every file in the folder with its bytes.
std::map<std::string, std::string> folderFiles(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = slurp(e.path().string());
    return files;
}

TEST(FileSizeLimit, AFileThatCannotBeWrittenEndsTheRunNamingItAndKeepsTheOldOne) {
    const std::string program = VELDBATCH_PROGRAM, dat = "permafrost-wenner.dat";
    const std::string data = slurp(std::string(VELD_SOURCE_DIR) + "/examples/" + dat);
    const std::string cache = "permafrost-wenner-sens.mat", model = "permafrost-wenner.mod";
    // The files an unlimited run writes.
    veld::testing::TempDir whole;
    whole.write(dat, data);
    const veld::testing::ChildOutcome ran = veld::testing::runProgram(program, {"-i1", dat}, whole.path().string());
    ASSERT_EQ(ran.status, 0) << ran.text;
    const std::string goodCache = slurp(whole.file(cache)), goodModel = slurp(whole.file(model));
    ASSERT_GT(goodCache.size(), 500000u);
    ASSERT_LT(goodModel.size(), 64u * 1024);

    const std::string oldModel = "an earlier model\n", damaged = "a cache cut short";
    const std::string modelCut = "Error: " + dat + ": " + model + ": could not be written whole (File too large)\n";
    const std::string cacheCut = "Error: " + dat + ": " + cache + ": could not be written whole (File too large)\n";
    struct Case {
        long long limit;
        const char* cacheBefore;  // "valid", "damaged" or none
        bool modelBefore;
        const std::string& error;
        bool newModel;  // the model is written whole before the cache fails
    } cases[] = {
        {0, "damaged", true, modelCut, false},
        {4096, "valid", true, modelCut, false},
        {64 * 1024, "damaged", true, cacheCut, true},
        {500000, nullptr, false, cacheCut, true},  // room for the model, not for the cache
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        veld::testing::TempDir dir;
        dir.write(dat, data);
        std::map<std::string, std::string> before = {{dat, data}};
        if (c.cacheBefore) before[cache] = std::string(c.cacheBefore) == "valid" ? goodCache : damaged;
        if (c.modelBefore) before[model] = oldModel;
        for (const auto& [name, bytes] : before) dir.write(name, bytes);

        const veld::testing::ChildOutcome o = veld::testing::runProgram(program, {"-i1", dat}, dir.path().string(), c.limit);
        EXPECT_TRUE(o.exited) << "ended by signal " << o.signal;
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.text, c.error);
        std::map<std::string, std::string> after = before;
        if (c.newModel) after[model] = goodModel;
        const std::map<std::string, std::string> found = folderFiles(dir.path());
        std::vector<std::string> names, expected;
        for (const auto& [name, bytes] : found) names.push_back(name);
        for (const auto& [name, bytes] : after) expected.push_back(name);
        EXPECT_EQ(names, expected);
        for (const auto& [name, bytes] : after)
            EXPECT_TRUE(found.count(name) && found.at(name) == bytes) << name << " is not as it should be";
    }
}

}  // namespace
}  // namespace veld::batch
