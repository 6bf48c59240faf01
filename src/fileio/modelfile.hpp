#pragma once
// Model text file (.mod): export and import. The VTK export is in
// fileio/vtkexport2d.hpp, the borehole file in fileio/loadborfile.hpp.
#include <string>

#include <Eigen/Dense>

#include "data/model.hpp"

namespace veld {

// Writes the model as cell rows (elevation rows where xz(i) != 0) or, with
// midp, as midpoint rows. Cov is written only when shaped like M; isip names
// it " phase" instead of " coverage". xz defaults to a flat surface.
void modelexport2d(const std::string& outfile, const Eigen::MatrixXd& M, const Eigen::VectorXd& x,
                   const Eigen::VectorXd& z, const Eigen::MatrixXd& Cov = Eigen::MatrixXd(),
                   bool midp = false, const Eigen::VectorXd& xz = Eigen::VectorXd(), bool isip = false);

struct ModelFile {
    Eigen::MatrixXd M;    // nx x nz
    Eigen::VectorXd x;    // nx + 1
    Eigen::VectorXd z;    // nz + 1
    Eigen::MatrixXd Cov;  // shaped like M, or empty when the file has no second value
};

ModelFile modelimport2d(const std::string& modfile);
// The same as a model record (Lay 0, R empty).
Model modelimport2dRecord(const std::string& modfile);

}  // namespace veld
