#pragma once
// A temporary file beside a target, renamed into place on commit and removed
// otherwise, so a failed write never leaves a half-written target.
#include <string>

namespace veld {

class TempFile {
public:
    explicit TempFile(const std::string& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return tmp_; }
    void commit();

private:
    std::string target_, tmp_;
    bool done_ = false;
};

}  // namespace veld
