#pragma once
// Smoothness operators on the rectangular cell grid (cells numbered along x
// first). Differences are weighted by midpoint distances in units of the
// median horizontal midpoint distance.
#include <Eigen/Dense>
#include <Eigen/SparseCore>

namespace veld {

struct FirstOrderSmoothness {
    Eigen::SparseMatrix<double> L;   // Cx^T Cx + Cz^T Cz
    Eigen::SparseMatrix<double> Cx;  // (nx-1)*nz rows, one per horizontal neighbour pair
    Eigen::SparseMatrix<double> Cz;  // nx*(nz-1) rows, one per vertical neighbour pair
};

// x, z: cell boundaries. nor: every cell a unit square. az: weight of the
// vertical differences (the rows of Cz carry sqrt(az)).
FirstOrderSmoothness smooth2d1st(const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                                 bool nor = false, double az = 1.0);
// Unit cells of an nx x nz model array.
FirstOrderSmoothness smooth2d1st(Eigen::Index nx, Eigen::Index nz);

// Five-point second-order operator; rb 0 fixed edges, 1 free edges, 2 free
// edge cells. Needs at least two cell columns and two layers.
Eigen::SparseMatrix<double> smooth2d2nd(const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                                        int rb = 0, bool nor = false, double az = 1.0);
// The 3 x 3 grid of unit cells.
Eigen::SparseMatrix<double> smooth2d2nd();

}  // namespace veld
