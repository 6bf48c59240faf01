#pragma once
#include <string>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/files.hpp"

namespace veld::testing {

inline std::string fixture(const std::string& name) { return std::string(VELD_TEST_DATA) + "/files/" + name; }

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
