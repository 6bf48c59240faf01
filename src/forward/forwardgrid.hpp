#pragma once
// The grid the potential solver works on: the model grid refined, surrounded
// by boundary cells on both sides and below, with one conductivity per cell.
#include <Eigen/Dense>
#include <string>

#include "base/options.hpp"

namespace veld {

struct ForwardGrid {
    int zref = 1;   // every model layer split into zref grid rows
    int ref = 1;    // every model column split into ref grid columns
    int nb = 0;     // boundary columns on each side (zusatz + rand)
    int zrand = 0;  // boundary rows below the model
    int nx = 0;     // model columns
    int nz = 0;     // model layers

    Eigen::VectorXd X;  // node positions along x, m, ascending (nx*ref + 1 + 2*nb)
    Eigen::VectorXd Z;  // node depths, m, ascending from the surface (nz*zref + 1 + zrand)

    // Conductivities, S/m: (Z.size()-1) rows (depth cells, top first) by
    // (X.size()-1) columns (cells along x, left first).
    Eigen::MatrixXd Sigmac;

    // Model column (0-based) of every grid column; -1 for the boundary columns.
    Eigen::VectorXi colModel;
    // Model layer (0-based) of every grid row; -1 for the rows below the model.
    Eigen::VectorXi rowModel;

    Eigen::Index rows() const { return Sigmac.rows(); }
    Eigen::Index cols() const { return Sigmac.cols(); }
    // Grid node of model node x(i) and z(k) (both 0-based).
    Eigen::Index xNode(Eigen::Index i) const { return nb + i * ref; }
    Eigen::Index zNode(Eigen::Index k) const { return k * zref; }
    // Model cell number i + k*nx of grid cell (row, col), or -1 for a boundary cell.
    Eigen::Index modelCell(Eigen::Index row, Eigen::Index col) const {
        const int i = colModel(col), k = rowModel(row);
        return (i < 0 || k < 0) ? -1 : i + Eigen::Index(k) * nx;
    }
};

// Bounds of the boundary cells within which the element mesh of the
// potentials stays small and its response sound: the growth factor from one
// cell to the next, and the distance of the farthest node from the model in
// widths of the edge cell it continues.
inline constexpr double kMaxBoundaryGrowth = 1000, kMaxBoundaryReach = 1e6;

// "the forward grid of 80352 cells (9x8928, <settings>)" with the electrode
// that spreads the line far beyond the others, when one does (of elec's x
// column): what a refusal of the forward calculation names.
std::string forwardGridText(double rows, double cols, const std::string& settings, const Eigen::MatrixXd& elec);
std::string forwardGridText(const ForwardGrid& G, const Eigen::MatrixXd& elec);

// Fill-ins of the forward options on the caller's copy: rand 4, prolong 4,
// zusatz 2, refine 0, silent 0 (zref and fillup stay as given).
ForOptions forwardDefaults(ForOptions FOR);

// The least bytes a forward calculation with the electrodes elec takes on
// the forward grid of model grid x, z: the grid's conductivities and the
// potential solver's least need on it (potkernLeastBytes).
double forwardLeastBytes(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& elec,
                         const ForOptions& FOR);

// Refuses, as forwardgrid does before it builds the grid, a forward
// calculation on model grid x, z that would not fit beside `beside` bytes
// that stay held while it runs ("<grid>, with <besideText> beside it would
// need ..."): asked when the model grid is built, so that a run which cannot
// end is refused before the work ahead of its forward calculation. Returns
// the least need (forwardLeastBytes).
double requireForwardRoom(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& elec,
                          const ForOptions& FOR, double beside = 0, const std::string& besideText = {});

// Builds the forward grid of model grid x (nx+1), z (nz+1), resistivities M
// (nx x nz, Ohm m) and layer backgrounds Lay (empty, one value, or one per
// layer and one below; 0, negative or non-finite means no background).
// elec is the electrode table: any depth (column 2) other than 0 marks the
// deepest right-most cell. Missing FOR fields take forwardDefaults.
// Writes the "Adding boundaries" and "Forward Calculation" messages unless
// FOR.silent. Throws "Something is wrong!" for repeated or descending nodes;
// refuses, before building it, a grid on which the forward calculation would
// not fit the memory available (MemoryShortage naming the grid, the boxes of
// the forward options that shaped it and an electrode far from the others),
// and boundary cells growing or reaching beyond their bounds.
ForwardGrid forwardgrid(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& M,
                        const Eigen::VectorXd& Lay, const Eigen::MatrixXd& elec, const ForOptions& FOR);

}  // namespace veld
