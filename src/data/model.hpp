#pragma once
// The model record Mod: grid, cell resistivities and response.
#include <Eigen/Dense>

namespace veld {

struct Model {
    Eigen::VectorXd x;     // nx + 1 cell boundaries along the line, m
    Eigen::VectorXd z;     // nz + 1 depth boundaries, m, positive down, first normally 0
    Eigen::MatrixXd M;     // nx x nz cell resistivities, Ohm m; cell (i,j) is i + j*nx
    Eigen::VectorXd Lay;   // background layer resistivities (scalar or per boundary)
    Eigen::VectorXd R;     // response, one apparent resistivity per datum
    Eigen::MatrixXd Cov;   // coverage, shaped like M, or empty
    Eigen::MatrixXd Mref;  // reference model, shaped like M, or empty
    bool isfor = false;    // R belongs to M

    Eigen::Index nx() const { return x.size() > 0 ? x.size() - 1 : 0; }
    Eigen::Index nz() const { return z.size() > 0 ? z.size() - 1 : 0; }
};

}  // namespace veld
