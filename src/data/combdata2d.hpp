#pragma once
// Merging two data sets.
#include "data/dataset.hpp"

namespace veld {

// Two electrodes are the same when every coordinate agrees within this many m.
inline constexpr double kSameElectrodeTol = 1e-6;

// Appends the data of N1 to those of N. Electrodes of N1 that stand where N
// has one are shared (the highest-numbered match of N wins), the others are
// appended; the merged table is then sorted by x. r and k are joined; each
// optional per-datum column (err, rho, ip, i, u, konf, iperr, allip, allrho
// and every entry of extra) is joined when both sets have it and dropped
// otherwise. Other fields come from N. Throws veld::Error for electrode
// numbers outside the tables, an absent A or M in N1, columns of unequal
// length, or electrode tables of different widths.
DataSet combdata2d(const DataSet& N, const DataSet& N1);

}  // namespace veld
