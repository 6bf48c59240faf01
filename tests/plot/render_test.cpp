/*
 * Draws figures of the example line, writes them out and checks the files by reading them back.
 * The tests on Pictures share one data set, one model and one message sink, built before the first
 * of them and freed after the last, while each test gets a folder of its own. patch2dmodel or
 * showdata2d fills a figure, which then goes to saveFigure, exportpng or renderImage. The plain
 * tests at the end check the PNG writer, its text rules and the pixel transform on small values
 * made by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.hpp"
#include "base/message.hpp"
#include "exampleline.hpp"
#include "plot/exportpng.hpp"
#include "plot/modelplot.hpp"
#include "plot/pngfile.hpp"
#include "plot/pseudosection.hpp"
#include "plot/render.hpp"
#include "support/files.hpp"

using namespace veld;
namespace fs = std::filesystem;

namespace {

// Gives the first n bytes, or fewer if the file is shorter: the string is cut to what read really
// delivered. A file that cannot be opened gives an empty string, so a comparison with a signature
// fails.
std::string head(const fs::path& p, size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

struct Pictures : ::testing::Test {
    static void SetUpTestSuite() {
        sink = new LineListSink;
        N = new DataSet(fixture::exampleLine());
        // The model is made from *N, so the data set has to exist first; the teardown deletes in
        // the opposite order.
        Mod = new Model(fixture::exampleModel(*N));
    }
    static void TearDownTestSuite() {
        delete Mod;
        delete N;
        delete sink;
    }
    static inline LineListSink* sink = nullptr;
    static inline DataSet* N = nullptr;
    static inline Model* Mod = nullptr;
    ScopedMessageSink quiet{sink};
    // A folder of its own for each test: one counts what it wrote there.
    const veld::testing::TempDir folder;
    // Initialised from folder, so it has to stay declared after it.
    const fs::path dir = folder.path();
};

}  // namespace

TEST_F(Pictures, ModelAndPseudosectionOfTheExampleLineInEveryFormat) {
    ASSERT_GT(N->size(), 300);
    Figure model;
    MalOptions mal;
    mal.elec = 1;
    mal.canot = "Ohm*m";
    const auto lim = patch2dmodel(model.gca(), *Mod, mal, N, Mod->Cov);
    // Ends the test on an empty result, because the next line dereferences lim.
    ASSERT_TRUE(lim.has_value());
    EXPECT_LT(lim->cmin, lim->cmax);

    Figure pseudo;
    const auto ps = showdata2d(pseudo.gca(), nullptr, *N);
    EXPECT_GT(ps.seps.size(), 5);

    for (const Figure* f : {&model, &pseudo}) {
        const std::string stem = f == &model ? "model" : "pseudo";
        saveFigure(*f, (dir / (stem + ".png")).string());
        saveFigure(*f, (dir / (stem + ".pdf")).string());
        saveFigure(*f, (dir / (stem + ".eps")).string());
        saveFigure(*f, (dir / (stem + ".svg")).string());
        const PngInfo info = readPngInfo((dir / (stem + ".png")).string());
        EXPECT_EQ(info.width, f->width);
        EXPECT_EQ(info.height, f->height);
        EXPECT_EQ(head(dir / (stem + ".pdf"), 5), "%PDF-");
        EXPECT_EQ(head(dir / (stem + ".eps"), 23), "%!PS-Adobe-3.0 EPSF-3.0");
        // An XML declaration may come before the svg tag, so the tag is searched for, not expected
        // at byte 0.
        const std::string svg = head(dir / (stem + ".svg"), 200);
        EXPECT_NE(svg.find("<svg"), std::string::npos);
        for (const char* ext : {".png", ".pdf", ".eps", ".svg"}) EXPECT_GT(fs::file_size(dir / (stem + ext)), 500u);
    }
    // Only the finished files are left: no temporary beside them.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.path().filename().string().find(".tmp") == std::string::npos;
    EXPECT_EQ(files, 8);
}

TEST_F(Pictures, EveryDrawingStyleRenders) {
    for (double style : {1.0, 2.0, 3.0}) {
        Figure fig;
        MalOptions mal;
        mal.style = style;
        mal.clog = 1;
        patch2dmodel(fig.gca(), *Mod, mal, N, Mod->Cov);
        const RgbImage img = renderImage(fig);
        // Something other than background and white was drawn.
        int coloured = 0;
        // A pixel counts when its three channels are not all equal. Greys, black and white add
        // nothing: 204, 204, 204 is passed over, while 204, 204, 0 counts once.
        for (int r = 0; r < img.height; ++r)
            for (int c = 0; c < img.width; ++c)
                coloured += img.at(r, c, 0) != img.at(r, c, 1) || img.at(r, c, 1) != img.at(r, c, 2);
        EXPECT_GT(coloured, 1000) << style;
    }
}

TEST_F(Pictures, UnknownFormatAndUnwritableTargetAreErrors) {
    Figure fig;
    EXPECT_THROW(saveFigure(fig, (dir / "x.bmp").string()), Error);
    EXPECT_THROW(saveFigure(fig, (dir / "missing" / "x.pdf").string()), Error);
    EXPECT_THROW(saveFigure(fig, (dir / "missing" / "x.png").string()), Error);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(Pictures, ExportpngWritesCroppedEightBitRgb) {
    Figure fig;
    patch2dmodel(fig.gca(), *Mod, MalOptions{}, N, Mod->Cov);
    const fs::path out = dir / "export.png";
    ASSERT_TRUE(exportpng(fig, out.string()));
    const PngInfo info = readPngInfo(out.string());
    EXPECT_EQ(info.colorType, 2);
    EXPECT_EQ(info.bitDepth, 8);
    EXPECT_EQ(info.interlace, 0);
    // Cropped to the drawing: smaller than the figure, and no uniform margin left.
    EXPECT_LT(info.width, fig.width);
    EXPECT_LT(info.height, fig.height);
    // The pixels are examined in a second capture of the same figure; its size has to match the
    // file's, which ties the two together.
    const RgbImage crop = capturecropped(fig);
    EXPECT_EQ(crop.width, info.width);
    EXPECT_EQ(crop.height, info.height);
    // Compares each pixel of the column with the one in row 0, in the first channel alone, so a
    // column that varies only in green or blue still counts as uniform.
    auto uniformCol = [&](int c) {
        for (int r = 1; r < crop.height; ++r)
            if (crop.at(r, c, 0) != crop.at(0, c, 0)) return false;
        return true;
    };
    auto uniformRow = [&](int r) {
        for (int c = 1; c < crop.width; ++c)
            if (crop.at(r, c, 0) != crop.at(r, 0, 0)) return false;
        return true;
    };
    // Each outer edge must touch the drawing: a uniform row or column there would be margin the
    // crop had left.
    EXPECT_FALSE(uniformCol(0));
    EXPECT_FALSE(uniformCol(crop.width - 1));
    EXPECT_FALSE(uniformRow(0));
    EXPECT_FALSE(uniformRow(crop.height - 1));
    // The figure's own colour is untouched.
    EXPECT_EQ(fig.color, (RGB{0.8, 0.8, 0.8}));
}

TEST_F(Pictures, ExportOfAnEmptyFigureWritesNothingAndSaysSo) {
    Figure fig;  // no axes: the capture is uniform
    const fs::path out = dir / "empty.png";
    sink->lines();
    // The sink serves the whole suite and may already hold lines of earlier tests, so the new
    // message is counted relative to this.
    const size_t before = sink->lines().size();
    EXPECT_FALSE(exportpng(fig, out.string()));
    EXPECT_FALSE(fs::exists(out));
    ASSERT_EQ(sink->lines().size(), before + 1);
    EXPECT_NE(sink->lines().back().find("not written"), std::string::npos);
}

TEST_F(Pictures, ExportOptions) {
    Figure fig;
    patch2dmodel(fig.gca(), *Mod);
    const std::string out = (dir / "opt.png").string();
    // Option names may be cut short and differ in case: "Inter" with adam7 has to come back as
    // interlace 1, and "bit" with 16 as bit depth 16. The bad list below shows the limit, as "t"
    // alone is ambiguous.
    ASSERT_TRUE(exportpng(fig, out, {{"Inter", std::string("adam7")}, {"bit", 16.0}, {"title", std::string("a\r\nb")}}));
    const PngInfo info = readPngInfo(out);
    EXPECT_EQ(info.interlace, 1);
    EXPECT_EQ(info.bitDepth, 16);
    EXPECT_EQ(info.colorType, 2);

    struct Bad {
        std::vector<PngOption> opts;
        const char* msg;
    } bad[] = {
        {{{"t", std::string("x")}}, "Ambiguous parameter name \"t\""},
        {{{"bitdepth", 4.0}}, "Invalid bitdepth for RGB image; must be 8 or 16."},
        {{{"resolutionunit", std::string("meter")}}, "X and Y resolutions required when specifying resolution unit."},
        {{{"alpha", Eigen::MatrixXd::Ones(2, 2)}}, "ALPHA must have the same number of rows and columns as the image data."},
        {{{" key", std::string("x")}}, "PNG does not allow leading or trailing spaces in text chunk keywords."},
    };
    for (const auto& b : bad) {
        try {
            exportpng(fig, (dir / "bad.png").string(), b.opts);
            ADD_FAILURE() << b.msg;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), b.msg);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "bad.png"));
}

TEST(PngImageWrite, ColourTypesAndDepthsFollowTheData) {
    const veld::testing::TempDir folder;
    const fs::path dir = folder.path();
    PngImage g;
    g.rows = 2;
    g.cols = 3;
    g.planes = 1;
    g.cls = PngImage::Class::Double;
    // With a map these values are indices, 1 to 3 for its three rows, and the file becomes a
    // palette image, colour type 3.
    g.v = {1, 2, 3, 1, 2, 3};
    Eigen::MatrixXd map(3, 3);
    map << 1, 0, 0, 0, 1, 0, 0, 0, 1;
    writepngimage(g, map, (dir / "pal.png").string(), {});
    EXPECT_EQ(readPngInfo((dir / "pal.png").string()).colorType, 3);
    EXPECT_EQ(readPngInfo((dir / "pal.png").string()).bitDepth, 8);

    // Without a map the same image is read as intensities from 0 to 1: colour type 0, or 4 once an
    // alpha matrix of the same 2 x 3 size is added.
    g.v = {0, 0.5, 1, 1, 0.5, 0};
    writepngimage(g, {}, (dir / "grey.png").string(), {{"bitdepth", 4.0}});
    EXPECT_EQ(readPngInfo((dir / "grey.png").string()).colorType, 0);
    EXPECT_EQ(readPngInfo((dir / "grey.png").string()).bitDepth, 4);

    writepngimage(g, {}, (dir / "ga.png").string(), {{"alpha", Eigen::MatrixXd::Constant(2, 3, 0.5)}});
    EXPECT_EQ(readPngInfo((dir / "ga.png").string()).colorType, 4);

    g.cls = PngImage::Class::Uint16;
    g.v = {0, 1000, 65535, 1, 2, 3};
    try {
        writepngimage(g, map, (dir / "u16.png").string(), {{"bitdepth", 8.0}});
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "PNG does not allow 16-bit indexed images.");
    }
    try {
        // The same indexed image without a bitdepth option is refused too, but with a different
        // message from the one for an explicit depth of 8.
        writepngimage(g, map, (dir / "u16.png").string(), {});
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Invalid bitdepth for indexed image; must be 1, 2, 4, or 8.");
    }
    g.planes = 2;
    EXPECT_THROW(writepngimage(g, {}, (dir / "x.png").string(), {}), Error);
}

TEST(PngText, KeywordAndTextChecks) {
    EXPECT_EQ(checkkeyword(std::string(80, 'k')), std::string(80, 'k'));
    // The third case breaks two rules, being 91 characters long and ending in a space. It expects
    // the message about spaces, so that check has to come before the one on length.
    struct Case {
        std::string in;
        const char* msg;
    } cases[] = {{"", "Text chunk keywords must not be empty"},
                 {std::string(81, 'k'), "Keyword too long; PNG spec limits keyword size to 80 characters."},
                 {std::string(90, 'k') + " ", "PNG does not allow leading or trailing spaces in text chunk keywords."},
                 {"a\tb", "Nonprintable characters found in text chunk keyword."}};
    for (const auto& c : cases) {
        try {
            checkkeyword(c.in);
            ADD_FAILURE() << c.msg;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.msg);
        }
    }
    // A CR LF pair and a lone CR each become one line feed, while the tab in the next check is
    // dropped with nothing in its place.
    EXPECT_EQ(checktextitem("a\r\nb\rc"), "a\nb\nc");
    EXPECT_EQ(checktextitem("a\tb"), "ab");
}

TEST(Transform, PixelsMapBackToData) {
    Axes ax;
    ax.xlim = std::array<double, 2>{0, 100};
    ax.ylim = std::array<double, 2>{0, 20};
    ax.yreverse = true;
    ax.dataAspect = std::array<double, 2>{1, 1};
    const PixelBox box = plotBox(ax, 560, 420);
    // Equal aspect makes one data unit equally long on both axes, so the box takes the ratio of
    // the ranges, 100 / 20 = 5, and not the 560 / 420 of the picture.
    EXPECT_NEAR(box.w / box.h, 5, 1e-9);
    const auto p = dataToPixel(ax, box, 25, 5);
    const auto d = pixelToData(ax, box, p[0], p[1]);
    EXPECT_NEAR(d[0], 25, 1e-9);
    EXPECT_NEAR(d[1], 5, 1e-9);
    // Depth grows downwards: a deeper point lies lower in the picture.
    EXPECT_GT(dataToPixel(ax, box, 25, 10)[1], p[1]);
}

// fontconfig keeps its font caches until the process ends; the leak checker of
// sanitizer builds is told not to count them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
