#pragma once
// Colour maps (one row per colour: red, green, blue in [0, 1]; row 0 is the
// lowest value) and the mapping of values onto map rows.
#include <Eigen/Dense>

namespace veld {

using ColorMap = Eigen::Matrix<double, Eigen::Dynamic, 3>;

// Number of colours of a figure's map unless the caller installed another one.
inline constexpr int kDefaultMapLength = 64;

// Blue-white-red with square-root ramps. m must be even and at least 2.
ColorMap b2r(int m = kDefaultMapLength);
ColorMap hot(int m = kDefaultMapLength);
ColorMap gray(int m = kDefaultMapLength);
ColorMap jet(int m = kDefaultMapLength);
ColorMap cool(int m = kDefaultMapLength);

// The map of a drawing-option number: 2 b2r, 3 hot, 4 gray, 5 jet, 6 cool,
// anything else jet.
ColorMap colormapByNumber(double cmap, int m = kDefaultMapLength);

// 1-based row of a value in a map of L colours between the limits:
// round((v - cmin)/(cmax - cmin)*L) + 1, clipped to 1..L (halves away from zero).
int colorIndex(double v, double cmin, double cmax, int L);

// Row of a value as the graphics layer maps scaled cell values:
// fix((v - cmin)/(cmax - cmin)*L) + 1, clipped to 1..L.
int scaledIndex(double v, double cmin, double cmax, int L);

}  // namespace veld
