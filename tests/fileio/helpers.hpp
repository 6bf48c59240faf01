#pragma once
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/message.hpp"

namespace veld::testing {

inline std::string fixture(const std::string& name) { return std::string(VELD_TEST_DATA) + "/files/" + name; }

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("veld-files-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        const std::string p = file(name);
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    const std::filesystem::path& path() const { return path_; }
    static void writeTo(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

private:
    std::filesystem::path path_;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Collects messages instead of printing them.
struct CaptureMessages {
    LineListSink sink;
    ScopedMessageSink scope{&sink};
    const std::vector<std::string>& lines() const { return sink.lines(); }
};

struct BadCase {
    const char* text;
    long line;  // 0: the error names no line
    const char* what;
};

// Every case must fail with a FileError naming the file, the line and the cause.
template <typename Reader>
void expectFileErrors(Reader read, const char* name, std::initializer_list<BadCase> cases) {
    TempDir dir;
    CaptureMessages msgs;
    for (const auto& c : cases) {
        const auto p = dir.write(name, c.text);
        try {
            read(p);
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const FileError& e) {
            EXPECT_EQ(e.file(), p) << e.what();
            EXPECT_EQ(e.line(), c.line) << c.text << " -> " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << c.text << " -> " << e.what();
        }
    }
}

}  // namespace veld::testing
