/*
 * Starts from a uniform earth at the median apparent resistivity and improves it in log space. In
 * each step the log residual gives an update, fwd2d1d computes the response of the full update,
 * linesearch picks the fraction tau of it to keep, and the model and its response are then
 * recomputed with that fraction. The sensitivity S is updated from step to step, while the
 * factored normal matrix stays that of the start.
 */
#include "inversion/full1dinv.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/misfit.hpp"
#include "base/stats.hpp"
#include "base/rounding.hpp"
#include "forward/fwd2d1d.hpp"
#include "forward/zparam.hpp"
#include "inversion/broyden.hpp"
#include "inversion/linesearch.hpp"

namespace veld {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

}  // namespace

Full1dResult full1dinv(const DataSet& N, const VectorXd& z, std::ostream& out) {
    if (N.r.size() == 0) throw Error("No data for the 1D inversion");
    if (N.r.size() != N.size())
        throw Error(fmt::sprintf("%d apparent resistivities for %d data", N.r.size(), N.size()));
    const Eigen::Index nl = z.size();
    MatrixXd S = sens1d(z, N);
    const MatrixXd STS = S.transpose() * S;
    const double lam = 10;
    const MatrixXd A = STS + lam * MatrixXd::Identity(nl, nl);
    // The term lam on the diagonal makes A positive definite even with more layers than data, so
    // this one factorisation can serve all five steps.
    const Eigen::LDLT<MatrixXd> solver(A);

    const double rho = median(N.r);
    Full1dResult res;
    res.Bg = VectorXd::Constant(nl, rho);
    res.R = VectorXd::Constant(N.r.size(), rho);
    VectorXd& Bg = res.Bg;
    VectorXd& R = res.R;
    const VectorXd logr = N.r.array().log();
    out << fmt::sprintf("It %d: min/max=%g/%g RMS=%.2f%%\n", 0, rndig(Bg.minCoeff()), rndig(Bg.maxCoeff()),
                        rms(N.r, R));
    for (int it = 1; it <= 5; ++it) {
        const VectorXd dR = logr - VectorXd(R.array().log());
        const VectorXd dBg = solver.solve(S.transpose() * dR);
        const VectorXd nBg = Bg.array() * dBg.array().exp();
        const VectorXd oldR = R;
        R = fwd2d1d(N, nBg, z);
        const double tau = linesearch(N, oldR, R).tauopt;
        // The exponential keeps every layer positive: with tau 0.5 and a log step of 0.2 a
        // resistivity grows by the factor exp(0.1), about 1.105.
        Bg = Bg.array() * (tau * dBg.array()).exp();
        R = fwd2d1d(N, Bg, z);
        out << fmt::sprintf("It %d: tau=%.2f min/max=%g/%g RMS=%.2f%%\n", it, tau, rndig(Bg.minCoeff()),
                            rndig(Bg.maxCoeff()), rms(N.r, R));
        // Broyden update with the full step; a zero step has nothing to say
        // about the sensitivity.
        broydenUpdate(S, R.array().log() - oldR.array().log(), dBg);
    }
    return res;
}

}  // namespace veld
