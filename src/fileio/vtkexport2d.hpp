#pragma once
// VTK export of a model.
#include <string>

#include <Eigen/Dense>

namespace veld {

// Legacy ASCII VTK file of log10 resistivity; a rectilinear grid, or an
// unstructured grid under a topography with two or more distinct heights.
// Empty x or z: cell numbers as coordinates.
void vtkexport2d(const std::string& outfile, const Eigen::MatrixXd& M,
                 const Eigen::VectorXd& x = Eigen::VectorXd(), const Eigen::VectorXd& z = Eigen::VectorXd(),
                 const Eigen::MatrixXd& topo = Eigen::MatrixXd(),
                 const Eigen::VectorXd& coverage = Eigen::VectorXd());

}  // namespace veld
