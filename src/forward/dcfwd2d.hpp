#pragma once
// The 2-D forward response of a resistivity model: apparent resistivities of
// every datum from the point-source potentials of the forward grid.
#include <Eigen/Dense>

#include "base/options.hpp"
#include "data/dataset.hpp"
#include "forward/potkern.hpp"

namespace veld {

struct ForwardResponse {
    Eigen::VectorXd R;     // normal response per datum, Ohm m (method 2: the reciprocal one)
    Eigen::VectorXd Rrez;  // reciprocal response per datum (NaN under method 1: not computed)
    Eigen::MatrixXd MEA;   // potentials: one row per electrode, one column per source, V/A
};

// Response with R, Rrez and MEA (R the normal response). x, z: model nodes;
// M: nx x nz resistivities; Lay: layer backgrounds; FOR: forward options
// (missing fields take their fill-ins on a copy). kernel: solver settings.
ForwardResponse dcfwd2dAll(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& M,
                           const Eigen::VectorXd& Lay, const DataSet& N, const ForOptions& FOR = {},
                           const PotkernSettings& kernel = {});

// The response alone: with every electrode a source the combined response
// (geometric mean of normal and reciprocal, with the buried-electrode rules).
// A response that is not a finite number is an Error naming its datum.
Eigen::VectorXd dcfwd2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& M,
                        const Eigen::VectorXd& Lay, const DataSet& N, const ForOptions& FOR = {},
                        const PotkernSettings& kernel = {});

// Front of potkern with the missing arguments filled in: without sz the
// sources lie on the surface; without px (and pz) the sources are the
// observation points; without pz the observation points lie on the surface.
Eigen::MatrixXd geo2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& sigma,
                      const Eigen::VectorXd& sx, const PotkernSettings& kernel = {});
Eigen::MatrixXd geo2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& sigma,
                      const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const PotkernSettings& kernel = {});
Eigen::MatrixXd geo2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& sigma,
                      const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                      const PotkernSettings& kernel = {});
Eigen::MatrixXd geo2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& sigma,
                      const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                      const Eigen::VectorXd& pz, const PotkernSettings& kernel = {});

}  // namespace veld
