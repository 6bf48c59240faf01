#include "base/startup.hpp"

#include <csignal>

#include "base/memory.hpp"
#include "base/outputfile.hpp"

namespace veld {

namespace {

extern "C" void onFileTooLarge(int) {}

}  // namespace

void startProgram() {
    settleProcess();
    // A write past the limit then fails with EFBIG, and the writer says so.
    // Handled, not ignored: exec resets a handled signal to its default, so
    // a program this one starts (a browser for the help) gets the signal's
    // usual action, where an ignored one would stay ignored.
    struct sigaction action {};
    action.sa_handler = onFileTooLarge;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGXFSZ, &action, nullptr);
    // A run interrupted (Ctrl-C, a time limit, a closed terminal) leaves no
    // temporary file behind.
    removeWritesOnEndingSignals();
}

}  // namespace veld
