#pragma once
// Configurations measured in two data sets of the same electrode layout.
#include <Eigen/Dense>
#include <vector>

#include "data/dataset.hpp"

namespace veld {

// Positions (0-based) in N1 and in N2 of every electrode quadruple (a, b, m, n)
// present in both, each distinct quadruple once (its first occurrence), in
// ascending order of a, then b, m, n. Only the same numbers in the same roles
// pair: a reciprocal or reversed configuration does not.
struct ConfigPairs {
    std::vector<Eigen::Index> i1, i2;
};
ConfigPairs commonConfigurations(const DataSet& N1, const DataSet& N2);

}  // namespace veld
