/*
 * Finds each root of the Legendre polynomial with Newton's method, then maps the roots and their
 * weights from [-1, 1] to [0, 1].
 */
#include "forward/quadrature.hpp"

#include <cmath>

namespace veld {

void gaussLegendre(int n, std::vector<double>& t, std::vector<double>& w) {
    constexpr double kPi = 3.14159265358979323846;
    t.assign(n, 0.0);
    w.assign(n, 0.0);
    for (int i = 0; i < n; ++i) {
        // Newton on the Legendre polynomial P_n from its asymptotic root.
        double x = std::cos(kPi * (i + 0.75) / (n + 0.5));
        double dp = 1.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = x;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            dp = n * (x * p1 - p0) / (x * x - 1.0);
            const double dx = p1 / dp;
            x -= dx;
            if (std::fabs(dx) < 1e-16) break;
        }
        // The roots come out descending, so 1 - x makes t ascend: for n = 2 the first root 0.577
        // gives t = 0.211.
        t[i] = 0.5 * (1.0 - x);
        w[i] = 1.0 / ((1.0 - x * x) * dp * dp);  // 2/((1-x^2) P'^2), halved for [0, 1]
    }
}

}  // namespace veld
