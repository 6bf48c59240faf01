#pragma once
// The cairo renderer of figure scenes: pixels in memory, PNG, PDF, EPS, SVG.
#include <cstdint>
#include <string>
#include <vector>

#include "plot/scene.hpp"

typedef struct _cairo cairo_t;

namespace veld {

// 8-bit RGB pixels, row by row from the top, 3 bytes per pixel.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> data;
    std::uint8_t& at(int row, int col, int plane) { return data[(size_t(row) * width + col) * 3 + plane]; }
    std::uint8_t at(int row, int col, int plane) const { return data[(size_t(row) * width + col) * 3 + plane]; }
};

enum class ImageFormat { PNG, PDF, EPS, SVG };

// Draws the figure onto a cairo context of W x H units.
void renderFigure(const Figure& fig, cairo_t* cr, double W, double H);

// The figure as pixels, fig.width x fig.height.
RgbImage renderImage(const Figure& fig);

// Format from the extension (.png, .pdf, .eps, .ps, .svg; any case); an Error
// for any other.
ImageFormat imageFormatOf(const std::string& path);

// Writes the whole figure. The file appears only when writing succeeded.
void saveFigure(const Figure& fig, const std::string& path);
void saveFigure(const Figure& fig, const std::string& path, ImageFormat format);

}  // namespace veld
