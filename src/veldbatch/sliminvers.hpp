#pragma once
#include <Eigen/Dense>

#include "base/options.hpp"

namespace veld::batch {

struct SlimStep {
    Eigen::VectorXd dM;  // update per cell
    double lam = 0;      // lambda, or the chosen count of a TSVD / CGLS sweep
};

// One inversion step of the batch program: the inversion step with the batch
// program's fill-ins, no cell constraints, and both sweep modes choosing at the
// corner of the L-curve on linear normalised axes.
SlimStep sliminvers(const Eigen::MatrixXd& S, const Eigen::VectorXd& dR, const InvOptions& INV,
                    const Eigen::VectorXd& err, const Eigen::VectorXd& dM0, const Eigen::VectorXd& x,
                    const Eigen::VectorXd& z);
// The same without a copy of S: the matrix is lent to the step and is back,
// unchanged, when the call returns or throws.
SlimStep sliminvers(Eigen::MatrixXd& S, const Eigen::VectorXd& dR, const InvOptions& INV, const Eigen::VectorXd& err,
                    const Eigen::VectorXd& dM0, const Eigen::VectorXd& x, const Eigen::VectorXd& z);

}  // namespace veld::batch
