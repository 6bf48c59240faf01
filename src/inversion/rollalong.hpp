#pragma once
// Windows of a roll-along inversion: overlapping stretches of the electrode
// line, each with its data and its part of the model grid.
#include <Eigen/Dense>
#include <vector>

#include "data/dataset.hpp"

namespace veld {

struct RollWindow {
    int first = 0, last = 0;              // electrode numbers (1-based, inclusive)
    std::vector<Eigen::Index> data;       // data lying wholly inside (0-based, ascending)
    Eigen::Index gstart = 0, gend = 0;    // first and last boundary of its grid part (0-based in x)
};

struct RollPlan {
    int length = 0;                       // window length in electrodes
    std::vector<RollWindow> windows;
    Eigen::Index remote = 0;              // data with an absent electrode: in no window
};

// Windows of twice the longest datum span (in electrode numbers), each
// starting half a window after the previous one; the last one reaches the end
// of the line when fewer than 15 electrodes would remain after it. Data with
// an absent electrode (number 0) enter neither the span nor any window.
// x: boundaries of the model grid. The electrodes must be numbered in
// ascending x. Throws veld::Error when no datum has all its electrodes.
RollPlan planRollAlong(const DataSet& N, const Eigen::VectorXd& x);

// The data set of one window: its electrodes and data, renumbered from 1.
DataSet windowData(const DataSet& N, const RollWindow& w);

}  // namespace veld
