#pragma once
// The standard dialogs of the commands as Qt dialogs, and the progress dialog.
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>
#include <memory>

#include "mainwindow/ui.hpp"

namespace veld::gui {

// Progress of long work in a dialog with a Cancel button. While work runs
// the windows repaint, and user input reaches only this dialog and the
// modal dialogs the work opens. Updates from worker threads are only
// recorded; the dialog shows them at the next update on the window's thread.
class QtProgress : public StoppableProgress {
public:
    explicit QtProgress(QWidget* parent) : parent_(parent) {}
    ~QtProgress() override;
    // While work that reports no fraction runs, the bar shows that it is busy.
    void setBusy(bool on);
    // Shows the fraction that work on another thread has recorded, if any.
    void follow();
    QProgressDialog* dialog() const { return dlg_; }

protected:
    void opened() override;
    void changed() override;
    void shown(double fraction) override;
    void closed() override;
    void poll() override;

private:
    void label();

    QWidget* parent_;
    QPointer<QProgressDialog> dlg_;
    QElapsedTimer polled_;
    bool busy_ = false;
    std::unique_ptr<QObject> inputGate_;
};

class QtUi : public Ui {
public:
    explicit QtUi(QWidget* parent) : parent_(parent), progress_(parent) {}
    std::optional<std::string> getOpenFile(const std::string& title, const std::string& start,
                                           const std::vector<FileFilter>& filters) override;
    std::optional<std::string> getSaveFile(const std::string& title, const std::string& start,
                                           const std::vector<FileFilter>& filters) override;
    std::optional<std::string> inputdlg(const std::string& prompt, const std::string& title,
                                        const std::string& defaultAnswer) override;
    std::optional<std::string> question(const std::string& text, const std::string& title,
                                        const std::vector<std::string>& buttons,
                                        const std::string& defaultButton) override;
    void messageBox(const std::string& text, const std::string& title) override;
    void notice(const std::string& text, const std::string& title) override;
    std::optional<int> listChoice(const std::string& prompt, const std::string& title,
                                  const std::vector<std::string>& items) override;
    Progress& progress() override { return progress_; }
    bool openUrl(const std::string& url) override;
    void pause(double seconds) override;
    void background(std::string_view title, const std::function<void()>& work) override;

private:
    QWidget* parent_;
    QtProgress progress_;
};

// The filter string of a Qt file dialog for a filter table.
QString qtFilterString(const std::vector<FileFilter>& filters);

}  // namespace veld::gui
