/*
 * Gives tests scratch folders and byte-exact file access; WorkingFolder builds on TempDir and puts
 * the previous working folder back at its end.
 */
#include "support/files.hpp"

#include <fstream>
#include <iterator>
#include <random>

namespace veld::testing {

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        path_ = std::filesystem::temp_directory_path() / ("veld-test-" + std::to_string(rd()) + std::to_string(rd()));
        // False means the name already exists, so another is drawn; other failures throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    const std::string p = file(name);
    writeTo(p, text);
    return p;
}

void TempDir::writeTo(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

WorkingFolder::WorkingFolder() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }

// This body runs before dir_ is destroyed, so the process has left the folder when it is removed.
WorkingFolder::~WorkingFolder() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace veld::testing
