#pragma once
// Workspace files: the records as variables of a MAT file, each checked by
// class and shape when read.
#include <optional>
#include <string>
#include <vector>

#include "matfile/matfile.hpp"
#include "forward/senscache.hpp"
#include "mainwindow/workspace.hpp"

namespace veld::gui {

MatValue dataSetToMat(const DataSet& N);
// Checks the columns' lengths and the electrode numbers; a FileError naming the
// file and the variable path otherwise.
DataSet dataSetFromMat(const MatRef& r);

MatValue modelToMat(const Model& Mod);
Model modelFromMat(const MatRef& r);

// Writes the workspace file: CHIQ, FIX, FOR, INV, IP, MAL, Mod, N, RMS, S, XX,
// ZZ, datfile and the message lines mess.
void saveWorkspace(const std::string& path, const Workspace& ws, const std::vector<std::string>& mess);

// What a workspace file holds; absent variables stay absent. Every variable is
// checked before the caller replaces anything.
struct LoadedWorkspace {
    std::optional<std::vector<double>> CHIQ, RMS;
    std::optional<Eigen::MatrixXd> FIX, XX, ZZ, IP;
    std::optional<ForOptions> FOR;
    std::optional<InvOptions> INV;
    std::optional<MalOptions> MAL;
    std::optional<Model> Mod;
    std::optional<std::optional<DataSet>> N;          // present: [] stands for no data set
    std::optional<std::optional<Sensitivity>> S;      // present: [] stands for no sensitivity
    std::optional<std::string> datfile;
    std::optional<std::vector<std::string>> mess;
    std::optional<Eigen::MatrixXd> electrodes;
    // Why its S was set aside unread, "its sensitivity is 9x4, not 27x40 (data
    // x cells)"; empty when it was not.
    std::string sensSetAside;
};
// The records come whole (requireWholeRecords) or the file is refused before
// its S is inflated or allocated; an S of another shape than data x cells of
// its N and Mod is set aside at its header.
LoadedWorkspace loadWorkspace(const std::string& path);

// The data set loading w leaves (its N, or the data held when it has none,
// with the electrode table of its variable electrodes) gets the checks of
// reading; a FileError naming path otherwise. Data the file does not touch
// are not checked again.
void requireLoadedData(const LoadedWorkspace& w, const std::optional<DataSet>& held, const std::string& path);

// The records w holds come with those they belong with: the model Mod with
// its misfit histories CHIQ and RMS, the data N with the name of their file
// datfile, a sensitivity S with the data and the model. A FileError naming
// path and what the file lacks otherwise, and one when it holds none of the
// records of a workspace.
void requireWholeRecords(const LoadedWorkspace& w, const std::string& path);

// The data and the model loading w leaves, when it brings either (its own,
// or those held where it has none), get the checks of a model import: a grid
// the programs build, holding every electrode, with a value for each of its
// cells. A FileError naming path with the import's message otherwise. Without
// data or without a model there is nothing to check.
void requireLoadedGrid(const LoadedWorkspace& w, const std::optional<DataSet>& heldData, const Model& heldModel,
                       const std::string& path);

}  // namespace veld::gui
