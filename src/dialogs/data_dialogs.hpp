#pragma once
// The Qt windows of the data-set dialogs: thin modal dialogs over the forms.
// Widgets carry the control tags as object names; filling them never fires
// their events. Closing by the frame or Escape is the form's cancel.
#include <QDialog>
#include <functional>
#include <memory>

#include "dialogs/daterr_form.hpp"
#include "dialogs/ncreate_form.hpp"
#include "dialogs/ndelete_form.hpp"
#include "mainwindow/figurecanvas.hpp"

namespace Ui {
class daterr;
class ndelete;
class ncreate;
}  // namespace Ui

namespace veld::gui {

class DataDialog : public QDialog {
    Q_OBJECT
public:
    DataDialog(DataForm& form, QWidget* parent);
    // Shows the form's state in the widgets.
    void sync();

public slots:
    void reject() override;

protected:
    // Call after the widgets exist: binds the canvas and the buttons' defaults.
    void setup(FigureCanvas* canvas);
    // Typing is stored at once; Return or leaving the box runs commit.
    void onEdit(const char* tag, std::function<void()> commit = {});
    void onButton(const char* tag, std::function<void()> f);
    void onPopup(const char* tag, std::function<void()> f);
    void onCheck(const char* tag, std::function<void()> f);
    // Runs a form step, shows the state, and ends the dialog when the form says so.
    void run(const std::function<void()>& f);

private:
    DataForm& form_;
    FigureCanvas* canvas_ = nullptr;
};

class DaterrDialog : public DataDialog {
    Q_OBJECT
public:
    DaterrDialog(App& app, QWidget* parent);
    ~DaterrDialog() override;
    DaterrForm& form() { return form_; }

private:
    DaterrForm form_;
    std::unique_ptr<::Ui::daterr> ui_;
};

class NdeleteDialog : public DataDialog {
    Q_OBJECT
public:
    NdeleteDialog(App& app, QWidget* parent);
    ~NdeleteDialog() override;
    NdeleteForm& form() { return form_; }

private:
    NdeleteForm form_;
    std::unique_ptr<::Ui::ndelete> ui_;
};

class NcreateDialog : public DataDialog {
    Q_OBJECT
public:
    NcreateDialog(App& app, QWidget* parent);
    ~NcreateDialog() override;
    NcreateForm& form() { return form_; }

private:
    NcreateForm form_;
    std::unique_ptr<::Ui::ncreate> ui_;
};

}  // namespace veld::gui
