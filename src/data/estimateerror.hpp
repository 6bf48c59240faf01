#pragma once
// The standard relative error of a datum: a constant percentage plus a
// voltage-noise term that grows where the measured voltage is small.
#include <Eigen/Dense>
#include <random>

#include "data/dataset.hpp"

namespace veld {

// err = proz/100 + |Umin / U| per datum (proz in %, Umin in V). U is N.u when
// it has one value per datum (length of N.k), otherwise (N.r / N.k) * I with
// I = N.i when that has one value per datum, else the current I (A).
// A single N.k (closed layout) stands for every datum.
Eigen::VectorXd estimateerror(const DataSet& N, double proz = 3, double Umin = 1e-4, double I = 0.1);

struct NoisyData {
    Eigen::VectorXd err;  // as estimateerror
    Eigen::VectorXd out;  // N.r * (1 + g * err), g standard normal per datum
};

// The error and apparent resistivities with noise of that size; writes the
// message "Error min=..% max=..% mean=..%" on the noise actually drawn.
NoisyData estimateerror(const DataSet& N, double proz, double Umin, double I, std::mt19937_64& rng);

}  // namespace veld
