#pragma once
// Temporary folders and captured messages for tests.
#include <filesystem>
#include <string>
#include <vector>

#include "base/message.hpp"

namespace veld::testing {

// A fresh folder of its own under the system's temporary folder, removed at
// the end. Its name is random, so test programs that run at the same time
// (in several checkouts, too) never share one.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Writes text (bytes as given) to the file name in the folder; returns its path.
    std::string write(const std::string& name, const std::string& text) const;
    static void writeTo(const std::string& path, const std::string& text);

private:
    std::filesystem::path path_;
};

// A TempDir that is the working folder while it lives.
class WorkingFolder {
public:
    WorkingFolder();
    ~WorkingFolder();
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::filesystem::path old_;
};

// The whole file as bytes (empty when it cannot be read).
std::string slurp(const std::string& path);

inline bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Collects messages instead of printing them.
struct CaptureMessages {
    LineListSink sink;
    ScopedMessageSink scope{&sink};
    const std::vector<std::string>& lines() const { return sink.lines(); }
};

}  // namespace veld::testing
