// RESECS text exports: named columns, electrodes with [x y z].
#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/printf.h>
#include <map>
#include <vector>

#include "data/getkonf.hpp"
#include "fileio/datacheck.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/textfile.hpp"

namespace veld {
namespace {

// Roles C1, C2, P1, P2 and coordinates x, y, z.
const char* const kRole[4] = {"C1", "C2", "P1", "P2"};
const char kAxisLower[3] = {'x', 'y', 'z'};
const char kAxisUpper[3] = {'X', 'Y', 'Z'};

}  // namespace

// Header names are mapped to numeric column indices, the scan fills those columns, and the
// distinct positions of the present electrodes become the sorted table N.elec. Each datum then
// looks up its own positions there to get its electrode numbers, with C1, C2, P1, P2 going to a,
// b, m, n.
DataSet readresecsfile(const std::string& filename) {
    const fileio::TextFile f(filename);
    if (!f.ok()) throw FileError(filename, "the file cannot be opened");
    if (f.lineCount() == 0 || fileio::isBlank(f.line(0)))
        throw FileError(filename, 1, "the first line holds no column names");

    // Column (0-based numeric column, -1 absent) of every known name.
    int pos[4][3];
    for (auto& r : pos) r[0] = r[1] = r[2] = -1;
    int rhoCol = -1, iCol = -1, uCol = -1, mCol = -1, dCol = -1;
    std::string form;
    int counter = 0;
    for (auto name : fileio::splitWords(f.line(0), false)) {
        if (name == "Type") {
            // The text column is matched but not stored, so it must not advance counter. A header
            // "Type C1(x) C1(y)" gives "%*s%f%f", and C1(x) is numeric column 0.
            form += "%*s";
            continue;
        }
        const int col = counter++;
        form += "%f";
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                if (name == fmt::sprintf("%s(%c)", kRole[r], kAxisLower[c]) ||
                    name == fmt::sprintf("%s_%c", kRole[r], kAxisUpper[c]))
                    pos[r][c] = col;
        if (name == "Rho") rhoCol = col;
        else if (name == "I") iCol = col;
        else if (name == "U") uCol = col;
        else if (name == "M") mCol = col;
        else if (name == "D") dCol = col;
    }
    // C1 and P1 are mandatory. Their z columns are tested below, together with those of the
    // optional electrodes.
    for (int r : {0, 2})
        if (pos[r][0] < 0 || pos[r][1] < 0)
            throw FileError(filename, 1, fmt::sprintf("no x and y columns of %s", kRole[r]));
    // C2 and P2 may be absent. One with an x but no y column, or the reverse, also counts as
    // absent and is not read.
    const bool present[4] = {true, pos[1][0] >= 0 && pos[1][1] >= 0, true, pos[3][0] >= 0 && pos[3][1] >= 0};
    for (int r = 0; r < 4; ++r)
        if (present[r] && pos[r][2] < 0)
            throw FileError(filename, 1, fmt::sprintf("no z column of %s (every electrode needs x, y and z)", kRole[r]));

    if (counter == 0) throw FileError(filename, "no data lines");
    const auto sc = fileio::scanDataLines(f, 1, form);
    if (sc.rows() == 0) throw FileError(filename, "no data lines");
    const auto nd = static_cast<Eigen::Index>(sc.rows());

    using P = std::array<double, 3>;
    std::vector<P> all;
    auto at = [&](int r, Eigen::Index d) {
        return P{sc.cols[pos[r][0]][d], sc.cols[pos[r][1]][d], sc.cols[pos[r][2]][d]};
    };
    for (int r = 0; r < 4; ++r) {
        if (!present[r]) continue;
        for (Eigen::Index d = 0; d < nd; ++d) {
            const P p = at(r, d);
            for (int c = 0; c < 3; ++c)
                fileio::requirePosition(filename, sc.lines[d], p[c], "the %c position of %s", kAxisLower[c], kRole[r]);
            all.push_back(p);
        }
    }
    // std::unique drops equal neighbours, so the sort must come first; the lookup below needs the
    // same order. Comparison is exact, so positions that differ in the last digit stay two
    // electrodes.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());

    DataSet N;
    N.elec.resize(static_cast<Eigen::Index>(all.size()), 3);
    for (std::size_t e = 0; e < all.size(); ++e)
        for (int c = 0; c < 3; ++c) N.elec(static_cast<Eigen::Index>(e), c) = all[e][c];
    Eigen::VectorXi* num[4] = {&N.a, &N.b, &N.m, &N.n};
    for (int r = 0; r < 4; ++r) {
        *num[r] = Eigen::VectorXi::Zero(nd);
        // An absent electrode keeps number 0, which no real electrode can have because numbering
        // starts at 1.
        if (!present[r]) continue;
        // at() yields the same values that went into the table, so lower_bound lands on an exact
        // match. With x positions 0, 1, 2 on one line, x = 1 is found at index 1 and becomes
        // electrode 2.
        for (Eigen::Index d = 0; d < nd; ++d)
            (*num[r])(d) = static_cast<int>(std::lower_bound(all.begin(), all.end(), at(r, d)) - all.begin()) + 1;
    }
    auto column = [&](int c, double scale) {
        Eigen::VectorXd v(nd);
        for (Eigen::Index d = 0; d < nd; ++d) v(d) = sc.cols[c][d] * scale;
        return v;
    };
    // Current and voltage are scaled by a thousandth, so 250 in the file is stored as 0.25. The
    // factor cancels in the ratio N.rho.
    if (iCol >= 0) N.i = column(iCol, 1e-3);
    if (uCol >= 0) N.u = column(uCol, 1e-3);
    if (N.i && N.u) N.rho = (N.u->array() / N.i->array()).matrix();
    // The factors need the electrode table and numbers set above, and must exist before the
    // fallback product below. A Rho column takes precedence over that product.
    N.k = getkonf3d(N);
    if (rhoCol >= 0) N.r = column(rhoCol, 1.0);
    else if (N.rho) N.r = (N.rho->array() * N.k.array()).matrix();
    if (mCol >= 0) N.ip = column(mCol, 1.0);
    // An entry of 5 in column D is stored as 0.05.
    if (dCol >= 0) N.err = column(dCol, 0.01);
    return N;
}

}  // namespace veld
