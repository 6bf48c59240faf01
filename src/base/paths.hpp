#pragma once
// File-name edits that act on the suffix or the prefix of a path only.
#include <filesystem>
#include <string>

namespace veld {

// The extension of the file name (from its last dot, not a dot of a folder),
// or "" when it has none.
std::string fileExtension(const std::string& path);

// Replaces the extension of the file name by suffix, or appends suffix when
// the name has no extension.
std::string replaceExtension(const std::string& path, const std::string& suffix);

// The path relative to folder when it lies below it (a prefix test on whole
// path components), otherwise the path unchanged.
std::string relativeToFolder(const std::string& path, const std::filesystem::path& folder);

}  // namespace veld
