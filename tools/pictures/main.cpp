// Makes the README's pictures of veldrin: the window is driven through its
// command registry with scripted dialog answers and saved as it renders
// itself (QWidget::grab).
//   veldrin-pictures [output folder]   (default: doc/images of the source tree)
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>

#include "mainwindow/mainwindow.hpp"
#ifdef VELD_HAVE_DIALOGS
#include "dialogs/register.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using namespace veld::gui;

// Answers file dialogs from a queue and every other question with its default.
class PictureUi : public DefaultUi {
public:
    std::deque<std::string> files;
    std::optional<std::string> getOpenFile(const std::string&, const std::string&,
                                           const std::vector<FileFilter>&) override {
        return next();
    }
    std::optional<std::string> getSaveFile(const std::string&, const std::string&,
                                           const std::vector<FileFilter>&) override {
        return next();
    }

private:
    std::optional<std::string> next() {
        if (files.empty()) return std::nullopt;
        std::string f = files.front();
        files.pop_front();
        return f;
    }
};

// What to do with the next modal dialog that opens: grab it into a picture
// (when file is set), then click the named buttons in turn.
struct ModalStep {
    const char* file;
    std::vector<const char*> buttons;
};

struct Scene {
    MainWindow& window;
    PictureUi& ui;
    fs::path examples;
    fs::path out;
    std::deque<ModalStep> modal;
    int failed = 0;
};

// Answers modal dialogs while a command waits in them; a dialog without a
// step is closed (Cancel) and counted as a failure.
void watchModals(Scene& s, QTimer& timer) {
    QObject::connect(&timer, &QTimer::timeout, [&s] {
        QWidget* m = QApplication::activeModalWidget();
        if (!m || !m->isVisible()) return;
        if (s.modal.empty()) {
            std::cerr << "unexpected dialog " << m->windowTitle().toStdString() << "\n";
            ++s.failed;
            m->close();
            return;
        }
        const ModalStep step = s.modal.front();
        s.modal.pop_front();
        if (step.file) {
            QApplication::processEvents();
            if (!m->grab().save(QString::fromStdString((s.out / step.file).string()))) ++s.failed;
            else std::cout << (s.out / step.file).string() << "\n";
        }
        for (const char* b : step.buttons) {
            auto* button = m->findChild<QAbstractButton*>(b);
            if (!button) {
                std::cerr << "no button " << b << " in " << m->windowTitle().toStdString() << "\n";
                ++s.failed;
                m->close();
                return;
            }
            button->click();
            QApplication::processEvents();
        }
    });
    timer.start(100);
}

struct Picture {
    const char* file;
    std::function<QWidget*(Scene&)> make;  // returns the widget to grab
};

const std::vector<Picture>& pictures() {
    static const std::vector<Picture> list = {
        {"main-window-data.png",
         [](Scene& s) -> QWidget* {
             // The example has no error column: the data-error dialog sets the standard errors.
             s.modal.push_back({"data-error-dialog.png", {"set", "ok"}});
             s.ui.files.push_back((s.examples / "permafrost-wenner.dat").string());
             s.window.app().call("fileread_Callback");
             return &s.window;
         }},
        {"inversion-options.png",
         [](Scene& s) -> QWidget* {
             s.window.app().call("optinv_Callback");
             return s.window.findChild<QDialog*>("figure1");
         }},
        {"main-window-model.png",
         [](Scene& s) -> QWidget* {
             s.modal.push_back({nullptr, {"set", "ok"}});
             s.ui.files.push_back((s.examples / "permafrost-wenner.dat").string());
             App& app = s.window.app();
             app.call("fileread_Callback");
             app.call("starthom_Callback");
             app.call("invauto_Callback");
             return &s.window;
         }},
    };
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    const fs::path out = argc > 1 ? fs::path(argv[1]) : fs::path(VELD_SOURCE_DIR) / "doc" / "images";
    fs::create_directories(out);
    // A working folder of its own: no options file or cache of the user's is touched.
    const fs::path work = fs::temp_directory_path() / "veldrin-pictures";
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy(fs::path(VELD_SOURCE_DIR) / "examples", work, fs::copy_options::recursive);
    fs::current_path(work);
    int failed = 0;
    for (const Picture& p : pictures()) {
        PictureUi ui;
        MainWindow w(&ui);
#ifdef VELD_HAVE_DIALOGS
        registerDialogs(w.app(), &w);
#endif
        w.resize(1100, 720);
        w.show();
        QApplication::processEvents();
        Scene s{w, ui, work, out, {}, 0};
        QTimer timer;
        watchModals(s, timer);
        QWidget* target = p.make(s);
        QApplication::processEvents();
        failed += s.failed;
        if (!target || !target->grab().save(QString::fromStdString((out / p.file).string()))) {
            std::cerr << "could not make " << p.file << "\n";
            ++failed;
            continue;
        }
        std::cout << (out / p.file).string() << "\n";
    }
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(work);
    return failed ? 1 : 0;
}
