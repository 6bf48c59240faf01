#pragma once
// Sensitivity of every datum to every cell of the model grid for a
// homogeneous half-space: d ln rho_a / d ln rho_cell, built from the
// pole-pole kernel hskern (forward/hskern.hpp).
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <cstddef>
#include <functional>

#include "base/options.hpp"
#include "base/progress.hpp"
#include "data/dataset.hpp"
#include "forward/sensmatrix.hpp"

namespace veld {

// Pole-pole kernel: writes the nc cell values of the poles p1, p2 to out.
// Called from several threads at once.
using PoleKernel = std::function<void(const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                                      const Eigen::Vector2d& p1, const Eigen::Vector2d& p2, double* out)>;

struct SensRowOptions {
    PoleKernel kernel;           // empty: hskern
    unsigned threads = 0;        // 0: one per hardware thread
    // Bytes of pole-pair kernels computed ahead of the datum being assembled
    // (those kept for later data come on top).
    std::size_t memoryBudget = std::size_t(32) << 20;
    // A kernel that later data use again is kept for them; otherwise every
    // datum computes the kernels it needs (the same rows, with less memory).
    bool keep = true;
};

// The rows of all data, handed to visit(l, row) one by one in datum order on
// the calling thread: row[c] = k_l * (s(A,M) - s(B,M) - s(A,N) + s(B,N)), a
// term left out when one of its electrodes is absent (0). Each distinct pole
// pair is evaluated once, the pairs spread over worker threads.
// Electrode positions are columns 1 and 2 of N.elec ([x depth]).
// Throws veld::Error on a bad grid, electrode number or factor count, and for
// a row that holds a value that is not a finite number (naming its datum and
// cell, before visit sees it); an exception from the kernel or from visit
// stops the run and is rethrown.
// A stop asked for on progress ends the run between rows and between the
// pieces of the kernels computed ahead (WorkCancelled).
void sensitivityRows(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N,
                     const std::function<void(Eigen::Index l, const double* row)>& visit,
                     const SensRowOptions& opt = {}, Progress& progress = noProgress());

// Bytes a run of sensitivityRows holds at its peak beside its visitor: one
// row and the pole-pair kernels held at once (those computed ahead within
// opt.memoryBudget and those kept for data further on).
double sensitivityRowsBytes(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N,
                            const SensRowOptions& opt = {});

// opt with a budget for kernels ahead under which the run fits, beside the
// resultBytes its caller holds for the matrix, in what the process may still
// allocate: the budget is cut down, then kernels are no longer kept for later
// data, before the run is refused. Throws
// MemoryShortage ("the sensitivity of 114 data x 55110 cells would need ...")
// when even the kernels the data need at once do not fit.
SensRowOptions fitSensitivityRows(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N,
                                  double resultBytes, const SensRowOptions& opt = {});

// Bytes of the whole sensitivity at its peak: the dense data x cells matrix,
// or the room a sparse one reserves when INV.spsens > 0, and the rows'
// working set.
double sensitivityBytes(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N,
                        const InvOptions& INV = {}, const SensRowOptions& opt = {});

// Dense data x cells, or sparse transposed (TransposedSens) when
// INV.spsens > 0, with that threshold. Messages as the sensitivity stage writes them; the dense path is
// quiet when INV.silent > 0. Refused (MemoryShortage) before anything is
// allocated when it does not fit.
Sensitivity calcsens2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N,
                       const InvOptions& INV = {}, Progress& progress = noProgress(),
                       const SensRowOptions& opt = {});

// Cells x data, holding the entries whose magnitude exceeds sp.
TransposedSens spcalcsens2dt(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N,
                          double sp = 5e-4, Progress& progress = noProgress(), const SensRowOptions& opt = {});

}  // namespace veld
