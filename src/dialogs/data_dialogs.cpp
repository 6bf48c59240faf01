/*
 * Connects the generated widgets of three data-set windows to their forms. A user event goes
 * through one of the on... connectors, which stores the widget's new state in the form under its
 * tag and then passes the form step to run. That calls the step, copies the form's state back into
 * the widgets and closes the window once the form is finished. Tags are matched to widget object
 * names, so a constructor must create the widgets and correct their names before it connects them.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "dialogs/data_dialogs.hpp"
#include "dialogs/register.hpp"
#include "ui_daterr.h"
#include "ui_ncreate.h"
#include "ui_ndelete.h"

namespace veld::gui {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Modal: the caller goes on when the window has closed.
template <class Dialog>
DialogOpener modal(QWidget* parent) {
    // The dialog and its form are built anew on each opening and destroyed when exec returns, so
    // box texts and undo copies never carry over to the next opening. The parent pointer is
    // captured and must still be valid whenever the opener is called.
    return [parent](App& app) {
        Dialog d(app, parent);
        d.exec();
    };
}

}  // namespace

// Only the reference is kept here: the derived dialogs pass their form_ member, which is
// constructed after this base class, so the form must not be used in this constructor.
DataDialog::DataDialog(DataForm& form, QWidget* parent) : QDialog(parent), form_(form) {}

void DataDialog::setup(FigureCanvas* canvas) {
    canvas_ = canvas;
    if (canvas_) canvas_->setSource([this] { return &form_.figure; });
    // Return in a box must not press a button.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        // Push buttons in a QDialog are auto-default from the start, so clearing the default flag
        // alone would not keep Return from clicking one.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    setModal(true);
}

void DataDialog::sync() {
    for (const auto& [tag, c] : form_.controls) {
        QWidget* w = findChild<QWidget*>(qs(tag));
        // A control without a widget of the same name is skipped, so a form may keep more tags
        // than its window shows.
        if (!w || w == this) continue;
        const QSignalBlocker block(w);
        w->setVisible(c.visible);
        w->setEnabled(c.enabled);
        const bool text = form_.texts.count(tag) > 0;
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            // Setting an unchanged text would still move the cursor and drop the box's undo
            // history.
            if (text && e->text() != qs(c.string)) e->setText(qs(c.string));
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            if (text) l->setText(qs(c.string));
        } else if (auto* p = qobject_cast<QComboBox*>(w)) {
            // The list is rebuilt only when it differs. Clearing it loses the selection, which is
            // why the index is set afterwards.
            if (auto it = form_.items.find(tag); it != form_.items.end()) {
                QStringList entries;
                for (const std::string& s : it->second) entries << qs(s);
                QStringList shown;
                for (int i = 0; i < p->count(); ++i) shown << p->itemText(i);
                if (shown != entries) {
                    p->clear();
                    p->addItems(entries);
                }
            }
            // Popup values count from 1 and Qt indexes from 0, so value 1 selects index 0, and
            // value 0 gives -1, which shows no selection.
            p->setCurrentIndex(static_cast<int>(c.value) - 1);
        } else if (auto* x = qobject_cast<QCheckBox*>(w)) {
            x->setChecked(c.value != 0);
        }
    }
    if (canvas_) canvas_->update();
}

void DataDialog::reject() {
    // A form ended by one of its own buttons must not be cancelled afterwards, since cancel may
    // undo what that button stored.
    if (!form_.finished) form_.cancel();
    QDialog::reject();
}

void DataDialog::run(const std::function<void()>& f) {
    // A box that loses the focus while the window closes can still emit editingFinished; a
    // finished form takes no further steps.
    if (form_.finished) return;
    f();
    sync();
    form_.app.refresh();
    if (form_.finished) accept();
}

void DataDialog::onEdit(const char* tag, std::function<void()> commit) {
    auto* e = findChild<QLineEdit*>(tag);
    if (!e) return;
    const std::string t = tag;
    // textEdited is emitted for typing only, not for setText, so sync cannot come back here. The
    // text is therefore stored before commit reads it.
    connect(e, &QLineEdit::textEdited, this, [this, t](const QString& s) { form_.setText(t, s.toStdString()); });
    if (commit) connect(e, &QLineEdit::editingFinished, this, [this, commit] { run(commit); });
}

void DataDialog::onButton(const char* tag, std::function<void()> f) {
    if (auto* b = findChild<QAbstractButton*>(tag)) connect(b, &QAbstractButton::clicked, this, [this, f] { run(f); });
}

void DataDialog::onPopup(const char* tag, std::function<void()> f) {
    auto* p = findChild<QComboBox*>(tag);
    if (!p) return;
    const std::string t = tag;
    connect(p, &QComboBox::activated, this, [this, t, f](int index) {
        // The value goes in before the step runs, because the step may read it. Index 2 is stored
        // as 3, the reverse of what sync does.
        form_.setValue(t, index + 1);
        run(f);
    });
}

void DataDialog::onCheck(const char* tag, std::function<void()> f) {
    auto* x = findChild<QCheckBox*>(tag);
    if (!x) return;
    const std::string t = tag;
    connect(x, &QCheckBox::clicked, this, [this, t, f](bool on) {
        form_.setValue(t, on ? 1 : 0);
        run(f);
    });
}

DaterrDialog::DaterrDialog(App& app, QWidget* parent)
    : DataDialog(form_, parent), form_(app), ui_(std::make_unique<::Ui::daterr>()) {
    ui_->setupUi(this);
    // Has to come before the connections: onButton ignores a name it cannot find, and the button
    // would stay dead without any message.
    ui_->const_->setObjectName("const");  // a C++ keyword cannot name the generated member
    setup(ui_->axes1);
    for (const char* tag : {"proz", "umin", "current", "elvar"}) onEdit(tag, [this] { form_.update(); });
    onButton("set", [this] { form_.set(); });
    onButton("add", [this] { form_.add(); });
    onButton("const", [this] { form_.constant(); });
    onButton("readfromfile", [this] { form_.readFromFile(); });
    onButton("ok", [this] { form_.ok(); });
    onButton("show", [this] { form_.show(); });
    // Comes last, so that the widgets start with what the form's constructor put into its
    // controls.
    sync();
}

DaterrDialog::~DaterrDialog() = default;

NdeleteDialog::NdeleteDialog(App& app, QWidget* parent)
    : DataDialog(form_, parent), form_(app), ui_(std::make_unique<::Ui::ndelete>()) {
    ui_->setupUi(this);
    ui_->delete_->setObjectName("delete");  // a C++ keyword cannot name the generated member
    setup(ui_->axes1);
    onPopup("field", [this] { form_.fieldChosen(); });
    onPopup("relation", [this] { form_.select(); });
    onEdit("wert", [this] { form_.select(); });
    onButton("show", [this] { form_.show(); });
    onButton("marked", [this] { form_.marked(); });
    onButton("stat", [this] { form_.stat(); });
    onButton("delete", [this] { form_.deleteSelected(); });
    onButton("close", [this] { form_.close(); });
    sync();
}

NdeleteDialog::~NdeleteDialog() = default;

NcreateDialog::NcreateDialog(App& app, QWidget* parent)
    : DataDialog(form_, parent), form_(app), ui_(std::make_unique<::Ui::ncreate>()) {
    ui_->setupUi(this);
    setup(ui_->axes1);
    // Without a commit the typed text is only stored; leaving one of these boxes runs no step.
    for (const char* tag : {"nel", "first", "spacing", "nmin", "nmax", "every", "shift", "bpos", "bdeps", "bspacing",
                            "reslevel", "proz", "umin", "current", "elvar"})
        onEdit(tag);
    onPopup("arr", [this] { form_.arrayChosen(); });
    onCheck("enlarge", [this] { form_.enlargeToggled(); });
    // The empty step still matters: run shows the form's state and refreshes the application after
    // the new value is stored.
    for (const char* tag : {"tdip", "rdip", "ip"}) onCheck(tag, [] {});
    onButton("create", [this] { form_.create(); });
    onButton("add", [this] { form_.add(); });
    onButton("show", [this] { form_.show(); });
    onButton("cancel", [this] { form_.cancel(); });
    sync();
}

NcreateDialog::~NcreateDialog() = default;

void registerDataDialogs(App& app, QWidget* parent) {
    app.dialogs["daterr"] = modal<DaterrDialog>(parent);
    app.dialogs["ndelete"] = modal<NdeleteDialog>(parent);
    app.dialogs["ncreate"] = modal<NcreateDialog>(parent);
}

}  // namespace veld::gui
