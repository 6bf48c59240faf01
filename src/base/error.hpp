#pragma once
#include <stdexcept>
#include <string>

namespace veld {

// Every error the suite raises on purpose; the text is what the user sees.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A bad input file: the message names the file and, where known, the line.
class FileError : public Error {
public:
    FileError(const std::string& file, long line, const std::string& what);
    FileError(const std::string& file, const std::string& what);
    const std::string& file() const { return file_; }
    long line() const { return line_; }

private:
    std::string file_;
    long line_ = 0;
};

}  // namespace veld
