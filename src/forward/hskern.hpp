#pragma once
// Pole-pole sensitivity of a homogeneous half-space (surface z = 0) on a 2-D
// model grid. For two poles P and Q the value of a cell is
//
//   integral over the cell (x, z) and all y of  grad G_P . grad G_Q,
//   G_P(r) = (1/|r - P| + 1/|r - P'|) / (4 pi),  P' = P mirrored in z = 0,
//
// the integral along strike (y) in closed form (complete elliptic integrals)
// and the cell by adaptive quadrature that resolves the poles and their
// images. Over the whole half-space the values sum to G_P(Q), so a datum with
// geometric factor k = 4 pi / sum(+-(1/|PQ| + 1/|P'Q|)) gets the row
// k * sum(+-kern(P, Q)) = d ln rho_a / d ln rho_cell, which sums to 1.
#include <Eigen/Dense>

namespace veld {

// x: nx + 1 node positions, z: nz + 1 node depths (m, increasing). p1, p2:
// the poles [x, depth]. Returns nx*nz values, cell (i, j) at i + j*nx.
// Symmetric in p1 and p2. Throws veld::Error on a bad grid or pole.
Eigen::VectorXd hskern(const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                       const Eigen::Vector2d& p1, const Eigen::Vector2d& p2);

// The same, written to out[0 .. nx*nz - 1].
void hskern(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::Vector2d& p1,
            const Eigen::Vector2d& p2, double* out);

// The integrand of one cell point (x, z) integrated over y from -inf to inf:
// the closed form the cell quadrature samples.
double hskernStrike(double x, double z, const Eigen::Vector2d& p1, const Eigen::Vector2d& p2);

// Throws veld::Error unless x and z hold at least two finite, non-decreasing
// nodes each.
void checkSensGrid(const Eigen::VectorXd& x, const Eigen::VectorXd& z);

}  // namespace veld
