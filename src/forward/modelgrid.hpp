#pragma once
// The model grid of a data set and its homogeneous start model.
#include <optional>

#include "data/dataset.hpp"
#include "data/gridlimits.hpp"
#include "data/model.hpp"

namespace veld {

// A grid the programs can build from these nodes: at least two finite,
// ascending nodes across and in depth, and no more than kMaxGridColumns
// columns, kMaxGridLayers layers and kMaxGridCells cells. Throws veld::Error
// saying what is wrong before anything of the grid's size is allocated.
void requireGridBounds(const Eigen::Ref<const Eigen::VectorXd>& x, const Eigen::Ref<const Eigen::VectorXd>& z);

// Refuses, as modelfromdata2d would, a data set whose model grid cannot be
// built (too many columns or layers for the spread of its electrodes), without
// building it or writing a message.
void requireModelGrid(const DataSet& N, double zusatz = 1);

// Cell boundaries along the line from the electrode spacing (zusatz extra
// cells beyond the outermost electrodes, and extra layers below the deepest
// borehole electrode), depth boundaries from the depth sensitivity or the
// borehole electrode depths, and every cell at the start resistivity (median
// of N.r, rounded to a multiple of 10 above 20). Returns x, z, M and also Lay
// (the start resistivity), R (the start resistivity per datum) and Cov (empty);
// Mref and isfor are left alone. Writes two message lines.
Model modelfromdata2d(const DataSet& N, double zusatz = 1);

}  // namespace veld
