// Writes the benchmark survey lines (surveylines.hpp) as data files into a
// folder, for timing the real programs on them (compare-builds.sh).
// Usage: bench_writelines <folder>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "base/message.hpp"
#include "fileio/datafiles.hpp"
#include "surveylines.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    using veld::bench::Survey;
    try {
        fs::create_directories(argv[1]);
        for (Survey s : {Survey::Wenner, Survey::Dipole, Survey::Dipole5m, Survey::Long}) {
            const fs::path file = fs::path(argv[1]) / veld::bench::fileName(s);
            veld::saveinv2dfile(file.string(), veld::bench::line(s));
            std::printf("%s: %s\n", file.c_str(), veld::bench::label(s));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
