/*
 * Connects the widgets to the App state in both directions. A user action is written into the App
 * and then run as a named command through userCall(); the App's refreshHook calls sync(), which
 * copies titles, controls, messages and figures back into the widgets. The figure windows follow
 * the App's figure list: sync() creates a window for each new number and drops those whose figure
 * is gone. While a command runs, the busy state holds back field clicks and the closing of
 * windows.
 */
#include "mainwindow/mainwindow.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "mainwindow/chooser.hpp"
#include "mainwindow/commands.hpp"
#include "mainwindow/qtui.hpp"
#include "ui_mainwindow.h"

namespace veld::gui {
namespace {

// QSlider holds only integers, so the range of the control is divided into this many steps.
constexpr int kSliderSteps = 10000;

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QIcon programIcon() { return QIcon(":/veldrin/veldrin.png"); }

MainWindow::MainWindow(Ui* ui, QWidget* parent) : QMainWindow(parent), form_(std::make_unique<::Ui::inv2d>()) {
    form_->setupUi(this);
    setWindowIcon(programIcon());
    form_->splitter->setStretchFactor(0, 5);
    form_->splitter->setStretchFactor(1, 1);
    // ownUi_ is declared before app_ in the class, so the dialogs are destroyed after the App that
    // was given them.
    if (!ui) {
        ownUi_ = std::make_unique<QtUi>(this);
        ui = ownUi_.get();
    }
    app_ = std::make_unique<App>(*ui);
    registerCommands(*app_);
    // The lambda choosers are windows too: they come with the Qt dialogs.
    if (ownUi_) registerChooserDialogs(*app_, this);
    form_->malfeld->setSource([this] { return &app_->field; });
    // Lets a running command show its progress: paint events are handled, but clicks and keys are
    // held back so that they cannot start another command in the middle of it.
    app_->refreshHook = [this] {
        sync();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    app_->messages.changed = [this] { syncMessages(); };
    connectControls();
    // Key presses go to whichever child has the focus, so they are caught for the whole
    // application and sorted out in eventFilter().
    qApp->installEventFilter(this);
    // Comes after the hooks and connections, so that refreshes and messages from the start already
    // reach the widgets.
    app_->startup();
    form_->malfeld->setFocus();
}

MainWindow::~MainWindow() {
    // The figure windows have no parent and must be deleted here, while the App their canvases
    // read still exists. The hooks capture this window and are cleared before its members go.
    qApp->removeEventFilter(this);
    for (auto& [n, w] : figureWindows_) delete w;
    app_->refreshHook = nullptr;
    app_->messages.changed = nullptr;
}

QAction* MainWindow::action(const QString& tag) const { return findChild<QAction*>(tag); }
QMenu* MainWindow::menu(const QString& tag) const { return findChild<QMenu*>(tag); }
FigureCanvas* MainWindow::canvas() const { return form_->malfeld; }

FigureWindow* MainWindow::figureWindow(int n) const {
    const auto it = figureWindows_.find(n);
    return it == figureWindows_.end() ? nullptr : it->second;
}

void MainWindow::connectControls() {
    for (QAction* a : findChildren<QAction*>()) {
        const QString tag = a->objectName();
        // An action that only opens a submenu is not a command; the submenu is connected in the
        // menu loop.
        if (tag.isEmpty() || a->isSeparator() || a->menu()) continue;
        // The object name selects the command: an action named fileexit runs fileexit_Callback.
        connect(a, &QAction::triggered, this, [this, tag] { app_->userCall(tag.toStdString() + "_Callback"); });
    }
    for (QMenu* m : menuBar()->findChildren<QMenu*>()) {
        const QString tag = m->objectName();
        // Each menu sets the states of its entries when it opens.
        connect(m, &QMenu::aboutToShow, this, [this, tag] {
            const std::string name = tag.toStdString() + "_Callback";
            // A menu without a registered callback simply opens.
            if (app_->has(name)) app_->userCall(name);
        });
    }
    QSlider* s = form_->slider;
    s->setRange(0, kSliderSteps);
    auto sliderMoved = [this] {
        if (syncing_) return;
        Control& c = app_->control("slider");
        // Maps the position linearly to the control's range: position 2500 between 0 and 50 gives
        // 12.5.
        c.value = c.min + (c.max - c.min) * form_->slider->value() / double(kSliderSteps);
        app_->userCall("slider_Callback");
    };
    connect(s, &QSlider::sliderReleased, this, sliderMoved);
    connect(s, &QSlider::actionTriggered, this, [this, sliderMoved](int action) {
        // Qt emits actionTriggered before the new value is set, so the handler is queued to read
        // it afterwards. Dragging is left out here, since sliderReleased reports it once at the
        // end.
        if (action != QAbstractSlider::SliderMove) QMetaObject::invokeMethod(this, sliderMoved, Qt::QueuedConnection);
    });
    auto edit = [this](QLineEdit* e, const char* tag) {
        // Return stores the text and runs the command. Plain typing only stores it, so other
        // commands see the current text without Return; textEdited is not emitted for setText(),
        // so sync() does not feed back into the App.
        connect(e, &QLineEdit::returnPressed, this, [this, e, tag] {
            app_->control(tag).string = e->text().toStdString();
            app_->userCall(std::string(tag) + "_Callback");
        });
        connect(e, &QLineEdit::textEdited, this,
                [this, tag](const QString& t) { app_->control(tag).string = t.toStdString(); });
    };
    edit(form_->editslider, "editslider");
    edit(form_->widerstand, "widerstand");
    edit(form_->ipmodelinput, "ipmodelinput");
    connect(form_->preview, &QPushButton::clicked, this, [this] { app_->userCall("preview_Callback"); });
    connect(form_->malfeld, &FigureCanvas::clicked, this,
            [this](double x, double y, Qt::MouseButton) { fieldClicked(x, y); });
    // The canvas asks this at each press; a refusal turns the press into an ordinary click.
    form_->malfeld->setBoxStart([this](double x, double y) { return !app_->busy() && modelPressStartsBox(*app_, x, y); });
    connect(form_->malfeld, &FigureCanvas::boxed, this, &MainWindow::fieldBoxed);
}

void MainWindow::fieldClicked(double x, double y) {
    if (app_->busy()) return;
    // The command reads its point from lastClick, so this must be set before the call. The empty
    // last member marks a click without a second corner.
    app_->lastClick = {x, y, true, std::nullopt};
    switch (app_->clickMode) {
        case ClickMode::Datum: app_->userCall("malfeld_ButtonDownFcn"); break;
        case ClickMode::Model: app_->userCall("malfeld_Model"); break;
        case ClickMode::None: break;
    }
}

void MainWindow::fieldBoxed(double x0, double y0, double x1, double y1) {
    if (app_->busy()) return;
    // The second corner tells the model command that a box was dragged; clickMode is not
    // consulted, since the press has already been accepted as the start of a box.
    app_->lastClick = {x0, y0, true, std::array<double, 2>{x1, y1}};
    app_->userCall("malfeld_Model");
}

void MainWindow::syncMessages() {
    QListWidget* list = form_->message;
    const LineListSink& messages = app_->messages;
    const auto& lines = messages.lines();
    // Lines are only appended or extended between replacements of the lines;
    // a replacement draws the list anew, whatever the number of lines.
    if (shownReplacements_ != messages.replacements() || shownLines_ > lines.size() ||
        list->count() != static_cast<int>(shownLines_)) {
        list->clear();
        shownLines_ = 0;
        shownReplacements_ = messages.replacements();
    }
    // The last line shown may have been extended since, so its text is set again before new lines
    // are added.
    if (shownLines_ > 0) list->item(static_cast<int>(shownLines_) - 1)->setText(qs(lines[shownLines_ - 1]));
    for (std::size_t i = shownLines_; i < lines.size(); ++i) list->addItem(qs(lines[i]));
    shownLines_ = lines.size();
    // sizeHintForRow() gives -1 for an empty list; the lower limit of 1 keeps the division valid.
    const int rowH = std::max(1, list->sizeHintForRow(0));
    app_->messages.setHeightRows(double(list->viewport()->height()) / rowH + 2);
    if (list->count() > 0) list->scrollToItem(list->item(list->count() - 1));
    // Draws at once, because a running command may not return to the event loop for some time.
    list->repaint();
}

void MainWindow::sync() {
    // Keeps the slider handler from taking changes made here as user input.
    syncing_ = true;
    const QString title = qs(app_->title);
    if (windowTitle() != title) setWindowTitle(title);
    for (const auto& [tag, c] : app_->controls) {
        const QString t = qs(tag);
        // Of an action only the enabled state is taken over; the rest of the loop handles widgets.
        if (QAction* a = action(t)) {
            a->setEnabled(c.enabled);
            continue;
        }
        QWidget* w = findChild<QWidget*>(t);
        if (!w || w == this) continue;
        w->setVisible(c.visible);
        w->setEnabled(c.enabled);
        if (auto* l = qobject_cast<QLabel*>(w)) {
            l->setText(qs(c.string));
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            // Setting the text moves the cursor to the end, so a box being typed in is left alone
            // as long as its text already agrees.
            if (!e->hasFocus() || e->text() != qs(c.string)) e->setText(qs(c.string));
        } else if (auto* s = qobject_cast<QSlider*>(w)) {
            const double span = c.max - c.min;
            // The inverse of the slider handler: 12.5 between 0 and 50 gives 2500. An empty range
            // puts the slider at 0 instead of dividing by zero.
            const int pos = span > 0 ? static_cast<int>(std::lround((c.value - c.min) / span * kSliderSteps)) : 0;
            // The steps are fractions of the range, so 0.01 becomes 100 slider steps; at least 1
            // keeps the arrows working.
            s->setSingleStep(std::max(1, static_cast<int>(std::lround(c.step[0] * kSliderSteps))));
            s->setPageStep(std::max(1, static_cast<int>(std::lround(c.step[1] * kSliderSteps))));
            s->setValue(pos);
        }
    }
    // The captions follow their edit boxes.
    form_->widerstandlabel->setVisible(form_->widerstand->isVisibleTo(this));
    form_->iplabel->setVisible(form_->ipmodelinput->isVisibleTo(this));
    setCursor(app_->pointer == "watch" ? Qt::WaitCursor : Qt::ArrowCursor);
    syncMessages();
    form_->malfeld->update();
    syncFigureWindows();
    syncing_ = false;
    // Queued, so that the window does not close from inside sync(), which a command may have
    // reached through the refresh hook.
    if (app_->closeRequested) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void MainWindow::syncFigureWindows() {
    for (auto it = figureWindows_.begin(); it != figureWindows_.end();) {
        if (!app_->figs.has(it->first)) {
            it->second->hide();
            // The deletion waits for the event loop, as the window may still be handling an event
            // of its own; erase() returns the next entry, so the loop goes on from there.
            it->second->deleteLater();
            it = figureWindows_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [n, fig] : app_->figs.figures) {
        // The lookup inserts a null pointer for an unknown number, which marks a window still to
        // be created. The figure's size is applied only then, so later resizing by the user is
        // kept.
        FigureWindow*& w = figureWindows_[n];
        if (!w) {
            w = new FigureWindow(*app_, n);
            w->resize(fig.width, fig.height);
        }
        w->sync();
    }
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // The command still uses the App and the widgets, so closing is refused until it has ended.
    if (app_->busy()) {
        e->ignore();
        return;
    }
    // Closing by the frame ends the program as the exit command does; the
    // window closes even when storing the options failed.
    if (!app_->closeRequested) app_->call("fileexit_Callback");
    // The figure windows have no parent and would otherwise stay on the screen after the main
    // window.
    for (auto& [n, w] : figureWindows_) w->hide();
    e->accept();
}

bool MainWindow::eventFilter(QObject* obj, QEvent* e) {
    if (e->type() != QEvent::KeyPress) return QMainWindow::eventFilter(obj, e);
    // Once per key press, at the widget that receives it first; typing into
    // an edit box is not a command.
    QWidget* focus = QApplication::focusWidget();
    QObject* first = focus ? static_cast<QObject*>(focus) : this;
    // Keys for other windows, such as dialogs and figure windows, take their normal way.
    if (obj != first || (focus && focus->window() != this) || qobject_cast<QLineEdit*>(focus))
        return QMainWindow::eventFilter(obj, e);
    const auto* k = static_cast<QKeyEvent*>(e);
    std::string ch;
    if (k->key() == Qt::Key_Backspace) {
        ch = "\b";
    } else if (k->text().size() == 1) {
        QString t = k->text();
        // With Shift a letter is passed on in upper case, so it can stand for another command than
        // the plain letter.
        if (k->modifiers() & Qt::ShiftModifier) t = t.toUpper();
        ch = t.toStdString();
    }
    if (ch.empty()) return QMainWindow::eventFilter(obj, e);
    // The key function is called for every character that gets here; the table only decides
    // whether the key is used up or also goes on to the focused widget.
    bool command = false;
    for (const KeyCommand& kc : keyTable()) command = command || kc.key == ch[0];
    app_->currentCharacter = ch;
    app_->userCall("veldrin_KeyPressFcn");
    return command;
}

FigureWindow::FigureWindow(App& app, int number) : QWidget(nullptr, Qt::Window), app_(app), number_(number) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    canvas_ = new FigureCanvas(this);
    lay->addWidget(canvas_);
    // The figure is looked up by number at each paint, so one removed meanwhile gives an empty
    // field instead of a dangling pointer.
    canvas_->setSource([this]() -> Figure* {
        auto it = app_.figs.figures.find(number_);
        return it == app_.figs.figures.end() ? nullptr : &it->second;
    });
    setWindowIcon(programIcon());
}

void FigureWindow::sync() {
    const auto it = app_.figs.figures.find(number_);
    if (it == app_.figs.figures.end()) return;
    const Figure& f = it->second;
    // Number 3 with the name Crossplot gives "Figure 3: Crossplot"; without numberTitle only the
    // name remains.
    QString t = f.numberTitle ? QString("Figure %1").arg(number_) : QString();
    if (!f.name.empty()) t = t.isEmpty() ? qs(f.name) : t + ": " + qs(f.name);
    setWindowTitle(t);
    // show() is called only for a hidden window, so a refresh leaves an open one as it is.
    if (!isVisible()) show();
    canvas_->update();
}

void FigureWindow::closeEvent(QCloseEvent* e) {
    if (app_.busy()) {
        e->ignore();
        return;
    }
    // Only the figure is removed here; the main window's next sync() finds the number missing and
    // deletes this window.
    app_.figs.figures.erase(number_);
    e->accept();
}

}  // namespace veld::gui
