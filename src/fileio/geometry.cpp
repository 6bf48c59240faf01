/*
 * Guards the factor routines of the data layer: without A entries they are not called.
 */
#include "fileio/geometry.hpp"

#include "data/getkonf.hpp"

namespace veld::fileio {

Eigen::VectorXd konf2d(const DataSet& N) {
    if (N.a.size() == 0) return Eigen::VectorXd();
    return getkonf2d(N);
}

Eigen::VectorXd konf(const DataSet& N) {
    if (N.a.size() == 0) return Eigen::VectorXd();
    return getkonf(N);
}

}  // namespace veld::fileio
