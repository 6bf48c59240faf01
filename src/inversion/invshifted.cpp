/*
 * Solves one damped least-squares problem for a whole sequence of shifts and returns one member of
 * it. The shifts are generated first, the memory need is checked, and a single cgshifted run then
 * gives every solution as a column of the sweep. One column index addresses solutions, norms and
 * shifts alike, so their order must stay aligned. That index comes from the chooser when INV.auto_
 * is 0, and otherwise from the curvature of the norms.
 */
#include "inversion/invshifted.hpp"

#include <chrono>
#include <cmath>

#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "base/message.hpp"
#include "eqsolve/cgshifted.hpp"
#include "inversion/lkurv.hpp"
#include "inversion/sweepfile.hpp"

namespace veld {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

// The L-curve column; the first member when the curve gives none.
Index lcurveColumn(const Sweep& s) {
    // lcurvature throws below three points, so a short sweep takes its first shift instead.
    // Passing the non-empty ak makes lkurv use the norms unscaled.
    if (s.rho.size() < 3) return 0;
    return lkurv(s.rho, s.eta, s.ak).value_or(0);
}

}  // namespace

VectorXd shiftSequence(double startlam, double minlam, double kuh) {
    if (!(startlam > 0) || !std::isfinite(startlam) || !(minlam > 0) || !std::isfinite(minlam))
        throw Error("Shifts must be positive and finite");
    if (!(kuh > 0 && kuh < 1)) throw Error("The shift ratio must lie between 0 and 1");
    // The added 1 carries the sequence up to one step past minlam: 1, 0.1 and 0.5 give trunc(3.32
    // + 1) = 4, hence the five shifts 1, 0.5, 0.25, 0.125 and 0.0625.
    const double kmax = std::trunc(-std::log(startlam / minlam) / std::log(kuh) + 1);
    if (kmax < 0) throw Error(fmt::sprintf("No shift lies between %g and %g", startlam, minlam));
    // Tested while still a double, so a quotient that overflowed to infinity is rejected before
    // the conversion to Index.
    if (kmax > 10000) throw Error(fmt::sprintf("Too many shifts (%g)", kmax + 1));
    const Index K = static_cast<Index>(kmax) + 1;
    VectorXd ak(K);
    for (Index k = 0; k < K; ++k) ak(k) = startlam * std::pow(kuh, static_cast<double>(k));
    return ak;
}

InvShiftedResult invshifted(const Sensitivity& A, const VectorXd& y, double startlam, double minlam,
                            double kuh, const InvOptions& INV, const InvShiftedContext& ctx) {
    InvShiftedResult res;
    res.sweep.ak = shiftSequence(startlam, minlam, kuh);
    const Index nd = sensDataCount(A), nc = sensCellCount(A), K = res.sweep.ak.size();
    requireMemory(cgshiftedBytes(nd, nc, K),
                  fmt::sprintf("the shifted-CG sweep of %d shifts on %d data x %d cells", K, nd, nc));
    const auto t0 = std::chrono::steady_clock::now();
    CgShiftedResult cg = namingOutOfMemory("The shifted-CG sweep", [&] {
        return cgshifted(A, y, res.sweep.ak, ctx.maxiter, ctx.progress ? *ctx.progress : noProgress());
    });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    res.sweep.DM = std::move(cg.X);
    res.sweep.rho = cg.rho;
    res.sweep.eta = cg.eta;
    res.rho = cg.rho;
    res.eta = cg.eta;
    res.iter = cg.iter;
    const Sweep& s = res.sweep;
    // Written before the choice, so the norms and shifts are on disk even if the chooser's answer
    // is rejected below.
    if (!ctx.sweepFile.empty()) writeSweepFile(ctx.sweepFile, s.rho, s.eta, s.ak);
    message(fmt::sprintf("Solved shifted systems(lam=%.3f-%.3f, %.2fs %d Iterations)", s.ak.maxCoeff(),
                         s.ak.minCoeff(), secs, cg.iter));
    if (cg.capped)
        message(fmt::sprintf("Shifted CG stopped after %d iterations before all shifts converged", cg.iter));

    if (INV.auto_ && *INV.auto_ == 0) {
        if (!ctx.sweepFile.empty()) writeSweepFile(ctx.sweepFile, s.rho, s.eta, s.ak);
        std::optional<Index> pick;
        if (ctx.chooser) pick = ctx.chooser->choose(s);
        // The index addresses columns directly further down, so it is checked here; the message
        // counts from 1.
        if (pick && (*pick < 0 || *pick >= s.DM.cols()))
            throw Error(fmt::sprintf("Chosen model %d is not one of the %d candidates", *pick + 1, s.DM.cols()));
        res.chosen = pick ? *pick : lcurveColumn(s);
    } else {
        res.chosen = lcurveColumn(s);
        message(fmt::sprintf("Choosing alpha_%d=%g", res.chosen + 1, s.ak(res.chosen)));
    }
    res.x = s.DM.col(res.chosen);
    res.lambda = s.ak(res.chosen);
    return res;
}

}  // namespace veld
