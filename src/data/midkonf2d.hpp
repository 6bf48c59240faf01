#pragma once
// Pseudosection placement: the midpoint column and the configuration-code
// row of every datum.
#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld {

struct PseudoPositions {
    Eigen::RowVectorXd mids;   // regular column positions, step dm, on multiples of dm/2
    Eigen::VectorXd seps;      // distinct configuration codes, ascending
    Eigen::VectorXi ii;        // per datum: 1-based column in mids, 0 when off the grid
    Eigen::VectorXi kk;        // per datum: 1-based row in seps
    Eigen::VectorXd midpoint;  // per datum: midpoint x, rounded to 0.001
    double dm = 1;             // column step
};

// Configuration code = 10000*class + 100*(dipole factor - 1) + separation, in
// units of the median electrode spacing: 0 pole-pole, 1 pole-dipole, 2 dipole-pole
// with the pole right of M, 3 Wenner type, 4 Schlumberger type, 5 dipole-dipole,
// 7/8 gradient (8: MN centre left of the AB centre). Only electrode x is used.
// A datum with B but without N is coded as the pole-dipole it is reciprocal to.
// Electrodes that do not differ in x have no spacing; codes then count in metres.
// The column grid is bounded by its memory: before it is built its bytes
// (pseudosectionBytes) are asked of the memory budget, and a grid beyond it,
// or beyond a column index, is refused naming the far electrode or the spread.
PseudoPositions midkonf2d(const DataSet& N);

// Bytes of a column grid of `columns` columns placing `data` data.
double pseudosectionBytes(double columns, Eigen::Index data);

}  // namespace veld
