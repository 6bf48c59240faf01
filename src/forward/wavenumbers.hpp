#pragma once
// The inverse cosine transform along strike: modified Bessel functions of the
// second kind and the wavenumbers and weights that carry the transformed
// potentials back to the section.
#include <vector>

namespace veld {

// Modified Bessel functions of the second kind, orders 0 and 1 (x > 0), to
// about 2e-7 relative.
double besselK0(double x);
double besselK1(double x);

// Wavenumbers k and weights w with sum_i w_i K0(k_i r) ~= 1/r for r in
// [rmin, rmax]: the inverse cosine transform (2/pi) int_0^inf u(k) dk. The
// fewest (from about 2 log10(rmax/rmin) + 3 up to 20) whose largest relative
// misfit is within tolerance, or count of them.
struct Wavenumbers {
    std::vector<double> k;
    std::vector<double> w;
};
Wavenumbers fitWavenumbers(double rmin, double rmax, int count = 0, double tolerance = 1e-4);

}  // namespace veld
