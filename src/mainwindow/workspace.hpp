#pragma once
// The working state of the interactive program: the data set, the model, the
// sensitivity, the option records, the misfit histories, the cell constraints,
// the IP model, the resolution results and the current data file.
#include <Eigen/Dense>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/options.hpp"
#include "data/dataset.hpp"
#include "data/model.hpp"
#include "forward/sensmatrix.hpp"
#include "inversion/invers.hpp"

namespace veld::gui {

// Results of the resolution analysis.
struct Resolution {
    Eigen::MatrixXd VD, VM, RD, RM;
    Eigen::VectorXd s;
    bool empty() const { return VD.size() == 0 && VM.size() == 0 && RD.size() == 0 && RM.size() == 0 && s.size() == 0; }
};

struct Workspace {
    std::optional<DataSet> N;       // absent until a data set is read
    Model Mod;
    std::optional<Sensitivity> S;   // absent: no sensitivity
    InvOptions INV = InvOptions::startValues();
    ForOptions FOR = ForOptions::startValues();
    MalOptions MAL = MalOptions::startValues();
    std::vector<double> CHIQ, RMS;
    Eigen::MatrixXd FIX, XX, ZZ;    // cell constraints (see CellConstraints)
    Eigen::MatrixXd IP;             // IP model, shaped like Mod.M
    Resolution res;
    std::string datfile;            // current data file, relative to the working folder when below it
    std::optional<int> malstat;     // what the drawing field shows (a view::Code); none before the first view
    Sweep sweep;                    // the last lambda sweep (DM and its rho, eta, ak) for the choosers
    int warten = 0;                 // the chooser's answer: 1-based column of sweep.DM, 0 none

    // A data set with at least one datum is loaded.
    bool hasData() const { return dataCount() > 0; }
    bool hasModel() const { return Mod.M.size() > 0; }
    // The data set; an Error when none is loaded or it holds no data, so
    // that no command works on an empty one.
    DataSet& data();
    const DataSet& data() const;
    // Number of data (0 without a data set).
    Eigen::Index dataCount() const { return N ? std::min(N->r.size(), N->a.size()) : 0; }
    // INV.lolo with its default: 1 compares data and response by their logarithms.
    double lolo() const { return INV.lolo.value_or(1); }
};

// Accessors the commands share.

// The data set when one is loaded, else null (the drawings take it optionally).
inline const DataSet* dataPtr(const Workspace& ws) { return ws.N ? &*ws.N : nullptr; }
// An Error unless the workspace holds a model.
void requireModel(const Workspace& ws);
// An Error unless the model response has one value per datum.
void requireResponse(const Workspace& ws);
// A grid-shaped matrix (nx x nz) as one column in cell order: along x first, then down.
inline Eigen::VectorXd cellValues(const Eigen::MatrixXd& M) { return Eigen::Map<const Eigen::VectorXd>(M.data(), M.size()); }
// Values in cell order shaped like the model (nx x nz); an Error when their number differs.
Eigen::MatrixXd onModelGrid(const Eigen::VectorXd& v, const Model& Mod);
// A data set has errors the misfit can use: one positive finite value per datum.
bool validErrors(const DataSet& N);

// The sensitivity is usable for the data and the model grid: one row per datum
// and one column per cell, in either storage.
bool sensFits(const Sensitivity& S, Eigen::Index nd, Eigen::Index nc);

// Coverage per cell (shaped like the model, nx x nz): the sum over the data of
// |S|; zeros when S does not have nx*nz cells.
Eigen::MatrixXd coverage(const Sensitivity& S, Eigen::Index nx, Eigen::Index nz);

// Row l (0-based) of S over the cells, in either storage.
Eigen::VectorXd sensRow(const Sensitivity& S, Eigen::Index l);

}  // namespace veld::gui
