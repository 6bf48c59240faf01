/*
 * Refuses a misfit in stages: empty data, unusable errors or a response of the wrong length throw
 * before the computation, and measures that are not finite throw after it.
 */
#include "data/datamisfit.hpp"

#include <fmt/printf.h>

#include <cmath>
#include <string>

#include "base/error.hpp"
#include "base/misfit.hpp"
#include "base/textscan.hpp"

namespace veld {
MisfitPair misfitOf(const DataSet& N, const Eigen::VectorXd& R, double lolo) {
    const Eigen::Index nd = N.r.size();
    if (nd == 0) throw Error("The data set holds no data: there is no misfit");
    if (!N.err || N.err->size() != nd || !N.err->allFinite() || !(N.err->array() > 0).all())
        throw Error("The data have no valid errors: the misfit cannot be computed");
    if (R.size() != nd)
        throw Error(fmt::sprintf("The model response has %d values for %d data: the misfit cannot be computed",
                                 R.size(), nd));
    const MisfitPair m{rms(N.r, R), chi2(N.r, R, *N.err, lolo)};
    if (std::isfinite(m.rms) && std::isfinite(m.chi2)) return m;
    // Reached when a measure is not finite; a value of zero or below passes unnoticed if both
    // measures stay finite. The loop looks for a datum to name.
    for (Eigen::Index j = 0; j < nd; ++j)
        if (!(N.r(j) > 0) || !std::isfinite(N.r(j)) || !(R(j) > 0) || !std::isfinite(R(j)))
            throw Error(fmt::sprintf("The misfit is not a number: datum %d has the apparent resistivity %s and the "
                                     "response %s",
                                     static_cast<int>(j + 1), num("%g", N.r(j)), num("%g", R(j))));
    // No single datum explains the failure here, for instance when a sum overflowed, so both
    // measures are reported.
    throw Error(fmt::sprintf("The misfit is not a number (chi^2=%s, RMS=%s%%)", num("%g", m.chi2), num("%g", m.rms)));
}

}  // namespace veld
