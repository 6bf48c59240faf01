#pragma once
// Every output file is written through OutputFile, where its name points:
// - a regular file, or a name not taken yet: written to a temporary file
//   beside it, created exclusively, and renamed into its place on commit;
//   a failed write leaves nothing behind and an old file as it was;
// - a symbolic link: followed (also when it points nowhere yet) to the file
//   it names, which is then written as above; the link stays;
// - a device or a FIFO: written in place.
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
    // output: the temporary file itself, or, for a device, a file in memory
    // copied to it on commit. Always seekable. "" (with status() set) when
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
    void closeAll();

    std::string path_;    // as named
    std::string target_;  // where it points, links followed
    std::string tmp_;     // the temporary file beside target_ ("" in place)
    int fd_ = -1;
    int staged_ = -1;     // the file in memory for a library, in place only
    bool committed_ = false;
    FileWrite status_;
};

}  // namespace veld
