#pragma once
// Pieces of an inversion step that both programs use: the bounds of the
// logarithmic transform, the model moved along an update, the clipping of a
// line-search factor and the weights of the robust reweighting.
#include <Eigen/Dense>

namespace veld {

// T(p) = ln(p - L) - ln(U - p) when U > 0, else ln(p - L).
struct LogBounds {
    double L = 0, U = 0;
};

// The bounds a step can use with values between vmin and vmax: the lower
// bound only when it lies strictly below vmin, the upper only when strictly
// above vmax; a dropped bound is 0.
LogBounds effectiveBounds(double lbound, double ubound, double vmin, double vmax);

// T of every element.
Eigen::MatrixXd boundedLog(const Eigen::MatrixXd& p, const LogBounds& b);

// Every cell of M moved by t times its update d (cells in column order): the
// back-transform of T(M) + t d with logarithms, M + t d without.
Eigen::MatrixXd stepModel(const Eigen::MatrixXd& M, const Eigen::VectorXd& d, double t, const LogBounds& b,
                          bool log = true);

// A step factor a parabola gave, made usable: the vertex of a parabola that
// does not open upwards is no minimum (a negative one gives 0.1, any other 1);
// then above 0.9 gives 1 and not above 0 gives 0.1.
double clipStepFactor(double t, bool opensUpwards = true);

// Weights of the robust reweighting of the normalised residuals r:
// |r| sum|r| / sum r^2, each at least 1.
Eigen::VectorXd robustWeights(const Eigen::VectorXd& r);

}  // namespace veld
