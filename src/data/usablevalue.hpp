#pragma once
// The measured values a datum may carry into the arithmetic after reading.
#include <cmath>

namespace veld {

// Magnitudes of measured values (apparent resistivity, resistance, voltage,
// current, geometric factor, error, IP) that the arithmetic after reading
// takes without overflow or underflow: the error model's Umin*k/(rho*I) is a
// product of three such values, and its square, up to 1e300, leaves room for
// sums over many data; misfits square ratios of two.
inline constexpr double kLeastValue = 1e-50;
inline constexpr double kMostValue = 1e50;

// A finite value that is 0 or of a magnitude from kLeastValue to kMostValue.
// Any other value costs its datum, as Inf and NaN do.
inline bool usableValue(double v) {
    const double a = std::abs(v);
    return a == 0 || (a >= kLeastValue && a <= kMostValue);
}

}  // namespace veld
