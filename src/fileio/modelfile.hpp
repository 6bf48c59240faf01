#pragma once
// Model text file (.mod), VTK export and the borehole file.
#include <optional>
#include <string>
#include <vector>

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

// Legacy ASCII VTK file of log10 resistivity; a rectilinear grid, or an
// unstructured grid under a topography with two or more distinct heights.
// Empty x or z: cell numbers as coordinates.
void vtkexport2d(const std::string& outfile, const Eigen::MatrixXd& M,
                 const Eigen::VectorXd& x = Eigen::VectorXd(), const Eigen::VectorXd& z = Eigen::VectorXd(),
                 const Eigen::MatrixXd& topo = Eigen::MatrixXd(),
                 const Eigen::VectorXd& coverage = Eigen::VectorXd());

struct Borehole {
    Eigen::VectorXd pos;                  // borehole positions x, m
    std::vector<Eigen::VectorXd> lay;     // layer depths > 0 per borehole
    std::optional<std::vector<Eigen::VectorXi>> nlay;  // nearest z numbers (1-based), with z
};

Borehole loadborfile(const std::string& borfile,
                     const std::optional<Eigen::VectorXd>& z = std::nullopt);

}  // namespace veld
