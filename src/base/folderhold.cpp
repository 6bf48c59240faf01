/*
 * Keeps a process-wide list of folders held open by descriptor, so that a folder is still reached
 * after its path was moved or replaced. A FolderHold enters its folder in the list and takes it
 * out before closing the descriptor; heldFolder() hands out duplicates. One mutex guards the list,
 * across fork() too.
 */
#include "base/folderhold.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fmt/format.h>
#include <mutex>
#include <utility>
#include <vector>

namespace veld {
namespace {

// The folders FolderHolds hold, by name as written.
struct Holds {
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> held;
};

Holds& holds() {
    // A child forked while another thread looks a name up finds the list
    // whole and unlocked.
    static Holds& h = *[] {
        // Not deleted at exit, so holds released by static objects still find the list and its
        // mutex.
        auto* made = new Holds;
        ::pthread_atfork([] { holds().mutex.lock(); }, [] { holds().mutex.unlock(); },
                         [] { holds().mutex.unlock(); });
        return made;
    }();
    return h;
}

FolderHold::Hook& hook() {
    static FolderHold::Hook h;
    return h;
}

}  // namespace

void FolderHold::setHook(Hook h) { hook() = std::move(h); }

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash rfind() gives npos, and npos + 1 wraps to 0: the whole path is the leaf.
std::string leafOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

int heldFolder(const std::string& folder) {
    Holds& h = holds();
    const std::lock_guard<std::mutex> lock(h.mutex);
    // The duplicate is made under the lock, so the hold cannot close its own descriptor in
    // between.
    for (auto it = h.held.rbegin(); it != h.held.rend(); ++it)
        if (it->first == folder) return ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
    return -1;
}

FolderHold::FolderHold(const std::string& file) {
    const std::string folder = folderOf(file);
    fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;  // where it cannot be held, names are looked up as they stand
    {
        Holds& h = holds();
        const std::lock_guard<std::mutex> lock(h.mutex);
        h.held.emplace_back(folder, fd_);
    }
    if (hook()) hook()(folder);
}

FolderHold::~FolderHold() {
    if (fd_ < 0) return;
    Holds& h = holds();
    {
        const std::lock_guard<std::mutex> lock(h.mutex);
        // Matched by descriptor, not name: two holds may have the same folder name.
        for (auto it = h.held.begin(); it != h.held.end(); ++it)
            if (it->second == fd_) {
                h.held.erase(it);
                break;
            }
    }
    ::close(fd_);
}

std::string procName(int fd) {
    struct statfs proc {};
    if (::statfs("/proc/self/fd", &proc) != 0 || proc.f_type != PROC_SUPER_MAGIC) return {};
    std::string name = fmt::format("/proc/self/fd/{}", fd);
    struct stat byName {}, held {};
    if (::stat(name.c_str(), &byName) != 0 || ::fstat(fd, &held) != 0 || !sameFile(byName, held)) return {};
    return name;
}

}  // namespace veld
