#pragma once
// A run's folder held open: while a FolderHold lives, names in the folder it
// holds (spelled as the hold's file was) are looked up in that folder as it
// was when the hold began, wherever its path leads later. A run's data file,
// its cache and its outputs beside it are then read and written there,
// whoever swaps the folders on the way.
#include <sys/stat.h>

#include <functional>
#include <string>

namespace veld {

class FolderHold {
public:
    // Holds the folder that `file` is named in (the name's part before its
    // last '/', as written; "." where it has none).
    explicit FolderHold(const std::string& file);
    ~FolderHold();
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

    // Called with the folder's name as written once it is held: for tests
    // that move folders at that moment.
    using Hook = std::function<void(const std::string& folder)>;
    static void setHook(Hook hook);

private:
    int fd_ = -1;
};

// The folder `path` is named in, as written ("." where it names none).
std::string folderOf(const std::string& path);
// The name's last part.
std::string leafOf(const std::string& path);

// A descriptor of the caller's own (close it) of the folder a hold holds
// under the name `folder`, the latest hold's; -1 where none holds it.
int heldFolder(const std::string& folder);

// /proc/self/fd/N, where /proc is mounted and that name leads to fd's file
// or folder; "" elsewhere.
std::string procName(int fd);

// Whether two stats are of one file.
inline bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace veld
