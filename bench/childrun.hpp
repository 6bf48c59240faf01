#pragma once
// Runs a piece of work in a child process, so that its peak memory (the
// child's ru_maxrss, from wait4) is its own and not that of the benchmarks
// run before it in this process. The child starts with this process's pages:
// currentRssMB() says how high that floor is.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <type_traits>

namespace veld::bench {

// f() runs in the child; its result (trivially copyable) comes back through
// a pipe. False when the child could not run or did not end normally.
template <class T, class F>
bool inChild(F&& f, T& result, double& peakMB) {
    static_assert(std::is_trivially_copyable_v<T>);
    int fd[2];
    if (pipe(fd) != 0) return false;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fd[0]);
        close(fd[1]);
        return false;
    }
    if (pid == 0) {
        close(fd[0]);
        bool ok = false;
        try {
            const T r = f();
            ok = write(fd[1], &r, sizeof r) == ssize_t(sizeof r);
        } catch (...) {
        }
        _exit(ok ? 0 : 1);
    }
    close(fd[1]);
    const bool got = read(fd[0], &result, sizeof result) == ssize_t(sizeof result);
    close(fd[0]);
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return false;
    peakMB = double(ru.ru_maxrss) * 1024 / 1e6;
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline double currentRssMB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

}  // namespace veld::bench
