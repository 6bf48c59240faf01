#pragma once
// One column of the model resolution matrix of the regularised problem,
//   (S^T D^2 S + lam L) x = S^T D^2 S e_n,
// by CGLS started at the unit change e_n of the cell, without forming the
// normal matrix.
#include <Eigen/Dense>

#include "eqsolve/linop.hpp"
#include "forward/sensmatrix.hpp"

namespace veld {

// S: sensitivity (any storage); lam: regularisation strength; n: cell
// (0-based); L: regularisation matrix in normal form (cells x cells; a scalar
// stands for that multiple of the identity); D: data weights (one per datum or
// one for all); P: parameter matrix (cells x parameters, or a scalar). The
// result is in parameters (one value per cell when P is a scalar). The
// iteration stops when the squared residual falls below 1e-4 of its start, at a
// zero step denominator, or after maxiter iterations (with a message).
Eigen::VectorXd modelcellres(const Sensitivity& S, double lam, Eigen::Index n, const SpOrScalar& L = 1.0,
                             const Eigen::VectorXd& D = Eigen::VectorXd::Ones(1),
                             const SpOrScalar& P = 1.0, int maxiter = 1000);

// Bytes the resolution of one cell holds for nd data and nc cells: the
// iteration's vectors and the inversion's constraint matrix (second-order
// smoothness the largest) that the caller builds for it.
double cellResolutionBytes(Eigen::Index nd, Eigen::Index nc);

}  // namespace veld
