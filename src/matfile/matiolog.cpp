/*
 * Keeps matio's reports per thread, as a failure flag and a last message cut to one line, until
 * matioDetail appends that message to an error text and clears it.
 */
#include "matfile/matiolog.hpp"

#include <mutex>

namespace veld::matiofiles {

thread_local std::string t_matioLast;
thread_local bool t_matioFailed = false;

namespace {

// libhdf5's reports come in several lines: its function and what failed.
std::string oneLine(const std::string& msg) {
    const std::size_t end = msg.find('\n');
    if (end == std::string::npos) return msg;
    std::string s = msg.substr(0, end);
    // The 7 skips "minor: " itself: "f failed\n minor: no file\n" becomes "f failed: no file".
    if (const std::size_t minor = msg.find("minor: "); minor != std::string::npos)
        s += ": " + msg.substr(minor + 7, msg.find('\n', minor) - minor - 7);
    return s;
}

void matioLog(int level, char* msg) {
    // Lower levels are graver, so a warning replaces the message but leaves the flag alone.
    if (level <= MATIO_LOG_LEVEL_CRITICAL) t_matioFailed = true;
    if (msg) t_matioLast = oneLine(msg);
}

}  // namespace

void installMatioLog() {
    static std::once_flag once;
    std::call_once(once, [] { Mat_LogInitFunc("veld", matioLog); });
}

std::string matioDetail() {
    if (t_matioLast.empty()) return {};
    std::string s = " (" + t_matioLast + ")";
    t_matioLast.clear();
    return s;
}

}  // namespace veld::matiofiles
