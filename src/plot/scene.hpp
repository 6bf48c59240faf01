#pragma once
// A small figure scene: figures hold axes, axes hold drawn objects in data
// coordinates. Drawing functions build scenes; the renderer draws them.
#include <Eigen/Dense>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plot/colormaps.hpp"

namespace veld {

struct RGB {
    double r = 0, g = 0, b = 0;
    bool operator==(const RGB&) const = default;
};
inline constexpr RGB kWhite{1, 1, 1};
inline constexpr RGB kBlack{0, 0, 0};

// A filled polygon with one face colour, or one colour per vertex.
struct Patch {
    std::vector<double> x, y;
    RGB face;
    std::vector<RGB> vertexColors;   // non-empty: colours interpolated over the face
    std::optional<RGB> edge;         // none: no outline
    int userData = 0;                // e.g. the 1-based datum number
};

// A grid of cells with scaled values, coloured through the axes' map and
// colour limits. Node coordinates x (nx + 1) across, y (ny + 1) down the rows.
struct CellImage {
    enum class Shading { Faceted, Flat, Interp };
    std::vector<double> x, y;
    Eigen::MatrixXd values;          // ny x nx cell values (NaN: not drawn)
    Eigen::MatrixXd alpha;           // empty, or ny x nx opacity in [0, 1]
    Shading shading = Shading::Faceted;
    // Interp: node values (ny + 1) x (nx + 1) interpolated bilinearly.
    Eigen::MatrixXd nodeValues;
};

// Filled contours over a node grid.
struct FilledContour {
    std::vector<double> x, y;        // node coordinates
    Eigen::MatrixXd values;          // y.size() x x.size()
    std::vector<double> levels;      // ascending contour levels
};

struct Line {
    std::vector<double> x, y;
    RGB color = kBlack;
    double width = 0.5;
    enum class Style { Solid, Dashed, None } style = Style::Solid;
    enum class Marker { None, Dot, TriangleDown, Cross, Circle, Plus } marker = Marker::None;
    double markerSize = 6;           // points
    std::optional<RGB> markerFace;   // filled markers
    std::string legend;              // entry text when the axes draw a legend
};

struct Text {
    double x = 0, y = 0;             // data coordinates
    std::string text;
    double fontSize = 10;
};

using Drawable = std::variant<Patch, CellImage, FilledContour, Line, Text>;

struct ColorBar {
    bool horizontal = true;
    std::vector<double> ticks;       // on the colour-limit scale
    std::vector<std::string> labels;
};

struct AxisTicks {
    std::vector<double> values;
    std::vector<std::string> labels;  // empty: texts of the values
};

struct Axes {
    // Placement in the figure, fractions of its width and height from the
    // lower left corner.
    std::array<double, 4> position{0.13, 0.11, 0.775, 0.815};
    std::optional<std::array<double, 2>> xlim, ylim;   // none: tight around the content
    bool xreverse = false, yreverse = false;
    bool xAxisTop = false, yAxisRight = false;
    // Length of one unit of y relative to one unit of x is dataAspect[0]/dataAspect[1].
    std::optional<std::array<double, 2>> dataAspect;
    AxisTicks xticks, yticks;
    double fontSize = 10;
    double tickLength = 0.01;        // fraction of the longer side of the plot box
    bool box = false, grid = false, visible = true, background = true;
    std::string title, xlabel, ylabel;
    double labelFontSize = 10;

    ColorMap colormap = jet(kDefaultMapLength);
    std::array<double, 2> clim{0, 1};
    std::optional<ColorBar> colorbar;
    bool legend = false;
    std::optional<std::array<double, 2>> legendPos;    // lower left, fraction of the plot box
    RGB legendColor = kWhite;

    std::vector<Drawable> items;

    // Removes the content and resets every property except the colour map and
    // the placement in the figure.
    void reset();
    // Bounds of the content: xmin, xmax, ymin, ymax (NaN when empty).
    std::array<double, 4> contentBounds() const;
    // Limits in use: the set ones, else tight around the content.
    std::array<double, 2> xLimits() const;
    std::array<double, 2> yLimits() const;
    // Sets the limits tight around the content.
    void tight();
    // Fills empty tick lists with the automatic ticks of the limits.
    void autoTicks();

    template <class T>
    std::vector<const T*> all() const {
        std::vector<const T*> out;
        for (const auto& d : items)
            if (const T* p = std::get_if<T>(&d)) out.push_back(p);
        return out;
    }
};

struct Figure {
    int width = 560, height = 420;   // pixels
    RGB color{0.8, 0.8, 0.8};
    std::string name;
    bool numberTitle = true, menuBar = true;
    std::vector<Axes> axes;
    int current = -1;

    // The current axes, created when there are none.
    Axes& gca();
    void clear() { axes.clear(); current = -1; }
};

// Numbered figures with a current one, as the drawing functions address them.
struct FigureSet {
    std::map<int, Figure> figures;
    int current = 1;
    Figure& gcf() { return figures[current]; }
    Figure& figure(int n) { current = n; return figures[n]; }
    bool has(int n) const { return figures.count(n) > 0; }
};

// Automatic ticks: multiples of a step 1, 2 or 5 times a power of ten, at
// most maxTicks of them inside [lo, hi].
std::vector<double> autoTicks(double lo, double hi, int maxTicks = 7);

// Pixel rectangle of the plot box of an axes in a figure of W x H pixels,
// after room for the colour bar and the data aspect ratio; origin top left.
struct PixelBox {
    double x = 0, y = 0, w = 0, h = 0;
};
PixelBox plotBox(const Axes& ax, double W, double H);

// Data coordinates to pixels and back (directions and limits of the axes).
std::array<double, 2> dataToPixel(const Axes& ax, const PixelBox& box, double x, double y);
std::array<double, 2> pixelToData(const Axes& ax, const PixelBox& box, double px, double py);

}  // namespace veld
