// What startProgram leaves for the program itself and for the programs it
// starts (a browser for the help, a child that runs another program).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/startup.hpp"
#include "support/childrun.hpp"

namespace veld {
namespace {

// Whether SIGXFSZ is set in the signal mask of the line "<name>: <hex>" of
// a /proc/<pid>/status text; false without that line.
bool fileSizeSignalIn(const std::string& status, const std::string& name) {
    const std::size_t at = status.find(name + ":");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::stoull(status.substr(at + name.size() + 1, 24), nullptr, 16);
    return (mask >> (SIGXFSZ - 1)) & 1;
}

// After startProgram a program started from it by exec finds SIGXFSZ at its
// default (neither ignored nor caught), while a write of this process past
// the file-size limit fails with EFBIG and the process goes on.
TEST(StartProgram, FileSizeSignalIsHandledHereAndDefaultInProgramsItStarts) {
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("veld-startup-" + std::to_string(getpid()) + ".bin")).string();
    const testing::ChildOutcome o = testing::runInChild([&] {
        std::signal(SIGXFSZ, SIG_DFL);  // as a program started by a shell
        startProgram();
        // The shell reads its own status: /proc/self is the shell that reads.
        std::FILE* sh = popen("while read -r l; do case $l in Sig*) echo \"$l\";; esac; done < /proc/self/status", "r");
        if (!sh) return std::string("no shell");
        std::string status;
        char buf[256];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, sh)) > 0;) status.append(buf, n);
        pclose(sh);
        std::string out = std::string("started program: ") + (fileSizeSignalIn(status, "SigIgn") ? "ignores" : "-") +
                          (fileSizeSignalIn(status, "SigCgt") ? " catches" : " -");
        if (status.find("SigIgn:") == std::string::npos) out += " (no status: " + status + ")";

        const rlimit lim{100, 100};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return std::string("no limit");
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return std::string("cannot open ") + file;
        const std::string bytes(100, 'x');
        const ssize_t first = write(fd, bytes.data(), bytes.size());
        const ssize_t past = write(fd, "y", 1);
        const int err = errno;
        close(fd);
        out += "; here: " + std::to_string(first) + " written, then " +
               (past < 0 ? std::string(std::strerror(err)) : std::to_string(past) + " written");
        return out;
    });
    std::filesystem::remove(file);
    EXPECT_TRUE(o.exited) << "ended by signal " << o.signal;
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.text, "started program: - -; here: 100 written, then " + std::string(std::strerror(EFBIG)));
}

}  // namespace
}  // namespace veld
