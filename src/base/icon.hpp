#pragma once
// The program icon for a window. Base code knows no windows: the GUI installs
// a hook that reads a window's title and applies an icon file; without a hook
// (the batch program, the tests) iconify does nothing.
#include <functional>
#include <string>

namespace veld {

struct IconHook {
    // Title of the window; empty for an untitled one.
    std::function<std::string(void* window)> title;
    // Gives the window the icon from the file; may throw.
    std::function<void(void* window, const std::string& icoFile)> apply;
};

// Installs the hook (an empty one turns iconify off); returns the previous.
IconHook setIconHook(IconHook hook);

// Gives the window the icon from ico when a hook is installed, the window is
// not null, the file exists and the window's title, read now, is not empty;
// otherwise nothing happens. Errors of the hook's apply pass on. Returns the
// window unchanged.
void* iconify(void* window, const std::string& ico = "veldrin.ico");

template <class Window>
Window* iconify(Window* window, const std::string& ico = "veldrin.ico") {
    iconify(static_cast<void*>(window), ico);
    return window;
}

}  // namespace veld
