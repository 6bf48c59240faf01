/*
 * Writes PNG files through libpng and reads the header of one with plain stdio. writePng checks
 * the sizes, copies the samples into row buffers and collects the arrays for libpng in a Prepared,
 * then writeFile makes the libpng calls under a single setjmp. An error inside libpng jumps back
 * there and comes out as false with a text in err, which writePng turns into an Error. The row
 * buffers and the caller's text strings must outlive writeFile, since Prepared only points to
 * them. commit() comes last, after libpng has finished.
 */
#include "plot/pngfile.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <system_error>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "base/outputfile.hpp"

namespace veld {
namespace {

// Lets the unique_ptr in readPngInfo close the file on every return and throw.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

// libpng requires that an error handler does not return. The message is copied into the caller's
// string before the jump to the setjmp in writeFile.
[[noreturn]] void pngError(png_structp png, png_const_charp msg) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text) *text = msg;
    png_longjmp(png, 1);
}

// An empty handler drops the warnings; without one libpng would print them to stderr.
void pngWarning(png_structp, png_const_charp) {}

// Samples per pixel; 0 marks a colour type that PNG does not have, such as 1 or 5, and writePng
// refuses it.
int planesOf(int colorType) {
    switch (colorType) {
        case 0: return 1;
        case 2: return 3;
        case 3: return 1;
        case 4: return 2;
        case 6: return 4;
        default: return 0;
    }
}

// Packs one row of samples (one per byte) for depths below 8.
std::vector<png_byte> packRow(const std::uint8_t* s, int n, int depth) {
    // Rounded up to whole bytes: 10 samples of 1 bit need (10 + 7) / 8 = 2. The zeros matter
    // because the samples are or-ed in.
    std::vector<png_byte> row((size_t(n) * depth + 7) / 8, 0);
    for (int i = 0; i < n; ++i) {
        const int bit = i * depth;
        // The first sample takes the highest bits. At depth 2, sample 1 starts at bit 2 and is
        // shifted by 8 - 2 - 2 = 4.
        const int shift = 8 - depth - bit % 8;
        // The mask keeps an oversized sample out of its neighbours' bits: 5 at depth 2 is stored
        // as 1.
        row[bit / 8] |= static_cast<png_byte>((s[i] & ((1 << depth) - 1)) << shift);
    }
    return row;
}

// Everything libpng touches between setjmp and the end lives here, so no C++
// object with a destructor is skipped by the longjmp.
struct Prepared {
    // Keys and texts point into the strings of the PngWrite.
    std::vector<png_text> texts;
    // Pointers into the row buffers owned by writePng.
    std::vector<png_bytep> rows;
    std::vector<png_color> palette;
    std::vector<png_byte> trans;
};

// libpng writes through the output, and a refused write ends it with the
// system's reason.
void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<OutputFile*>(png_get_io_ptr(png));
    // The reason is taken from the output once libpng has returned.
    if (!out->write(data, length)) png_error(png, "Write Error");
}

// Does nothing, but has to be passed: for a null flush function libpng falls back to its stdio
// flush, which would take the OutputFile for a FILE.
void pngFlush(png_structp) {}

bool writeFile(OutputFile* f, const PngWrite& w, const Prepared& pre, std::string& err) {
    // &err is the pointer that pngError gets back from png_get_error_ptr.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, pngError, pngWarning);
    if (!png) {
        err = "out of memory: " + outOfMemoryFigures();
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        err = "out of memory: " + outOfMemoryFigures();
        return false;
    }
    // Set once both structs exist, so one branch frees them for any later libpng error. png and
    // info do not change between here and a jump, so their values are still valid after it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, f, pngWrite, pngFlush);
    png_set_IHDR(png, info, w.width, w.height, w.bitDepth, w.colorType,
                 w.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (w.colorType == 3)
        png_set_PLTE(png, info, const_cast<png_colorp>(pre.palette.data()), static_cast<int>(pre.palette.size()));
    if (w.gamma) png_set_gAMA(png, info, *w.gamma);
    // Adding 0.5 before the cast rounds to the nearest whole number: 2834.65 becomes 2835.
    if (w.resolution)
        png_set_pHYs(png, info, static_cast<png_uint_32>(w.resolution->first + 0.5),
                     static_cast<png_uint_32>(w.resolution->second + 0.5),
                     w.resolutionMetre ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
    if (!w.transparency.empty()) {
        png_color_16 c{};
        // A palette image takes a list of alphas, the other types a single colour that is to be
        // transparent. Fewer than three values count as grey, taken from the first.
        if (w.colorType == 3) {
            png_set_tRNS(png, info, pre.trans.data(), static_cast<int>(pre.trans.size()), nullptr);
        } else {
            if (w.transparency.size() >= 3) {
                c.red = static_cast<png_uint_16>(w.transparency[0]);
                c.green = static_cast<png_uint_16>(w.transparency[1]);
                c.blue = static_cast<png_uint_16>(w.transparency[2]);
            } else {
                c.gray = static_cast<png_uint_16>(w.transparency[0]);
            }
            png_set_tRNS(png, info, nullptr, 0, &c);
        }
    }
    if (!w.background.empty()) {
        png_color_16 c{};
        if (w.colorType == 3)
            c.index = static_cast<png_byte>(w.background[0]);
        else if (w.background.size() >= 3) {
            c.red = static_cast<png_uint_16>(w.background[0]);
            c.green = static_cast<png_uint_16>(w.background[1]);
            c.blue = static_cast<png_uint_16>(w.background[2]);
        } else {
            c.gray = static_cast<png_uint_16>(w.background[0]);
        }
        png_set_bKGD(png, info, &c);
    }
    if (!w.significantBits.empty()) {
        png_color_8 b{};
        const auto& sb = w.significantBits;
        // The values follow the order of the planes, with alpha last and optional. Palette images
        // take the colour branch, as their entries are RGB.
        if (w.colorType == 0 || w.colorType == 4) {
            b.gray = static_cast<png_byte>(sb[0]);
            if (sb.size() > 1) b.alpha = static_cast<png_byte>(sb[1]);
        } else if (sb.size() >= 3) {
            b.red = static_cast<png_byte>(sb[0]);
            b.green = static_cast<png_byte>(sb[1]);
            b.blue = static_cast<png_byte>(sb[2]);
            if (sb.size() > 3) b.alpha = static_cast<png_byte>(sb[3]);
        }
        png_set_sBIT(png, info, &b);
    }
    // The chunk needs all four x y pairs; a list of any other length is left out.
    if (w.chromaticities.size() == 8) {
        const auto& c = w.chromaticities;
        png_set_cHRM(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    }
    if (!pre.texts.empty())
        png_set_text(png, info, pre.texts.data(), static_cast<int>(pre.texts.size()));
    // png_write_png takes the whole image from these rows, so they must be set first. It also
    // makes the Adam7 passes itself, from the same full rows.
    png_set_rows(png, info, const_cast<png_bytepp>(pre.rows.data()));
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void writePng(const std::string& path, const PngWrite& w) {
    const int planes = planesOf(w.colorType);
    if (planes == 0) throw Error(fmt::format("Invalid PNG colour type {}", w.colorType));
    if (w.width <= 0 || w.height <= 0) throw Error("PNG image without pixels");
    const size_t bytesPerSample = w.bitDepth == 16 ? 2 : 1;
    const size_t rowSamples = size_t(w.width) * planes;
    // The row copies below rely on this exact count. An RGB image of 3 by 2 at depth 8 needs 9 * 1
    // * 2 = 18 bytes; depths below 8 also count one byte per sample.
    if (w.samples.size() != rowSamples * bytesPerSample * w.height)
        throw Error("PNG sample count does not match the image size");
    if (w.colorType == 3 && (w.palette.empty() || w.palette.size() > 256))
        throw Error("PNG palette must have 1 to 256 colours");

    std::vector<std::vector<png_byte>> rows(w.height);
    for (int r = 0; r < w.height; ++r) {
        const std::uint8_t* s = w.samples.data() + r * rowSamples * bytesPerSample;
        if (w.bitDepth < 8)
            rows[r] = packRow(s, static_cast<int>(rowSamples), w.bitDepth);
        else
            rows[r].assign(s, s + rowSamples * bytesPerSample);
    }

    Prepared pre;
    // Bound by reference: copies would die with each pass and leave the c_str() pointers dangling.
    for (const auto& [key, text] : w.text) {
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(key.c_str());
        t.text = const_cast<char*>(text.c_str());
        t.text_length = text.size();
        pre.texts.push_back(t);
    }
    // Taken when all rows are filled, as a later assign could move a buffer.
    for (auto& r : rows) pre.rows.push_back(r.data());
    for (const auto& c : w.palette) pre.palette.push_back(png_color{c[0], c[1], c[2]});
    // Only palette images use these alphas; a transparent colour is read from w.transparency
    // without the clamp.
    for (int t : w.transparency) pre.trans.push_back(static_cast<png_byte>(std::clamp(t, 0, 255)));

    OutputFile out(path);
    if (!out.ok())
        throw Error(fmt::format("Cannot write file {}: {}", path, out.status().reason()));
    std::string err;
    // If the output itself failed, err holds no more than the general write text, so the throw is
    // left to the commit check, whose message gives the reason from the output's status.
    if (!writeFile(&out, w, pre, err) && out.ok()) throw Error(fmt::format("Writing PNG file {} failed: {}", path, err));
    if (!out.commit())
        throw Error(fmt::format("Writing PNG file {} failed: {}", path, out.status().reason()));
}

PngInfo readPngInfo(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) throw Error(fmt::format("Cannot open file {}", path));
    unsigned char sig[8];
    if (std::fread(sig, 1, 8, f.get()) != 8 || png_sig_cmp(sig, 0, 8) != 0)
        throw Error(fmt::format("{} is not a PNG file", path));
    // The IHDR chunk: 4 bytes length, 4 name, 13 data and 4 checksum make 25, so its data starts
    // at h[8].
    unsigned char h[25];
    if (std::fread(h, 1, 25, f.get()) != 25 || std::string(reinterpret_cast<char*>(h + 4), 4) != "IHDR")
        throw Error(fmt::format("{} has no PNG header", path));
    // PNG stores integers with the highest byte first: 0, 0, 2, 128 gives 2 * 256 + 128 = 640.
    auto be32 = [&](int o) { return int((h[o] << 24) | (h[o + 1] << 16) | (h[o + 2] << 8) | h[o + 3]); };
    PngInfo info;
    info.width = be32(8);
    info.height = be32(12);
    // Single bytes follow the two sizes, from 8 + 4 + 4 = 16 on; the compression and filter
    // methods at 18 and 19 are passed over.
    info.bitDepth = h[16];
    info.colorType = h[17];
    info.interlace = h[20];
    return info;
}

}  // namespace veld
