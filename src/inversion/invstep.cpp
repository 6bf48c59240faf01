/*
 * Helpers that turn a model update into a new model and tame the numbers steering it. boundedLog
 * and stepModel share one LogBounds, so the forward and the back transform use the same limits.
 */
#include "inversion/invstep.hpp"

#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "base/misfit.hpp"

namespace veld {
namespace {

// An upper bound that is not positive counts as absent and reaches the transforms as minus
// infinity.
double upperOf(const LogBounds& b) { return b.U > 0 ? b.U : -std::numeric_limits<double>::infinity(); }

}  // namespace

LogBounds effectiveBounds(double lbound, double ubound, double vmin, double vmax) {
    LogBounds b;
    if (lbound < vmin) b.L = lbound;
    if (ubound > 0 && ubound > vmax) b.U = ubound;
    return b;
}

Eigen::MatrixXd boundedLog(const Eigen::MatrixXd& p, const LogBounds& b) { return logtrans(p, b.L, upperOf(b)); }

Eigen::MatrixXd stepModel(const Eigen::MatrixXd& M, const Eigen::VectorXd& d, double t, const LogBounds& b,
                          bool log) {
    if (d.size() != M.size()) throw Error("The model update does not fit the model");
    const Eigen::Map<const Eigen::MatrixXd> D(d.data(), M.rows(), M.cols());
    if (!log) return M + t * D;
    return ilogtrans(boundedLog(M, b) + t * D, b.L, upperOf(b));
}

double clipStepFactor(double t, bool opensUpwards) {
    // NaN is not below 0, so it ends up as a full step.
    if (!opensUpwards || std::isnan(t)) t = t < 0 ? 0.1 : 1;
    if (t > 0.9) return 1;
    if (!(t > 0)) return 0.1;
    return t;
}

Eigen::VectorXd robustWeights(const Eigen::VectorXd& r) {
    const Eigen::ArrayXd a = r.array().abs();
    const double s2 = r.squaredNorm();
    // Without this exit, all-zero residuals would divide 0 by 0.
    if (!(s2 > 0)) return Eigen::VectorXd::Ones(r.size());
    // For r = (1, 3) the factor is 4/10, giving 0.4 and 1.2, so the weights are 1 and 1.2.
    return (a * (a.sum() / s2)).max(1.0).matrix();
}

}  // namespace veld
