#include "base/outputfile.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <random>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "base/folderhold.hpp"

namespace veld {
namespace {

// Where path points, its links followed; a link that points nowhere yet
// gives the name it points to. 0, or the system's reason it cannot be told.
// Names relative to the folder base (AT_FDCWD: the working folder).
int followLinks(int base, const std::string& path, std::string& out) {
    std::string p = path;
    for (int hop = 0; hop <= 40; ++hop) {
        struct stat st {};
        if (::fstatat(base, p.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
            out = p;
            return 0;
        }
        char to[PATH_MAX];
        const ssize_t n = ::readlinkat(base, p.c_str(), to, sizeof to);
        if (n < 0) return errno;
        if (n == 0) return ENOENT;
        if (static_cast<std::size_t>(n) == sizeof to) return ENAMETOOLONG;
        const std::string t(to, static_cast<std::size_t>(n));
        const std::size_t slash = p.rfind('/');
        p = t.front() == '/' || slash == std::string::npos ? t : p.substr(0, slash + 1) + t;
    }
    return ELOOP;
}

OutputFile::StepHook& stepHook() {
    static OutputFile::StepHook hook;
    return hook;
}

void atStep(OutputFile::Step step, const std::string& folder, const std::string& temporary) {
    if (stepHook()) stepHook()(step, folder, temporary);
}

// Why the user may not write the file leaf in folder, judged with the
// effective ids as access(W_OK) judges: EACCES, or EPERM (an immutable
// file); 0 where nothing forbids it.
int mayNotWrite(int folder, const std::string& leaf) {
    if (::faccessat(folder, leaf.c_str(), W_OK, AT_EACCESS) == 0) return 0;
    return errno == EACCES || errno == EPERM ? errno : 0;
}

// Said where a library's copy cannot be staged in folder, or not written or
// read back whole there.
std::string notStaged(const std::string& folder, int error) {
    return fmt::format("no copy can be staged in {}: {}", folder, std::system_category().message(error));
}

// The files and folders created for the writes in progress, known to a
// signal that ends the program so that it removes them first. Fixed slots,
// filled and read without a lock or an allocation. Where all are taken, a
// write goes on, its file not known to the signal.
enum SlotState : int { Free, Claimed, Filling, Ready, Removing };
struct Slot {
    std::atomic<int> state{Free};
    std::atomic<pid_t> pid{0};  // the process that created it
    int folder = -1;            // the Created's own held folder
    dev_t inDevice = 0;         // and that folder's device and inode
    ino_t inInode = 0;
    char name[NAME_MAX + 1] = {};
    dev_t device = 0;
    ino_t inode = 0;
    bool isFolder = false;
};
Slot slots[64];
// Set as a signal begins to end the program: no file is created after.
std::atomic<bool> ending{false};

std::atomic<void (*)()> endingHook{nullptr};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// While one lives, the signals that remove the writes' files are held off
// in this thread: a file is known to them from the moment it exists.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : kEndingSignals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t old_;
};

// A slot for a file about to be created in folder, or -1 where none is free.
// Until known() or forget(), a signal waits for it.
int claimSlot(int folder, bool isFolder) {
    for (int i = 0; i < int(std::size(slots)); ++i) {
        int free = Free;
        if (!slots[i].state.compare_exchange_strong(free, Claimed)) continue;
        Slot& s = slots[i];
        s.pid.store(::getpid(), std::memory_order_relaxed);
        s.folder = folder;
        struct stat in {};
        ::fstat(folder, &in);
        s.inDevice = in.st_dev;
        s.inInode = in.st_ino;
        s.isFolder = isFolder;
        s.state.store(Filling);
        // A signal ending the program in another thread meanwhile: nothing
        // more is created, and this thread waits for the end (the signals
        // held off here).
        if (ending.load()) {
            s.state.store(Free);
            for (;;) ::pause();
        }
        return i;
    }
    return -1;
}

// The file created in the claimed slot: from now on a signal removes it.
void known(int slot, const std::string& name, const struct stat& st) {
    if (slot < 0) return;
    Slot& s = slots[slot];
    if (name.size() >= sizeof s.name) {
        s.state.store(Free, std::memory_order_release);
        return;
    }
    std::memcpy(s.name, name.c_str(), name.size() + 1);
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.state.store(Ready, std::memory_order_release);
}

// The slot given up, before its folder is let go; -1 after.
void forget(int& slot) {
    if (slot < 0) return;
    std::atomic<int>& state = slots[slot].state;
    for (int now = state.load(); now != Free;) {
        // Taken by a signal in another thread, which ends the program: its
        // folder stays open until then.
        if (now == Removing) {
            for (;;) ::pause();
        }
        if (state.compare_exchange_weak(now, Free)) break;
    }
    slot = -1;
}

// Whether s still stands under its name in its folder.
bool standsThere(const Slot& s) {
    struct stat st {};
    return ::fstatat(s.folder, s.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == s.device &&
           st.st_ino == s.inode;
}

// Whether two seconds have gone by since start.
bool twoSecondsSince(const timespec& start) {
    timespec now {};
    return ::clock_gettime(CLOCK_MONOTONIC, &now) != 0 || now.tv_sec - start.tv_sec >= 2;
}

// Removes this process's files and folders of the writes in progress, each
// where it still stands under its name in its folder; the staged copies
// before their folders. Only calls safe in a signal handler. The slots stay
// taken: the program ends.
void removeWritesInProgress() {
    const pid_t self = ::getpid();
    constexpr int count = int(std::size(slots));
    bool taken[count] = {};
    for (int i = 0; i < count; ++i) {
        Slot& s = slots[i];
        // Another thread creating a file of this process: wait (two seconds
        // at most) until it is known.
        if (s.state.load(std::memory_order_acquire) == Filling && s.pid.load(std::memory_order_relaxed) == self) {
            timespec start {};
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            while (s.state.load(std::memory_order_acquire) == Filling && !twoSecondsSince(start)) {
            }
        }
        int ready = Ready;
        if (!s.state.compare_exchange_strong(ready, Removing, std::memory_order_acquire)) continue;
        if (s.pid.load(std::memory_order_relaxed) == self) taken[i] = true;
        else s.state.store(Ready, std::memory_order_release);  // a parent's, in a forked child
    }
    for (int i = 0; i < count; ++i) {
        if (taken[i] && !slots[i].isFolder && standsThere(slots[i])) ::unlinkat(slots[i].folder, slots[i].name, 0);
    }
    if (void (*hook)() = endingHook.load(); hook) hook();
    for (int i = 0; i < count; ++i) {
        const Slot& f = slots[i];
        if (!taken[i] || !f.isFolder || !standsThere(f)) continue;
        timespec start {};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        while (::unlinkat(f.folder, f.name, AT_REMOVEDIR) != 0 && errno == ENOTEMPTY && !twoSecondsSince(start)) {
            // A library in another thread opened its copy by name again
            // meanwhile, and so made it anew: whatever stands under that
            // name goes, the folder being this process's alone.
            for (int j = 0; j < count; ++j) {
                const Slot& s = slots[j];
                if (taken[j] && !s.isFolder && s.inDevice == f.device && s.inInode == f.inode)
                    ::unlinkat(s.folder, s.name, 0);
            }
        }
    }
}

extern "C" void onEndingSignal(int sig) {
    // A second signal meanwhile, in another thread, waits for the first to
    // end the program.
    if (ending.exchange(true)) {
        for (;;) ::pause();
    }
    removeWritesInProgress();
    // Ended as the signal ends a program.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace

void removeWritesOnEndingSignals() {
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
    for (const int sig : kEndingSignals) {
        // Ignored when the program starts (nohup, a shell's background job):
        // left ignored.
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

void setEndingHook(void (*hook)()) { endingHook.store(hook); }

std::string FileWrite::reason() const {
    return detail.empty() ? std::system_category().message(error) : detail;
}

int OutputFile::Created::hold(int base, const std::string& name) {
    folder = ::openat(base, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    folderName = name;
    return folder < 0 ? errno : 0;
}

int OutputFile::Created::create(const std::string& prefix, int flags, mode_t mode, const TemporaryNames& names,
                               int& error) {
    std::random_device rd;
    const EndingSignalsHeld held;
    slot = claimSlot(folder, false);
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
            known(slot, name, st);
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

int OutputFile::Created::createFolder(const std::string& prefix, const TemporaryNames& names, int& error) {
    std::random_device rd;
    isFolder = true;
    const EndingSignalsHeld held;
    slot = claimSlot(folder, true);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = names ? names(attempt) : prefix + std::to_string(rd());
        if (::mkdirat(folder, name.c_str(), 0700) != 0) {
            error = errno;
            if (error == EEXIST) continue;
            break;
        }
        const int fd = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            device = st.st_dev;
            inode = st.st_ino;
            known(slot, name, st);
            // Made by this user for this output alone, or not used.
            if (st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) return fd;
            error = EPERM;
        } else {
            error = errno;
        }
        if (fd >= 0) ::close(fd);
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        break;
    }
    name.clear();
    release();
    return -1;
}

int OutputFile::Created::lost() const {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return st.st_dev == device && st.st_ino == inode ? 0 : EEXIST;
}

void OutputFile::Created::remove() {
    if (folder >= 0 && !name.empty() && lost() == 0) ::unlinkat(folder, name.c_str(), isFolder ? AT_REMOVEDIR : 0);
    name.clear();
    release();
}

void OutputFile::Created::release() {
    forget(slot);
    if (folder >= 0) ::close(folder);
    folder = -1;
}

void OutputFile::setStepHook(StepHook hook) { stepHook() = std::move(hook); }

OutputFile::OutputFile(const std::string& path, const TemporaryNames& names) : path_(path), names_(names) {
    using Failure = FileWrite::Failure;
    if (path.empty()) {
        fail(Failure::NotCreated, ENOENT);
        return;
    }
    const std::string named = folderOf(path);
    if (const int held = heldFolder(named); held >= 0) {
        base_ = held;
        rel_ = leafOf(path);
    } else {
        rel_ = path;
    }
    std::string target;
    if (const int e = followLinks(base_, rel_, target)) {
        fail(Failure::NotCreated, e);
        return;
    }
    leaf_ = leafOf(target);
    prefix_ = fmt::format(".{}.tmp{}-", leaf_, long(::getpid()));
    struct stat st {};
    if (::fstatat(base_, target.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            fail(Failure::NotCreated, EISDIR);
            return;
        }
        // A device or a FIFO takes the bytes where it is.
        fd_ = ::openat(base_, target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) fail(Failure::NotCreated, errno);
        return;
    }
    if (const int e = tmp_.hold(base_, folderOf(target))) {
        fail(Failure::NotCreated, e);
        return;
    }
    // Named as the user would know it.
    if (base_ != AT_FDCWD && target.front() != '/')
        tmp_.folderName = tmp_.folderName == "." ? named : named + '/' + tmp_.folderName;
    // A file the user may not write is kept, as cp and the shell keep it.
    struct stat old {};
    int refused = 0;
    if (::fstatat(tmp_.folder, leaf_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        (refused = mayNotWrite(tmp_.folder, leaf_)) != 0) {
        tmp_.release();
        fail(Failure::NotCreated, refused);
        return;
    }
    int error = 0;
    fd_ = tmp_.create(prefix_, O_WRONLY, 0666, names_, error);
    if (fd_ < 0) {
        fail(Failure::NotCreated, error);
        return;
    }
    // Writable by its owner while it is written, whatever the umask: a
    // library opens it by name to write and read.
    struct stat created {};
    if (::fstat(fd_, &created) != 0) {
        fail(Failure::NotCreated, errno);
        return;
    }
    newMode_ = created.st_mode & 07777;
    if ((newMode_ & 0600) != 0600 && ::fchmod(fd_, newMode_ | 0600) != 0) fail(Failure::NotCreated, errno);
}

OutputFile::~OutputFile() {
    closeAll();
    unstage();
    if (!committed_) tmp_.remove();
    tmp_.release();
    releaseBase();
}

void OutputFile::releaseBase() {
    if (base_ != AT_FDCWD) ::close(base_);
    base_ = AT_FDCWD;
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
    if (!libraryName_.empty()) return libraryName_;
    // The temporary file itself, through its descriptor.
    if (!tmp_.name.empty()) libraryName_ = procName(fd_);
    if (libraryName_.empty() && tmp_.name.empty()) {
        // A device: a memory file, which leaves no name behind.
        const int memory = ::memfd_create("output", MFD_CLOEXEC);
        if (memory >= 0) {
            libraryName_ = procName(memory);
            if (libraryName_.empty()) ::close(memory);
            else stagedFd_ = memory;
        }
    }
    if (libraryName_.empty()) {
        if (const int e = stage(libraryName_)) {
            libraryName_.clear();
            fail(FileWrite::Failure::NotCreated, e);
            status_.detail = notStaged(stageFolder_.folderName, e);
            return {};
        }
    }
    atStep(Step::NameGiven, tmp_.folderName, tmp_.name);
    return libraryName_;
}

int OutputFile::stage(std::string& name) {
    const char* tmpdir = std::getenv("TMPDIR");
    if (const int e = stageFolder_.hold(AT_FDCWD, tmpdir && *tmpdir ? tmpdir : "/tmp")) return e;
    int error = 0;
    staged_.folder = stageFolder_.createFolder(prefix_, names_, error);
    if (staged_.folder < 0) return error;
    staged_.folderName = stageFolder_.path();
    // Read back on commit; the user's alone meanwhile.
    stagedFd_ = staged_.create({}, O_RDWR, 0600, [this](int) { return leaf_; }, error);
    if (stagedFd_ < 0) {
        stageFolder_.remove();
        return error;
    }
    name = staged_.path();
    return 0;
}

void OutputFile::unstage() {
    staged_.remove();
    stageFolder_.remove();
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
    const int error = n < 0 ? errno : EIO;
    // Cut short in $TMPDIR, not where the output goes.
    if (fd == stagedFd_) failStaged(error);
    return error;
}

void OutputFile::failStaged(int error) {
    if (!ok()) return;
    fail(FileWrite::Failure::NotWhole, error);
    if (!staged_.folderName.empty()) status_.detail = notStaged(stageFolder_.folderName, status_.error);
}

void OutputFile::fail(FileWrite::Failure failure, int error) {
    if (ok()) status_ = {failure, error != 0 ? error : EIO, {}};
}

int OutputFile::leadsHere(std::string& leaf) const {
    std::string target;
    if (const int e = followLinks(base_, rel_, target)) return e;
    const int folder = ::openat(base_, folderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno;
    struct stat now {}, held {};
    const bool same = ::fstat(folder, &now) == 0 && ::fstat(tmp_.folder, &held) == 0 && sameFile(now, held);
    ::close(folder);
    leaf = leafOf(target);
    return same ? 0 : -1;
}

const FileWrite& OutputFile::commit() {
    using Failure = FileWrite::Failure;
    if (!ok() || committed_) return status_;
    if (stagedFd_ >= 0) {
        // What the library wrote: the file created for it, still under the
        // name it was given; read through its descriptor, its name gone.
        if (const int e = staged_.name.empty() ? 0 : staged_.lost()) failStaged(e);
        unstage();
        std::vector<char> buffer(1 << 20);
        for (off_t at = 0; ok();) {
            const ssize_t n = ::pread(stagedFd_, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failStaged(errno);
                break;
            }
            if (n == 0 || !write(buffer.data(), static_cast<std::size_t>(n))) break;
            at += n;
        }
        ::close(stagedFd_);
        stagedFd_ = -1;
    }
    std::string leaf = leaf_;
    if (ok() && !tmp_.name.empty()) {
        int error = leadsHere(leaf);
        if (error == 0) error = keepPermissions(leaf);
        if (error < 0) {
            fail(Failure::NotReplaced, EXDEV);
            status_.detail = "its folder was moved or replaced while it was written";
        } else if (error != 0) {
            fail(Failure::NotReplaced, error);
        }
    }
    if (::close(fd_) != 0 && errno != EINTR) fail(Failure::NotWhole, errno);
    fd_ = -1;
    if (ok() && !tmp_.name.empty()) {
        int error = tmp_.lost();
        atStep(Step::Rename, tmp_.folderName, tmp_.name);
        // Within the folder held open, whatever its path leads to now.
        if (error == 0 && ::renameat(tmp_.folder, tmp_.name.c_str(), tmp_.folder, leaf.c_str()) != 0) error = errno;
        if (error != 0) fail(Failure::NotReplaced, error);
    }
    if (ok()) committed_ = true;
    else tmp_.remove();
    tmp_.release();
    releaseBase();
    return status_;
}

int OutputFile::keepPermissions(const std::string& leaf) {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) return errno;
    mode_t mode = newMode_;
    bool reowned = false;
    struct stat old {};
    if (::fstatat(tmp_.folder, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        if (const int e = mayNotWrite(tmp_.folder, leaf)) return e;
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
    const std::string reason = status_.reason();
    switch (status_.failure) {
        case FileWrite::Failure::None: return;
        case FileWrite::Failure::NotCreated: throw FileError(path_, cannotCreate + " (" + reason + ")");
        case FileWrite::Failure::NotWhole: throw FileError(path_, "could not be written whole (" + reason + ")");
        case FileWrite::Failure::NotReplaced: throw FileError(path_, "could not be written: " + reason);
    }
}

}  // namespace veld
