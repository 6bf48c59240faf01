#pragma once
// The data selection and deletion dialog: data of N selected by a quantity,
// a relation and a value, shown, counted and deleted together with their
// model responses, sensitivity rows and, by position, their electrodes.
#include <string>

#include "data/selectdata.hpp"
#include "dialogs/dataform.hpp"

namespace veld::gui {

class NdeleteForm : public DataForm {
public:
    // Fills the controls and shows the apparent resistivities; no selection.
    explicit NdeleteForm(App& app);

    // Quantity chosen: unit, fallback to the first quantity for missing IP
    // values, currents or voltages, then selection and display.
    void fieldChosen();
    // Selection from the current quantity, relation and value.
    bool select();
    // Pseudosection of the chosen quantity.
    void show();
    // Pseudosection of the selection (recomputed first).
    void marked();
    // Histogram of the chosen quantity.
    void stat();
    // Recomputes the selection and deletes it from N, Mod.R and S.
    bool deleteSelected();
    // Clears the selection and ends the dialog (also by the frame).
    void close();
    void cancel() override { close(); }

    const DataSelection& selection() const { return sel_; }

private:
    DataSet& N();
    int quantity() { return value("field"); }
    DataSelection sel_;
};

// Bins of the histogram: the larger of 30 and nd / 30.
int histogramBins(Eigen::Index nd);
// Label of a tick t of a logarithmic histogram: 10^t, above 1 to one
// decimal, above 20 whole ("3.2", "10", "32", "100").
std::string logTickLabel(double t);

}  // namespace veld::gui
