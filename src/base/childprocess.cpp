#include "base/childprocess.hpp"

#include <fcntl.h>
#include <fmt/printf.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "base/childhandle.hpp"
#include "base/memory.hpp"

namespace veld {
namespace {

using Eigen::MatrixXd;

// What the child sends first.
enum Outcome : std::uint8_t { kResults = 0, kFailure = 1 };

// How often the waiting thread looks at the Cancel flag.
constexpr int kPollMs = 20;
// The child writes and frees its matrices in pieces of this size.
constexpr std::size_t kPiece = std::size_t(4) << 20;
// Longest error text taken from a child.
constexpr std::uint64_t kMaxText = 1 << 16;

// --- child side ---------------------------------------------------------

// Writes everything, or ends the child when the parent has gone.
void send(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) _exit(3);
        p += w;
        n -= std::size_t(w);
    }
}

// Sends a matrix piece by piece and gives back the whole pages of every piece
// sent: the child never reads them again, and the parent is filling its copy.
void sendMatrix(int fd, MatrixXd& m) {
    const std::int64_t shape[2] = {m.rows(), m.cols()};
    send(fd, shape, sizeof shape);
    char* const p = reinterpret_cast<char*>(m.data());
    const std::size_t total = std::size_t(m.size()) * sizeof(double);
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    std::uintptr_t freed = (std::uintptr_t(p) + page - 1) / page * page;
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(kPiece, total - done);
        send(fd, p + done, n);
        done += n;
        const std::uintptr_t end = (std::uintptr_t(p) + done) / page * page;
        if (end > freed) {
            madvise(reinterpret_cast<void*>(freed), end - freed, MADV_DONTNEED);
            freed = end;
        }
    }
}

// The child: runs the work, sends what came of it and ends without running
// any of the parent's exit handlers.
[[noreturn]] void childMain(int fd, const std::string& stage,
                            const std::function<std::vector<MatrixXd>()>& work) {
    // Never destroyed: the child ends with _exit.
    auto* results = new std::vector<MatrixXd>;
    std::uint8_t outcome = kResults;
    std::string text;
    const double peak = heldPeakBytes();
    try {
        *results = work();
    } catch (const std::bad_alloc&) {
        outcome = kFailure;
        text = outOfMemory(stage, peak).what();
    } catch (const std::exception& e) {
        outcome = kFailure;
        text = e.what();
    } catch (...) {
        outcome = kFailure;
        text = stage + " failed";
    }
    send(fd, &outcome, 1);
    if (outcome == kFailure) {
        const std::uint64_t len = std::min<std::uint64_t>(text.size(), kMaxText);
        send(fd, &len, sizeof len);
        send(fd, text.data(), len);
    } else if (outcome == kResults) {
        const std::uint64_t count = results->size();
        send(fd, &count, sizeof count);
        for (MatrixXd& m : *results) sendMatrix(fd, m);
    }
    _exit(0);
}

// --- parent side --------------------------------------------------------

// Throws WorkCancelled when a stop was asked for: the one of the open piece
// on the thread that owns the progress, else one naming the stage.
void stopIfAsked(Progress& progress, const std::string& stage) {
    progress.checkpoint();
    // The child says nothing of how far it came.
    if (progress.cancelled()) throw WorkCancelled(stage, std::numeric_limits<double>::quiet_NaN());
}

// Reads n bytes while looking at the Cancel flag. False when the child closed
// the pipe first.
bool receive(ChildHandle& child, void* data, std::size_t n, Progress& progress, const std::string& stage) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        stopIfAsked(progress, stage);
        pollfd pfd{child.fd(), POLLIN, 0};
        const int ready = poll(&pfd, 1, kPollMs);
        if (ready < 0 && errno != EINTR) throw Error(fmt::sprintf("%s: %s", stage, std::strerror(errno)));
        if (ready <= 0) continue;
        const ssize_t got = read(child.fd(), p, n);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) throw Error(fmt::sprintf("%s: %s", stage, std::strerror(errno)));
        if (got == 0) return false;
        p += got;
        n -= std::size_t(got);
    }
    return true;
}

// The error for a child that ended without delivering its results.
[[noreturn]] void endedUnexpectedly(ChildHandle& child, const std::string& stage) {
    const int status = child.reap();
    if (status >= 0 && WIFSIGNALED(status))
        throw Error(fmt::sprintf("%s ended unexpectedly (signal %d)", stage, WTERMSIG(status)));
    if (status >= 0 && WIFEXITED(status))
        throw Error(fmt::sprintf("%s ended unexpectedly (status %d)", stage, WEXITSTATUS(status)));
    throw Error(stage + " ended unexpectedly");
}

}  // namespace

std::vector<MatrixXd> runInChildProcess(const std::string& stage, Progress& progress,
                                        const std::function<std::vector<MatrixXd>()>& work) {
    stopIfAsked(progress, stage);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw Error(fmt::sprintf("%s could not start: %s", stage, std::strerror(errno)));
    // Larger pieces through the pipe; the default serves too.
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        close(fds[0]);
        close(fds[1]);
        throw Error(fmt::sprintf("%s could not start: %s", stage, std::strerror(err)));
    }
    if (pid == 0) {
        close(fds[0]);
        // The child does not outlive the thread that waits for it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(4);
        childMain(fds[1], stage, work);
    }
    close(fds[1]);
    ChildHandle child(pid, fds[0]);

    std::uint8_t outcome = 0;
    if (!receive(child, &outcome, 1, progress, stage)) endedUnexpectedly(child, stage);
    if (outcome == kFailure) {
        std::uint64_t len = 0;
        if (!receive(child, &len, sizeof len, progress, stage) || len > kMaxText) endedUnexpectedly(child, stage);
        std::string text(len, '\0');
        if (!receive(child, text.data(), len, progress, stage)) endedUnexpectedly(child, stage);
        child.reap();
        throw Error(text);
    }
    if (outcome != kResults) endedUnexpectedly(child, stage);
    std::uint64_t count = 0;
    if (!receive(child, &count, sizeof count, progress, stage) || count > 1024) endedUnexpectedly(child, stage);
    std::vector<MatrixXd> results(count);
    for (MatrixXd& m : results) {
        std::int64_t shape[2] = {0, 0};
        if (!receive(child, shape, sizeof shape, progress, stage) || shape[0] < 0 || shape[1] < 0)
            endedUnexpectedly(child, stage);
        m.resize(shape[0], shape[1]);
        if (!receive(child, m.data(), std::size_t(m.size()) * sizeof(double), progress, stage))
            endedUnexpectedly(child, stage);
    }
    if (const int status = child.reap(); status >= 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        endedUnexpectedly(child, stage);
    return results;
}

}  // namespace veld
