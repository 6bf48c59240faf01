#pragma once
// The model grid of a data set and its homogeneous start model.
#include <optional>

#include "data/dataset.hpp"
#include "data/model.hpp"

namespace veld {

// The largest grids the programs build: far beyond any field line, and small
// enough that a sensitivity row and the potential solver's mesh stay in memory.
inline constexpr Eigen::Index kMaxGridColumns = 20000;
inline constexpr Eigen::Index kMaxGridLayers = 5000;
inline constexpr Eigen::Index kMaxGridCells = 4000000;

// Number of cells of width step from min(pos) - extra*step to max(pos) + extra*step.
// Throws veld::Error before anything is allocated when that exceeds limit (or
// is not a finite count): the message names the electrode (1-based row of
// pos) farthest from its nearest neighbour when it spreads the line, or the
// spread against the step otherwise. axis is "x" or "z", what "columns" or
// "layers"; from, when given, replaces min(pos) as the low end (the surface).
Eigen::Index gridCellCount(const Eigen::Ref<const Eigen::VectorXd>& pos, double step, double extra, Eigen::Index limit,
                           const char* axis, const char* what, std::optional<double> from = std::nullopt);

// A grid the programs can build from these nodes: at least two finite,
// ascending nodes across and in depth, and no more than kMaxGridColumns
// columns, kMaxGridLayers layers and kMaxGridCells cells. Throws veld::Error
// saying what is wrong before anything of the grid's size is allocated.
void requireGridBounds(const Eigen::Ref<const Eigen::VectorXd>& x, const Eigen::Ref<const Eigen::VectorXd>& z);

// Cell boundaries along the line from the electrode spacing (zusatz extra
// cells beyond the outermost electrodes, and extra layers below the deepest
// borehole electrode), depth boundaries from the depth sensitivity or the
// borehole electrode depths, and every cell at the start resistivity (median
// of N.r, rounded to a multiple of 10 above 20). Returns x, z, M and also Lay
// (the start resistivity), R (the start resistivity per datum) and Cov (empty);
// Mref and isfor are left alone. Writes two message lines.
Model modelfromdata2d(const DataSet& N, double zusatz = 1);

}  // namespace veld
