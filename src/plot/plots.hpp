#pragma once
// Plots of the numeric tools: reciprocity, depth sensitivity, filter factors.
#include <Eigen/Dense>

#include "data/dataset.hpp"
#include "plot/scene.hpp"

namespace veld {

// Reciprocal pairs of N: figure 1 the reverse against the normal values
// (field, or N.r when field is empty), figure 2 the histogram of the
// reciprocity deviation in percent (100 classes).
void plotreciprocity(FigureSet& figs, const DataSet& N, const Eigen::VectorXd& field = {});

// Cumulative depth sensitivity of a data set: curve over depth, blue crosses
// joined by a line.
void plotdepthsensitivity(Axes& ax, const Eigen::VectorXd& depth, const Eigen::VectorXd& curve);

// Filter factors over the index of the singular values s with their cumulative
// sum (right axis) and the normalised transform function f/s. f: the factors
// (one per value of s) or a regularisation value lambda = f(0) for
// s^2/(s^2 + lambda); empty: lambda 1. Replaces the content of fig.
void filfak(Figure& fig, const Eigen::VectorXd& s, const Eigen::VectorXd& f = {});

}  // namespace veld
