/*
 * Turns the topography lines handed over by a reader into a two-column matrix, stopping with an
 * error at the first missing or malformed line.
 */
#include "fileio/topography.hpp"

#include <algorithm>
#include <fmt/printf.h>
#include <vector>

#include "base/error.hpp"
#include "fileio/datacheck.hpp"

namespace veld::fileio {

Eigen::MatrixXd readTopography(const TextFile& f, long long nt,
                               const std::function<std::optional<NumberedLine>()>& next) {
    // Points are collected as they arrive, so a large nt reserves no memory before its lines have
    // been seen.
    std::vector<std::pair<double, double>> pts;
    for (long long p = 0; p < nt; ++p) {
        const std::optional<NumberedLine> l = next();
        if (!l)
            throw FileError(f.path(), static_cast<long>(std::max<std::size_t>(f.lineCount(), 1)),
                            fmt::sprintf("file ends after %d of %d topography points", p, nt));
        const auto nums = parseNumberList(l->text, true);
        // Every word must be a number, even past the second: "1 2 3" is accepted, "1 2 abc" is
        // not.
        if (!nums || nums->size() < 2) throw FileError(f.path(), l->number, "topography point needs x and height");
        requirePosition(f.path(), l->number, (*nums)[0], "the topography point's x");
        requirePosition(f.path(), l->number, (*nums)[1], "the topography point's height");
        pts.emplace_back((*nums)[0], (*nums)[1]);
    }
    Eigen::MatrixXd topo(static_cast<Eigen::Index>(pts.size()), 2);
    for (std::size_t p = 0; p < pts.size(); ++p) {
        topo(static_cast<Eigen::Index>(p), 0) = pts[p].first;
        topo(static_cast<Eigen::Index>(p), 1) = pts[p].second;
    }
    return topo;
}

}  // namespace veld::fileio
