#pragma once
// Depth-of-investigation index per cell: two inversion steps from homogeneous
// references rho and rho*fak, compared cell by cell. Near 0 where the data
// decide a cell, near 1 where only the regularisation does.
#include <optional>

#include <Eigen/Dense>

#include "base/options.hpp"
#include "forward/sensmatrix.hpp"
#include "inversion/invers.hpp"

namespace veld {

// Rhoa: measured apparent resistivities (positive); S: the sensitivity as
// passed to invers; rho: the first reference (positive); err: relative error of
// every datum. Without INV the record {redu 0, mitschicht 0, method 2, auto 1}
// is used; either way the steps run with method 0 and lam 100 on a copy. ctx
// carries the model grid that method 0 needs. One value per cell:
//   |ln fak + dM2 - dM1| / ln fak.
Eigen::VectorXd getdoi(const Eigen::VectorXd& Rhoa, const Sensitivity& S, double rho, double fak = 1.1,
                       const std::optional<InvOptions>& INV = std::nullopt, double err = 0.01,
                       const InversContext& ctx = {});

}  // namespace veld
