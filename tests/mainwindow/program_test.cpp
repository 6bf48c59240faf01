// The built program veldrin itself, started as a user starts it: what its
// main sets before the window opens.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"

extern char** environ;

namespace veld::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A started program that is ended (SIGKILL) and reaped when it goes out of
// scope while still there.
class Running {
public:
    explicit Running(pid_t pid) : pid_(pid) {}
    ~Running() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    pid_t pid() const { return pid_; }
    // The wait status once it has ended, nothing while it runs.
    std::optional<int> ended() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        pid_ = -1;
        return status;
    }
    // SIGTERM, then the wait status within `bound`; SIGKILL after it.
    int terminate(std::chrono::seconds bound) {
        kill(pid_, SIGTERM);
        for (const auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
            if (const auto status = ended()) return *status;
            std::this_thread::sleep_for(10ms);
        }
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

// Whether the main thread of process pid waits in poll (the event loop idle).
bool waitsInEventLoop(pid_t pid) {
    const std::string call = veld::testing::slurp("/proc/" + std::to_string(pid) + "/syscall");
    const std::string number = call.substr(0, call.find(' '));
#ifdef SYS_poll
    if (number == std::to_string(SYS_poll)) return true;
#endif
    return number == std::to_string(SYS_ppoll);
}

// Whether SIGXFSZ is in the mask "<name>: <hex>" of a /proc/<pid>/status text.
bool fileSizeSignalIn(const std::string& status, const std::string& name) {
    const std::size_t at = status.find(name + ":");
    if (at == std::string::npos) return false;
    return (std::stoull(status.substr(at + name.size() + 1, 24), nullptr, 16) >> (SIGXFSZ - 1)) & 1;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/veld-program-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// main sets the program up before anything else (startProgram): once the
// window waits for the user, SIGXFSZ has the program's handler, not the
// ignored setting that would pass on to the programs it starts.
TEST_F(Program, WindowRunsWithItsFileSizeHandler) {
#ifndef VELD_VELDRIN_PROGRAM
    GTEST_SKIP() << "veldrin is not built";
#else
    // The caller's environment without a display, home or runtime folder of
    // its own: those in the temporary folder.
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string var(*e), key = var.substr(0, var.find('='));
        if (key != "QT_QPA_PLATFORM" && key != "HOME" && key != "XDG_RUNTIME_DIR") vars.push_back(var);
    }
    vars.push_back("QT_QPA_PLATFORM=offscreen");
    vars.push_back("HOME=" + dir_.string());
    vars.push_back("XDG_RUNTIME_DIR=" + dir_.string());
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = VELD_VELDRIN_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    const std::string folder = dir_.string(), output = (dir_ / "output.txt").string();
    const pid_t parent = getpid();

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only what is safe between fork and exec in a process with threads.
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives this test program
        if (getppid() != parent) _exit(125);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(folder.c_str()) != 0) _exit(126);
        // As a shell starts it: whatever this process set, the program's own setting decides.
        signal(SIGXFSZ, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    Running veldrin(pid);

    // Up: its main thread waits in the event loop, the window shown.
    bool up = false;
    std::optional<int> ended;
    for (const auto end = std::chrono::steady_clock::now() + 60s; !up && !ended && std::chrono::steady_clock::now() < end;) {
        up = waitsInEventLoop(pid);
        if (!up) {
            ended = veldrin.ended();
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_FALSE(ended) << "veldrin ended at start-up (wait status " << *ended << "):\n" << veld::testing::slurp(output);
    ASSERT_TRUE(up) << "veldrin is not waiting in its event loop 60 s after its start:\n" << veld::testing::slurp(output);

    const std::string status = veld::testing::slurp("/proc/" + std::to_string(pid) + "/status");
    ASSERT_NE(status.find("SigCgt:"), std::string::npos) << status;
    const std::string masks = status.substr(status.find("SigIgn:"));
    EXPECT_FALSE(fileSizeSignalIn(status, "SigIgn")) << masks.substr(0, masks.find("Cap"));
    EXPECT_TRUE(fileSizeSignalIn(status, "SigCgt")) << masks.substr(0, masks.find("Cap"));

    // Ended by SIGTERM, not by the SIGKILL that follows a wait in vain.
    const int how = veldrin.terminate(30s);
    EXPECT_FALSE(WIFSIGNALED(how) && WTERMSIG(how) == SIGKILL) << veld::testing::slurp(output);
#endif
}

}  // namespace
}  // namespace veld::gui
