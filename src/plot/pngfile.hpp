#pragma once
// PNG files through libpng.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veld {

struct PngWrite {
    int width = 0, height = 0;
    int colorType = 2;                  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bitDepth = 8;
    // Samples row by row, interleaved planes. Bit depth 16: two bytes per sample,
    // most significant first. Depths below 8: one sample per byte (packed here).
    std::vector<std::uint8_t> samples;
    std::vector<std::array<std::uint8_t, 3>> palette;  // colour type 3
    bool interlace = false;             // Adam7
    std::optional<double> gamma;
    std::optional<std::pair<double, double>> resolution;  // pixels per unit x, y
    bool resolutionMetre = false;
    std::vector<std::pair<std::string, std::string>> text;  // keyword, text
    // Chunk values in sample units of the bit depth (palette: indices / alphas).
    std::vector<int> transparency;      // tRNS: grey, or r g b, or one alpha per palette entry
    std::vector<int> background;        // bKGD: grey, or r g b, or a palette index
    std::vector<int> significantBits;   // sBIT: one per plane of the colour type
    std::vector<double> chromaticities; // cHRM: white x y, red x y, green x y, blue x y
};

// Writes the file; it appears only when writing succeeded. Errors are veld::Error.
void writePng(const std::string& path, const PngWrite& w);

struct PngInfo {
    int width = 0, height = 0, colorType = -1, bitDepth = 0, interlace = 0;
};
// Header of a PNG file; an Error when it is not one.
PngInfo readPngInfo(const std::string& path);

}  // namespace veld
