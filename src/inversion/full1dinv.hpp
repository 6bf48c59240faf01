#pragma once
// One horizontally layered earth fitted to a whole 2-D data set: five damped
// Gauss-Newton steps on the log layer resistivities, each with a line search
// and a Broyden update of the sensitivity.
#include <iostream>

#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld {

struct Full1dResult {
    Eigen::VectorXd Bg;  // layer resistivities, one per boundary in z (the last the half-space)
    Eigen::VectorXd R;   // their response, one per datum
};

// N needs r, err, electrodes and geometric factors; z: layer tops, m, first 0.
// Writes one progress line for the start and one per step to out.
Full1dResult full1dinv(const DataSet& N, const Eigen::VectorXd& z, std::ostream& out = std::cout);

}  // namespace veld
