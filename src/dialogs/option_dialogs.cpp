// The option dialogs: forward options (s_for), inversion options (s_inv),
// drawing options (s_mal) and the model grid (s_mod). Each shows its form
// (option_forms.hpp) in the widgets of its .ui file. What acts on the records
// runs through the main window's dispatcher under the dialog's callback names
// ("s_for/calc_Callback"): a modeless dialog waits while a command of the main
// window runs, a modal one runs inside the command that opened it.
#include <QCheckBox>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

#include "base/message.hpp"
#include "dialogs/option_forms.hpp"
#include "dialogs/register.hpp"
#include "mainwindow/mainwindow.hpp"
#include "ui_s_for.h"
#include "ui_s_inv.h"
#include "ui_s_mal.h"
#include "ui_s_mod.h"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using forms::Refused;

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string text(const QLineEdit* e) { return e->text().toStdString(); }
// An unchanged text is left alone, because setText() would move the cursor and drop the undo
// history of a box the user is working in.
void setText(QLineEdit* e, const std::string& s) {
    if (e->text() == qs(s)) return;
    e->setText(qs(s));
    e->setCursorPosition(0);  // a long list shows its start
}

// Blocks the signals of every control while the dialog is filled, so that no
// filling runs a control's callback.
class BlockAll {
public:
    // findChildren() also reaches nested widgets. Each blocker restores the earlier state of its
    // widget when this object goes out of scope, so it has to live until the last control is set.
    explicit BlockAll(QWidget* w) {
        for (QWidget* c : w->findChildren<QWidget*>()) blockers_.emplace_back(c);
    }

private:
    std::vector<QSignalBlocker> blockers_;
};

// Common life of the option dialogs. present() fills the form from the records and the form into
// the widgets; a button copies the widgets back into the form and calls run(), which reaches the
// dialog's method by way of the dispatcher. A stored input ends in finish(), everything else in
// reject(). A refusal ends neither way and leaves the dialog open.
class OptionDialog : public QDialog {
public:
    OptionDialog(App& app, QWidget* parent, std::string name, std::string page, bool modeless)
        : QDialog(parent), app_(app), name_(std::move(name)), page_(std::move(page)), modeless_(modeless) {
        // A modeless dialog is made with new and deletes itself on closing. A modal one lives on
        // the stack of OptionDialrogs::modal() and must not be deleted by Qt.
        if (modeless_) setAttribute(Qt::WA_DeleteOnClose);
    }

    // Opening, and again when an open dialog is reused: the controls are
    // filled from the records.
    virtual void present() = 0;

    // Cancel, Esc and the window's frame.
    void reject() override {
        // Once finishing_ is set, by finish() or by an earlier pass through here, only the base
        // class acts, so a dialog ended with OK does not run its cancel callback.
        if (!finishing_) {
            if (modeless_ && app_.busy()) return;  // stays open until the command has ended
            // The result is ignored: the dialog closes even if the callback reports failure.
            if (!cancelCallback_.empty()) run(cancelCallback_);
            finishing_ = true;
        }
        QDialog::reject();
    }

protected:
    // Runs a callback of the dialog through the dispatcher.
    bool run(const std::string& callback) {
        // The composed name, such as "s_mod/makex_Callback", has to match one added in
        // registerOptionDialogs().
        const std::string name = name_ + "/" + callback;
        return modeless_ ? app_.userCall(name) : app_.call(name);
    }
    // Ends the dialog after OK.
    void finish() {
        // Set before accept(), so that a reject() reached during closing does not count as a
        // cancel.
        finishing_ = true;
        accept();
    }
    // A refused input is shown in a box; the dialog stays open.
    void refused(const Refused& e, const std::string& consequence) {
        // The messages of the refusals carry no full stop, so it is added here when a sentence
        // follows.
        std::string t = e.what();
        if (!consequence.empty()) t += ".\n" + consequence;
        app_.ui.messageBox(t, windowTitle().toStdString());
    }
    void connectHelp(QPushButton* b) {
        connect(b, &QPushButton::clicked, this, [this] { help(); });
    }
    void help() {
        // "options.html#for" splits at index 12 into "options.html" and "#for". Without a "#" the
        // whole name is the file and the anchor is empty. The two are kept apart because the file
        // test must not see the anchor.
        const std::string file = page_.substr(0, page_.find('#'));
        const std::string anchor = page_.substr(file.size());
        // With an error code the file tests report a path that cannot be examined as no file
        // instead of throwing.
        std::error_code ec;
        fs::path p = App::workdir() / "doc" / file;
        // Pages in doc below the working folder first, then those shipped with the program.
        if (!fs::is_regular_file(p, ec) && !app_.docDir.empty() && fs::is_regular_file(app_.docDir / file, ec))
            p = app_.docDir / file;
        const std::string url = "file://" + p.string() + anchor;
        if (!app_.ui.openUrl(url)) message("No browser could open " + url);
    }
    // Only a modeless dialog is shown here; a modal one is shown by exec() in
    // OptionDialogs::modal(). Raising and activating bring a reused dialog to the front when it
    // lies behind other windows.
    void opened() {
        setWindowIcon(programIcon());
        if (modeless_) {
            show();
            raise();
            activateWindow();
        }
    }

    App& app_;
    // An empty cancelCallback_ means that cancelling has nothing to undo; s_for sets it because a
    // test calculation may have to be closed.
    std::string name_, page_, cancelCallback_;
    bool modeless_;
    bool finishing_ = false;
};

// A combo box without a selection has the index -1; the form then keeps the value it had.
int comboIndex(const QComboBox* c, int fallback) { return c->currentIndex() >= 0 ? c->currentIndex() : fallback; }

// ------------------------------------------------------------------ s_for

class ForDialog : public OptionDialog {
public:
    ForDialog(App& app, QWidget* parent) : OptionDialog(app, parent, "s_for", "options.html#for", true) {
        ui_.setupUi(this);
        cancelCallback_ = "inv_cancel_Callback";
        // Takes over the values set in the layout, so that the form and the widgets agree before
        // the first fill.
        fromWidgets();
        // ok() and calc() read form_ and not the widgets, so each button copies the widgets first.
        connect(ui_.inv_ok, &QPushButton::clicked, this, [this] {
            fromWidgets();
            run("inv_ok_Callback");
        });
        connect(ui_.calc, &QPushButton::clicked, this, [this] {
            fromWidgets();
            run("calc_Callback");
        });
        // reject() is virtual, so the button runs the override above with its busy check and
        // cancel callback.
        connect(ui_.inv_cancel, &QPushButton::clicked, this, &QDialog::reject);
        connectHelp(ui_.help);
    }

    void present() override {
        // Reopening an open dialog also comes through here: fill() then works on the current input
        // and the stored options.
        fromWidgets();
        while (ui_.method->count() < forms::kForMethods) ui_.method->addItem(QString());
        // Index 2 is the third entry, and setItemText() does nothing for an entry that does not
        // exist, so the list is lengthened first. It must also be complete before toWidgets()
        // selects an entry by index.
        ui_.method->setItemText(2, "Reverse");
        forms::fill(form_, app_.ws.FOR);
        toWidgets();
        opened();
    }

    void ok() {
        try {
            // settings() returns a whole record and the assignment follows only if it did not
            // throw, so a refusal leaves FOR as it was.
            app_.ws.FOR = forms::settings(form_, app_.ws.FOR);
        } catch (const Refused& e) {
            refused(e, "Nothing was stored.");
            return;
        }
        // Reached only after the options are stored; a refusal returns earlier and keeps the trial
        // for a later OK or Cancel.
        forms::closeTrial(app_.ws, trial_);
        finish();
    }
    // Only closes the trial. The dialog itself is closed by reject(), which runs this through the
    // callback first.
    void cancel() { forms::closeTrial(app_.ws, trial_); }
    // Runs the test with the options as they stand in the form. They go into a local record, so
    // trying them out does not need an OK and this method does not assign FOR.
    void calc() {
        ForOptions used;
        try {
            used = forms::settings(form_, app_.ws.FOR);
        } catch (const Refused& e) {
            refused(e, "The test calculation was not run.");
            return;
        }
        // Refreshed before the run, so that the waiting pointer can appear before the calculation
        // starts.
        app_.pointer = "watch";
        app_.refresh();
        forms::testRun(app_.ws, used, trial_, app_.ui);
        app_.pointer = "arrow";
    }

private:
    void fromWidgets() {
        form_.method = comboIndex(ui_.method, form_.method);
        form_.refining = comboIndex(ui_.refining, form_.refining);
        form_.zref = ui_.zref->value();
        form_.rand = text(ui_.rand);
        form_.zusatz = text(ui_.zusatz);
        form_.prolong = text(ui_.prolong);
        form_.fillup = comboIndex(ui_.fillup, form_.fillup);
    }
    void toWidgets() {
        BlockAll b(this);
        ui_.method->setCurrentIndex(form_.method);
        ui_.refining->setCurrentIndex(form_.refining);
        ui_.zref->setValue(form_.zref);
        setText(ui_.rand, form_.rand);
        setText(ui_.zusatz, form_.zusatz);
        setText(ui_.prolong, form_.prolong);
        ui_.fillup->setCurrentIndex(form_.fillup);
    }

    ::Ui::s_for ui_;
    forms::ForForm form_;
    // Handed to testRun() by calc() and to closeTrial() by ok() and cancel(), so it has to last
    // from one callback to the next.
    std::optional<forms::ForTrial> trial_;
};

// ------------------------------------------------------------------ s_inv

constexpr double kSliderScale = 1000;  // slider steps per decade of lambda

class InvDialog : public OptionDialog {
public:
    InvDialog(App& app, QWidget* parent) : OptionDialog(app, parent, "s_inv", "options.html#inv", true) {
        ui_.setupUi(this);
        // Tags that are words of the language carry a trailing "_" in the layout.
        ui_.auto_->setObjectName("auto");
        // toWidgets() finds widgets by object name with the tags in form_.hidden, so the names
        // must be the plain words.
        ui_.const_->setObjectName("const");
        // A slider holds whole numbers only, so its range is the range of the form's exponent in
        // steps. It is set before the first fromWidgets(), since a new range can move the slider.
        ui_.regu->setRange(static_cast<int>(std::lround(forms::kReguMin * kSliderScale)),
                           static_cast<int>(std::lround(forms::kReguMax * kSliderScale)));
        fromWidgets();
        // Makes a slot from a rule of the form: take the input over, let the rule adjust dependent
        // fields, show the result. The inner function captures r by value, because it outlives
        // this constructor.
        auto rule = [this](void (*r)(forms::InvForm&)) {
            return [this, r] {
                fromWidgets();
                r(form_);
                toWidgets();
            };
        };
        connect(ui_.method, &QComboBox::activated, this, rule(forms::methodRule));
        connect(ui_.auto_, &QComboBox::activated, this, rule(forms::autoRule));
        // valueChanged also fires when the program sets the slider. toWidgets() blocks signals, so
        // showing the result of a rule does not start this one again.
        connect(ui_.regu, &QSlider::valueChanged, this, rule(forms::reguRule));
        connect(ui_.regutext, &QLineEdit::editingFinished, this, rule(forms::regutextRule));
        connect(ui_.rhoa, &QRadioButton::clicked, this, rule(forms::rhoaRule));
        connect(ui_.logrhoa, &QRadioButton::clicked, this, rule(forms::logrhoaRule));
        connect(ui_.sparsify, &QCheckBox::clicked, this, rule(forms::sparsifyRule));
        connect(ui_.inv_ok, &QPushButton::clicked, this, [this] {
            fromWidgets();
            run("inv_ok_Callback");
        });
        connect(ui_.inv_cancel, &QPushButton::clicked, this, &QDialog::reject);
        connectHelp(ui_.help);
    }

    void present() override {
        fromWidgets();
        forms::fill(form_, app_.ws.INV);
        toWidgets();
        opened();
    }

    void ok() {
        try {
            // The message below holds only as long as store() throws before it changes the first
            // field of INV.
            forms::store(app_.ws.INV, form_);
        } catch (const Refused& e) {
            refused(e, "Nothing was stored.");
            return;
        }
        finish();
    }

private:
    void fromWidgets() {
        forms::InvControls& c = form_.c;
        c.method = comboIndex(ui_.method, c.method);
        c.weight = comboIndex(ui_.weight, c.weight);
        c.redu = comboIndex(ui_.redu, c.redu);
        c.auto_ = comboIndex(ui_.auto_, c.auto_);
        c.mitschicht = ui_.mitschicht->isChecked();
        c.const_ = ui_.const_->isChecked();
        c.logrhoa = ui_.logrhoa->isChecked();
        c.rhoa = ui_.rhoa->isChecked();
        c.linesearch = ui_.linesearch->isChecked();
        c.glob = ui_.glob->isChecked();
        c.robust = ui_.robust->isChecked();
        c.blocky = ui_.blocky->isChecked();
        c.sparsify = ui_.sparsify->isChecked();
        c.mico = text(ui_.mico);
        c.regutext = text(ui_.regutext);
        c.lbound = text(ui_.lbound);
        c.ubound = text(ui_.ubound);
        c.zweight = text(ui_.zweight);
        c.sptol = text(ui_.sptol);
        // The slider has steps; the form keeps the exact position while they agree.
        if (ui_.regu->value() != sliderSteps(c.regu)) c.regu = ui_.regu->value() / kSliderScale;
    }
    void toWidgets() {
        BlockAll b(this);
        const forms::InvControls& c = form_.c;
        ui_.method->setCurrentIndex(c.method);
        ui_.weight->setCurrentIndex(c.weight);
        ui_.redu->setCurrentIndex(c.redu);
        ui_.auto_->setCurrentIndex(c.auto_);
        ui_.mitschicht->setChecked(c.mitschicht);
        ui_.const_->setChecked(c.const_);
        // A radio pair may show neither ticked only while both are free.
        ui_.logrhoa->setAutoExclusive(false);
        ui_.rhoa->setAutoExclusive(false);
        ui_.logrhoa->setChecked(c.logrhoa);
        ui_.rhoa->setChecked(c.rhoa);
        // Exclusive again once both states are set, so that a click on one button unticks the
        // other.
        ui_.logrhoa->setAutoExclusive(true);
        ui_.rhoa->setAutoExclusive(true);
        ui_.linesearch->setChecked(c.linesearch);
        ui_.glob->setChecked(c.glob);
        ui_.robust->setChecked(c.robust);
        ui_.blocky->setChecked(c.blocky);
        ui_.sparsify->setChecked(c.sparsify);
        setText(ui_.mico, c.mico);
        setText(ui_.regutext, c.regutext);
        setText(ui_.lbound, c.lbound);
        setText(ui_.ubound, c.ubound);
        setText(ui_.zweight, c.zweight);
        setText(ui_.sptol, c.sptol);
        ui_.regu->setValue(sliderSteps(c.regu));
        ui_.text3->setText(qs(form_.text3));
        ui_.sptol->setEnabled(form_.sptolEnabled);
        bool changed = false;
        // isHidden() gives the widget's own state, whereas isVisible() would be false for every
        // child until the dialog is shown. A tag without a widget is skipped.
        for (const auto& [tag, hidden] : form_.hidden)
            if (QWidget* w = findChild<QWidget*>(qs(tag)); w && w->isHidden() != hidden) {
                w->setVisible(!hidden);
                changed = true;
            }
        // The window shrinks to the rows shown.
        if (changed && isVisible()) {
            // Activating the layout brings its size hint up to date at once; adjustSize() would
            // otherwise work with the rows from before.
            layout()->activate();
            adjustSize();
        }
    }
    // 1.23456 lies at step 1235. While the slider stays there, fromWidgets() leaves 1.23456 in the
    // form instead of rounding it to 1.235; moved to 1240, it gives 1.24.
    static int sliderSteps(double r) { return static_cast<int>(std::lround(r * kSliderScale)); }

    ::Ui::s_inv ui_;
    forms::InvForm form_;
};

// ------------------------------------------------------------------ s_mal

class MalDialog : public OptionDialog {
public:
    MalDialog(App& app, QWidget* parent) : OptionDialog(app, parent, "s_mal", "options.html#graph", false) {
        ui_.setupUi(this);
        fromWidgets();
        // The rule may change other fields of the form, such as the states of the limit boxes, so
        // the whole form is shown again.
        connect(ui_.cauto, &QCheckBox::clicked, this, [this] {
            fromWidgets();
            forms::cautoRule(form_);
            toWidgets();
        });
        connect(ui_.ok, &QPushButton::clicked, this, [this] {
            fromWidgets();
            run("ok_Callback");
        });
        connect(ui_.apply, &QPushButton::clicked, this, [this] {
            fromWidgets();
            run("apply_Callback");
        });
        connect(ui_.cancel, &QPushButton::clicked, this, &QDialog::reject);
        connectHelp(ui_.help);
    }

    void present() override {
        fromWidgets();
        forms::fill(form_, app_.ws.MAL);
        toWidgets();
        opened();
    }

    void ok() {
        try {
            forms::storeOk(app_.ws.MAL, form_);
        } catch (const Refused& e) {
            refused(e, "Nothing was stored.");
            return;
        }
        finish();
    }
    // Stores like OK but through its own function, redraws the model and leaves the dialog open
    // for further changes.
    void apply() {
        try {
            forms::storeApply(app_.ws.MAL, form_);
        } catch (const Refused& e) {
            refused(e, "Nothing was stored.");
            return;
        }
        // A command of the main window, so it is called without the dialog's prefix and not
        // through run().
        app_.call("showmod_Callback");
    }

private:
    void fromWidgets() {
        form_.alpha = ui_.alpha->isChecked();
        form_.xdir = ui_.xdir->isChecked();
        form_.log = ui_.log->isChecked();
        form_.cauto = ui_.cauto->isChecked();
        form_.creverse = ui_.creverse->isChecked();
        form_.elec = ui_.elec->isChecked();
        form_.cmap = comboIndex(ui_.cmap, form_.cmap);
        form_.style = comboIndex(ui_.style, form_.style);
        form_.showgrid = comboIndex(ui_.showgrid, form_.showgrid);
        form_.high = comboIndex(ui_.high, form_.high);
        form_.cmin = text(ui_.cmin);
        form_.cmax = text(ui_.cmax);
    }
    // Off greys the box out. Inactive keeps it enabled but read-only, so its text can still be
    // selected and copied; other states allow editing.
    static void setEnable(QLineEdit* e, forms::Enable s) {
        e->setEnabled(s != forms::Enable::Off);
        e->setReadOnly(s == forms::Enable::Inactive);
    }
    void toWidgets() {
        BlockAll b(this);
        ui_.alpha->setChecked(form_.alpha);
        ui_.xdir->setChecked(form_.xdir);
        ui_.log->setChecked(form_.log);
        ui_.cauto->setChecked(form_.cauto);
        ui_.creverse->setChecked(form_.creverse);
        ui_.elec->setChecked(form_.elec);
        ui_.cmap->setCurrentIndex(form_.cmap);
        ui_.style->setCurrentIndex(form_.style);
        ui_.showgrid->setCurrentIndex(form_.showgrid);
        ui_.high->setCurrentIndex(form_.high);
        setText(ui_.cmin, form_.cmin);
        setText(ui_.cmax, form_.cmax);
        setEnable(ui_.cmin, form_.cminEnable);
        setEnable(ui_.cmax, form_.cmaxEnable);
    }

    ::Ui::s_mal ui_;
    forms::MalForm form_;
};

// ------------------------------------------------------------------ s_mod

class ModDialog : public OptionDialog {
public:
    ModDialog(App& app, QWidget* parent) : OptionDialog(app, parent, "s_mod", "model.html#modpar", false) {
        ui_.setupUi(this);
        fromWidgets();
        // Same pattern as in InvDialog: widgets to form, rule, form to widgets.
        auto rule = [this](void (*r)(forms::ModForm&)) {
            return [this, r] {
                fromWidgets();
                r(form_);
                toWidgets();
            };
        };
        connect(ui_.editx, &QLineEdit::editingFinished, this, rule(forms::editxRule));
        connect(ui_.editz, &QLineEdit::editingFinished, this, rule(forms::editzRule));
        connect(ui_.editbg, &QLineEdit::editingFinished, this, rule(forms::editbgRule));
        for (auto [button, callback] : {std::pair{ui_.makex, "makex_Callback"}, std::pair{ui_.zpar, "zpar_Callback"},
                                        std::pair{ui_.logsp, "logsp_Callback"}, std::pair{ui_.linsp, "linsp_Callback"},
                                        std::pair{ui_.ok, "ok_Callback"}}) {
            connect(button, &QPushButton::clicked, this, [this, callback = std::string(callback)] {
                fromWidgets();
                run(callback);
                // The generators change form_ only, so the result has to be shown here. After a
                // successful OK the dialog is already closed, but the object still exists, because
                // exec() in OptionDialogs::modal() has not returned yet.
                toWidgets();
            });
        }
        connect(ui_.cancel, &QPushButton::clicked, this, &QDialog::reject);
        connectHelp(ui_.help);
    }

    void present() override {
        fromWidgets();
        // data() is null when no data are loaded, so fill() has to cope with a null pointer.
        forms::fill(form_, app_.ws.Mod, data());
        toWidgets();
        opened();
    }

    // A generator's refusal is shown; the boxes stay as they were.
    template <class F>
    void generate(F&& f) {
        // Works on a copy, because a generator may have changed some fields before it throws;
        // form_ is replaced only by a complete result.
        forms::ModForm next = form_;
        try {
            f(next);
        } catch (const Refused& e) {
            refused(e, "");
            return;
        }
        form_ = std::move(next);
    }
    void makex() { generate([](forms::ModForm& f) { forms::makex(f); }); }
    void linsp() { generate([](forms::ModForm& f) { forms::linsp(f); }); }
    // zpar() and logsp() also use the data, which may be null; makex() and linsp() need the form
    // alone.
    void zpar() { generate([this](forms::ModForm& f) { forms::zpar(f, data()); }); }
    void logsp() { generate([this](forms::ModForm& f) { forms::logsp(f, data()); }); }
    void ok() {
        try {
            forms::store(app_.ws.Mod, form_);
        } catch (const Refused& e) {
            refused(e, "Nothing was stored.");
            return;
        }
        finish();
    }

private:
    // Points into the workspace, so it is fetched anew for each use and not kept across a change
    // of the data.
    const DataSet* data() const { return app_.ws.hasData() ? &*app_.ws.N : nullptr; }
    void fromWidgets() {
        form_.editx = text(ui_.editx);
        form_.editz = text(ui_.editz);
        form_.editbg = text(ui_.editbg);
        form_.layers = text(ui_.layers);
        form_.zmax = text(ui_.zmax);
        form_.dx = text(ui_.dx);
        form_.minx = text(ui_.minx);
        form_.maxx = text(ui_.maxx);
    }
    void toWidgets() {
        BlockAll b(this);
        setText(ui_.editx, form_.editx);
        setText(ui_.editz, form_.editz);
        setText(ui_.editbg, form_.editbg);
        setText(ui_.layers, form_.layers);
        setText(ui_.zmax, form_.zmax);
        setText(ui_.dx, form_.dx);
        setText(ui_.minx, form_.minx);
        setText(ui_.maxx, form_.maxx);
    }

    ::Ui::s_mod ui_;
    forms::ModForm form_;
};

// The open dialogs by name, for the openers and the dialogs' callbacks.
struct OptionDialogs {
    QWidget* parent = nullptr;
    // A QPointer turns null when its dialog is destroyed, whether Qt deletes a modeless one or a
    // modal one leaves its scope, so no entry is left pointing at a dead dialog.
    std::map<std::string, QPointer<OptionDialog>> open;

    template <class T>
    T& get(const std::string& name) {
        // A name not yet opened gives a null entry, and a dialog of another type a null cast; both
        // end in the error.
        auto* d = dynamic_cast<T*>(open[name].data());
        if (!d) throw Error(name + " is not open");
        return *d;
    }
    // A modeless dialog: an open one is reused.
    template <class T>
    void modeless(App& app, const std::string& name) {
        // A reference into the map, so the new dialog is registered by the assignment. present()
        // also runs for a dialog already open, which refills it from the records and brings it
        // forward.
        QPointer<OptionDialog>& d = open[name];
        if (!d) d = new T(app, parent);
        d->present();
    }
    // A modal dialog: returns when it is closed.
    template <class T>
    void modal(App& app, const std::string& name) {
        T d(app, parent);
        // Registered before exec(), because the button callbacks that run inside it look the
        // dialog up by name.
        open[name] = &d;
        d.present();
        // The result is not needed: ok() has stored the input before the dialog closes.
        d.exec();
    }
};

}  // namespace

// Adds an opener for each dialog and the callbacks that their buttons send through run(). All the
// functions share one OptionDialogs, which lives as long as any of them is held. The callbacks
// look the dialog up at each call, so one that runs while its dialog is closed raises an error
// instead of using a deleted object.
void registerOptionDialogs(App& app, QWidget* parent) {
    auto h = std::make_shared<OptionDialogs>();
    h->parent = parent;
    app.dialogs["s_for"] = [h](App& a) { h->modeless<ForDialog>(a, "s_for"); };
    app.dialogs["s_inv"] = [h](App& a) { h->modeless<InvDialog>(a, "s_inv"); };
    // The opener must fit the modeless flag the constructor passes on: a dialog with
    // delete-on-close set may not be opened through modal(), where it lives on the stack.
    app.dialogs["s_mal"] = [h](App& a) { h->modal<MalDialog>(a, "s_mal"); };
    app.dialogs["s_mod"] = [h](App& a) { h->modal<ModDialog>(a, "s_mod"); };

    app.add("s_for/inv_ok_Callback", [h](App&) { h->get<ForDialog>("s_for").ok(); });
    app.add("s_for/inv_cancel_Callback", [h](App&) { h->get<ForDialog>("s_for").cancel(); });
    app.add("s_for/calc_Callback", [h](App&) { h->get<ForDialog>("s_for").calc(); });
    // s_inv, like the two modal dialogs, registers no cancel callback; cancelling just drops the
    // form.
    app.add("s_inv/inv_ok_Callback", [h](App&) { h->get<InvDialog>("s_inv").ok(); });
    app.add("s_mal/ok_Callback", [h](App&) { h->get<MalDialog>("s_mal").ok(); });
    app.add("s_mal/apply_Callback", [h](App&) { h->get<MalDialog>("s_mal").apply(); });
    app.add("s_mod/ok_Callback", [h](App&) { h->get<ModDialog>("s_mod").ok(); });
    app.add("s_mod/makex_Callback", [h](App&) { h->get<ModDialog>("s_mod").makex(); });
    app.add("s_mod/zpar_Callback", [h](App&) { h->get<ModDialog>("s_mod").zpar(); });
    app.add("s_mod/logsp_Callback", [h](App&) { h->get<ModDialog>("s_mod").logsp(); });
    app.add("s_mod/linsp_Callback", [h](App&) { h->get<ModDialog>("s_mod").linsp(); });
}

}  // namespace veld::gui
