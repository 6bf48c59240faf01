#pragma once
// Pseudosections of per-datum values (plot/pseudosection.cpp), with views of
// borehole and cross-hole data (plot/holeviews.hpp) and row labels decoded
// from the configuration codes (plot/konflabel.hpp).
#include <Eigen/Dense>

#include "base/options.hpp"
#include "data/dataset.hpp"
#include "plot/scene.hpp"

namespace veld {

struct PseudoSectionResult {
    Eigen::RowVectorXd mids;  // column grid (empty when no datum is shown)
    Eigen::VectorXd seps;     // configuration codes of the rows
    Eigen::VectorXi ii, kk;   // per shown datum: 1-based column (0 off the grid) and row
};

// Draws feld (one value per datum of NN; empty: NN.r) as a pseudosection into
// ax. Data with buried electrodes go to the views in `views` (figure 10 + nb
// per borehole, figure 10 for the first two holes); views may be null.
// Without MAL: logarithmic unless a value is negative, automatic limits, jet.
PseudoSectionResult showdata2d(Axes& ax, FigureSet* views, const DataSet& NN, const Eigen::VectorXd& feld = {});
PseudoSectionResult showdata2d(Axes& ax, FigureSet* views, const DataSet& NN, const Eigen::VectorXd& feld,
                               const MalOptions& MAL);

// Width of a datum's box in the pseudosection of N: the median gap between
// the distinct electrode x positions (1 when there is none).
double pseudoBoxWidth(const DataSet& N);

// 1-based numbers of the data whose current pair and potential pair each lie
// wholly in el1 or el2, and each set holding at least one of the pairs
// (an absent B or N belongs to either set).
Eigen::VectorXi findmess(const DataSet& N, const Eigen::VectorXi& el1, const Eigen::VectorXi& el2);

}  // namespace veld
