#pragma once
// Every output file is written through OutputFile, where its name points:
// - a regular file, or a name not taken yet: written to a temporary file
//   created exclusively in its folder, which is held open from then on, and
//   renamed on commit in that folder to the output's name, where the name
//   still leads into it; a failed write leaves nothing behind, wherever the
//   folder went, and an old file as it was; a file replaced passes its
//   permission bits, and its owner and group where the user may give them,
//   to the new one; a new file has the bits the umask leaves; a file the
//   user may not write is kept;
// - a symbolic link: followed (also when it points nowhere yet) to the file
//   it names, which is then written as above; the link stays;
// - a device or a FIFO: written in place.
// Once the temporary file is created no step looks a path up by name again:
// a library that opens files by name is given one that no folder's owner
// can redirect. While a FolderHold lives, outputs named in its folder are
// created in that folder as it was when the hold began.
#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "base/folderhold.hpp"

namespace veld {

// How a write ended: the file in place, or where it failed, with the
// system's reason (an errno value).
struct FileWrite {
    enum class Failure { None, NotCreated, NotWhole, NotReplaced };
    Failure failure = Failure::None;
    int error = 0;
    std::string detail;  // said in place of the system's reason, where set
    explicit operator bool() const { return failure == Failure::None; }
    // detail, or the system's text for error.
    std::string reason() const;
};

// Lets SIGINT, SIGTERM and SIGHUP (where not ignored) first remove the
// temporary files and staged copies, and their folders, of this process's
// writes in progress, and then end the program as that signal ends it.
// Called once, as the program starts.
void removeWritesOnEndingSignals();
// For tests: called by that signal once the files are removed, before their
// folders are, as another thread of the program may go on meanwhile. The hook
// must be safe in a signal handler.
void setEndingHook(void (*hook)());

class OutputFile {
public:
    // The name of the temporary file at the given attempt (0, 1, ...), in
    // place of a random one: for tests that plant something where it goes.
    using TemporaryNames = std::function<std::string(int attempt)>;

    // The moments between the writer's steps where a test may act: the
    // library's name just given, and the temporary file about to be put in
    // place. The hook is told the folder the temporary file is in, as named,
    // and the temporary file's name there.
    enum class Step { NameGiven, Rename };
    using StepHook = std::function<void(Step, const std::string& folder, const std::string& temporary)>;
    static void setStepHook(StepHook hook);

    // Opens the output; status() says whether it could be created.
    explicit OutputFile(const std::string& path, const TemporaryNames& names = {});
    // An output not committed is removed (a temporary file) or left as it is
    // (a device).
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    const FileWrite& status() const { return status_; }
    bool ok() const { return static_cast<bool>(status_); }

    // Writes all of data; false, with the reason in status(), when the
    // system takes less.
    bool write(const void* data, std::size_t size);

    // A name through which a library that opens files by name writes the
    // output, always seekable, which no swap of a folder can redirect: where
    // /proc is mounted, /proc/self/fd/N of the temporary file, or for a
    // device of a memory file copied to it on commit; elsewhere a file in a
    // folder made for it (0700) in $TMPDIR (else /tmp), copied on commit
    // through descriptors, its name and folder removed before the copy and
    // on every failure. "" (with status() set) when none can be had.
    std::string nameForLibrary();

    // A library writing through nameForLibrary() stopped short: the system's
    // reason, found by writing one byte more at the end of what it wrote;
    // 0 when that byte can be written. Where it wrote a copy staged in
    // $TMPDIR, the failure is recorded, naming that folder.
    int reasonWrittenShort();

    // Records a failure found by the caller.
    void fail(FileWrite::Failure failure, int error);

    // Closes the output and puts it in its place; returns status().
    const FileWrite& commit();

    // Throws a FileError naming the output for a failed status():
    // "<cannotCreate> (<reason>)" when it could not be created, "could not be
    // written whole (<reason>)" when it was cut short, "could not be written:
    // <reason>" when it could not take the old file's place.
    void throwIfFailed(const std::string& cannotCreate) const;

private:
    // A file or folder created anew, under a name no other had, in a folder
    // held open: found there, and removed, whatever became of the folder's
    // path.
    struct Created {
        int folder = -1;         // the folder (O_PATH), -1 none
        std::string folderName;  // as named
        std::string name;        // in the folder
        dev_t device = 0;
        ino_t inode = 0;
        bool isFolder = false;
        int slot = -1;           // where a signal that ends the program finds it

        // Holds the folder `name` (relative to base) open, known as folderName
        // from then on: 0, or the system's reason.
        int hold(int base, const std::string& name);
        // Creates a file in the held folder (prefix and a random number, or
        // as names says), opened with flags and mode: its descriptor, or -1
        // with the system's reason in error.
        int create(const std::string& prefix, int flags, mode_t mode, const TemporaryNames& names, int& error);
        // Creates a folder of the user's alone in the held folder, likewise:
        // its descriptor (O_PATH), or -1 with the reason in error.
        int createFolder(const std::string& prefix, const TemporaryNames& names, int& error);
        std::string path() const { return folderName + '/' + name; }
        // 0 while this file stands under its name in the folder, else the
        // system's reason, EEXIST when another one stands there.
        int lost() const;
        // Removes the file, where it still stands under its name, and lets
        // go of the folder.
        void remove();
        // Lets go of the folder, the file left.
        void release();
    };

    void closeAll();
    // Stages a copy for a library: 0, or the system's reason.
    int stage(std::string& name);
    // Removes the staged copy's name and its folder; the copy stays open.
    void unstage();
    // Records that the library's copy could not be written or read back
    // whole, naming the folder it was staged in where it was staged.
    void failStaged(int error);
    // The output's name in the held folder, where the output's name still
    // leads into it: 0, or the system's reason (-1: it leads elsewhere).
    int leadsHere(std::string& leaf) const;
    void releaseBase();
    // Gives the temporary file the permission bits, owner and group of the
    // file leaf in the held folder (owner and group as far as the user may),
    // or those it was created with where there is none: 0, or the system's
    // reason, EACCES or EPERM (immutable) where the user may not write that
    // file.
    int keepPermissions(const std::string& leaf);

    std::string path_;    // as named
    int base_ = AT_FDCWD; // a folder a FolderHold holds, where the name lies in it
    std::string rel_;     // the name, relative to base_ where there is one
    std::string prefix_;  // of the names of the files created for it
    std::string leaf_;    // the target's name in tmp_'s folder
    TemporaryNames names_;
    Created tmp_;         // beside the target; no name: written in place
    int fd_ = -1;
    mode_t newMode_ = 0;  // the temporary file's as created
    std::string libraryName_;
    int stagedFd_ = -1;   // what a library writes, where not fd_ itself
    Created stageFolder_; // the folder made in $TMPDIR for the staged copy
    Created staged_;      // the staged copy in it
    bool committed_ = false;
    FileWrite status_;
};

}  // namespace veld
