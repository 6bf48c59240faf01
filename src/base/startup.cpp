#include "base/startup.hpp"

#include <csignal>

#include "base/memory.hpp"

namespace veld {

void startProgram() {
    settleProcess();
    // A write past the limit then fails with EFBIG, and the writer says so.
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace veld
