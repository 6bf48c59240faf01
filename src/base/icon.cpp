/*
 * Keeps one process-wide icon hook behind a mutex. iconify() copies it under the lock and calls it
 * unlocked, so a hook may itself call setIconHook().
 */
#include "base/icon.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace veld {
namespace {
std::mutex g_mutex;
IconHook g_hook;
}  // namespace

IconHook setIconHook(IconHook hook) {
    std::lock_guard lock(g_mutex);
    // After the swap, hook holds the previous one, which is returned.
    std::swap(g_hook, hook);
    return hook;
}

void* iconify(void* window, const std::string& ico) {
    IconHook hook;
    {
        std::lock_guard lock(g_mutex);
        hook = g_hook;
    }
    if (!hook.title || !hook.apply) return window;
    if (!window) return window;
    std::error_code ec;
    if (!std::filesystem::exists(ico, ec)) return window;
    const std::string title = hook.title(window);
    if (title.empty()) return window;
    hook.apply(window, ico);
    return window;
}

}  // namespace veld
