#include "base/outputfile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fmt/format.h>
#include <random>
#include <system_error>
#include <vector>

#include "base/error.hpp"

namespace veld {
namespace {

// Where path points, its links followed; a link that points nowhere yet
// gives the name it points to. 0, or the system's reason it cannot be told.
int followLinks(const std::string& path, std::string& out) {
    std::string p = path;
    for (int hop = 0; hop <= 40; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = p;
            return 0;
        }
        char to[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), to, sizeof to);
        if (n < 0) return errno;
        if (n == 0) return ENOENT;
        if (static_cast<std::size_t>(n) == sizeof to) return ENAMETOOLONG;
        const std::string t(to, static_cast<std::size_t>(n));
        const std::size_t slash = p.rfind('/');
        p = t.front() == '/' || slash == std::string::npos ? t : p.substr(0, slash + 1) + t;
    }
    return ELOOP;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string procName(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

}  // namespace

OutputFile::OutputFile(const std::string& path, const TemporaryNames& names) : path_(path) {
    using Failure = FileWrite::Failure;
    if (path.empty()) {
        status_ = {Failure::NotCreated, ENOENT};
        return;
    }
    if (const int e = followLinks(path, target_)) {
        status_ = {Failure::NotCreated, e};
        return;
    }
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            status_ = {Failure::NotCreated, EISDIR};
            return;
        }
        // A device or a FIFO takes the bytes where it is.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) status_ = {Failure::NotCreated, errno};
        return;
    }
    const std::string folder = folderOf(target_);
    const std::size_t slash = target_.rfind('/');
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::random_device rd;
    int error = 0;
    // A name no other file has: never another writer's file, nor a link
    // planted under a name that could be guessed.
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        tmp_ = folder + '/' +
               (names ? names(attempt) : fmt::format(".{}.tmp{}-{}", name, static_cast<long>(::getpid()), rd()));
        fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = fd_ < 0 ? errno : 0;
        if (fd_ < 0 && error != EEXIST) break;
    }
    if (fd_ < 0) {
        tmp_.clear();
        status_ = {Failure::NotCreated, error};
    }
}

OutputFile::~OutputFile() {
    closeAll();
    if (!committed_ && !tmp_.empty()) ::unlink(tmp_.c_str());
}

void OutputFile::closeAll() {
    if (staged_ >= 0) ::close(staged_);
    staged_ = -1;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (!ok()) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(FileWrite::Failure::NotWhole, n < 0 ? errno : EIO);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string OutputFile::nameForLibrary() {
    if (!ok()) return {};
    if (!tmp_.empty()) return procName(fd_);
    if (staged_ < 0) {
        staged_ = ::memfd_create("output", MFD_CLOEXEC);
        if (staged_ < 0) {
            fail(FileWrite::Failure::NotCreated, errno);
            return {};
        }
    }
    return procName(staged_);
}

int OutputFile::reasonWrittenShort() {
    const int fd = staged_ >= 0 ? staged_ : fd_;
    if (fd < 0) return status_.error != 0 ? status_.error : EBADF;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    const char zero = 0;
    const ssize_t n = ::pwrite(fd, &zero, 1, st.st_size);
    if (n == 1) {
        if (::ftruncate(fd, st.st_size) != 0) return errno;
        return 0;
    }
    return n < 0 ? errno : EIO;
}

void OutputFile::fail(FileWrite::Failure failure, int error) {
    if (ok()) status_ = {failure, error != 0 ? error : EIO};
}

const FileWrite& OutputFile::commit() {
    using Failure = FileWrite::Failure;
    if (!ok() || committed_) return status_;
    if (staged_ >= 0) {
        std::vector<char> buffer(1 << 20);
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(staged_, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                fail(Failure::NotWhole, errno);
                break;
            }
            if (n == 0 || !write(buffer.data(), static_cast<std::size_t>(n))) break;
            at += n;
        }
    }
    if (staged_ >= 0) ::close(staged_);
    staged_ = -1;
    if (::close(fd_) != 0 && errno != EINTR) fail(Failure::NotWhole, errno);
    fd_ = -1;
    if (ok() && !tmp_.empty() && ::rename(tmp_.c_str(), target_.c_str()) != 0) fail(Failure::NotReplaced, errno);
    if (ok()) committed_ = true;
    return status_;
}

void OutputFile::throwIfFailed(const std::string& cannotCreate) const {
    const std::string reason = std::system_category().message(status_.error);
    switch (status_.failure) {
        case FileWrite::Failure::None: return;
        case FileWrite::Failure::NotCreated: throw FileError(path_, cannotCreate + " (" + reason + ")");
        case FileWrite::Failure::NotWhole: throw FileError(path_, "could not be written whole (" + reason + ")");
        case FileWrite::Failure::NotReplaced: throw FileError(path_, "could not be written: " + reason);
    }
}

}  // namespace veld
