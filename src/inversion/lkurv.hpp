#pragma once
// L-curve choice over a regularisation sweep.
#include <optional>

#include <Eigen/Dense>

namespace veld {

// Signed curvature of the sampled curve (x, y) by derivative scheme n (0-4);
// t is the curve parameter of scheme 1 (empty: 1, 2, ...). Needs at least
// three points (scheme 2 five, schemes 3 and 4 more).
Eigen::VectorXd lcurvature(const Eigen::VectorXd& x, const Eigen::VectorXd& y, int n = 0,
                           const Eigen::VectorXd& t = {});

// The choice on given curvature values cc: the first largest value; when that
// is the first or the next-to-last, the first proper local maximum instead
// (searched over the first nrho values). Nothing when no value is a number.
std::optional<Eigen::Index> lcurvePick(const Eigen::VectorXd& cc, Eigen::Index nrho);

// Index (0-based) of the sweep member at the largest signed curvature of
// (rho, eta), with the end rule; nothing when no curvature value is a number.
// With ak empty both norms are scaled to a maximum of 1 first.
std::optional<Eigen::Index> lkurv(const Eigen::VectorXd& rho, const Eigen::VectorXd& eta,
                                  const Eigen::VectorXd& ak = {}, int n = 0);

}  // namespace veld
