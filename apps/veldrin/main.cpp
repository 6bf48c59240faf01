// veldrin: the interactive inversion program.
#include <QApplication>
#include <QDir>
#include <filesystem>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "base/startup.hpp"
#include "mainwindow/mainwindow.hpp"
#ifdef VELD_HAVE_DIALOGS
#include "dialogs/register.hpp"
#endif

namespace {

// A memory fault ends the program with a line on standard error; nothing
// else is safe inside a signal handler.
extern "C" void onFault(int sig) {
    const char* text = sig == SIGSEGV ? "veldrin: memory access fault, the program ends\n"
                                      : "veldrin: fatal error, the program ends\n";
    const ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)n;
    ::_exit(128 + sig);
}

std::filesystem::path docFolder() {
    // Beside the program in the build tree, or where it was installed.
    const QString app = QCoreApplication::applicationDirPath();
    for (const QString& p : {app + "/../share/veld/doc", app + "/../../share/veld/doc", QString(VELD_DOC_INSTALL_DIR)}) {
        if (QDir(p).exists("index.html")) return QDir(p).canonicalPath().toStdString();
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    veld::startProgram();
    std::signal(SIGSEGV, onFault);
    std::signal(SIGBUS, onFault);
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("veldrin");
    QApplication::setWindowIcon(veld::gui::programIcon());
    veld::gui::MainWindow w;
    w.app().docDir = docFolder();
#ifdef VELD_HAVE_DIALOGS
    veld::gui::registerDialogs(w.app(), &w);
#endif
    w.show();
    return QApplication::exec();
}
