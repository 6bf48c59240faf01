#pragma once
// Depth boundaries of a model grid from the depth sensitivity of a data set,
// and the sensitivity of every datum to the layers of a layered earth.
#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld {

struct ZParam {
    Eigen::VectorXd zpar;   // boundaries, m, first 0
    Eigen::VectorXd depth;  // depths of the cumulative sensitivity curve, m
    Eigen::VectorXd curve;  // cumulative sensitivity at those depths (last >= 0.99)
};

// anz: number of layers (0: the number of distinct geometric factors, 10 when
// there are more than 12). lolo: maximum depth for logarithmic spacing
// (0: boundaries follow the depth sensitivity). Throws when the data give no
// usable sensitivity curve (no data, coincident electrodes, a datum without
// signal).
ZParam zparamCurve(const DataSet& N, double anz = 0, double lolo = 0);
Eigen::VectorXd zparam(const DataSet& N, double anz = 0, double lolo = 0);

// The shaping of raw boundaries: spreads layers that get thinner downwards,
// limits the growth of thicknesses to 1.5 and rounds to 2-3 significant digits.
Eigen::VectorXd zparamShape(Eigen::VectorXd z);

// Sensitivity of every datum (rows) to the layers between the boundaries Z
// and to the half-space below the last one (numel(Z) columns); rows sum to 1.
// A and M of every datum must be present.
Eigen::MatrixXd sens1d(const Eigen::VectorXd& Z, const DataSet& N);

}  // namespace veld
