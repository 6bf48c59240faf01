#pragma once
// The finite-element system of the point-source potentials
// (forward/potkern.hpp) on one element mesh: bilinear rectangles, whose
// matrix for conductivity sigma and wavenumber k is sigma (K + k^2 M), on the
// pattern of the 9-point stencil, and what of it serves every call on that
// mesh.
#include <Eigen/Dense>
#include <array>
#include <functional>
#include <vector>

#include "forward/ldlfactor.hpp"

namespace veld::fe {

// Unit-conductivity element matrices of a bilinear rectangle a (x) by b (z),
// local nodes (0,0), (a,0), (a,b), (0,b).
struct Element {
    double K[4][4];
    double M[4][4];
};
Element element(double a, double b);

// Upper triangle of a symmetric matrix by compressed columns.
struct Pattern {
    std::vector<int> p, i;
    int find(int row, int col) const {
        for (int q = p[col]; q < p[col + 1]; ++q)
            if (i[q] == row) return q;
        return -1;
    }
};

// The pattern of the mesh of nxn by nzn nodes (node ix + iz nxn): a column
// holds the node's neighbours before it and ends on its diagonal.
Pattern ninePointPattern(int nxn, int nzn);

// Stiffness K and mass M of the mesh x by z for the element conductivities
// sigma, on the pattern.
void assemble(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& sigma, const Pattern& pat,
              std::vector<double>& sval, std::vector<double>& mval);

// What serves every call on one element mesh and set of observation points:
// the pattern, the unit matrices, the pivot order and the system renumbered
// by it, the factor's pattern and the points' paths in it.
struct MeshSystem {
    Eigen::VectorXd x, z, ox, oz;      // the mesh and the observation points
    Pattern pat;                       // upper triangle, node order
    std::vector<double> s1val, m1val;  // stiffness and mass of unit conductivity, node order
    std::vector<int> pinv;             // node -> pivot
    std::vector<int> pivotEntry;       // entry in node order -> entry in pivot order
    std::vector<int> pp, pi;           // upper triangle in pivot order, compressed columns
    FactorPattern F;
    ObservationPaths paths;

    // Whether it was built for the mesh xm by zm and the points (oxm, ozm).
    bool serves(const Eigen::VectorXd& xm, const Eigen::VectorXd& zm, const Eigen::VectorXd& oxm,
                const Eigen::VectorXd& ozm) const;

    // Builds it for the mesh and the points, each point read from the four
    // nodes of its element with the bilinear weights. beforeFactor learns the
    // number of entries of the factor before its pattern is stored (see
    // FactorPattern::build); a stop asked for ends it (Stopped), leaving it
    // to be built anew. stepDone, when given, is called at the end of each
    // of its kSteps steps: the pattern and the unit matrices, the order, the
    // renumbering, the factor's pattern, the points' paths.
    static constexpr int kSteps = 5;
    void build(const Eigen::VectorXd& xm, const Eigen::VectorXd& zm, const Eigen::VectorXd& oxm,
               const Eigen::VectorXd& ozm, const std::vector<std::array<int, 4>>& nodes,
               const std::vector<std::array<double, 4>>& weights,
               const std::function<void(std::int64_t entries)>& beforeFactor = {},
               const std::function<bool()>& stop = {}, const std::function<void()>& stepDone = {});

    // Bytes it holds.
    double bytes() const;
};

}  // namespace veld::fe
