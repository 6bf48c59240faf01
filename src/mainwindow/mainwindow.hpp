#pragma once
// The main window: the widgets of mainwindow.ui over the App state. User
// actions become calls of the dispatcher; after every call the widgets show
// the state again.
#include <QMainWindow>
#include <map>
#include <memory>

#include "mainwindow/app.hpp"
#include "mainwindow/figurecanvas.hpp"

class QAction;
class QMenu;

namespace Ui {
class inv2d;
}

namespace veld::gui {

class FigureWindow;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // ui: the dialogs the commands open; nullptr gives the Qt dialogs.
    explicit MainWindow(Ui* ui = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    App& app() { return *app_; }
    // Widgets by their tags (menu entries are QActions, menus QMenus).
    QAction* action(const QString& tag) const;
    QMenu* menu(const QString& tag) const;
    FigureCanvas* canvas() const;
    // The open figure windows by number.
    FigureWindow* figureWindow(int n) const;

    // Shows the App state in the widgets now.
    void sync();

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void connectControls();
    void syncMessages();
    void syncFigureWindows();
    void fieldClicked(double x, double y);
    void fieldBoxed(double x0, double y0, double x1, double y1);

    std::unique_ptr<::Ui::inv2d> form_;
    std::unique_ptr<Ui> ownUi_;
    std::unique_ptr<App> app_;
    std::map<int, FigureWindow*> figureWindows_;
    std::size_t shownLines_ = 0;
    unsigned shownReplacements_ = 0;
    bool syncing_ = false;
};

// A numbered figure window (comparison, crossplot, diagnostic plots).
class FigureWindow : public QWidget {
    Q_OBJECT
public:
    FigureWindow(App& app, int number);
    FigureCanvas* canvas() const { return canvas_; }
    void sync();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    App& app_;
    int number_;
    FigureCanvas* canvas_;
};

// Window icon of the program.
QIcon programIcon();

}  // namespace veld::gui
