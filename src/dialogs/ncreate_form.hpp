#pragma once
// The synthetic-data dialog: an electrode line or cross-hole layout, an
// array with its separations, a homogeneous resistivity and an error model,
// turned into a new data set (Create) or one added to N (Add).
#include "dialogs/dataform.hpp"
#include "forward/synthdata.hpp"

namespace veld::gui {

class NcreateForm : public DataForm {
public:
    // Start values of the controls, then number, first position and spacing
    // of the electrodes of N when there is a data set.
    explicit NcreateForm(App& app);

    // Array chosen: shows the cross-hole or the enlargement controls.
    void arrayChosen();
    // Enlargement ticked: every and shift get 4 and appear; unticked: they hide.
    void enlargeToggled();
    // Builds the data set of the settings and replaces N with it; a failure
    // keeps N and shows its reason.
    bool create();
    // Builds the data set and appends it to N (or takes it alone when there
    // is none); N changes only when both steps succeed.
    bool add();
    // The error estimate of N as a pseudosection (Create first without data).
    void show();
    // Cancel and the frame: the dialog ends, N keeps what Create or Add made.
    void cancel() override { finished = true; }

    // The settings of the controls; an Error naming a box that is not a number.
    SynthSurvey survey();

private:
    // A new N is in place: counted, described in the status line and drawn.
    void committed();
};

}  // namespace veld::gui
