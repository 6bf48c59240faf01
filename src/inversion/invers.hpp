#pragma once
// One model update of the regularised Gauss-Newton inversion.
#include <filesystem>
#include <optional>

#include <Eigen/Dense>

#include "base/options.hpp"
#include "base/progress.hpp"
#include "forward/sensmatrix.hpp"

namespace veld {

// Cell constraints, shaped like the model (nx x nz): FIX 0 free, -1 fixed,
// k > 0 member of group k; XX ((nx-1) x nz) and ZZ (nx x (nz-1)) weaken the
// smoothness across a boundary (1 decouples). A mis-sized array is ignored.
struct CellConstraints {
    Eigen::MatrixXd FIX, XX, ZZ;
};

// The candidates of a sweep: column k of DM is the cell update for ak(k), with
// misfit rho(k) and model norm eta(k).
struct Sweep {
    Eigen::MatrixXd DM;
    Eigen::VectorXd rho, eta, ak;
};

// The interactive choice over a sweep (the chooser window).
class LambdaChooser {
public:
    virtual ~LambdaChooser() = default;
    // The chosen column (0-based), or nothing for Cancel (the L-curve choice).
    virtual std::optional<Eigen::Index> choose(const Sweep& sweep) = 0;
};

struct InversContext {
    Eigen::VectorXd x, z;             // model grid (cell boundaries); needed by method 0
    CellConstraints constraints;
    LambdaChooser* chooser = nullptr;  // without one the interactive mode takes the L-curve
    std::filesystem::path sweepFile = "rhoeta.mat";  // empty: not written
    Progress* progress = nullptr;
};

struct InversResult {
    Eigen::VectorXd dM;                  // update per cell
    double lam = 0;                      // lambda, truncation level or iteration count used
    std::optional<Sweep> sweep;          // the sweep, when one was computed
    std::optional<Eigen::Index> chosen;  // its chosen column (0-based)
};

// S: sensitivity; dR: data residual; err: relative errors (one per datum or one
// for all, all > 0); dM0: deviation from the reference model (empty or the
// single 0: zeros). Options missing from INV take their defaults. Refused
// (MemoryShortage naming the step, its method and size) before anything is
// built when its working set does not fit; a stop asked for on ctx.progress
// ends it between solver iterations (WorkCancelled).
InversResult invers(const Sensitivity& S, const Eigen::VectorXd& dR, const InvOptions& INV = {},
                    const Eigen::VectorXd& err = Eigen::VectorXd::Constant(1, 0.1),
                    const Eigen::VectorXd& dM0 = {}, const InversContext& ctx = {});

// Bytes the step holds at its peak beside its inputs: the parameter and
// constraint matrices, the solver's vectors and blocks, the candidates of a
// sweep and the copies a method makes of S (the truncated SVD keeps only the
// right singular vectors it can use when all of them would not fit).
double inversBytes(const Sensitivity& S, const InvOptions& INV = {}, const InversContext& ctx = {});

// The candidate lambdas of a method-0 sweep: 1000 * 0.8^k down to the first
// value below minlam (1 when lam <= 0).
Eigen::VectorXd sweepLambdas(double lam);

// The L-curve choice with the fallbacks of the step: fewer than three
// candidates, or no curvature that is a number, take the smallest misfit.
Eigen::Index lcurveChoice(const Eigen::VectorXd& rho, const Eigen::VectorXd& eta,
                          const Eigen::VectorXd& ak);

}  // namespace veld
