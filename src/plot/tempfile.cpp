/*
 * Names a scratch file after its target, renames it over the target on commit, and otherwise
 * deletes it on destruction.
 */
#include "plot/tempfile.hpp"

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

#include "base/error.hpp"

namespace veld {

TempFile::TempFile(const std::string& target) : target_(target) {
    static std::atomic<int> counter{0};
    // Process id and counter keep concurrent names apart, as in out.tmp4711-0.
    tmp_ = fmt::format("{}.tmp{}-{}", target, ::getpid(), counter++);
}

TempFile::~TempFile() {
    if (!done_) {
        std::error_code ec;
        std::filesystem::remove(tmp_, ec);
    }
}

void TempFile::commit() {
    std::error_code ec;
    std::filesystem::rename(tmp_, target_, ec);
    // done_ stays false here, so the destructor still deletes the temporary.
    if (ec) throw Error(fmt::format("Cannot write file {}: {}", target_, ec.message()));
    done_ = true;
}

}  // namespace veld
