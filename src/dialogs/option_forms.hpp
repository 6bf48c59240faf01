#pragma once
// The option dialogs without their widgets, one form each: forward options
// (for_form), inversion options (inv_form), drawing options (mal_form) and the
// model grid (mod_form). A form holds what a dialog's controls show: it is
// filled from a record, its rules change it as the controls are used, and OK
// turns it back into the record. The Qt dialogs (option_dialogs.cpp) only
// copy a form to their widgets and back.
#include "dialogs/for_form.hpp"
#include "dialogs/formtext.hpp"
#include "dialogs/inv_form.hpp"
#include "dialogs/mal_form.hpp"
#include "dialogs/mod_form.hpp"
#include "dialogs/numberbox.hpp"
