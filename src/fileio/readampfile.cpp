// ABEM measurement files (.amp): electrode positions per datum.
#include <algorithm>
#include <cmath>
#include <fmt/printf.h>
#include <limits>
#include <vector>

#include "fileio/datacheck.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/geometry.hpp"
#include "fileio/textfile.hpp"

namespace veld {
namespace {

// The line before its first "//".
std::string_view cutRemark(std::string_view zeile) {
    const auto p = zeile.find("//");
    return p == std::string_view::npos ? zeile : zeile.substr(0, p);
}

}  // namespace

// The header supplies the number of rows, and each row gives its electrodes as positions. These
// are collected, sorted and made unique to form the electrode list, and the positions are then
// replaced by numbers in it.
DataSet readampfile(const std::string& filename) {
    const fileio::TextFile f(filename);
    if (!f.ok()) throw FileError(filename, "Could not open amp file " + filename + "!");

    // Header up to the first empty line; the end of the file also ends it.
    long ndata = -1;
    std::size_t li = 0;
    for (; li < f.lineCount(); ++li) {
        const std::string& l = f.line(li);
        // Only a line without any character ends the header; one holding blanks does not. The
        // extra step leaves li on the line of column titles.
        if (l.empty()) {
            ++li;
            break;
        }
        const auto colon = l.find(':');
        if (colon == std::string::npos) continue;
        // Only the first four characters before the colon are compared, so a longer key beginning
        // with "Rows" matches too. If several lines match, the last one counts.
        if (l.substr(0, std::min<std::size_t>(colon, 4)) != "Rows") continue;
        const long lineNo = static_cast<long>(li) + 1;
        const auto nums = fileio::parseNumberList(std::string_view(l).substr(colon + 1), false);
        if (!nums || nums->size() < 3)
            throw FileError(filename, lineNo, "\"Rows\" needs three whole numbers");
        // The second of the three numbers is the count of data rows.
        const double v = (*nums)[1];
        // The upper bound keeps the cast to long and the later sizes within range.
        if (!std::isfinite(v) || v < 0 || v != std::floor(v) || v > 1e9)
            throw FileError(filename, lineNo, "the number of data rows in \"Rows\" is not a whole number");
        ndata = static_cast<long>(v);
    }
    if (ndata < 0) throw FileError(filename, "no \"Rows\" line in the header");
    if (ndata == 0) throw FileError(filename, "the header announces no data rows");
    ++li;  // column titles

    // A row count beyond the lines left in the file ends in "not enough data"
    // below; room is taken only for the rows the file can hold.
    const std::size_t left = li < f.lineCount() ? f.lineCount() - li : 0;
    // With 50 rows announced and 20 lines left, the arrays get 20 rows.
    const auto nd = static_cast<Eigen::Index>(std::min(static_cast<std::size_t>(ndata), left));
    Eigen::MatrixXd pos(nd, 4);
    Eigen::VectorXd r(nd), u(nd), i(nd), err(nd);
    // The loop runs to the announced count, not to nd. In a short file the test on li throws at d
    // == nd, before anything is written beyond the arrays.
    for (Eigen::Index d = 0; d < ndata; ++d, ++li) {
        const long lineNo = static_cast<long>(li) + 1;
        if (li >= f.lineCount())
            throw FileError(filename, lineNo,
                            fmt::sprintf("not enough data present! (%d of %d rows)", d, ndata));
        const auto nums = fileio::parseNumberList(cutRemark(f.line(li)), true);
        if (!nums) throw FileError(filename, lineNo, "the data row is not a list of numbers");
        if (nums->size() < 10)
            throw FileError(filename, lineNo, fmt::sprintf("%d numbers, at least 10 expected", nums->size()));
        const auto& v = *nums;
        // The third to sixth numbers are the positions of A, B, M and N. The first two numbers of
        // the row are not used.
        for (int c = 0; c < 4; ++c) {
            // An infinite position (the largest) marks an absent electrode.
            if (v[2 + c] != std::numeric_limits<double>::infinity())
                fileio::requirePosition(filename, lineNo, v[2 + c], "electrode position %d", 3 + c);
            pos(d, c) = v[2 + c];
        }
        // The current is divided by 1000 and the error by 100, so an error of 3 becomes 0.03.
        // Voltage and resistivity are taken as they stand.
        i(d) = v[6] / 1000.0;
        u(d) = v[7];
        r(d) = v[8];
        err(d) = v[9] / 100.0;
    }

    // The matrix is one contiguous block, so this copies the positions of all four electrodes at
    // once.
    std::vector<double> xs(pos.data(), pos.data() + pos.size());
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    // An infinite position (the largest) marks an absent electrode.
    const bool hasRemote = std::isinf(xs.back());
    // After unique() at most one infinite entry is left, at the end, so one pop_back is enough.
    if (hasRemote) xs.pop_back();
    if (xs.empty()) throw FileError(filename, "no electrode has a finite position");

    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(xs.size()), 2);
    for (std::size_t e = 0; e < xs.size(); ++e) N.elec(static_cast<Eigen::Index>(e), 0) = xs[e];
    Eigen::VectorXi* num[4] = {&N.a, &N.b, &N.m, &N.n};
    // An electrode's number is its place in the sorted list plus one: with positions 0, 2 and 4,
    // position 4 gets number 3. An absent electrode gets 0. The search finds exact matches because
    // xs was made from these same values.
    for (int c = 0; c < 4; ++c) {
        num[c]->resize(nd);
        for (Eigen::Index d = 0; d < nd; ++d)
            (*num[c])(d) = std::isinf(pos(d, c))
                               ? 0
                               : static_cast<int>(std::lower_bound(xs.begin(), xs.end(), pos(d, c)) - xs.begin()) + 1;
    }
    N.r = r;
    N.u = u;
    N.i = i;
    N.k = fileio::konf(N);
    // The errors are shifted so that the smallest becomes 0.02, while their differences stay: 0.01
    // and 0.03 turn into 0.02 and 0.04.
    N.err = (err.array() - fileio::usableRange(err)[0] + 0.02).matrix();
    return N;
}

}  // namespace veld
