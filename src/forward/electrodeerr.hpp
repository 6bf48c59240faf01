#pragma once
// Relative data errors caused by errors of the electrode positions along x.
#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "data/dataset.hpp"

namespace veld {

struct ElectrodeErr {
    Eigen::VectorXd maxerr;           // per datum: sum over electrodes of |E(d,e)| (worst case)
    Eigen::SparseMatrix<double> A;    // E * E^T, data by data (outputs >= 2)
    Eigen::SparseMatrix<double> E;    // E^T, electrodes by data (outputs == 3)
};

// Moves every electrode in turn by dx along x and records the relative change
// E(d,e) = (k1 - k0)/k0 of every datum's geometric factor; E stays sparse
// (a datum uses at most four electrodes). outputs (1..3) says which results
// are wanted: 1 maxerr only, 2 also A, 3 also E^T. A closed (ring) layout,
// whose single factor 1 stands for every datum, gives no change.
// Errors of getkonf (such as "No electrodes present!") reach the caller.
ElectrodeErr electrodeerr2d(const DataSet& N, double dx = 0.01, int outputs = 1);

}  // namespace veld
