#pragma once
// Parameter matrices P (cells x parameters, 0/1): the cell update is P * x.
#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "forward/sensmatrix.hpp"

namespace veld {

// Coverage of every cell: the column sums of |S| (S stored data x cells).
Eigen::VectorXd cellCoverage(const Eigen::MatrixXd& S);
Eigen::VectorXd cellCoverage(const Eigen::SparseMatrix<double>& S);
// The same for a sensitivity in any storage.
Eigen::VectorXd cellCoverage(const Sensitivity& S);

// Drops every cell whose coverage is below mincov.
Eigen::SparseMatrix<double> pmincov(const Eigen::VectorXd& coverage, double mincov = 0.4);

// Merges laterally adjacent cells of every layer but the top one into groups of
// round(thickness / mean width) cells, the right-most group taking the rest.
Eigen::SparseMatrix<double> pmatrix2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z);
// As above, then drops merged parameters whose mean cell coverage is below mincov.
Eigen::SparseMatrix<double> pmatrix2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                                      const Eigen::VectorXd& coverage, double mincov = 0.5);

}  // namespace veld
