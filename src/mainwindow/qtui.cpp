#include "mainwindow/qtui.hpp"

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
            if (open > 0) desc = desc.left(open).trimmed();
        }
        QString pats = qs(f.pattern);
        pats.replace(';', ' ');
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
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

QtProgress::~QtProgress() { delete dlg_.data(); }

void QtProgress::start(std::string_view title) {
    cancelled_ = false;
    fraction_ = 0;
    if (!dlg_) {
        dlg_ = new QProgressDialog(parent_);
        dlg_->setWindowModality(Qt::WindowModal);
        dlg_->setMinimumDuration(300);
        dlg_->setRange(0, 1000);
        dlg_->setAutoClose(false);
        dlg_->setAutoReset(false);
        QObject::connect(dlg_, &QProgressDialog::canceled, [this] { cancelled_ = true; });
    }
    dlg_->setWindowTitle(QString::fromUtf8(title.data(), static_cast<int>(title.size())));
    dlg_->setLabelText(dlg_->windowTitle());
    dlg_->setValue(0);
    shown_.start();
}

void QtProgress::update(double fraction) {
    fraction_ = fraction;
    if (QThread::currentThread() != QCoreApplication::instance()->thread() || !dlg_) return;
    // Repaint at most every 50 ms.
    if (shown_.isValid() && shown_.elapsed() < 50) return;
    shown_.restart();
    dlg_->setValue(static_cast<int>(1000 * std::clamp(fraction, 0.0, 1.0)));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void QtProgress::close() {
    // reset() alone keeps the dialog on screen (it does not close itself).
    if (dlg_) {
        dlg_->reset();
        dlg_->hide();
    }
}

bool QtProgress::cancelled() const { return cancelled_; }

}  // namespace veld::gui
