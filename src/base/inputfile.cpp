/*
 * Opens, stats and reads files by name, going through the descriptor of a held folder where a
 * FolderHold covers the name. heldFor() yields a duplicate descriptor that its caller must close;
 * with -1 the path is used as it stands. Errors travel as errno values, which are saved before a
 * close() that could overwrite them.
 */
#include "base/inputfile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/folderhold.hpp"

namespace veld {
namespace {

// Where path's folder is held: that folder (the caller closes it) and the
// name in it; -1 where none holds it.
int heldFor(const std::string& path, std::string& leaf) {
    const int folder = heldFolder(folderOf(path));
    if (folder >= 0) leaf = leafOf(path);
    return folder;
}

}  // namespace

int openToRead(const std::string& path, int flags) {
    flags |= O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    std::string leaf;
    const int folder = heldFor(path, leaf);
    if (folder < 0) return ::open(path.c_str(), flags);
    const int fd = ::openat(folder, leaf.c_str(), flags);
    const int error = errno;
    ::close(folder);
    errno = error;
    return fd;
}

std::FILE* fopenToRead(const std::string& path) {
    const int fd = openToRead(path);
    if (fd < 0) return nullptr;
    // On success the stream takes the descriptor over and fclose() closes it.
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return f;
}

int statToRead(const std::string& path, struct stat& st) {
    std::string leaf;
    const int folder = heldFor(path, leaf);
    const int r = folder < 0 ? ::stat(path.c_str(), &st) : ::fstatat(folder, leaf.c_str(), &st, 0);
    const int error = r == 0 ? 0 : errno;
    if (folder >= 0) ::close(folder);
    return error;
}

int readWhole(const std::string& path, std::string& bytes) {
    bytes.clear();
    const int fd = openToRead(path);
    if (fd < 0) return errno;
    int error = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) error = errno;
    else if (!S_ISREG(st.st_mode)) error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (error == 0) {
        // The size is a hint for the buffer; the loop reads to the end, whatever the file's length
        // by then.
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // A failed read hands back no partial contents.
    if (error != 0) bytes.clear();
    return error;
}

LibraryName::LibraryName(const std::string& path) {
    std::string leaf;
    folder_ = heldFor(path, leaf);
    if (folder_ < 0) {
        name_ = path;
        return;
    }
    if (const std::string proc = procName(folder_); !proc.empty()) {
        name_ = proc + '/' + leaf;
        return;
    }
    // Without /proc the bare leaf works only from inside the held folder; otherwise name_ stays
    // empty.
    struct stat working {}, held {};
    if (::stat(".", &working) == 0 && ::fstat(folder_, &held) == 0 && sameFile(working, held)) name_ = leaf;
}

LibraryName::~LibraryName() {
    if (folder_ >= 0) ::close(folder_);
}

bool enterHeldFolder(const std::string& path) {
    std::string leaf;
    const int folder = heldFor(path, leaf);
    if (folder < 0) return true;
    // Where /proc names the folder, LibraryName needs no change of working folder.
    const bool entered = !procName(folder).empty() || ::fchdir(folder) == 0;
    ::close(folder);
    return entered;
}

}  // namespace veld
