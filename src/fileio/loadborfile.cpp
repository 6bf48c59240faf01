// Borehole file: layer depths per borehole.
#include <cmath>
#include <fmt/printf.h>

#include "base/error.hpp"
#include "fileio/datacheck.hpp"
#include "fileio/loadborfile.hpp"
#include "fileio/textfile.hpp"

namespace veld {

// Reads the borehole count, then for each borehole a head line followed by as many depth lines as
// it announces. The lambdas share li, which advances with each line read and so equals the 1-based
// number of the line just taken. With z given, each depth is also mapped to the number of the
// nearest z entry.
Borehole loadborfile(const std::string& borfile, const std::optional<Eigen::VectorXd>& z) {
    fileio::TextFile f(borfile);
    if (!f.ok()) throw FileError(borfile, "File does not exist!");
    std::size_t li = 0;
    auto next = [&](const char* what) -> std::vector<double> {
        if (li >= f.lineCount()) throw FileError(borfile, static_cast<long>(li) + 1, fmt::sprintf("file ends, %s expected", what));
        auto nums = fileio::parseNumberList(fileio::destrip(f.line(li++)), true);
        // A line that does not parse is still consumed and gives an empty list; the caller decides
        // whether that is an error.
        return nums ? *nums : std::vector<double>{};
    };
    // Leading numbers of a line; words after them are ignored.
    auto leading = [&](const char* what) -> std::vector<double> {
        if (li >= f.lineCount()) throw FileError(borfile, static_cast<long>(li) + 1, fmt::sprintf("file ends, %s expected", what));
        std::vector<double> out;
        for (auto w : fileio::splitWords(fileio::destrip(f.line(li++)), true)) {
            auto v = fileio::parseNumber(w);
            // Stops at the first word that is not a number, so "12.5 3 B1" gives 12.5 and 3.
            if (!v) break;
            out.push_back(*v);
        }
        return out;
    };
    const auto first = next("the number of boreholes");
    if (first.size() != 1 || !fileio::asIndex(first[0]))
        throw FileError(borfile, 1, "the first line must hold the number of boreholes");
    const int n = *fileio::asIndex(first[0]);
    Borehole Bor;
    std::vector<double> pos;
    for (int b = 0; b < n; ++b) {
        const auto head = leading("a borehole line");
        const long ln = static_cast<long>(li);
        if (head.size() < 2) throw FileError(borfile, ln, "a borehole line needs its position and the number of layers");
        auto cnt = fileio::asIndex(head[1]);
        if (!cnt) throw FileError(borfile, ln, "the number of layers must be a whole number");
        fileio::requirePosition(borfile, ln, head[0], "the borehole position");
        pos.push_back(head[0]);
        std::vector<double> depths;
        for (int q = 0; q < *cnt; ++q) {
            const auto d = next("a layer depth");
            // A line without exactly one number still counts towards the announced layers but adds
            // no depth. The same holds for depths of 0 or less, so a borehole can end up with
            // fewer depths than announced.
            if (d.size() != 1) continue;
            fileio::requirePosition(borfile, static_cast<long>(li), d[0], "the layer depth");
            if (d[0] > 0) depths.push_back(d[0]);
        }
        Bor.lay.push_back(Eigen::Map<const Eigen::VectorXd>(depths.data(), static_cast<Eigen::Index>(depths.size())));
    }
    Bor.pos = Eigen::Map<const Eigen::VectorXd>(pos.data(), static_cast<Eigen::Index>(pos.size()));
    if (z) {
        Bor.nlay.emplace();
        for (const auto& depths : Bor.lay) {
            std::vector<int> idx;
            for (Eigen::Index q = 0; q < depths.size(); ++q) {
                // minCoeff needs at least one element; with an empty z each borehole gets an empty
                // number list.
                if (z->size() == 0) break;
                Eigen::Index best = 0;
                (z->array() - depths(q)).abs().minCoeff(&best);
                const int num = static_cast<int>(best) + 1;
                // Neighbouring depths nearest to the same entry share one number: with z 0, 1, 2,
                // 4 the depths 0.9, 1.2 and 3.5 give 2 and 4.
                if (!idx.empty() && idx.back() == num) idx.back() = num;
                else idx.push_back(num);
            }
            Bor.nlay->push_back(Eigen::Map<const Eigen::VectorXi>(idx.data(), static_cast<Eigen::Index>(idx.size())));
        }
    }
    return Bor;
}

}  // namespace veld
