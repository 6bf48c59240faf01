/*
 * Collects function names from the source tree and searches message texts for them. internalNames
 * reads the directories anew at each call, so a new source file is covered without a list to
 * maintain; its result is the names argument of internalNameIn.
 */
#include "support/names.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace veld::testing {

std::vector<std::string> internalNames(const std::string& sourceDir) {
    static const std::set<std::string> plain = {
        "dataset",  "driver", "electrodes",     "error",    "geometry",   "memory",   "message",
        "misfit",   "options", "paths",         "progress", "quadrature", "rounding", "sensitivity",
        "settings", "smooth", "regularisation", "stats",    "topography", "wavenumbers"};
    namespace fs = std::filesystem;
    // Functions named as the numeric code names them: lower case with a digit
    // ("dcfwd2d", "calcsens2d", "read2dfile").
    static const std::regex numbered(R"(\b([a-z]+[0-9][a-z0-9]*)\()");
    // A set, because a function can come both from its source file's name and from a header; the
    // result is sorted and holds each name once.
    std::set<std::string> names;
    for (const char* layer : {"base", "data", "forward", "eqsolve", "inversion", "resolution", "fileio", "veldbatch"})
        for (const auto& f : fs::directory_iterator(fs::path(sourceDir) / "src" / layer)) {
            const std::string stem = f.path().stem().string();
            if (f.path().extension() == ".cpp" && !plain.count(stem)) names.insert(stem);
            if (f.path().extension() != ".hpp") continue;
            std::ifstream in(f.path());
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // The bracket must follow the lower-case name directly: "dcfwd2d(" gives "dcfwd2d",
            // but "dcfwd2dAll(" gives nothing. The capture leaves the bracket out.
            for (std::sregex_iterator m(text.begin(), text.end(), numbered), end; m != end; ++m) names.insert((*m)[1]);
        }
    return {names.begin(), names.end()};
}

// The order of names decides which hit is returned, not the position in the text. The hit includes
// its ":" or "(", and a name without either right behind it is passed over.
std::string internalNameIn(const std::string& text, const std::vector<std::string>& names) {
    for (const std::string& n : names)
        for (const char* after : {":", "("})
            if (text.find(n + after) != std::string::npos) return n + after;
    for (const char* word : {"_Callback", "std::", "bad_alloc"})
        if (text.find(word) != std::string::npos) return word;
    return {};
}

}  // namespace veld::testing
