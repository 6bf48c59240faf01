/*
 * Runs invers twice on the same log data, with ln rho and then ln(rho*fak) subtracted, and turns
 * the difference between the two updates into one index per cell.
 */
#include "resolution/getdoi.hpp"

#include <cmath>

#include <fmt/printf.h>

#include "base/error.hpp"

namespace veld {

Eigen::VectorXd getdoi(const Eigen::VectorXd& Rhoa, const Sensitivity& S, double rho, double fak,
                       const std::optional<InvOptions>& INV, double err, const InversContext& ctx) {
    if (!(rho > 0) || !std::isfinite(rho))
        throw Error(fmt::sprintf("Reference resistivity %g is not positive", rho));
    for (Eigen::Index i = 0; i < Rhoa.size(); ++i)
        if (!(Rhoa(i) > 0) || !std::isfinite(Rhoa(i)))
            throw Error(fmt::sprintf("Apparent resistivity %d (%g) is not positive", i + 1, Rhoa(i)));

    InvOptions inv;
    if (INV) {
        inv = *INV;
    } else {
        inv.redu = 0;
        inv.mitschicht = 0;
        inv.method = 2;
        inv.auto_ = 1;
    }
    // Set after the copy, so these two values override whatever INV holds.
    inv.method = 0;
    inv.lam = 100;
    const Eigen::VectorXd e = Eigen::VectorXd::Constant(1, err);
    const Eigen::VectorXd logRhoa = Rhoa.array().log();

    const Eigen::VectorXd dR1 = logRhoa.array() - std::log(rho);
    const Eigen::VectorXd dM1 = invers(S, dR1, inv, e, {}, ctx).dM;
    const Eigen::VectorXd dR2 = logRhoa.array() - std::log(rho * fak);
    const Eigen::VectorXd dM2 = invers(S, dR2, inv, e, {}, ctx).dM;

    const double lf = std::log(fak);
    // With fak 1.1, lf is about 0.0953. A cell whose second update is lower by exactly lf gives 0;
    // equal updates give 1.
    return ((lf + (dM2 - dM1).array()).abs() / lf).matrix();
}

}  // namespace veld
