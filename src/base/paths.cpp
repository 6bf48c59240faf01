/*
 * Edits paths as text and never asks the file system: replaceExtension cuts exactly what
 * fileExtension finds, and relativeToFolder compares normalised components, so "data/ab" does not
 * count as below "data/a".
 */
#include "base/paths.hpp"

namespace veld {

std::string fileExtension(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    const auto dot = path.find_last_of('.');
    const auto nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A leading dot (".profile") starts a name, not an extension.
    if (dot != std::string::npos && dot > nameStart) return path.substr(dot);
    return {};
}

std::string replaceExtension(const std::string& path, const std::string& suffix) {
    const std::string ext = fileExtension(path);
    // "a.tar.gz" with ".txt" gives "a.tar.txt": only the last suffix goes.
    return path.substr(0, path.size() - ext.size()) + suffix;
}

std::string relativeToFolder(const std::string& path, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    if (folder.empty()) return path;
    const fs::path p = fs::path(path).lexically_normal();
    const fs::path f = folder.lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi) {
        if (fi->empty()) continue;  // trailing separator of the folder
        if (pi == p.end() || *pi != *fi) return path;
        ++pi;
    }
    // The folder itself comes back unchanged, since its relative path would be empty.
    if (pi == p.end()) return path;
    fs::path rel;
    for (; pi != p.end(); ++pi) rel /= *pi;
    return rel.string();
}

}  // namespace veld
