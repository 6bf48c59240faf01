#pragma once
// Every file the programs read is opened through these, where its name
// points: a name in a folder a FolderHold holds is looked up in that folder
// as it was when the hold began (a link there followed from it), so a run
// reads its data file and its cache in the folder it writes into, whoever
// swaps the folders on the way. Other names are looked up as they stand.
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace veld {

// Opens path to read (O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK and
// flags): a descriptor, or -1 with the system's reason in errno. O_NONBLOCK
// keeps a FIFO from waiting for a writer; callers refuse what is no regular
// file.
int openToRead(const std::string& path, int flags = 0);

// openToRead as a stream ("rb"); nullptr with errno set.
std::FILE* fopenToRead(const std::string& path);

// The status of what path leads to, as openToRead finds it: 0, or the
// system's reason.
int statToRead(const std::string& path, struct stat& st);

// The whole of the regular file path: 0, or the system's reason (EISDIR for a
// folder, EINVAL for another kind of file).
int readWhole(const std::string& path, std::string& bytes);

// A name through which a library that opens files by name reaches path as
// openToRead does: path itself where no hold holds its folder; where one
// does, /proc/self/fd/N/<leaf>, N a descriptor of that folder kept while this
// lives; where /proc is not mounted, the leaf when the working folder is the
// held folder (enterHeldFolder), else "".
class LibraryName {
public:
    explicit LibraryName(const std::string& path);
    ~LibraryName();
    LibraryName(const LibraryName&) = delete;
    LibraryName& operator=(const LibraryName&) = delete;
    const std::string& name() const { return name_; }

private:
    int folder_ = -1;
    std::string name_;
};

// For a child process of its own that reads path: where a hold holds its
// folder and /proc is not mounted, makes that folder the working folder, so
// that a LibraryName reaches path. False where it cannot.
bool enterHeldFolder(const std::string& path);

}  // namespace veld
