#pragma once
// A damped least-squares sweep over a geometric sequence of shifts, solved in
// one shifted-CG run, and the choice of one member: by the L-curve, or by the
// user through the chooser.
#include <filesystem>
#include <optional>

#include <Eigen/Dense>

#include "base/options.hpp"
#include "base/progress.hpp"
#include "forward/sensmatrix.hpp"
#include "inversion/invers.hpp"

namespace veld {

struct InvShiftedContext {
    LambdaChooser* chooser = nullptr;                // without one the interactive mode takes the L-curve
    std::filesystem::path sweepFile = "rhoeta.mat";  // empty: not written
    Progress* progress = nullptr;
    int maxiter = 10000;                             // Lanczos steps at most
};

struct InvShiftedResult {
    Eigen::VectorXd x;       // the chosen solution
    double lambda = 0;       // its shift
    Eigen::VectorXd rho, eta;  // norms of the whole sweep
    Sweep sweep;             // all solutions (DM), their norms and the shifts (ak)
    Eigen::Index chosen = 0; // column of the choice (0-based)
    int iter = 0;            // Lanczos steps
};

// The shifts startlam * kuh^k, k = 0 .. fix(-ln(startlam/minlam)/ln(kuh) + 1);
// the last may lie below minlam. startlam and minlam must be positive and kuh
// lie between 0 and 1.
Eigen::VectorXd shiftSequence(double startlam = 1, double minlam = 0.0005, double kuh = 0.8);

// Solves (A^T A + a I) x = A^T y for every shift a of the sequence. INV.auto
// equal to 0 asks the chooser (Cancel: the L-curve), anything else takes the
// L-curve (its first member when the curve gives no choice). INV is only read.
InvShiftedResult invshifted(const Sensitivity& A, const Eigen::VectorXd& y, double startlam = 1,
                            double minlam = 0.0005, double kuh = 0.8, const InvOptions& INV = {},
                            const InvShiftedContext& ctx = {});

}  // namespace veld
