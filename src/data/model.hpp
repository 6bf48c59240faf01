#pragma once
// The model record Mod: grid, cell resistivities and response.
#include <Eigen/Dense>

namespace veld {

struct Model {
    Eigen::VectorXd x;     // nx + 1 cell boundaries along the line, m
    Eigen::VectorXd z;     // nz + 1 depth boundaries, m, positive down, first normally 0
    Eigen::MatrixXd M;     // nx x nz cell resistivities, Ohm m; cell (i,j) is i + j*nx
    // Background layer resistivities of the 2-D response: one value, or one per
    // layer and normally one for the ground below (nz + 1); 0 or less: none.
    Eigen::VectorXd Lay;
    Eigen::VectorXd R;     // response, one apparent resistivity per datum (like N.r)
    Eigen::MatrixXd Cov;   // coverage, shaped like M, or empty while no sensitivity is known
    Eigen::MatrixXd Mref;  // reference model, shaped like M, or empty
    bool isfor = false;    // R is the response of the current M

    Eigen::Index nx() const { return x.size() > 0 ? x.size() - 1 : 0; }
    Eigen::Index nz() const { return z.size() > 0 ? z.size() - 1 : 0; }
};

}  // namespace veld
