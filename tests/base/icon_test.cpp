/*
 * Checks when iconify sets a window's icon, using a hook that records calls on a plain struct
 * instead of a real window. The fixture installs that hook and a temporary icon file before each
 * test and puts the earlier hook back afterwards, since the hook outlives a single test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "base/error.hpp"
#include "base/icon.hpp"

namespace veld {
namespace {

namespace fs = std::filesystem;

struct FakeWindow {
    std::string title;
    std::vector<std::string> icons = {};
};

class IconTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("veld_icon_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        ico_ = (dir_ / "app.ico").string();
        std::ofstream(ico_) << "icon";
        // Both callbacks cast the untyped pointer back, so under this hook iconify may be given
        // only a FakeWindow.
        previous_ = setIconHook({[](void* w) { return static_cast<FakeWindow*>(w)->title; },
                                 [](void* w, const std::string& f) { static_cast<FakeWindow*>(w)->icons.push_back(f); }});
    }
    void TearDown() override {
        setIconHook(previous_);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::string ico_;
    IconHook previous_;
};

TEST_F(IconTest, AppliedOnlyToATitledWindowWithAnExistingFile) {
    FakeWindow titled{"Veldrin"}, untitled{""};
    EXPECT_EQ(iconify(&titled, ico_), &titled);
    EXPECT_EQ(titled.icons, std::vector<std::string>{ico_});

    iconify(&untitled, ico_);
    // The title counts at the moment of the call; naming the window later does not bring the icon.
    untitled.title = "named later";
    EXPECT_TRUE(untitled.icons.empty());

    FakeWindow w{"Veldrin"};
    iconify(&w, (dir_ / "missing.ico").string());
    EXPECT_TRUE(w.icons.empty());
    EXPECT_EQ(iconify(static_cast<FakeWindow*>(nullptr), ico_), nullptr);
}

TEST_F(IconTest, DefaultFileIsLookedUpInTheWorkingFolder) {
    const fs::path old = fs::current_path();
    // The working folder belongs to the whole process, so it is set back before TearDown deletes
    // dir_.
    fs::current_path(dir_);
    FakeWindow w{"Veldrin"};
    iconify(&w);
    EXPECT_TRUE(w.icons.empty());
    std::ofstream("veldrin.ico") << "icon";
    iconify(&w);
    fs::current_path(old);
    // One entry shows that the first call, made before the file existed, added nothing; the name
    // arrives relative, as looked up.
    EXPECT_EQ(w.icons, std::vector<std::string>{"veldrin.ico"});
}

TEST_F(IconTest, NoHookDoesNothingAndHookErrorsPassOn) {
    FakeWindow w{"Veldrin"};
    setIconHook({});
    EXPECT_EQ(iconify(&w, ico_), &w);
    EXPECT_TRUE(w.icons.empty());

    // The fixed title lets the call get as far as the throwing callback.
    setIconHook({[](void*) { return std::string("Veldrin"); },
                 [](void*, const std::string&) { throw Error("icon module failed"); }});
    EXPECT_THROW(iconify(&w, ico_), Error);
    // a missing file skips the call before the failing module is reached
    EXPECT_NO_THROW(iconify(&w, (dir_ / "missing.ico").string()));
}

}  // namespace
}  // namespace veld
