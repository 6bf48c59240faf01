#pragma once
// The program's dialogs, registered by name with the main window's commands.
#include <QWidget>

#include "mainwindow/app.hpp"

namespace veld::gui {

// Option dialogs: s_for, s_inv, s_mal, s_mod.
void registerOptionDialogs(App& app, QWidget* parent);
// Data-set dialogs: daterr, ndelete, ncreate.
void registerDataDialogs(App& app, QWidget* parent);

inline void registerDialogs(App& app, QWidget* parent) {
    registerOptionDialogs(app, parent);
    registerDataDialogs(app, parent);
}

}  // namespace veld::gui
