/*
 * Puts the file, and the line where one is given, before the message; without a line, line() stays
 * 0.
 */
#include "base/error.hpp"

#include <fmt/format.h>

namespace veld {

FileError::FileError(const std::string& file, long line, const std::string& what)
    : Error(fmt::format("{}, line {}: {}", file, line, what)), file_(file), line_(line) {}

FileError::FileError(const std::string& file, const std::string& what)
    : Error(fmt::format("{}: {}", file, what)), file_(file) {}

}  // namespace veld
