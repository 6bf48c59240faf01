#include "base/outputfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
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

}  // namespace

int OutputFile::Created::create(const std::string& prefix, int flags, mode_t mode, const TemporaryNames& names,
                               int& error) {
    folder = ::open(folderName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        error = errno;
        return -1;
    }
    std::random_device rd;
    // A name no other file has: never another writer's file, nor a link
    // planted under a name that could be guessed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = names ? names(attempt) : prefix + std::to_string(rd());
        const int fd = ::openat(folder, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            error = errno;
            if (error == EEXIST) continue;
            break;
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            device = st.st_dev;
            inode = st.st_ino;
            return fd;
        }
        error = errno;
        ::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
        break;
    }
    name.clear();
    release();
    return -1;
}

int OutputFile::Created::lost(bool byPath) const {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (st.st_dev != device || st.st_ino != inode) return EEXIST;
    if (byPath && ::lstat(path().c_str(), &st) != 0) return errno;
    return st.st_dev == device && st.st_ino == inode ? 0 : EEXIST;
}

void OutputFile::Created::remove() {
    if (folder >= 0 && !name.empty() && lost(false) == 0) ::unlinkat(folder, name.c_str(), 0);
    name.clear();
    release();
}

void OutputFile::Created::release() {
    if (folder >= 0) ::close(folder);
    folder = -1;
}

OutputFile::OutputFile(const std::string& path, const TemporaryNames& names) : path_(path), names_(names) {
    using Failure = FileWrite::Failure;
    if (path.empty()) {
        status_ = {Failure::NotCreated, ENOENT};
        return;
    }
    std::string target;
    if (const int e = followLinks(path, target)) {
        status_ = {Failure::NotCreated, e};
        return;
    }
    prefix_ = fmt::format(".{}.tmp{}-", target.substr(target.rfind('/') + 1), long(::getpid()));
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            status_ = {Failure::NotCreated, EISDIR};
            return;
        }
        // A device or a FIFO takes the bytes where it is.
        fd_ = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) status_ = {Failure::NotCreated, errno};
        return;
    }
    tmp_.folderName = folderOf(target);
    int error = 0;
    fd_ = tmp_.create(prefix_, O_WRONLY, 0666, names_, error);
    if (fd_ < 0) {
        status_ = {Failure::NotCreated, error};
        return;
    }
    // Writable by its owner while it is written, whatever the umask: a
    // library opens it by name to write and read.
    struct stat created {};
    if (::fstat(fd_, &created) != 0) {
        status_ = {Failure::NotCreated, errno};
        return;
    }
    newMode_ = created.st_mode & 07777;
    if ((newMode_ & 0600) != 0600 && ::fchmod(fd_, newMode_ | 0600) != 0) status_ = {Failure::NotCreated, errno};
}

OutputFile::~OutputFile() {
    closeAll();
    if (!committed_) tmp_.remove();
    staged_.remove();
}

void OutputFile::closeAll() {
    if (stagedFd_ >= 0) ::close(stagedFd_);
    stagedFd_ = -1;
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
    if (!tmp_.name.empty()) {
        byName_ = true;
        return tmp_.path();
    }
    if (stagedFd_ < 0) {
        const char* folder = std::getenv("TMPDIR");
        staged_.folderName = folder && *folder ? folder : "/tmp";
        int error = 0;
        // Read back on commit; the user's alone meanwhile.
        stagedFd_ = staged_.create(prefix_, O_RDWR, 0600, names_, error);
        if (stagedFd_ < 0) {
            fail(FileWrite::Failure::NotCreated, error);
            return {};
        }
    }
    return staged_.path();
}

int OutputFile::reasonWrittenShort() {
    const int fd = stagedFd_ >= 0 ? stagedFd_ : fd_;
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
    // What the library wrote: the file created for it, still under the name
    // it was given.
    if (const int e = stagedFd_ >= 0 ? staged_.lost(true) : byName_ ? tmp_.lost(true) : 0) fail(Failure::NotWhole, e);
    if (stagedFd_ >= 0) {
        std::vector<char> buffer(1 << 20);
        for (off_t at = 0; ok();) {
            const ssize_t n = ::pread(stagedFd_, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                fail(Failure::NotWhole, errno);
                break;
            }
            if (n == 0 || !write(buffer.data(), static_cast<std::size_t>(n))) break;
            at += n;
        }
    }
    if (stagedFd_ >= 0) ::close(stagedFd_);
    stagedFd_ = -1;
    staged_.remove();
    // Where the name leads now: the folder's path may lead elsewhere than
    // when the temporary file was created in it.
    std::string target;
    if (ok() && !tmp_.name.empty()) {
        int error = followLinks(path_, target);
        if (error == 0) error = keepPermissions(target);
        if (error != 0) fail(Failure::NotReplaced, error);
    }
    if (::close(fd_) != 0 && errno != EINTR) fail(Failure::NotWhole, errno);
    fd_ = -1;
    if (ok() && !tmp_.name.empty()) {
        int error = tmp_.lost(false);
        if (error == 0 && ::renameat(tmp_.folder, tmp_.name.c_str(), AT_FDCWD, target.c_str()) != 0) error = errno;
        if (error != 0) fail(Failure::NotReplaced, error);
    }
    if (ok()) committed_ = true;
    else tmp_.remove();
    tmp_.release();
    return status_;
}

int OutputFile::keepPermissions(const std::string& target) {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) return errno;
    mode_t mode = newMode_;
    bool reowned = false;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        // Another user's file stays theirs where the writer may give it
        // (root); a group the user does not belong to stays the user's own.
        if (old.st_uid != now.st_uid && ::fchown(fd_, old.st_uid, old.st_gid) == 0) reowned = true;
        else if (old.st_gid != now.st_gid && ::fchown(fd_, uid_t(-1), old.st_gid) == 0) reowned = true;
    }
    // After the owner: a change of owner or group may take the set-id bits.
    if ((reowned || (now.st_mode & 07777) != mode) && ::fchmod(fd_, mode) != 0) return errno;
    return 0;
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
