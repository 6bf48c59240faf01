#include "support/childrun.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fmt/format.h>
#include <new>
#include <system_error>

#include "base/memory.hpp"

extern char** environ;

namespace veld::testing {

namespace {

constexpr const char* kAnew = "VELD_TEST_ANEW";

// What a child's wait4 says, in the outcome.
void takeStatus(ChildOutcome& out, int status, const rusage& ru) {
    out.exited = WIFEXITED(status);
    out.status = out.exited ? WEXITSTATUS(status) : -1;
    out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    out.peakBytes = double(ru.ru_maxrss) * 1024;
    out.pageFaults = double(ru.ru_minflt + ru.ru_majflt);
    out.systemSeconds = double(ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_stime.tv_usec);
}

// A pipe for the child's output (pipe2's flags) and the child, what this
// process printed flushed first; -1 with nothing left open when either
// cannot be made.
pid_t forkWithPipe(int fd[2], int flags) {
    if (pipe2(fd, flags) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fd[0]);
        close(fd[1]);
    }
    return pid;
}

// Reads the child's output from fd to its end, closes fd and waits for the
// child; false when the wait fails (out keeps only the text).
bool collect(ChildOutcome& out, int fd, pid_t pid) {
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.text.append(buf, std::size_t(n));
    close(fd);
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return false;
    takeStatus(out, status, ru);
    return true;
}

}  // namespace

ChildOutcome runInChild(const std::function<std::string()>& work, double limitBytes) {
    ChildOutcome out;
    // The child's peak starts from what it holds at the fork: memory freed
    // here but kept by the allocator would count in it.
    releaseMemory();
    int fd[2];
    const pid_t pid = forkWithPipe(fd, 0);
    if (pid < 0) return out;
    if (pid == 0) {
        close(fd[0]);
        int status = 0;
        std::string text;
        try {
            if (limitBytes > 0) {
                rlimit lim{rlim_t(limitBytes), rlim_t(limitBytes)};
                setrlimit(RLIMIT_AS, &lim);
                settleProcess();  // as a program started under the limit
            }
            text = work();
        } catch (const std::bad_alloc& e) {
            status = 2;
            text = e.what();
        } catch (const std::exception& e) {
            status = 1;
            text = e.what();
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = write(fd[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        close(fd[1]);
        _exit(status);
    }
    close(fd[1]);
    collect(out, fd[0], pid);
    return out;
}

ChildOutcome runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                        long long fileSizeLimit) {
    ChildOutcome out;
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int fd[2];
    const pid_t pid = forkWithPipe(fd, O_CLOEXEC);
    if (pid < 0) return out;
    if (pid == 0) {
        // Only what is safe between fork and exec in a process with threads.
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(fd[1], 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
        // An ignored signal stays ignored across exec: the program's own setting decides.
        signal(SIGXFSZ, SIG_DFL);
        if (fileSizeLimit >= 0) {
            const rlimit lim{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fd[1]);
    collect(out, fd[0], pid);
    return out;
}

ChildOutcome runTestAnew(const std::string& test, const std::vector<EnvSetting>& env) {
    ChildOutcome out;
    // The caller's environment without the test framework's own settings
    // (an output file, a filter, shards, repeats), which belong to the
    // caller's run, and without the variables env names.
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string var(*e);
        const std::string name = var.substr(0, var.find('='));
        bool changed = name.rfind("GTEST_", 0) == 0 || name == kAnew;
        for (const EnvSetting& s : env) changed = changed || s.name == name;
        if (!changed) vars.push_back(var);
    }
    for (const EnvSetting& s : env)
        if (s.value) vars.push_back(s.name + "=" + *s.value);
    vars.push_back(std::string(kAnew) + "=1");
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    // The program this process runs, even when a build has replaced its file since.
    std::string program = "/proc/self/exe", filter = "--gtest_filter=" + test;
    char* argv[] = {program.data(), filter.data(), nullptr};

    int fd[2];
    if (pipe2(fd, O_CLOEXEC) != 0) return out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fd[0]);
    posix_spawn_file_actions_adddup2(&actions, fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fd[1], 2);
    posix_spawn_file_actions_addclose(&actions, fd[1]);
    pid_t pid = 0;
    std::fflush(nullptr);
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fd[1]);
    if (failed != 0) {
        close(fd[0]);
        out.text = std::string("this test program cannot be started anew: ") + std::strerror(failed);
        return out;
    }
    if (!collect(out, fd[0], pid)) return out;
    // A filter that selects nothing passes too.
    if (out.exited && out.status == 0 && out.text.find("[       OK ] " + test + " ") == std::string::npos) {
        out.status = 3;
        out.text = test + " did not run in the new process:\n" + out.text;
    }
    return out;
}

std::string dropPermissionOverride() {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &head, data) != 0) return std::string("capget: ") + std::strerror(errno);
    const auto bit = 1u << CAP_DAC_OVERRIDE;
    data[0].effective &= ~bit;
    data[0].permitted &= ~bit;
    data[0].inheritable &= ~bit;
    if (syscall(SYS_capset, &head, data) != 0) return std::string("capset: ") + std::strerror(errno);
    // Also for the programs it starts: root's exec gives back what the
    // bounding set holds.
    if (geteuid() == 0 && prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0)
        return std::string("PR_CAPBSET_DROP: ") + std::strerror(errno);
    return {};
}

namespace {

bool writeTo(const char* file, const std::string& text) {
    const int fd = open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    return close(fd) == 0 && ok;
}

}  // namespace

std::string ownMountNamespace() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
        if (!writeTo("/proc/self/setgroups", "deny") || !writeTo("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid)) ||
            !writeTo("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid)))
            return "the user namespace cannot be mapped";
    }
    // Nothing mounted here may reach the folders other processes see.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mount --make-rprivate: ") + std::strerror(errno);
    return {};
}

std::string withoutProc() {
    if (std::string why = ownMountNamespace(); !why.empty()) return why;
    while (access("/proc/self", F_OK) == 0)
        if (umount2("/proc", MNT_DETACH) != 0) return std::string("umount /proc: ") + std::strerror(errno);
    return {};
}

std::string mountOwnTmpfs(const std::string& dir, std::size_t bytes, bool readOnly) {
    if (std::string why = ownMountNamespace(); !why.empty()) return why;
    const std::string options = fmt::format("size={}", bytes);
    if (mount("tmpfs", dir.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) != 0)
        return std::string("mount tmpfs: ") + std::strerror(errno);
    return {};
}

std::string mountOnItself(const std::string& path) {
    if (std::string why = ownMountNamespace(); !why.empty()) return why;
    if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::string("mount --bind: ") + std::strerror(errno);
    return {};
}

bool runningAnew() { return std::getenv(kAnew) != nullptr; }

namespace {

// The allocator's heaps (arenas), the main one included.
int heapCount() {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    if (!f) return 1;
    malloc_info(0, f);
    std::fclose(f);
    int n = 0;
    for (const char* p = text; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p) ++n;
    std::free(text);
    return std::max(n, 1);
}

}  // namespace

FreshHeaps::FreshHeaps() {
    // A thread takes a heap at its first allocation, one that no thread
    // holds first: each idle thread takes one of those the child inherited.
    const int inherited = heapCount() - 1;
    for (int t = 0; t < inherited; ++t) {
        try {
            threads_.emplace_back([this] {
                void* volatile p = std::malloc(64);
                std::free(p);
                std::unique_lock<std::mutex> lock(mutex_);
                ++holding_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return ended_; });
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return holding_ == int(threads_.size()); });
    }
    releaseMemory();
    resident_ = residentBytes();
}

FreshHeaps::~FreshHeaps() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

ThreadRoomTaken::ThreadRoomTaken(int most) {
    threads_.reserve(std::size_t(most));
    for (int t = 0; t < most; ++t) {
        try {
            threads_.emplace_back([this] {
                std::unique_lock<std::mutex> lock(mutex_);
                over_.wait(lock, [this] { return ended_; });
            });
        } catch (const std::system_error&) {
            break;
        }
    }
}

ThreadRoomTaken::~ThreadRoomTaken() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    over_.notify_all();
    for (std::thread& t : threads_) t.join();
}

MemoryTaken::MemoryTaken(double room) {
    rlimit lim{};
    getrlimit(RLIMIT_AS, &lim);
    previousLimit_ = lim.rlim_cur;
    // Read before the heaps are full: reading it allocates. Nothing is
    // mapped while they fill, so it stays the address space in use.
    const double inUse = addressSpaceBytes();
    lim.rlim_cur = std::min<rlim_t>(rlim_t(inUse), lim.rlim_max);
    setrlimit(RLIMIT_AS, &lim);
    settleProcess();  // as a program started under a limit
    // Each size until none is left, largest first: the smallest takes every
    // free piece, once the allocator has merged its small ones.
    for (const std::size_t size : {std::size_t(16) << 20, std::size_t(1) << 20, std::size_t(64) << 10,
                                   std::size_t(4) << 10, std::size_t(256), std::size_t(16)}) {
        while (void* p = std::malloc(size)) {
            *static_cast<void**>(p) = blocks_;
            blocks_ = p;
        }
    }
    lim.rlim_cur = std::min<rlim_t>(rlim_t(inUse + room), lim.rlim_max);
    setrlimit(RLIMIT_AS, &lim);
    limit_ = double(lim.rlim_cur);
}

MemoryTaken::~MemoryTaken() {
    while (blocks_) {
        void* next = *static_cast<void**>(blocks_);
        std::free(blocks_);
        blocks_ = next;
    }
    rlimit lim{};
    getrlimit(RLIMIT_AS, &lim);
    lim.rlim_cur = rlim_t(previousLimit_);
    setrlimit(RLIMIT_AS, &lim);
}

}  // namespace veld::testing
