#pragma once
// Every output file is written through OutputFile, where its name points:
// - a regular file, or a name not taken yet: written to a temporary file
//   beside it, created exclusively in its folder (held open), and renamed
//   on commit to where the name leads then; a failed write leaves nothing
//   behind, wherever the folder went, and an old file as it was; a file
//   replaced passes its permission bits, and its owner and group where the
//   user may give them, to the new one; a new file has the bits the umask
//   leaves;
// - a symbolic link: followed (also when it points nowhere yet) to the file
//   it names, which is then written as above; the link stays;
// - a device or a FIFO: written in place.
// A library that opens files by name is given one that needs no /proc.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace veld {

// How a write ended: the file in place, or where it failed, with the
// system's reason (an errno value).
struct FileWrite {
    enum class Failure { None, NotCreated, NotWhole, NotReplaced };
    Failure failure = Failure::None;
    int error = 0;
    explicit operator bool() const { return failure == Failure::None; }
};

class OutputFile {
public:
    // The name of the temporary file at the given attempt (0, 1, ...), in
    // place of a random one: for tests that plant something where it goes.
    using TemporaryNames = std::function<std::string(int attempt)>;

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
    // output: the temporary file itself, or, for a device, a file staged in
    // $TMPDIR (else /tmp), created like the temporary file, copied to the
    // device on commit and removed. Always seekable. The commit takes only
    // the file created for it under that name. "" (with status() set) when
    // none can be had.
    std::string nameForLibrary();

    // A library writing through nameForLibrary() stopped short: the system's
    // reason, found by writing one byte more at the end of what it wrote;
    // 0 when that byte can be written.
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
    // A file created anew, under a name no other file had, in a folder held
    // open: found there, and removed, whatever became of the folder's path.
    struct Created {
        int folder = -1;         // the folder (O_PATH), -1 none
        std::string folderName;  // as named
        std::string name;        // in the folder
        dev_t device = 0;
        ino_t inode = 0;

        // Creates the file in folderName (prefix and a random number, or as
        // names says), opened with flags and mode: its descriptor, or -1 with
        // the system's reason in error.
        int create(const std::string& prefix, int flags, mode_t mode, const TemporaryNames& names, int& error);
        std::string path() const { return folderName + '/' + name; }
        // 0 while this file stands under its name in the folder, and, byPath,
        // under path(); else the system's reason, EEXIST when another one
        // stands there.
        int lost(bool byPath) const;
        // Removes the file, where it still stands under its name, and lets
        // go of the folder.
        void remove();
        // Lets go of the folder, the file left.
        void release();
    };

    void closeAll();
    // Gives the temporary file the permission bits, owner and group of the
    // file at target (owner and group as far as the user may), or those it was created with where there is none: 0,
    // or the system's reason.
    int keepPermissions(const std::string& target);

    std::string path_;    // as named
    std::string prefix_;  // of the names of the files created for it
    TemporaryNames names_;
    Created tmp_;         // beside the target; no name: written in place
    int fd_ = -1;
    mode_t newMode_ = 0;  // the temporary file's as created
    bool byName_ = false; // the temporary file's name given to a library
    Created staged_;      // the copy a library writes for a device
    int stagedFd_ = -1;
    bool committed_ = false;
    FileWrite status_;
};

}  // namespace veld
