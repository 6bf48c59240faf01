/*
 * Checks tables of paths against the exact text the path helpers must return; a failing row
 * reports its input path.
 */
#include <gtest/gtest.h>

#include "base/paths.hpp"

namespace veld {
namespace {

TEST(Paths, ExtensionEditsActOnTheFileNameOnly) {
    // The suffix replaces the text from the file name's last dot and needs no dot in front:
    // profile.ohm becomes profile1.ohm. The leading dot of .hidden starts no extension.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"line.dat", ".mat", "line.mat"},
        {"data.dat/line.dat", ".mat", "data.dat/line.mat"},  // the folder keeps its "extension"
        {"dir.v2/line", "-sens.mat", "dir.v2/line-sens.mat"},
        {"profile.ohm", "1.ohm", "profile1.ohm"},
        {".hidden", ".dat", ".hidden.dat"},
        {"a.b.c", ".d", "a.b.d"}};
    for (const auto& [in, suffix, out] : cases) EXPECT_EQ(replaceExtension(in, suffix), out) << in;
    EXPECT_EQ(fileExtension("x/y.tar.gz"), ".gz");
    EXPECT_EQ(fileExtension("x.y/z"), "");
}

TEST(Paths, RelativeOnlyBelowTheFolder) {
    // A path not strictly below the folder comes back unchanged, even the folder itself.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"/work/a/line.dat", "/work/a", "line.dat"},
        {"/work/a/sub/line.dat", "/work/a/", "sub/line.dat"},
        {"/work/ab/line.dat", "/work/a", "/work/ab/line.dat"},  // a prefix of the text, not of the path
        {"/data/work/a/line.dat", "/work/a", "/data/work/a/line.dat"},
        {"/work/a", "/work/a", "/work/a"}};
    for (const auto& [path, folder, out] : cases) EXPECT_EQ(relativeToFolder(path, folder), out) << path;
}

}  // namespace
}  // namespace veld
