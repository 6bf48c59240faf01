#pragma once
// A survey of 1026 data on a 48-electrode line and models whose responses
// are known exactly: for the forward tests and the forward benchmarks.
#include <string>

#include "base/options.hpp"
#include "data/dataset.hpp"
#include "forward/potkern.hpp"

namespace veld::testing {

// Wenner a = 1..15 and dipole-dipole a = 1..3, n = 1..6 on 48 surface
// electrodes at 1 m (1026 data).
DataSet survey1026();

// A model on the data set's own grid (modelfromdata2d) with the apparent
// resistivities it gives.
struct KnownModel {
    std::string name;
    Eigen::VectorXd x, z;  // model grid
    Eigen::MatrixXd M;     // cell resistivities
    Eigen::VectorXd Lay;   // layer backgrounds
    ForOptions FOR;        // silent
    Eigen::VectorXd R;     // the exact apparent resistivity of every datum
};

// A model grid and the forward options it is used with (silent).
struct ModelGrid {
    Eigen::VectorXd x, z;
    ForOptions FOR;
};

// The window's start grid of the data set (modelfromdata2d), the forward
// options' defaults.
ModelGrid windowGrid(const DataSet& N);

// The batch program's grid with its default settings: columns of half the
// smallest electrode distance beyond the outermost electrodes too, its
// layers and its forward options.
ModelGrid batchGrid(const DataSet& N);

// Homogeneous ground of rho.
KnownModel halfSpace(const DataSet& N, double rho);

// rho1 over rho2, the boundary at depth h (the nearest model node moved
// there); the answer from the layered-earth potential at each offset. On the
// window's grid unless another is given.
KnownModel twoLayers(const DataSet& N, double rho1, double rho2, double h);
KnownModel twoLayers(const DataSet& N, double rho1, double rho2, double h, ModelGrid grid);

// rho1 left and rho2 right of a vertical contact at x = xc (a model node
// added there unless one lies there); the boundary cells continue the edge
// cells (fillup).
KnownModel verticalContact(const DataSet& N, double xc, double rho1, double rho2);
KnownModel verticalContact(const DataSet& N, double xc, double rho1, double rho2, ModelGrid grid);

// Surface potential at xp of a unit surface current at xs beside a vertical
// contact at xc (rho1 left of it, rho2 right of it), by images.
double contactPotential(double xs, double xp, double xc, double rho1, double rho2);

// 100 Ohm m changed from cell to cell by less than a factor of two, as an
// inverted model is; no exact answer.
KnownModel variedGround(const ModelGrid& grid);

// Largest relative deviation of R from the model's answer.
double worstDeviation(const Eigen::VectorXd& R, const KnownModel& m);

// Layouts of field lines at 5 m electrode spacing, each with the place of a
// vertical contact a quarter spacing beside an electrode away from its odd
// electrodes.
struct FieldLayout {
    std::string name;
    DataSet N;
    double contactX;
};

// Dipole-dipole, a = 1..3, n = 1..6 (52 electrodes, 738 data).
FieldLayout dipoleDipoleLine();
// Pole-dipole, a = 1..3, n = 1..6, the pole on either side (48 electrodes).
FieldLayout poleDipoleLine();
// Wenner, a = 1..15 (48 electrodes), electrode 24 0.10 m off its place.
FieldLayout wennerLineOneOff();
// Wenner a = 1..10 and dipole-dipole a = 1..3, n = 1..6 on 32 electrodes
// and one more electrode d beside electrode 16: each datum of electrode 16
// again with the added one in its place, and the pair as potential dipole.
FieldLayout closePairLine(double d);

// The forward response's error against a model's exact answer: median and
// largest relative deviation of the apparent resistivities (NaN for a model
// without one), and the largest relative difference of normal and
// reciprocal response.
struct ForwardError {
    double median, worst, reciprocity;
};
ForwardError forwardError(const DataSet& N, const KnownModel& m, const PotkernSettings& kernel = {});

}  // namespace veld::testing
