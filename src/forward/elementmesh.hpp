#pragma once
// The element mesh of the point-source potentials (forward/potkern.hpp): the
// grid's lines and lines through every source and observation point, split
// so that elements are small at the points (smaller still at conductivity
// jumps near them) and grow away from them, reaching beyond the grid.
#include <Eigen/Dense>
#include <vector>

#include "forward/potkern.hpp"

namespace veld::fe {

struct ElementMesh {
    Eigen::VectorXd x, z;         // node columns along x and in depth, z[0] the surface
    Eigen::MatrixXd sigma;        // conductivity per element, rows along depth
    std::vector<double> spacing;  // per point (the sources, then the observation points): distance to the nearest other
    std::vector<bool> hasJump;    // per point: a conductivity jump lies within reach of it

    int nxn() const { return static_cast<int>(x.size()); }
    int nzn() const { return static_cast<int>(z.size()); }
    int nodes() const { return nxn() * nzn(); }
    int node(int ix, int iz) const { return ix + iz * nxn(); }
};

// The mesh of the grid xg by zg with cell conductivities sg for the sources
// (sx, sz) and the observation points (px, pz).
ElementMesh elementMesh(const Eigen::VectorXd& xg, const Eigen::VectorXd& zg, const Eigen::MatrixXd& sg,
                        const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                        const Eigen::VectorXd& pz, const PotkernSettings& settings);

// Locates v on the node column g: cell index and local coordinate in [0, 1].
void locate(const Eigen::VectorXd& g, double v, int& cell, double& t);

// Distance from v to the interval [a, b] (0 inside it).
inline double gap(double v, double a, double b) { return v < a ? a - v : (v > b ? v - b : 0.0); }

// Cells whose closure holds v (one, or two when v is on a node), snapping v
// onto a node within a tiny tolerance.
void touching(const Eigen::VectorXd& g, double& v, int& c0, int& c1);

}  // namespace veld::fe
