#pragma once
// A survey of 1026 data on a 48-electrode line and models whose responses
// are known exactly: for the forward tests and the forward benchmarks.
#include <string>

#include "base/options.hpp"
#include "data/dataset.hpp"

namespace veld::testing {

// Wenner a = 1..15 and dipole-dipole a = 1..3, n = 1..6 on 48 surface
// electrodes at 1 m (1026 data).
DataSet survey1026();

// A model on the data set's own grid (modelfromdata2d) with the apparent
// resistivities it gives.
struct KnownModel {
    std::string name;
    Eigen::VectorXd x, z;  // model grid
    Eigen::MatrixXd M;     // cell resistivities
    Eigen::VectorXd Lay;   // layer backgrounds
    ForOptions FOR;        // silent
    Eigen::VectorXd R;     // the exact apparent resistivity of every datum
};

// Homogeneous ground of rho.
KnownModel halfSpace(const DataSet& N, double rho);

// rho1 over rho2, the boundary at depth h (the nearest model node moved
// there); the answer from the layered-earth response.
KnownModel twoLayers(const DataSet& N, double rho1, double rho2, double h);

// rho1 left and rho2 right of a vertical contact at x = xc (a model node
// added there unless one lies there); the boundary cells continue the edge
// cells (fillup).
KnownModel verticalContact(const DataSet& N, double xc, double rho1, double rho2);

// Surface potential at xp of a unit surface current at xs beside a vertical
// contact at xc (rho1 left of it, rho2 right of it), by images.
double contactPotential(double xs, double xp, double xc, double rho1, double rho2);

// Largest relative deviation of R from the model's answer.
double worstDeviation(const Eigen::VectorXd& R, const KnownModel& m);

}  // namespace veld::testing
