/*
 * Kills and reaps a forked child once: reap() sets pid_ to -1 after the wait, so a later stop() or
 * reap() can't touch a reused process id.
 */
#include "base/childhandle.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace veld {

ChildHandle::~ChildHandle() {
    if (pid_ > 0) {
        stop();
        reap();
    }
    close(fd_);
}

void ChildHandle::stop() {
    if (pid_ > 0) kill(pid_, SIGKILL);
}

int ChildHandle::reap() {
    if (pid_ > 0) {
        pid_t r;
        while ((r = waitpid(pid_, &status_, 0)) < 0 && errno == EINTR) {
        }
        if (r < 0) status_ = -1;
        pid_ = -1;
    }
    return status_;
}

}  // namespace veld
