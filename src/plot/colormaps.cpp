/*
 * Builds colour maps as matrices with one row per colour and turns values into rows of such a map.
 * The map functions fill the red, green and blue columns from ramps, colormapByNumber selects one
 * of them, and the two index functions differ only in their rounding.
 */
#include "plot/colormaps.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "base/error.hpp"

namespace veld {

ColorMap b2r(int m) {
    if (m < 2 || m % 2 != 0)
        throw Error(fmt::format("The colour map: the number of colours must be even and at least 2 (got {})", m));
    const int n = m / 2;
    Eigen::VectorXd r(m), g(m), b(m);
    // With m = 2 the divisor is 0, but the loop then does not run. For m = 6 the ramp is 0.71, 1.
    for (int i = 1; i <= n - 1; ++i) r[i - 1] = g[i - 1] = std::sqrt(double(i)) / std::sqrt(double(n - 1));
    for (int i = n - 1; i < m; ++i) r[i] = 1;
    g[n - 1] = 1;
    for (int j = n, k = n; j >= 1; --j, ++k) g[k] = std::sqrt(double(j)) / std::sqrt(double(n));
    // Blue is red read backwards, so red must be complete by now.
    for (int i = 0; i < m; ++i) b[i] = r[m - 1 - i];
    ColorMap c(m, 3);
    c << r, g, b;
    return c;
}

ColorMap hot(int m) {
    m = std::max(m, 1);
    // For m = 64, n is 24: red rises over rows 0 to 23, green over 24 to 47 and blue over 48 to
    // 63. In very short maps n is 0 and the divisions by n are never reached.
    const int n = static_cast<int>(3.0 / 8.0 * m);
    ColorMap c = ColorMap::Zero(m, 3);
    for (int i = 0; i < m; ++i) {
        c(i, 0) = i < n ? double(i + 1) / n : 1.0;
        c(i, 1) = i < n ? 0.0 : (i < 2 * n ? double(i - n + 1) / n : 1.0);
        c(i, 2) = i < 2 * n ? 0.0 : double(i - 2 * n + 1) / (m - 2 * n);
    }
    return c;
}

ColorMap gray(int m) {
    m = std::max(m, 1);
    ColorMap c(m, 3);
    for (int i = 0; i < m; ++i) c.row(i).setConstant(m > 1 ? double(i) / (m - 1) : 0.0);
    return c;
}

ColorMap cool(int m) {
    m = std::max(m, 1);
    ColorMap c(m, 3);
    for (int i = 0; i < m; ++i) {
        const double r = m > 1 ? double(i) / (m - 1) : 0.0;
        c.row(i) << r, 1 - r, 1;
    }
    return c;
}

ColorMap jet(int m) {
    m = std::max(m, 1);
    // Piecewise-linear ramps: dark blue, blue, cyan, yellow, red, dark red.
    const int n = (m + 3) / 4;
    std::vector<double> u;
    for (int i = 1; i <= n; ++i) u.push_back(double(i) / n);
    for (int i = 1; i < n; ++i) u.push_back(1.0);
    for (int i = n; i >= 1; --i) u.push_back(double(i) / n);
    // For m = 64, n is 16 and shift 8, so green covers rows 8 to 54. Red lies n rows further on,
    // blue n rows back, and what falls outside the map is dropped.
    const int shift = (n + 1) / 2 - (m % 4 == 1 ? 1 : 0);
    ColorMap c = ColorMap::Zero(m, 3);
    for (size_t k = 0; k < u.size(); ++k) {
        const int gi = shift + static_cast<int>(k);  // 0-based row of green
        const int ri = gi + n, bi = gi - n;
        if (gi >= 0 && gi < m) c(gi, 1) = u[k];
        if (ri >= 0 && ri < m) c(ri, 0) = u[k];
        if (bi >= 0 && bi < m) c(bi, 2) = u[k];
    }
    return c;
}

ColorMap colormapByNumber(double cmap, int m) {
    if (cmap == 2) return b2r(m);
    if (cmap == 3) return hot(m);
    if (cmap == 4) return gray(m);
    if (cmap == 6) return cool(m);
    return jet(m);
}

int colorIndex(double v, double cmin, double cmax, int L) {
    const double t = std::round((v - cmin) / (cmax - cmin) * L);
    if (!(t < L)) return L;  // also NaN
    return t < 0 ? 1 : static_cast<int>(t) + 1;
}

int scaledIndex(double v, double cmin, double cmax, int L) {
    // Rounding down is the difference from colorIndex: 32.64 gives row 33 here and row 34 there.
    const double t = std::floor((v - cmin) / (cmax - cmin) * L);
    if (!(t < L)) return L;
    return t < 0 ? 1 : static_cast<int>(t) + 1;
}

}  // namespace veld
