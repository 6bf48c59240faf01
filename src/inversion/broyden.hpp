#pragma once
// Rank-one (Broyden) update of a sensitivity after a model step: the step dm
// (one value per parameter) changed the response by dd (one value per
// datum), so S += (dd - S dm) dm^T / (dm^T dm).
#include <Eigen/Dense>

#include "forward/sensmatrix.hpp"

namespace veld {

// Returns false and leaves S unchanged when the sizes do not fit or dm is zero
// or not finite. Sparse storages keep their pattern: only stored entries change.
bool broydenUpdate(Eigen::MatrixXd& S, const Eigen::VectorXd& dd, const Eigen::VectorXd& dm);
bool broydenUpdate(Sensitivity& S, const Eigen::VectorXd& dd, const Eigen::VectorXd& dm);

}  // namespace veld
