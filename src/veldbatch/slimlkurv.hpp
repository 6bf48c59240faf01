#pragma once
#include <Eigen/Dense>

namespace veld::batch {

// Signed curvature of y over x at every point (ends copy their neighbours).
Eigen::VectorXd curvature(const Eigen::VectorXd& x, const Eigen::VectorXd& y);

// Corner of the L-curve: 0-based position of the largest curvature on the
// normalised (rho, eta) curve, moved off the ends to the first strict inner
// local maximum. A sweep of fewer than three candidates has no curvature:
// the candidate with the smallest residual is taken instead.
int slimlkurv(const Eigen::VectorXd& rho, const Eigen::VectorXd& eta);

}  // namespace veld::batch
