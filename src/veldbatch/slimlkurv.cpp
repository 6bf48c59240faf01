/*
 * Finds the corner of an L-curve. slimlkurv scales both axes by their maxima, takes the curvature
 * at each point and returns the position of the largest, with a second search when that lies at an
 * end.
 */
#include "veldbatch/slimlkurv.hpp"

#include <cmath>
#include <fmt/printf.h>

#include "base/message.hpp"

namespace veld::batch {

Eigen::VectorXd curvature(const Eigen::VectorXd& x, const Eigen::VectorXd& y) {
    const Eigen::Index nn = std::min(x.size(), y.size());
    Eigen::VectorXd c = Eigen::VectorXd::Constant(nn, std::nan(""));
    if (nn < 3) return c;
    for (Eigen::Index i = 1; i + 1 < nn; ++i) {
        const double h = x(i + 1) - x(i - 1);
        const double ys = (y(i + 1) - y(i - 1)) / h;
        const double d1 = (y(i + 1) - y(i)) / (x(i + 1) - x(i));
        const double d0 = (y(i) - y(i - 1)) / (x(i) - x(i - 1));
        // The points (0,0), (1,0), (2,1) give ys = 0.5 and yss = 1, hence a curvature of 0.716.
        // Running through the curve backwards gives the same sign.
        const double yss = 2 * (d1 - d0) / h;
        c(i) = yss / std::pow(1 + ys * ys, 1.5);
    }
    c(0) = c(1);
    c(nn - 1) = c(nn - 2);
    return c;
}

namespace {
// First position of the maximum, NaN ignored; -1 when all are NaN.
int firstMax(const Eigen::VectorXd& c) {
    int mm = -1;
    for (int i = 0; i < c.size(); ++i)
        if (!std::isnan(c(i)) && (mm < 0 || c(i) > c(mm))) mm = i;
    return mm;
}
}  // namespace

int slimlkurv(const Eigen::VectorXd& rho, const Eigen::VectorXd& eta) {
    const Eigen::Index n = std::min(rho.size(), eta.size());
    if (n == 0) return 0;
    if (n < 3) {
        Eigen::Index best = 0;
        rho.head(n).minCoeff(&best);
        message(fmt::sprintf("L-curve needs three candidates, %d given: taking the smallest misfit", static_cast<int>(n)));
        return static_cast<int>(best);
    }
    const Eigen::VectorXd x = rho.head(n) / rho.head(n).maxCoeff();
    const Eigen::VectorXd y = eta.head(n) / eta.head(n).maxCoeff();
    const Eigen::VectorXd cc = curvature(x, y);
    int mm = firstMax(cc);
    // With all curvatures NaN the comparisons below fail too, and 0 is returned.
    if (mm < 0) mm = 0;
    // End values are copies and firstMax keeps the first of equals, so a maximum touching an end
    // shows up as 0 or size - 2. For 5, 5, 1, 3, 2, 2 the scan returns 3; if it finds no strict
    // peak, mm stands.
    if (mm == 0 || mm == cc.size() - 2) {
        for (int k = 1; k + 1 < n; ++k) {
            if (cc(k) > cc(k - 1) && cc(k) > cc(k + 1)) return k;
        }
    }
    return mm;
}

}  // namespace veld::batch
