#pragma once
// The model-grid dialog (s_mod) without its widgets: the node lists, their
// generators and the new grid OK stores.
#include <Eigen/Dense>
#include <optional>
#include <string>

#include "data/dataset.hpp"
#include "data/model.hpp"

namespace veld::gui::forms {

struct ModForm {
    std::string editx, editz, editbg, layers, zmax, dx, minx, maxx;
    // Backgrounds the sensitivity generators fit: the model's until one of
    // them replaces them; nothing reaches Mod before OK.
    Eigen::VectorXd lay;
};

// The x spacing suggested from the electrodes: 20 times the smallest non-zero
// distance of consecutive electrodes, rounded, over 20; 1 below 0.1.
std::optional<double> suggestedSpacing(const Eigen::MatrixXd& elec);

void fill(ModForm& f, const Model& Mod, const DataSet* N);
// The list boxes: a list is written back in list form; a text that is no list
// of finite numbers stays for OK to refuse. The backgrounds are fitted to the
// depth nodes.
void editxRule(ModForm& f);
void editzRule(ModForm& f);
void editbgRule(ModForm& f);
// Generators: equidistant x nodes (a step above 0 from the first x up to the
// last); depth nodes from the depth sensitivity, logarithmic or linear (a
// layer count that rounds to 2 up to kMaxGridLayers). A box out of range is
// refused and the lists stay as they are.
void makex(ModForm& f);
void zpar(ModForm& f, const DataSet* N);
void logsp(ModForm& f, const DataSet* N);
void linsp(ModForm& f);
// OK: the three lists become Mod.x, Mod.z and Mod.Lay and Mod.M a layered
// model on the new grid. Refused, with Mod unchanged, unless the nodes ascend
// (depths from 0 at the surface down), the grid has a size the programs build
// and the backgrounds fit the layers.
void store(Model& Mod, const ModForm& f);

}  // namespace veld::gui::forms
