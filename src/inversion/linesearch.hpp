#pragma once
#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld {

struct LineSearchResult {
    double tauopt = 0;     // 0 or one of 1/num, 2/num, ..., 1
    Eigen::VectorXd appR;  // response interpolated at tauopt (oldR for 0)
};

// Step fraction with the smallest misfit between the current response oldR
// and the response R of the full update, interpolated geometrically (islog)
// or linearly; 0 when even the best fraction fits worse than oldR.
LineSearchResult linesearch(const DataSet& N, const Eigen::VectorXd& oldR, const Eigen::VectorXd& R,
                            bool islog = true, int num = 20);

}  // namespace veld
