#pragma once
// Bounds on the grids built along a line: the model grid's cells grow with
// the spread of the electrodes, so they are counted, and refused, before
// anything of their size is allocated.
#include <optional>
#include <string>

#include <Eigen/Dense>

namespace veld {

// The largest model grids the programs build: far beyond any field line, and
// small enough that a sensitivity row and the potential solver's mesh stay in
// memory.
inline constexpr Eigen::Index kMaxGridColumns = 20000;
inline constexpr Eigen::Index kMaxGridLayers = 5000;
inline constexpr Eigen::Index kMaxGridCells = 4000000;

// An electrode that stands out: its nearest neighbour along the axis lies
// more than 100 times the median of those distances away. row is 0-based.
struct OutlyingElectrode {
    Eigen::Index row;
    double at, gap;
};
std::optional<OutlyingElectrode> outlyingElectrode(const Eigen::Ref<const Eigen::VectorXd>& pos);
// "electrode 8 at x=5000 m lies 4986 m from its neighbour"
std::string outlyingText(const OutlyingElectrode& o, const char* axis);

// Number of cells of width step from min(pos) - extra*step to max(pos) + extra*step.
// Throws veld::Error before anything is allocated when that exceeds limit (or
// is not a finite count): the message names the electrode (1-based row of
// pos) farthest from its nearest neighbour when it spreads the line, or the
// spread against the step otherwise. axis is "x" or "z", what "columns" or
// "layers"; from, when given, replaces min(pos) as the low end (the surface).
Eigen::Index gridCellCount(const Eigen::Ref<const Eigen::VectorXd>& pos, double step, double extra, Eigen::Index limit,
                           const char* axis, const char* what, std::optional<double> from = std::nullopt);

// What spreads a grid of step-sized cells over the positions pos from lo
// upwards: "electrode <e> at <axis>=... m lies ... m from its neighbour" for the
// electrode (1-based row of pos) farthest from its nearest neighbour when it
// lies far from the others, else "the electrodes span ... m in <axis> with a
// <stepName> of ... m".
std::string gridSpreadCause(const Eigen::Ref<const Eigen::VectorXd>& pos, double lo, double step, const char* axis,
                            const char* stepName);

// The refusal of gridCellCount for a grid that would need `cells` cells (or
// columns) of size step from lo upwards: "electrode <e> at <axis>=... lies ...
// from its neighbour: <grid> would need <cells> <what> (at most <limit>)", or
// the spread of pos against the step. grid names the grid ("the model grid"),
// stepName its step ("cell size").
[[noreturn]] void refuseGridSize(const Eigen::Ref<const Eigen::VectorXd>& pos, double lo, double step, double cells,
                                 Eigen::Index limit, const char* axis, const char* what,
                                 const char* grid = "the model grid", const char* stepName = "cell size");

}  // namespace veld
