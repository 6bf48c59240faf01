/*
 * Turns a figure scene into cairo drawing calls and delivers the result as pixels or as a picture
 * file. renderFigure paints the background and passes each axes to drawAxes, which gets its pixel
 * box from plotBox, draws the items clipped to that box in stored order, then adds frame, ticks,
 * colour bar and legend without the clip. The helpers share one cairo context whose path, colour,
 * dash and line width outlive a call. PNG output goes through renderImage; the vector formats
 * stream through writeOutput into an OutputFile, which is committed only after the surface has
 * finished without error.
 */
#include "plot/render.hpp"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <memory>
#include <system_error>

#include "base/error.hpp"
#include "base/outputfile.hpp"
#include "base/textscan.hpp"
#include "plot/pngfile.hpp"

namespace veld {
namespace {

void setColor(cairo_t* cr, const RGB& c, double alpha = 1) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Looks a value up in the axes' colour map over the limits clim. scaledIndex counts rows from 1,
// hence the - 1. An empty map gives black, so callers need no check of their own.
RGB mapColor(const Axes& ax, double v) {
    const int L = static_cast<int>(ax.colormap.rows());
    if (L == 0) return kBlack;
    const int i = scaledIndex(v, ax.clim[0], ax.clim[1], L) - 1;
    return {ax.colormap(i, 0), ax.colormap(i, 1), ax.colormap(i, 2)};
}

std::string tickText(const AxisTicks& t, size_t i) {
    // Labels, once given, replace the numbers altogether: with values 0, 10, 20 and labels "a",
    // "b" the third tick stays blank. Only without labels is the value itself printed, 0.5 as
    // "0.5".
    if (i < t.labels.size()) return t.labels[i];
    if (!t.labels.empty()) return {};
    return fmt::sprintf("%g", t.values[i]);
}

enum class HAlign { Left, Centre, Right };
enum class VAlign { Top, Middle, Bottom };

// Places s relative to the anchor (x, y) and turns it about that anchor by angle, in radians and
// clockwise on the page because y grows downwards. The text takes the context's current colour, so
// callers set it first; font and transformation are restored on return.
void drawText(cairo_t* cr, const std::string& s, double x, double y, double size, HAlign ha, VAlign va,
              double angle = 0) {
    if (s.empty()) return;
    cairo_save(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t te;
    cairo_text_extents(cr, s.c_str(), &te);
    // The vertical offset comes from the font, not from the string, so that labels with and
    // without descenders share a baseline.
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    // dx and dy lead from the anchor to the start of the baseline. With an advance of 40, Centre
    // gives dx = -20; with ascent 9 and descent 3, dy is 9 for Top, 3 for Middle and -3 for
    // Bottom.
    double dx = ha == HAlign::Left ? 0 : ha == HAlign::Centre ? -te.x_advance / 2 : -te.x_advance;
    double dy = va == VAlign::Top ? fe.ascent : va == VAlign::Middle ? (fe.ascent - fe.descent) / 2 : -fe.descent;
    cairo_translate(cr, x, y);
    cairo_rotate(cr, angle);
    cairo_move_to(cr, dx, dy);
    cairo_show_text(cr, s.c_str());
    cairo_restore(cr);
}

// Replaces the current path by the closed polygon through the points; if the coordinate lists
// differ in length, the surplus is ignored.
void polyPath(cairo_t* cr, const Axes& ax, const PixelBox& box, const std::vector<double>& x,
              const std::vector<double>& y) {
    cairo_new_path(cr);
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        const auto p = dataToPixel(ax, box, x[i], y[i]);
        if (i == 0)
            cairo_move_to(cr, p[0], p[1]);
        else
            cairo_line_to(cr, p[0], p[1]);
    }
    cairo_close_path(cr);
}

void drawPatch(cairo_t* cr, const Axes& ax, const PixelBox& box, const Patch& p) {
    if (p.x.size() < 2) return;
    polyPath(cr, ax, box, p.x, p.y);
    // One colour per vertex gives a smooth blend through a mesh pattern. A cairo mesh patch has at
    // most four sides, so polygons with more vertices, or with a colour count that does not match,
    // are filled with the face colour.
    if (p.vertexColors.size() == p.x.size() && p.x.size() >= 3 && p.x.size() <= 4) {
        cairo_pattern_t* mesh = cairo_pattern_create_mesh();
        cairo_mesh_pattern_begin_patch(mesh);
        for (size_t i = 0; i < p.x.size(); ++i) {
            const auto q = dataToPixel(ax, box, p.x[i], p.y[i]);
            if (i == 0)
                cairo_mesh_pattern_move_to(mesh, q[0], q[1]);
            else
                cairo_mesh_pattern_line_to(mesh, q[0], q[1]);
        }
        for (size_t i = 0; i < p.x.size(); ++i)
            cairo_mesh_pattern_set_corner_color_rgb(mesh, i, p.vertexColors[i].r, p.vertexColors[i].g,
                                                    p.vertexColors[i].b);
        cairo_mesh_pattern_end_patch(mesh);
        cairo_set_source(cr, mesh);
        // The path from polyPath must survive the fill, as the edge is stroked along it below.
        cairo_fill_preserve(cr);
        // This drops only the local reference; the context holds its own while the mesh is its
        // source.
        cairo_pattern_destroy(mesh);
    } else {
        setColor(cr, p.face);
        cairo_fill_preserve(cr);
    }
    if (p.edge) {
        setColor(cr, *p.edge);
        cairo_set_line_width(cr, 0.5);
        cairo_stroke(cr);
    } else {
        // Without an edge the preserved path is still there and would be added to whatever is
        // drawn next.
        cairo_new_path(cr);
    }
}

// Rectangle between two data corners, in pixels.
void rectPath(cairo_t* cr, const Axes& ax, const PixelBox& box, double x0, double y0, double x1, double y1) {
    // The corners are ordered here because the downward pixel axis and reversed axes can swap
    // them. The rectangle is added to the current path, which lets drawCellImage collect many
    // outlines for one stroke.
    const auto p0 = dataToPixel(ax, box, x0, y0), p1 = dataToPixel(ax, box, x1, y1);
    cairo_rectangle(cr, std::min(p0[0], p1[0]), std::min(p0[1], p1[1]), std::abs(p1[0] - p0[0]),
                    std::abs(p1[1] - p0[1]));
}

// Pieces per cell side so that a piece is a few pixels wide.
int pieces(const Axes& ax, const PixelBox& box, double a0, double a1, bool isX) {
    // A piece is about 3 pixels wide, with 1 to 12 pieces per side. On a 600 pixel box showing 100
    // units, a cell of 2 units covers 12 pixels and gets 4 pieces; one of 10 units would need 20
    // and gets 12. The cap limits a cell to 144 fills.
    const auto l = isX ? ax.xLimits() : ax.yLimits();
    const double px = std::abs(a1 - a0) / (l[1] - l[0]) * (isX ? box.w : box.h);
    return std::clamp(static_cast<int>(std::ceil(px / 3)), 1, 12);
}

// Draws a grid of coloured cells. x and y hold the cell edges, one more than there are columns and
// rows, and the image is skipped if they do not fit. With Interp shading and matching node values
// each cell is split into small pieces; otherwise it gets the one colour of its value.
void drawCellImage(cairo_t* cr, const Axes& ax, const PixelBox& box, const CellImage& im) {
    const Eigen::Index ny = im.values.rows(), nx = im.values.cols();
    if (static_cast<Eigen::Index>(im.x.size()) != nx + 1 || static_cast<Eigen::Index>(im.y.size()) != ny + 1) return;
    // An alpha matrix of another size than the values is ignored, and the cells are then opaque.
    const bool hasAlpha = im.alpha.rows() == ny && im.alpha.cols() == nx;
    const bool interp = im.shading == CellImage::Shading::Interp && im.nodeValues.rows() == ny + 1 &&
                        im.nodeValues.cols() == nx + 1;
    cairo_save(cr);
    // With antialiasing, neighbouring cells would each cover their common edge pixels only partly,
    // and the background would show through as thin seams.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (Eigen::Index k = 0; k < ny; ++k)
        for (Eigen::Index i = 0; i < nx; ++i) {
            const double a = hasAlpha ? std::clamp(im.alpha(k, i), 0.0, 1.0) : 1.0;
            if (interp) {
                const int sx = pieces(ax, box, im.x[i], im.x[i + 1], true);
                const int sy = pieces(ax, box, im.y[k], im.y[k + 1], false);
                const double v00 = im.nodeValues(k, i), v01 = im.nodeValues(k, i + 1);
                const double v10 = im.nodeValues(k + 1, i), v11 = im.nodeValues(k + 1, i + 1);
                for (int q = 0; q < sy; ++q)
                    for (int p = 0; p < sx; ++p) {
                        // u and w are the centre of the piece as fractions of the cell. With 0 at
                        // both left nodes, 4 at both right nodes and sx = 2, the first piece has u
                        // = 0.25 and the value 1, the second 3.
                        const double u = (p + 0.5) / sx, w = (q + 0.5) / sy;
                        const double v = (1 - w) * ((1 - u) * v00 + u * v01) + w * ((1 - u) * v10 + u * v11);
                        // Both weights lie strictly between 0 and 1, so a single NaN node leaves
                        // the whole cell unpainted.
                        if (!std::isfinite(v)) continue;
                        const double xa = im.x[i] + (im.x[i + 1] - im.x[i]) * p / sx;
                        const double xb = im.x[i] + (im.x[i + 1] - im.x[i]) * (p + 1) / sx;
                        const double ya = im.y[k] + (im.y[k + 1] - im.y[k]) * q / sy;
                        const double yb = im.y[k] + (im.y[k + 1] - im.y[k]) * (q + 1) / sy;
                        rectPath(cr, ax, box, xa, ya, xb, yb);
                        setColor(cr, mapColor(ax, v), a);
                        cairo_fill(cr);
                    }
                continue;
            }
            const double v = im.values(k, i);
            if (!std::isfinite(v)) continue;
            rectPath(cr, ax, box, im.x[i], im.y[k], im.x[i + 1], im.y[k + 1]);
            setColor(cr, mapColor(ax, v), a);
            cairo_fill(cr);
        }
    cairo_restore(cr);
    // The outlines come after the fills, so that no neighbouring cell paints over them, and after
    // the restore, so that they use the previous antialiasing. Cells without a finite value get
    // none.
    if (im.shading == CellImage::Shading::Faceted) {
        cairo_set_line_width(cr, 0.5);
        setColor(cr, kBlack);
        for (Eigen::Index k = 0; k < ny; ++k)
            for (Eigen::Index i = 0; i < nx; ++i)
                if (std::isfinite(im.values(k, i))) rectPath(cr, ax, box, im.x[i], im.y[k], im.x[i + 1], im.y[k + 1]);
        cairo_stroke(cr);
    }
}

// Draws filled contours from values at the grid nodes: x and y match the columns and rows in
// number, unlike the edges of a CellImage. Each cell between four nodes is split into pieces,
// whose bilinear centre value picks a single band colour, so band borders are stepped at the size
// of a piece.
void drawContour(cairo_t* cr, const Axes& ax, const PixelBox& box, const FilledContour& c) {
    const Eigen::Index ny = c.values.rows(), nx = c.values.cols();
    if (static_cast<Eigen::Index>(c.x.size()) != nx || static_cast<Eigen::Index>(c.y.size()) != ny || nx < 2 ||
        ny < 2)
        return;
    auto band = [&](double v) {
        // Colour of the band a value lies in: that of its lower level.
        auto it = std::upper_bound(c.levels.begin(), c.levels.end(), v);
        // The levels must ascend for the search to work. With levels 1, 2, 5 a value of 3 gives 2
        // and exactly 5 gives 5; 0.5 lies below them all and takes the lowest level, 1. Without
        // levels the value is used unchanged.
        if (it == c.levels.begin()) return c.levels.empty() ? v : c.levels.front();
        return *(it - 1);
    };
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (Eigen::Index k = 0; k + 1 < ny; ++k)
        for (Eigen::Index i = 0; i + 1 < nx; ++i) {
            const int sx = pieces(ax, box, c.x[i], c.x[i + 1], true);
            const int sy = pieces(ax, box, c.y[k], c.y[k + 1], false);
            for (int q = 0; q < sy; ++q)
                for (int p = 0; p < sx; ++p) {
                    const double u = (p + 0.5) / sx, w = (q + 0.5) / sy;
                    const double v = (1 - w) * ((1 - u) * c.values(k, i) + u * c.values(k, i + 1)) +
                                     w * ((1 - u) * c.values(k + 1, i) + u * c.values(k + 1, i + 1));
                    // As in drawCellImage, one NaN corner blanks the whole cell.
                    if (!std::isfinite(v)) continue;
                    rectPath(cr, ax, box, c.x[i] + (c.x[i + 1] - c.x[i]) * p / sx, c.y[k] + (c.y[k + 1] - c.y[k]) * q / sy,
                             c.x[i] + (c.x[i + 1] - c.x[i]) * (p + 1) / sx,
                             c.y[k] + (c.y[k + 1] - c.y[k]) * (q + 1) / sy);
                    setColor(cr, mapColor(ax, band(v)));
                    cairo_fill(cr);
                }
        }
    cairo_restore(cr);
}

// Draws one marker centred on the pixel position (x, y). Dot, Cross and Plus finish inside the
// switch, with the line colour alone; Circle and TriangleDown only build a path there and share
// the optional face fill and the outline at the end.
void drawMarker(cairo_t* cr, const Line& l, double x, double y) {
    const double s = l.markerSize;
    // A leftover current point would be joined to the start of an arc by a straight line.
    cairo_new_path(cr);
    switch (l.marker) {
        case Line::Marker::Dot:
            // A dot is a third as wide as a circle of the same size: for size 6 the radius is 1
            // instead of 3. The lower bound of 0.5 keeps small dots visible.
            cairo_arc(cr, x, y, std::max(0.5, s / 6), 0, 2 * M_PI);
            setColor(cr, l.color);
            cairo_fill(cr);
            return;
        case Line::Marker::Circle:
            cairo_arc(cr, x, y, s / 2, 0, 2 * M_PI);
            break;
        case Line::Marker::TriangleDown:
            cairo_move_to(cr, x - s / 2, y - s / 2);
            cairo_line_to(cr, x + s / 2, y - s / 2);
            cairo_line_to(cr, x, y + s / 2);
            cairo_close_path(cr);
            break;
        case Line::Marker::Cross:
            cairo_move_to(cr, x - s / 2, y - s / 2);
            cairo_line_to(cr, x + s / 2, y + s / 2);
            cairo_move_to(cr, x - s / 2, y + s / 2);
            cairo_line_to(cr, x + s / 2, y - s / 2);
            setColor(cr, l.color);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            return;
        case Line::Marker::Plus:
            cairo_move_to(cr, x - s / 2, y);
            cairo_line_to(cr, x + s / 2, y);
            cairo_move_to(cr, x, y - s / 2);
            cairo_line_to(cr, x, y + s / 2);
            setColor(cr, l.color);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            return;
        case Line::Marker::None:
            return;
    }
    if (l.markerFace) {
        setColor(cr, *l.markerFace);
        cairo_fill_preserve(cr);
    }
    setColor(cr, l.color);
    cairo_set_line_width(cr, 0.75);
    cairo_stroke(cr);
}

// Draws the connecting line first and the markers on top. The line needs at least two points,
// whereas a single point still gets its marker.
void drawLine(cairo_t* cr, const Axes& ax, const PixelBox& box, const Line& l) {
    const size_t n = std::min(l.x.size(), l.y.size());
    if (l.style != Line::Style::None && n >= 2) {
        cairo_new_path(cr);
        bool pen = false;
        for (size_t i = 0; i < n; ++i) {
            // A non-finite point lifts the pen and so breaks the line: x = 1, 2, NaN, 4, 5 gives
            // two separate strokes. A point alone between two gaps leaves no stroke.
            if (!std::isfinite(l.x[i]) || !std::isfinite(l.y[i])) {
                pen = false;
                continue;
            }
            const auto p = dataToPixel(ax, box, l.x[i], l.y[i]);
            if (pen)
                cairo_line_to(cr, p[0], p[1]);
            else
                cairo_move_to(cr, p[0], p[1]);
            pen = true;
        }
        setColor(cr, l.color);
        cairo_set_line_width(cr, std::max(0.5, l.width));
        if (l.style == Line::Style::Dashed) {
            const double d[] = {5, 3};
            cairo_set_dash(cr, d, 2, 0);
        }
        cairo_stroke(cr);
        // The dash pattern belongs to the context and would otherwise carry over to the marker
        // outlines and to later items.
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    if (l.marker != Line::Marker::None)
        for (size_t i = 0; i < n; ++i) {
            if (!std::isfinite(l.x[i]) || !std::isfinite(l.y[i])) continue;
            const auto p = dataToPixel(ax, box, l.x[i], l.y[i]);
            drawMarker(cr, l, p[0], p[1]);
        }
}

// Draws the frame, ticks, tick labels, axis labels and title around the plot box. It works
// outwards: ymost and xmost are first moved past the tick labels, then the axis labels are placed
// from there, and with the x axis on top the title goes beyond those too.
void drawAxisDecor(cairo_t* cr, const Axes& ax, const PixelBox& box) {
    const auto xl = ax.xLimits(), yl = ax.yLimits();
    const double tl = ax.tickLength * std::max(box.w, box.h);
    cairo_set_line_width(cr, 0.5);
    setColor(cr, kBlack);
    // Frame: the box, or the two axis lines.
    if (ax.box) {
        cairo_rectangle(cr, box.x, box.y, box.w, box.h);
    } else {
        const double yAx = ax.xAxisTop ? box.y : box.y + box.h;
        const double xAx = ax.yAxisRight ? box.x + box.w : box.x;
        cairo_move_to(cr, box.x, yAx);
        cairo_line_to(cr, box.x + box.w, yAx);
        cairo_move_to(cr, xAx, box.y);
        cairo_line_to(cr, xAx, box.y + box.h);
    }
    cairo_stroke(cr);
    const double fs = ax.fontSize;
    double ymost = ax.xAxisTop ? box.y : box.y + box.h;  // outermost tick-label edge
    for (size_t i = 0; i < ax.xticks.values.size(); ++i) {
        const double v = ax.xticks.values[i];
        // The tolerance keeps ticks that miss a limit by rounding only: 3 * 0.1 is slightly above
        // 0.3 but still belongs to an axis ending at 0.3.
        if (v < xl[0] - 1e-9 * (xl[1] - xl[0]) || v > xl[1] + 1e-9 * (xl[1] - xl[0])) continue;
        const double px = dataToPixel(ax, box, v, yl[0])[0];
        const double y0 = ax.xAxisTop ? box.y : box.y + box.h;
        // Ticks point into the box. Pixel y grows downwards, so the direction is positive from the
        // top edge and negative from the bottom one.
        const double dir = ax.xAxisTop ? 1 : -1;
        cairo_move_to(cr, px, y0);
        cairo_line_to(cr, px, y0 + dir * tl);
        if (ax.grid) {
            cairo_move_to(cr, px, box.y);
            cairo_line_to(cr, px, box.y + box.h);
        }
        cairo_stroke(cr);
        if (ax.xAxisTop)
            drawText(cr, tickText(ax.xticks, i), px, y0 - 3, fs, HAlign::Centre, VAlign::Bottom);
        else
            drawText(cr, tickText(ax.xticks, i), px, y0 + 3, fs, HAlign::Centre, VAlign::Top);
    }
    // One line of tick labels takes the font size plus 5, so at size 10 the axis label starts 15
    // pixels out, whether or not a tick was drawn.
    ymost += (ax.xAxisTop ? -1 : 1) * (fs + 5);
    double xmost = ax.yAxisRight ? box.x + box.w : box.x;
    double widest = 0;
    for (size_t i = 0; i < ax.yticks.values.size(); ++i) {
        const double v = ax.yticks.values[i];
        if (v < yl[0] - 1e-9 * (yl[1] - yl[0]) || v > yl[1] + 1e-9 * (yl[1] - yl[0])) continue;
        const double py = dataToPixel(ax, box, xl[0], v)[1];
        const double x0 = ax.yAxisRight ? box.x + box.w : box.x;
        const double dir = ax.yAxisRight ? -1 : 1;
        cairo_move_to(cr, x0, py);
        cairo_line_to(cr, x0 + dir * tl, py);
        if (ax.grid) {
            cairo_move_to(cr, box.x, py);
            cairo_line_to(cr, box.x + box.w, py);
        }
        cairo_stroke(cr);
        const std::string s = tickText(ax.yticks, i);
        cairo_text_extents_t te;
        cairo_set_font_size(cr, fs);
        cairo_text_extents(cr, s.c_str(), &te);
        // The width of y labels depends on their text, so the widest one decides how far out the y
        // axis label must stand.
        widest = std::max(widest, te.x_advance);
        if (ax.yAxisRight)
            drawText(cr, s, x0 + 4, py, fs, HAlign::Left, VAlign::Middle);
        else
            drawText(cr, s, x0 - 4, py, fs, HAlign::Right, VAlign::Middle);
    }
    xmost += (ax.yAxisRight ? 1 : -1) * (widest + 6);
    const double lfs = ax.labelFontSize;
    if (!ax.xlabel.empty())
        drawText(cr, ax.xlabel, box.x + box.w / 2, ymost + (ax.xAxisTop ? -2 : 2), lfs, HAlign::Centre,
                 ax.xAxisTop ? VAlign::Bottom : VAlign::Top);
    if (!ax.ylabel.empty())
        // Rotated so that the glyphs stand outside the plot box on either side.
        drawText(cr, ax.ylabel, xmost + (ax.yAxisRight ? 4 : -2), box.y + box.h / 2, lfs, HAlign::Centre,
                 VAlign::Bottom, ax.yAxisRight ? M_PI / 2 : -M_PI / 2);
    if (!ax.title.empty()) {
        // With the x axis on top, the title has to clear the tick labels and, if present, the axis
        // label; otherwise it sits directly on the box.
        const double top = ax.xAxisTop ? ymost - (ax.xlabel.empty() ? 0 : lfs + 4) : box.y;
        drawText(cr, ax.title, box.x + box.w / 2, top - 4, lfs * 1.1, HAlign::Centre, VAlign::Bottom);
    }
}

// Draws the colour map as a strip beside or below the plot box, in the room plotBox took off for
// it. ax.colorbar must be set, which drawAxes checks; an empty colour map draws nothing.
void drawColorBar(cairo_t* cr, const Axes& ax, const PixelBox& box, double W, double H) {
    const ColorBar& cb = *ax.colorbar;
    const int L = static_cast<int>(ax.colormap.rows());
    if (L == 0) return;
    const double c0 = ax.clim[0], c1 = ax.clim[1];
    PixelBox b;
    const double fs = ax.fontSize;
    if (cb.horizontal) {
        // Just below the plot box (and its tick labels when the x axis is there).
        const double full = ax.position[2] * W;
        // A fixed data aspect can make the plot box narrow, so the bar keeps at least half the
        // width of the axes. With W = 800 and a position width of 0.8, full is 640; a box 200 wide
        // then gets a bar of 320, centred on it and so starting 60 to its left.
        b.w = std::min(full, std::max(box.w, 0.5 * full));
        b.x = box.x + (box.w - b.w) / 2;
        b.h = std::clamp(0.035 * H, 6.0, 16.0);
        b.y = box.y + box.h + (ax.xAxisTop ? 10 : fs + 14);
    } else {
        b.w = std::clamp(0.035 * W, 6.0, 16.0);
        b.h = box.h;
        b.x = box.x + box.w + 10;
        b.y = box.y;
    }
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (int i = 0; i < L; ++i) {
        // Row 0 is the low end, at the left or at the bottom. The strips are half a unit longer
        // than their share so that rounding leaves no gaps between them.
        setColor(cr, {ax.colormap(i, 0), ax.colormap(i, 1), ax.colormap(i, 2)});
        if (cb.horizontal)
            cairo_rectangle(cr, b.x + b.w * i / L, b.y, b.w / L + 0.5, b.h);
        else
            cairo_rectangle(cr, b.x, b.y + b.h * (L - 1 - i) / L, b.w, b.h / L + 0.5);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    setColor(cr, kBlack);
    cairo_set_line_width(cr, 0.5);
    cairo_rectangle(cr, b.x, b.y, b.w, b.h);
    cairo_stroke(cr);
    for (size_t i = 0; i < cb.ticks.size(); ++i) {
        // f is the tick's place along the bar: with limits 1 and 3 a tick at 2 gives 0.5. The
        // negated test below also drops NaN, which arises when both limits equal the tick.
        const double f = (cb.ticks[i] - c0) / (c1 - c0);
        if (!(f >= -1e-9 && f <= 1 + 1e-9)) continue;
        // Unlike on the axes, a tick beyond the end of the label list falls back to its number.
        const std::string s = i < cb.labels.size() ? cb.labels[i] : fmt::sprintf("%g", cb.ticks[i]);
        if (cb.horizontal) {
            const double px = b.x + f * b.w;
            cairo_move_to(cr, px, b.y + b.h);
            cairo_line_to(cr, px, b.y + b.h - 3);
            cairo_stroke(cr);
            drawText(cr, s, px, b.y + b.h + 2, fs, HAlign::Centre, VAlign::Top);
        } else {
            const double py = b.y + (1 - f) * b.h;
            cairo_move_to(cr, b.x + b.w, py);
            cairo_line_to(cr, b.x + b.w - 3, py);
            cairo_stroke(cr);
            drawText(cr, s, b.x + b.w + 3, py, fs, HAlign::Left, VAlign::Middle);
        }
    }
}

// Lists the lines that carry a legend text, in item order, with a sample of line and marker before
// each; without such lines not even the frame is drawn.
void drawLegend(cairo_t* cr, const Axes& ax, const PixelBox& box) {
    std::vector<const Line*> entries;
    for (const Line* l : ax.all<Line>())
        if (!l->legend.empty()) entries.push_back(l);
    if (entries.empty()) return;
    const double fs = ax.fontSize, rowH = fs + 4;
    cairo_set_font_size(cr, fs);
    double tw = 0;
    for (const Line* l : entries) {
        cairo_text_extents_t te;
        cairo_text_extents(cr, l->legend.c_str(), &te);
        tw = std::max(tw, te.x_advance);
    }
    // The text starts 35 from the left edge, after the line sample, and 5 remain on the right.
    // Three entries at font size 10 make rows of 14 and a height of 3 * 14 + 6 = 48.
    const double w = tw + 40, h = rowH * entries.size() + 6;
    double x = box.x + box.w - w - 6, y = box.y + 6;
    // legendPos gives the lower left corner as fractions of the plot box, counted upwards. For
    // {0.1, 0.2}, a box of 300 x 200 and h = 48, the top left corner lies 30 right of and 200 *
    // 0.8 - 48 = 112 below that of the box. The default is the upper right corner.
    if (ax.legendPos) {
        x = box.x + (*ax.legendPos)[0] * box.w;
        y = box.y + (1 - (*ax.legendPos)[1]) * box.h - h;
    }
    setColor(cr, ax.legendColor);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill_preserve(cr);
    setColor(cr, kBlack);
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
    for (size_t i = 0; i < entries.size(); ++i) {
        const double cy = y + 3 + rowH * (i + 0.5);
        Line sample = *entries[i];
        if (sample.style != Line::Style::None) {
            setColor(cr, sample.color);
            cairo_set_line_width(cr, std::max(0.5, sample.width));
            if (sample.style == Line::Style::Dashed) {
                const double d[] = {5, 3};
                cairo_set_dash(cr, d, 2, 0);
            }
            cairo_move_to(cr, x + 5, cy);
            cairo_line_to(cr, x + 30, cy);
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0);
        }
        if (sample.marker != Line::Marker::None) drawMarker(cr, sample, x + 17, cy);
        setColor(cr, kBlack);
        drawText(cr, sample.legend, x + 35, cy, fs, HAlign::Left, VAlign::Middle);
    }
}

// Draws one axes in layers: background, clipped items, decoration, colour bar, legend. Invisible
// axes and those whose box has no area are skipped, which also keeps box sizes of zero away from
// the helpers.
void drawAxes(cairo_t* cr, const Axes& ax, double W, double H) {
    if (!ax.visible) return;
    const PixelBox box = plotBox(ax, W, H);
    if (box.w <= 0 || box.h <= 0) return;
    if (ax.background) {
        setColor(cr, kWhite);
        cairo_rectangle(cr, box.x, box.y, box.w, box.h);
        cairo_fill(cr);
    }
    // The clip can only be undone by the restore below; tick labels, colour bar and legend may lie
    // outside the box and must come after it.
    cairo_save(cr);
    cairo_rectangle(cr, box.x, box.y, box.w, box.h);
    cairo_clip(cr);
    // Items are painted in the order they were added, so later ones cover earlier ones.
    for (const auto& d : ax.items) {
        if (const auto* p = std::get_if<Patch>(&d)) drawPatch(cr, ax, box, *p);
        else if (const auto* im = std::get_if<CellImage>(&d)) drawCellImage(cr, ax, box, *im);
        else if (const auto* c = std::get_if<FilledContour>(&d)) drawContour(cr, ax, box, *c);
        else if (const auto* l = std::get_if<Line>(&d)) drawLine(cr, ax, box, *l);
        else if (const auto* t = std::get_if<Text>(&d)) {
            const auto q = dataToPixel(ax, box, t->x, t->y);
            setColor(cr, kBlack);
            drawText(cr, t->text, q[0], q[1], t->fontSize, HAlign::Left, VAlign::Middle);
        }
    }
    cairo_restore(cr);
    drawAxisDecor(cr, ax, box);
    if (ax.colorbar) drawColorBar(cr, ax, box, W, H);
    if (ax.legend) drawLegend(cr, ax, box);
}

struct SurfaceCloser {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceCloser>;

// The file a vector surface writes, the system's first failure kept: cairo
// does not report a failed write when it finishes a PDF.
cairo_status_t writeOutput(void* out, const unsigned char* data, unsigned int length) {
    // The error status tells cairo to put the surface into its error state, while the OutputFile
    // keeps the reason that saveFigure reports.
    return static_cast<OutputFile*>(out)->write(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// cairo's PostScript surface keeps the page in a temporary file of its own,
// whose failed write it tells only as a status: the system's reason is what
// that write left in errno.
std::string writeFailure(cairo_status_t st, int error) {
    // errno is believed only for a write error and only if it names a cause that fits one, such as
    // a full disk. Otherwise it may stem from an unrelated call, and cairo's own text is used.
    if (st == CAIRO_STATUS_WRITE_ERROR &&
        (error == EFBIG || error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS))
        return std::system_category().message(error);
    return cairo_status_to_string(st);
}

void drawOnSurface(const Figure& fig, cairo_surface_t* s) {
    cairo_t* cr = cairo_create(s);
    renderFigure(fig, cr, fig.width, fig.height);
    // A cairo context keeps its first error and ignores later drawing, so a single check after the
    // whole figure suffices. The status has to be read before the context is destroyed.
    const cairo_status_t st = cairo_status(cr);
    cairo_destroy(cr);
    if (st != CAIRO_STATUS_SUCCESS) throw Error(fmt::format("Drawing failed: {}", cairo_status_to_string(st)));
}

}  // namespace

// Paints the whole surface in the figure colour, then the axes in order, so later axes lie over
// earlier ones. The caller's graphics state is restored at the end.
void renderFigure(const Figure& fig, cairo_t* cr, double W, double H) {
    cairo_save(cr);
    setColor(cr, fig.color);
    cairo_paint(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    for (const Axes& ax : fig.axes) drawAxes(cr, ax, W, H);
    cairo_restore(cr);
}

// Draws into a memory surface and copies it to packed RGB. Sizes below 1 are raised to 1, since an
// image needs at least one pixel.
RgbImage renderImage(const Figure& fig) {
    const int W = std::max(fig.width, 1), H = std::max(fig.height, 1);
    SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) throw Error("Cannot create an image of the figure");
    drawOnSurface(fig, s.get());
    cairo_surface_flush(s.get());
    RgbImage img;
    img.width = W;
    img.height = H;
    img.data.resize(size_t(W) * H * 3);
    const unsigned char* px = cairo_image_surface_get_data(s.get());
    // Rows may be padded, so each is found by the stride and not by 4 * W.
    const int stride = cairo_image_surface_get_stride(s.get());
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            std::uint32_t v;
            // RGB24 keeps a pixel as a 32-bit number in the machine's byte order, with red in bits
            // 16 to 23. Reading it whole and shifting therefore works on either byte order, where
            // picking single bytes would not.
            std::memcpy(&v, px + size_t(r) * stride + size_t(c) * 4, 4);
            img.at(r, c, 0) = (v >> 16) & 0xff;
            img.at(r, c, 1) = (v >> 8) & 0xff;
            img.at(r, c, 2) = v & 0xff;
        }
    return img;
}

ImageFormat imageFormatOf(const std::string& path) {
    const std::string ext = lower(std::filesystem::path(path).extension().string());
    if (ext == ".png") return ImageFormat::PNG;
    if (ext == ".pdf") return ImageFormat::PDF;
    if (ext == ".eps" || ext == ".ps") return ImageFormat::EPS;
    if (ext == ".svg") return ImageFormat::SVG;
    throw Error(fmt::format("Unknown picture format of {}", path));
}

// The format is settled first, so an unknown extension throws before a file is opened.
void saveFigure(const Figure& fig, const std::string& path) { saveFigure(fig, path, imageFormatOf(path)); }

// PNG is encoded from the rendered pixels by writePng. The other formats share the path below:
// open, draw, finish, check, commit; an error on the way throws and leaves the file uncommitted.
void saveFigure(const Figure& fig, const std::string& path, ImageFormat format) {
    if (format == ImageFormat::PNG) {
        const RgbImage img = renderImage(fig);
        PngWrite w;
        w.width = img.width;
        w.height = img.height;
        w.samples = img.data;
        writePng(path, w);
        return;
    }
    OutputFile file(path);
    if (!file.ok())
        throw Error(fmt::format("Cannot write file {}: {}", path, file.status().reason()));
    const double W = std::max(fig.width, 1), H = std::max(fig.height, 1);
    // Declared after file so that it is destroyed first: destroying an unfinished surface can
    // still send output through writeOutput, which needs the file.
    SurfacePtr s;
    switch (format) {
        case ImageFormat::PDF: s.reset(cairo_pdf_surface_create_for_stream(writeOutput, &file, W, H)); break;
        case ImageFormat::EPS:
            s.reset(cairo_ps_surface_create_for_stream(writeOutput, &file, W, H));
            // EPS mode must be chosen before anything is drawn on the page.
            cairo_ps_surface_set_eps(s.get(), 1);
            break;
        case ImageFormat::SVG: s.reset(cairo_svg_surface_create_for_stream(writeOutput, &file, W, H)); break;
        case ImageFormat::PNG: break;
    }
    auto writeFailed = [&] {
        return Error(fmt::format("Writing {} failed: {}", path, file.status().reason()));
    };
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) throw Error(fmt::format("Cannot write file {}", path));
    // Cleared so that a value left by an earlier call is not taken for the cause of a write
    // failure.
    errno = 0;
    try {
        drawOnSurface(fig, s.get());
    } catch (const Error&) {
        // The file's own failure comes first because it knows the system's reason. Next comes a
        // write error the file has not seen, as from cairo's temporary file; anything else is a
        // drawing error and passes on unchanged.
        if (!file.ok()) throw writeFailed();
        if (cairo_surface_status(s.get()) == CAIRO_STATUS_WRITE_ERROR)
            throw Error(fmt::format("Writing {} failed: {}", path, writeFailure(CAIRO_STATUS_WRITE_ERROR, errno)));
        throw;
    }
    // Finishing writes what cairo still holds back, so success can be judged only afterwards.
    cairo_surface_finish(s.get());
    // Saved at once, because the calls that follow may change errno.
    const int error = errno;
    const cairo_status_t st = cairo_surface_status(s.get());
    // The status had to be read before this, since the surface is gone afterwards.
    s.reset();
    if (!file.ok()) throw writeFailed();
    if (st != CAIRO_STATUS_SUCCESS) throw Error(fmt::format("Writing {} failed: {}", path, writeFailure(st, error)));
    if (!file.commit()) throw writeFailed();
}

}  // namespace veld
