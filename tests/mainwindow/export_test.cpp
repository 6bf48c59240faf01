// Export of the shown view as an image, with the comparison image and the option log.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using testing::Started;
using testing::wennerFile;

std::string head(const fs::path& p, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<std::size_t>(in.gcount()));
    return s;
}

std::string text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Export : public testing::WorkdirTest {
protected:
    void SetUp() override {
        testing::WorkdirTest::SetUp();
        fs::create_directories("a.dat.d");
        write("a.dat.d/line.dat", wennerFile(10));
        ASSERT_TRUE(s.read("a.dat.d/line.dat"));
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        testing::WorkdirTest::TearDown();
    }
    bool exportAs(const std::string& name) {
        s.ui.files.push_back(name);
        return s.app.call("fileexport_Callback");
    }
    Started s;
};

TEST_F(Export, EveryFormatIsWrittenWithItsLog) {
    ASSERT_TRUE(s.app.call("showmod_Callback"));
    struct Case {
        const char* name;
        const char* file;
        std::string magic;
    };
    const std::vector<Case> cases = {{"m.png", "m.png", "\x89PNG\r\n\x1a\n"},
                                     {"m.pdf", "m.pdf", "%PDF-"},
                                     {"m.eps", "m.eps", "%!PS-Adobe-3.0 EPSF-3.0"},
                                     {"m.svg", "m.svg", "<?xml"},
                                     {"noext", "noext.eps", "%!PS-Adobe"}};  // the first filter's format
    for (const Case& c : cases) {
        ASSERT_TRUE(exportAs(c.name)) << c.name;
        EXPECT_EQ(head(c.file, c.magic.size()), c.magic) << c.name;
        EXPECT_EQ(s.app.messages.lines()[s.app.messages.lines().size() - 1], std::string("Exporting Figure to image ") + c.file);
        const std::string log = text(std::string(c.file) + ".txt");
        EXPECT_NE(log.find("\nInversion Options\nMatrix inversion,weight=Smooth1,regu=fixed,reduction=none,lambda=30.0,keep=yes\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.rfind(kVersionTitle, 0), 0u);  // the message list comes first
    }
    // The PNG is the drawn area, cut out of the white around it: each edge
    // row and column holds more than one red value.
    const QImage img(QString::fromStdString("m.png"));
    ASSERT_FALSE(img.isNull());
    EXPECT_LT(img.width(), s.app.field.width);
    EXPECT_LT(img.height(), s.app.field.height);
    const auto uniform = [&](int r0, int c0, int dr, int dc, int n) {
        const int first = qRed(img.pixel(c0, r0));
        for (int i = 1; i < n; ++i)
            if (qRed(img.pixel(c0 + i * dc, r0 + i * dr)) != first) return false;
        return true;
    };
    EXPECT_FALSE(uniform(0, 1, 1, 0, img.height() - 1));  // first column (below the whitened corner)
    EXPECT_FALSE(uniform(0, img.width() - 1, 1, 0, img.height()));
    EXPECT_FALSE(uniform(0, 0, 0, 1, img.width()));
    EXPECT_FALSE(uniform(img.height() - 1, 0, 0, 1, img.width()));
    EXPECT_FALSE(s.app.figs.has(9));  // the export window does not stay
}

TEST_F(Export, ProposedNameAndComparisonImage) {
    s.app.ws.Mod.R = s.app.ws.N->r * 1.1;
    ASSERT_TRUE(s.app.call("compare_Callback"));
    ASSERT_TRUE(s.app.call("showmod_Callback"));
    ASSERT_TRUE(exportAs("view.png"));
    EXPECT_EQ(s.ui.requests.back().title, "Save Figure as");
    EXPECT_EQ(s.ui.requests.back().start, "a.dat.d/line.eps");  // the folder's ".dat" stays
    EXPECT_EQ(head("view-comp.png", 4), "\x89PNG");
    EXPECT_TRUE(s.hasLine("Exporting Data&Response to image view-comp.png"));
    // Other views: their suffix, no comparison image and no log.
    ASSERT_TRUE(s.app.call("showdata_Callback"));
    ASSERT_TRUE(exportAs("data.pdf"));
    EXPECT_EQ(s.ui.requests.back().start, "a.dat.d/line-data.eps");
    EXPECT_TRUE(fs::exists("data.pdf"));
    EXPECT_FALSE(fs::exists("data-comp.pdf"));
    EXPECT_FALSE(fs::exists("data.pdf.txt"));
}

TEST_F(Export, ViewsAndTheirFailures) {
    // Before any view the model is exported and becomes the view.
    s.app.ws.malstat.reset();
    ASSERT_TRUE(exportAs("first.png"));
    EXPECT_EQ(s.app.ws.malstat, 0);
    // A view the export does not know asks for nothing and writes nothing.
    s.app.ws.malstat = 42;
    const auto asked = s.ui.requests.size();
    ASSERT_TRUE(exportAs("never.png"));
    EXPECT_EQ(s.ui.requests.size(), asked);
    EXPECT_FALSE(fs::exists("never.png"));
    s.ui.files.clear();
    // Cancel writes nothing.
    s.app.ws.malstat = 1;
    s.ui.files.push_back(std::nullopt);
    ASSERT_TRUE(s.app.call("fileexport_Callback"));
    // A file that cannot be written is reported as a failure, never as written.
    const auto lines = s.app.messages.lines().size();
    EXPECT_FALSE(exportAs("no/such/folder/x.png"));
    for (auto i = lines; i < s.app.messages.lines().size(); ++i)
        EXPECT_EQ(s.app.messages.lines()[i].find("Exporting Figure"), std::string::npos);
    // Sensitivity of a datum: the slider's datum in the name proposal and its electrodes lettered.
    const auto nd = s.app.ws.N->r.size(), nc = s.app.ws.Mod.M.size();
    s.app.ws.S = Eigen::MatrixXd(Eigen::MatrixXd::Random(nd, nc));
    ASSERT_TRUE(s.app.call("showsens_Callback"));
    s.app.control("slider").value = 3;
    ASSERT_TRUE(exportAs("sens.svg"));
    EXPECT_EQ(s.ui.requests.back().start, "a.dat.d/line-sens3.eps");
    EXPECT_NE(text("sens.svg").find("<svg"), std::string::npos);
}

}  // namespace
}  // namespace veld::gui
