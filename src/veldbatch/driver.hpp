#pragma once
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "veldbatch/settings.hpp"

namespace veld::batch {

// Wall time of the parts of a run, seconds, summed over its data files.
struct PhaseTimes {
    double read = 0, sensitivity = 0, solver = 0, forward = 0;
};

// The batch run: words are options ("-<letter><value>") or data files,
// handled left to right; each data file is inverted when it is met.
// Errors are thrown; run() below reports them.
class Driver {
public:
    explicit Driver(std::FILE* out = stdout) : out_(out), st_(Settings::defaults()) {}
    void run(const std::vector<std::string>& words);
    const Settings& settings() const { return st_; }
    const PhaseTimes& times() const { return times_; }

private:
    void option(const std::string& word);
    // invertFile with every error naming the data file.
    void processFile(const std::string& datfile);
    void invertFile(const std::string& datfile);

    std::FILE* out_;
    Settings st_;
    bool ended_ = false;
    PhaseTimes times_;
    // The sensitivity cache file being written beside the inversion.
    std::future<void> cacheWrite_;
};

// Program entry: help text without words, otherwise the run. Any error ends
// the run with "Error: <message>" on standard error and status 1.
int run(const std::vector<std::string>& words, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace veld::batch
