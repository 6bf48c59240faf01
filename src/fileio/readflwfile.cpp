// GEOTOM data files (.flw): equidistant surface electrodes, data by number.
#include <cmath>
#include <fmt/printf.h>
#include <vector>

#include "base/message.hpp"
#include "fileio/datacheck.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/geometry.hpp"
#include "fileio/textfile.hpp"

namespace veld {
namespace {

// Electrode number that marks an absent electrode.
constexpr double kNoElectrode = 65536;

}  // namespace

// Header values place the electrodes on an even line, and the data rows refer to them by number.
// Rows without voltage are dropped first, so all later arrays are indexed through keep.
DataSet readflwfile(const std::string& filename) {
    const fileio::TextFile f(filename);
    if (!f.ok()) throw FileError(filename, "file could not be opened!");

    // These values hold when the header lacks the line: first electrode at 0, spacing 1, no IP
    // columns.
    double firstel = 0, spacing = 1, ippresent = 0;
    long spacingLine = 0;  // the line that spaces the electrodes
    std::size_t li = 0;
    if (f.lineCount() == 0) throw FileError(filename, "the file is empty");
    for (;; ++li) {
        if (li >= f.lineCount())
            throw FileError(filename, static_cast<long>(li),
                            "file ends in the header (no empty line before the data)");
        const std::string& l = f.line(li);
        // The header ends at the first line without any character, and li stays on it. The data
        // scan therefore starts at li + 1.
        if (l.empty()) break;
        const auto colon = l.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = l.substr(0, colon);
        // Header lines with another key are passed over, so their values need not be numbers.
        double* target = key == "Spacing" ? &spacing : key == "First El" ? &firstel
                       : key == "IP present" ? &ippresent : nullptr;
        if (!target) continue;
        const auto v = fileio::parseNumber(fileio::trim(std::string_view(l).substr(colon + 1)));
        if (!v || !std::isfinite(*v))
            throw FileError(filename, static_cast<long>(li) + 1,
                            fmt::sprintf("the value of \"%s\" is not a number", key));
        *target = *v;
        if (target != &ippresent) {
            fileio::requirePosition(filename, static_cast<long>(li) + 1, *v, "the value of \"%s\"", key);
            if (target == &spacing) spacingLine = static_cast<long>(li) + 1;
        }
    }

    // The field after the four electrode numbers is skipped and takes no column. Columns 0 to 3
    // are thus the electrodes, 4 the current, 5 the voltage and 6 the resistivity; with IP, 8 and
    // 9 hold the IP value and its error.
    const auto sc = fileio::scanDataLines(f, li + 1, ippresent != 0 ? "%d%d%d%d%*s%f%f%f%f%f%f" : "%d%d%d%d%*s%f%f%f%f");

    std::vector<std::size_t> keep;
    for (std::size_t q = 0; q < sc.rows(); ++q) {
        // Electrode numbers are checked for dropped rows as well, so a bad number is reported even
        // where U is 0.
        for (int c = 0; c < 4; ++c) {
            const double e = sc.cols[c][q];
            if (e < 0 || e > kNoElectrode)
                throw FileError(filename, sc.lines[q], fmt::sprintf("electrode number %g is not valid", e));
        }
        // Rows with zero voltage have to go because the error estimate below divides by the
        // voltage.
        if (sc.cols[5][q] != 0) keep.push_back(q);
    }
    if (keep.size() < sc.rows())
        message(fmt::sprintf("%s: %d data without voltage (U = 0) left out", filename, sc.rows() - keep.size()));
    if (keep.empty()) throw FileError(filename, "no data with a measured voltage");

    const auto nd = static_cast<Eigen::Index>(keep.size());
    DataSet N;
    Eigen::VectorXi* num[4] = {&N.a, &N.b, &N.m, &N.n};
    int nel = 0;
    for (int c = 0; c < 4; ++c) {
        num[c]->resize(nd);
        for (Eigen::Index d = 0; d < nd; ++d) {
            const double e = sc.cols[c][keep[d]];
            (*num[c])(d) = e == kNoElectrode ? 0 : static_cast<int>(e);
            // nel is the highest number in use, not the count of different electrodes: data naming
            // only 3 and 7 still give seven positions, which keeps the numbers valid as row
            // numbers of elec.
            nel = std::max(nel, (*num[c])(d));
        }
    }
    // Reached when the kept data hold only 0 or the mark for an absent electrode, which leaves no
    // position to build.
    if (nel == 0) throw FileError(filename, "no datum names an electrode");
    Eigen::VectorXd i(nd), u(nd), r(nd), ip(nd), iperr(nd);
    for (Eigen::Index d = 0; d < nd; ++d) {
        const std::size_t q = keep[d];
        i(d) = sc.cols[4][q] / 1000.0;
        u(d) = sc.cols[5][q] / 1000.0;
        r(d) = sc.cols[6][q];
        if (ippresent != 0) {
            ip(d) = sc.cols[8][q];
            iperr(d) = sc.cols[9][q] / 100.0;
        }
    }
    N.i = i;
    N.u = u;
    N.r = r;
    N.rho = (u.array() / i.array()).matrix();
    // Three percent plus a part that grows as the voltage falls: at 0.01 the second term is 0.01,
    // giving 0.04 in all.
    N.err = (0.03 + (0.0001 / u.array()).abs()).matrix();
    if (ippresent != 0) {
        N.ip = ip;
        N.iperr = iperr;
    }
    N.elec = Eigen::MatrixXd::Zero(nel, 2);
    // Electrode number 1 lies at firstel: with firstel 10 and spacing 2, number 3 has e = 2 and
    // lies at 14.
    for (int e = 0; e < nel; ++e) N.elec(e, 0) = firstel + e * spacing;
    // Positions within bounds one by one may still lie too far as a line.
    fileio::requirePositions(filename, N, std::vector<long>(static_cast<std::size_t>(nel), spacingLine), {});
    // Needs the electrode numbers and elec, so it follows both.
    N.k = fileio::konf2d(N);
    return N;
}

}  // namespace veld
