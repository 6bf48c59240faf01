#pragma once
// The model grid of a data set and its homogeneous start model.
#include "data/dataset.hpp"
#include "data/model.hpp"

namespace veld {

// Cell boundaries along the line from the electrode spacing (zusatz extra
// cells beyond the outermost electrodes, and extra layers below the deepest
// borehole electrode), depth boundaries from the depth sensitivity or the
// borehole electrode depths, and every cell at the start resistivity (median
// of N.r, rounded to a multiple of 10 above 20). Returns x, z, M and also Lay
// (the start resistivity), R (the start resistivity per datum) and Cov (empty);
// Mref and isfor are left alone. Writes two message lines.
Model modelfromdata2d(const DataSet& N, double zusatz = 1);

}  // namespace veld
