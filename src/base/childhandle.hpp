#pragma once
// A child process this process started, and this end of the pipe or socket
// it answers through: a child still running when the handle goes (a stop,
// an error) is killed, and it is always reaped.
#include <sys/types.h>

namespace veld {

class ChildHandle {
public:
    ChildHandle(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    ~ChildHandle();
    ChildHandle(const ChildHandle&) = delete;
    ChildHandle& operator=(const ChildHandle&) = delete;

    int fd() const { return fd_; }
    // Kills it, when it still runs; reap() then says how it ended.
    void stop();
    // Waits for its end: its wait status, or -1 when the system reaped it
    // already.
    int reap();

private:
    pid_t pid_;
    int fd_;
    int status_ = -1;
};

}  // namespace veld
