/*
 * Tries num equally spaced fractions of a step on interpolated responses, so no forward
 * calculation is needed, and keeps the one with the smallest chi2. The unmoved response is the
 * reference that the winner must not exceed.
 */
#include "inversion/linesearch.hpp"

#include "base/error.hpp"
#include "base/misfit.hpp"

namespace veld {

LineSearchResult linesearch(const DataSet& N, const Eigen::VectorXd& oldR, const Eigen::VectorXd& R, bool islog,
                            int num) {
    if (num < 1) throw Error("The line search: needs at least one candidate");
    if (!N.err) throw Error("The line search: the data set has no errors");
    if (oldR.size() != N.r.size() || R.size() != N.r.size())
        throw Error("The line search: responses and data differ in length");
    const double lolo = islog ? 1 : 0;
    auto candidate = [&](double tau) -> Eigen::VectorXd {
        // Equals oldR * (R / oldR)^tau, so both responses must be positive; 10 and 40 give 20 at
        // tau = 0.5.
        if (islog) return (oldR.array() * (tau * (R.array().log() - oldR.array().log())).exp()).matrix();
        return oldR + tau * (R - oldR);
    };
    const double ch0 = chi2(N.r, oldR, *N.err, lolo);
    const double di = 1.0 / num;
    double best = 0;
    int nn = 0;
    for (int i = 1; i <= num; ++i) {
        const double ch = chi2(N.r, candidate(i * di), *N.err, lolo);
        if (i == 1 || ch < best) {  // NaN never wins
            best = ch;
            nn = i;
        }
    }
    LineSearchResult res;
    // A tie with the old misfit still takes the step.
    res.tauopt = best > ch0 ? 0 : nn * di;
    res.appR = res.tauopt == 0 ? oldR : candidate(res.tauopt);
    return res;
}

}  // namespace veld
