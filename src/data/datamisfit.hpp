#pragma once
// The misfit of a model response to a data set, refused when it is not a number.
#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld {

struct MisfitPair {
    double rms, chi2;
};

// rms of R against N.r, and chi2 with the errors N.err and lolo. An Error when
// the data have no valid errors (one finite positive error per datum), R is not
// one value per datum, or either value is not a finite number (naming the first
// datum with a value or response that is not positive and finite), so that no
// NaN enters a misfit history or line.
MisfitPair misfitOf(const DataSet& N, const Eigen::VectorXd& R, double lolo);

}  // namespace veld
