/*
 * Answers the program's dialogs with Qt ones and keeps the windows alive during long work. A
 * cancelled dialog comes back as an empty optional. background() runs the work on a second thread
 * while an event loop on the calling thread ticks, passes on queued messages and shows the
 * recorded fraction; a failure is carried back and rethrown there. QtProgress keeps one dialog for
 * repeated use: opened() prepares it and installs the input filter, closed() removes the filter
 * and hides the dialog.
 */
#include "mainwindow/qtui.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <mutex>
#include <thread>

#include "base/message.hpp"

namespace veld::gui {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The folder and the file name a dialog starts with.
QString startPath(const std::string& start) {
    const QString s = qs(start);
    if (!s.contains('*')) return s;
    return QFileInfo(s).path() == "." && !s.contains('/') ? QString() : QFileInfo(s).path();
}

}  // namespace

QString qtFilterString(const std::vector<FileFilter>& filters) {
    QStringList out;
    for (const FileFilter& f : filters) {
        QString desc = qs(f.description).trimmed();
        // The description's own "(...)" gives way to the patterns.
        if (desc.endsWith(')')) {
            const int open = desc.lastIndexOf('(');
            // A description that is nothing but "(...)" has its parenthesis at 0 and is kept, so
            // the entry still has a name.
            if (open > 0) desc = desc.left(open).trimmed();
        }
        QString pats = qs(f.pattern);
        pats.replace(';', ' ');
        // "Data (*.dat)" with the patterns "*.dat;*.txt" becomes "Data (*.dat *.txt)". One arg()
        // call fills both places, so a "%1" inside the description is not replaced in turn.
        out << QString("%1 (%2)").arg(desc, pats);
    }
    return out.join(";;");
}

std::optional<std::string> QtUi::getOpenFile(const std::string& title, const std::string& start,
                                             const std::vector<FileFilter>& filters) {
    const QString f = QFileDialog::getOpenFileName(parent_, qs(title), startPath(start), qtFilterString(filters));
    if (f.isEmpty()) return std::nullopt;
    return f.toStdString();
}

std::optional<std::string> QtUi::getSaveFile(const std::string& title, const std::string& start,
                                             const std::vector<FileFilter>& filters) {
    const QString f = QFileDialog::getSaveFileName(parent_, qs(title), startPath(start), qtFilterString(filters));
    if (f.isEmpty()) return std::nullopt;
    return f.toStdString();
}

std::optional<std::string> QtUi::inputdlg(const std::string& prompt, const std::string& title,
                                          const std::string& defaultAnswer) {
    bool ok = false;
    const QString t = QInputDialog::getText(parent_, qs(title), qs(prompt), QLineEdit::Normal, qs(defaultAnswer), &ok);
    if (!ok) return std::nullopt;
    return t.toStdString();
}

std::optional<std::string> QtUi::question(const std::string& text, const std::string& title,
                                          const std::vector<std::string>& buttons, const std::string& defaultButton) {
    QMessageBox box(QMessageBox::Question, qs(title), qs(text), QMessageBox::NoButton, parent_);
    std::vector<QAbstractButton*> bs;
    for (const std::string& b : buttons) {
        QPushButton* pb = box.addButton(qs(b), QMessageBox::AcceptRole);
        if (b == defaultButton) box.setDefaultButton(pb);
        bs.push_back(pb);
    }
    // exec() returns an opaque value for buttons added by hand, so the answer is found by
    // comparing clickedButton() with the stored pointers, which stand in the same order as
    // buttons.
    box.exec();
    for (std::size_t i = 0; i < bs.size(); ++i)
        if (box.clickedButton() == bs[i]) return buttons[i];
    return std::nullopt;
}

void QtUi::messageBox(const std::string& text, const std::string& title) {
    QMessageBox box(QMessageBox::Information, qs(title), qs(text), QMessageBox::Ok, parent_);
    box.exec();
}

void QtUi::notice(const std::string& text, const std::string& title) {
    // On the heap because show() returns at once and the box must outlive this call;
    // WA_DeleteOnClose frees it when the user closes it.
    auto* box = new QMessageBox(QMessageBox::Information, qs(title), qs(text), QMessageBox::Ok, parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

std::optional<int> QtUi::listChoice(const std::string& prompt, const std::string& title,
                                    const std::vector<std::string>& items) {
    QStringList l;
    for (const std::string& s : items) l << qs(s);
    bool ok = false;
    const QString c = QInputDialog::getItem(parent_, qs(title), qs(prompt), l, 0, false, &ok);
    if (!ok) return std::nullopt;
    // The dialog gives back the chosen text, not its position, so the index is looked up and
    // relies on the entries being distinct.
    return static_cast<int>(l.indexOf(c));
}

bool QtUi::openUrl(const std::string& url) {
    const QString u = qs(url);
    if (u.startsWith("file://")) {
        // An anchor after the file name stays an anchor.
        const int hash = u.lastIndexOf('#');
        const bool anchor = hash > u.lastIndexOf('/');
        QUrl url = QUrl::fromLocalFile(anchor ? u.mid(7, hash - 7) : u.mid(7));
        if (anchor) url.setFragment(u.mid(hash + 1));
        return QDesktopServices::openUrl(url);
    }
    return QDesktopServices::openUrl(QUrl(u));
}

void QtUi::pause(double seconds) {
    // A loop of its own handles events while the time runs, so other handlers can run before this
    // returns. 0.25 s becomes 250 ms; fractions of a millisecond are cut off.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

namespace {

// Lets user input through only to the progress dialog and to the modal
// dialogs and popups that the running work opens.
class InputGate : public QObject {
public:
    explicit InputGate(const QPointer<QProgressDialog>& dlg) : dlg_(dlg) {}
    bool eventFilter(QObject* obj, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Wheel:
            case QEvent::ContextMenu: break;
            // Painting, timers and all other events pass; returning true below swallows the event.
            default: return false;
        }
        auto* w = qobject_cast<QWidget*>(obj);
        if (!w) return false;
        const QWidget* top = w->window();
        // window() is never null here, so a deleted progress dialog or the absence of a modal
        // dialog or popup simply matches nothing.
        return !(top == dlg_.data() || top == QApplication::activeModalWidget() || top == QApplication::activePopupWidget());
    }

private:
    // A reference to the owner's QPointer, so the gate sees the dialog vanish; the owner must
    // therefore outlive the gate.
    const QPointer<QProgressDialog>& dlg_;
};

// Messages of a worker thread, handed to the window's sink on its thread.
class QueuedSink : public MessageSink {
public:
    explicit QueuedSink(MessageSink& target) : target_(target) {}
    void message(std::string_view text) override { push(false, text); }
    void appendmessage(std::string_view text) override { push(true, text); }
    void flush() {
        std::vector<std::pair<bool, std::string>> lines;
        {
            // The lock covers only the swap, so the worker can go on sending messages while the
            // target writes these out.
            std::lock_guard lk(mu_);
            lines.swap(lines_);
        }
        for (const auto& [append, text] : lines) append ? target_.appendmessage(text) : target_.message(text);
    }

private:
    void push(bool append, std::string_view text) {
        std::lock_guard lk(mu_);
        // The text is copied because the caller's view may be gone by the time flush() runs.
        lines_.emplace_back(append, std::string(text));
    }
    MessageSink& target_;
    std::mutex mu_;
    std::vector<std::pair<bool, std::string>> lines_;
};

// The tick of background() and the shortest gap that shown() and poll() keep between updates, in
// milliseconds.
constexpr int kPollMs = 50;

}  // namespace

void QtUi::background(std::string_view title, const std::function<void()>& work) {
    ProgressScope scope(progress_, title);
    MessageSink* target = messageSink();
    std::optional<QueuedSink> queue;
    // The window's sink comes back however this ends (a thread that cannot
    // start), before the queue goes.
    std::optional<ScopedMessageSink> queued;
    if (target) {
        queue.emplace(*target);
        queued.emplace(&*queue);
    }
    // The worker writes failure before it sets done, and it is read only after join(), so it needs
    // no lock.
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    {
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(kPollMs);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (queue) queue->flush();
            progress_.follow();
            // The loop is ended from its own tick, not by the worker: a quit() that came before
            // exec() had started would be lost.
            if (done) loop.quit();
        });
        std::thread worker([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        });
        tick.start();
        progress_.setBusy(true);
        loop.exec();
        progress_.setBusy(false);
        // The worker must have ended before its queue stops being the message sink.
        worker.join();
    }
    queued.reset();
    // Messages sent between the last tick's flush and its look at done are still waiting here.
    if (queue) queue->flush();
    // Work that stopped inside because Cancel was pressed ends here, on the
    // window's thread, as every cancelled piece does, in the work's own words
    // where it said where it stopped.
    if (failure && progress_.cancelled()) {
        try {
            progress_.checkpoint();
        } catch (const WorkCancelled&) {
            try {
                std::rethrow_exception(failure);
            } catch (const WorkCancelled&) {
                // This passes on the work's own WorkCancelled, with its own words.
                throw;
            } catch (...) {
            }
            // The inner handlers are done, so this rethrows the exception from checkpoint(). Any
            // other failure of a cancelled work gives way to it.
            throw;
        }
    }
    if (failure) std::rethrow_exception(failure);
    progress_.update(1);
}

QtProgress::~QtProgress() {
    // The gate refers to dlg_, so it goes first. The parent may already have deleted the dialog;
    // the QPointer is then null and the delete does nothing.
    inputGate_.reset();
    delete dlg_.data();
}

void QtProgress::opened() {
    if (!dlg_) {
        dlg_ = new QProgressDialog(parent_);
        dlg_->setWindowModality(Qt::ApplicationModal);
        dlg_->setMinimumDuration(300);
        dlg_->setRange(0, 1000);
        dlg_->setAutoClose(false);
        dlg_->setAutoReset(false);
        // Cancel asks the work to stop at its next step; the dialog stays
        // until the work has stopped.
        QObject::disconnect(dlg_, SIGNAL(canceled()), dlg_, SLOT(cancel()));
        QObject::connect(dlg_, &QProgressDialog::canceled, dlg_, [this] {
            requestCancel();
            label();
        });
    }
    dlg_->setWindowTitle(QString::fromStdString(titles().front()));
    label();
    // The minimum starts the dialog's wait afresh for each run; later updates therefore stay at 1
    // or above.
    dlg_->setValue(0);
    polled_.start();
    if (!inputGate_) {
        inputGate_ = std::make_unique<InputGate>(dlg_);
        QCoreApplication::instance()->installEventFilter(inputGate_.get());
    }
}

void QtProgress::changed() { label(); }

void QtProgress::label() {
    // There may be a change of titles while no dialog exists yet or no title is left.
    if (!dlg_ || titles().empty()) return;
    QStringList lines;
    for (const std::string& t : titles()) lines << QString::fromStdString(t);
    if (cancelled()) lines << QStringLiteral("Stopping at the next step...");
    dlg_->setLabelText(lines.join('\n'));
    // Once a stop is asked for, the button is disabled, so it cannot be pressed again for the same
    // work.
    if (auto* b = dlg_->findChild<QPushButton*>()) b->setEnabled(!cancelled());
}

void QtProgress::shown(double fraction) {
    // While the bar is busy, follow() alone moves it. A dialog exists only after opened(), which
    // also starts polled_, so elapsed() has a start to count from.
    if (!dlg_ || busy_ || polled_.elapsed() < kPollMs) return;
    // The minimum would restart the dialog's wait before it shows itself.
    dlg_->setValue(std::max(1, static_cast<int>(1000 * std::clamp(fraction, 0.0, 1.0))));
}

void QtProgress::poll() {
    // Work may poll before any dialog was opened, when the timer has no start yet.
    if (polled_.isValid() && polled_.elapsed() < kPollMs) return;
    // Restarted before the events run, so a handler that comes back here within the interval
    // returns at once instead of nesting further.
    polled_.restart();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void QtProgress::follow() {
    // Work that reports how far it came turns the moving bar into its fraction.
    if (!dlg_ || !(fraction() > 0)) return;
    if (busy_) {
        busy_ = false;
        // The range must be restored before the value is set, since the busy bar's range of 0 to 0
        // has no room for it. A fraction of 0.4 then shows as 400.
        dlg_->setRange(0, 1000);
    }
    dlg_->setValue(std::max(1, static_cast<int>(1000 * std::clamp(fraction(), 0.0, 1.0))));
}

void QtProgress::setBusy(bool on) {
    // follow() may have ended the busy state already; the setBusy(false) at the end of
    // background() then changes nothing.
    if (!dlg_ || busy_ == on) return;
    busy_ = on;
    // An empty range shows a moving bar.
    dlg_->setRange(0, on ? 0 : 1000);
    if (!on) dlg_->setValue(std::max(1, static_cast<int>(1000 * std::clamp(fraction(), 0.0, 1.0))));
}

void QtProgress::closed() {
    if (inputGate_) {
        // The filter sits on the whole application, so the other windows take input again only
        // once it is gone.
        QCoreApplication::instance()->removeEventFilter(inputGate_.get());
        inputGate_.reset();
    }
    // reset() alone keeps the dialog on screen (it does not close itself).
    if (dlg_) {
        // The dialog is used again, so a busy range or a button disabled by Cancel must not carry
        // over to the next work.
        busy_ = false;
        dlg_->setRange(0, 1000);
        dlg_->reset();
        dlg_->hide();
        if (auto* b = dlg_->findChild<QPushButton*>()) b->setEnabled(true);
    }
}

}  // namespace veld::gui
