#pragma once
// PNG export of a figure: captured on white, cut to the drawn area, written
// as an 8-bit RGB picture unless options ask for more.
#include <Eigen/Dense>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "plot/render.hpp"
#include "plot/scene.hpp"

namespace veld {

// An option value: a number, a vector of numbers, a text or a matrix (alpha).
using PngOptionValue = std::variant<double, std::vector<double>, std::string, Eigen::MatrixXd>;
struct PngOption {
    std::string name;
    PngOptionValue value;
};

// Pixel data of any of the accepted classes: rows x cols x planes, stored
// row by row with interleaved planes. Double data are intensities in [0, 1]
// or 1-based palette indices.
struct PngImage {
    enum class Class { Uint8, Uint16, Double, Logical, Other };
    int rows = 0, cols = 0, planes = 0, dims = 3;
    Class cls = Class::Uint8;
    std::vector<double> v;
    double at(int r, int c, int p) const { return v[(size_t(r) * cols + c) * planes + p]; }
};

// Captures fig on a white background and removes uniform margins (tested on
// the red plane). Returns an image with no pixels when nothing is left.
RgbImage capturecropped(const Figure& fig);

// Writes the capture of fig to filename. Returns false, writes no file and
// says so in the message list when the capture crops to nothing.
bool exportpng(const Figure& fig, const std::string& filename, const std::vector<PngOption>& options = {});
// The current figure.
bool exportpng(FigureSet& figs, const std::string& filename, const std::vector<PngOption>& options = {});

// Checks image and options, works out colour type and bit depth and writes the
// file. map: colour table (rows of r g b in [0, 1]), empty for none.
void writepngimage(const PngImage& data, const Eigen::MatrixXd& map, const std::string& filename,
                   const std::vector<PngOption>& options);

// Text-chunk checks: the keyword as given, or the text with CR LF and CR made
// LF and other control characters removed (with a warning message).
std::string checkkeyword(const std::string& in);
std::string checktextitem(const std::string& in);

}  // namespace veld
