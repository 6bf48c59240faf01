#pragma once
#include <string_view>

namespace veld {

// Progress of a long computation. veldrin shows a dialog; the batch program
// and the tests use the inert one.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void start(std::string_view title) { (void)title; }
    // fraction in [0, 1]
    virtual void update(double fraction) { (void)fraction; }
    virtual void close() {}
    // True when the user asked to stop; long loops may poll it.
    virtual bool cancelled() const { return false; }
};

// The inert progress: does nothing.
Progress& noProgress();

}  // namespace veld
