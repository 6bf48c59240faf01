// Writers of the unified data file and of the Res2dinv general array.
#include <algorithm>
#include <fmt/printf.h>
#include <numeric>

#include "fileio/datafiles.hpp"
#include "fileio/textfile.hpp"

namespace veld {

// Builds the whole file as one string before anything is written. With maxi it ends lines in CRLF
// and adds the eltoken line, the named value columns and the topography; without it the file holds
// only the electrode table and the four electrode numbers per datum, with LF line ends.
void saveinv2dfile(const std::string& fname, const DataSet& N0, bool maxi, const std::string& eltoken) {
    const Eigen::Index nd = N0.a.size();
    const Eigen::Index ne = N0.elec.rows();
    // The renumbering below uses these numbers as indices into newIdx, so it relies on them lying
    // within 0..ne.
    checkElectrodeNumbers(N0, "Writing the data file");
    const std::string eol = maxi ? "\r\n" : "\n";
    // The copy is what gets reordered; N0 stays untouched because the sort and the row moves still
    // read the old order from it.
    DataSet N = N0;
    if (!maxi) {
        // Bare layout: electrodes sorted by x (stable), numbers follow.
        std::vector<Eigen::Index> order(static_cast<std::size_t>(ne));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](Eigen::Index p, Eigen::Index q) { return N0.elec(p, 0) < N0.elec(q, 0); });
        // Maps old electrode numbers to new ones, both counted from 1. Slot 0 stays 0, so an
        // absent electrode remains absent. With x = 5, 0, 2 the order is 1, 2, 0 and newIdx
        // becomes 0, 3, 1, 2: old electrode 1 is now number 3.
        std::vector<int> newIdx(static_cast<std::size_t>(ne) + 1, 0);
        for (std::size_t q = 0; q < order.size(); ++q) {
            N.elec.row(static_cast<Eigen::Index>(q)) = N0.elec.row(order[q]);
            newIdx[static_cast<std::size_t>(order[q]) + 1] = static_cast<int>(q) + 1;
        }
        for (Eigen::VectorXi* v : {&N.a, &N.b, &N.m, &N.n})
            for (Eigen::Index l = 0; l < nd; ++l) (*v)(l) = newIdx[static_cast<std::size_t>((*v)(l))];
    }
    std::string out;
    out += fmt::sprintf("%d", ne) + (maxi ? "# Number of electrodes" : "") + eol;
    Eigen::Index ncol = N.elec.cols();
    // In the bare layout a data set with topography keeps only x of its electrodes.
    if (N.topo && !maxi) ncol = std::min<Eigen::Index>(ncol, 1);
    if (maxi) out += eltoken + eol;
    for (Eigen::Index e = 0; e < ne; ++e) {
        for (Eigen::Index c = 0; c < ncol; ++c) {
            if (c) out += '\t';
            out += fileio::num("%g", N.elec(e, c));
        }
        out += eol;
    }
    out += fmt::sprintf("%d", nd) + (maxi ? "# Number of data" : "") + eol;

    // The columns point into N, so N must neither be changed nor go out of scope until the data
    // lines are written.
    struct ValueColumn {
        const char* token;
        const Eigen::VectorXd* v;
        const char* fmt;
    };
    std::vector<ValueColumn> cols;
    if (maxi) {
        // A column is taken only if it has one value per datum, since the data loop indexes every
        // column by l; one of another length is left out without an error.
        auto has = [&](const Eigen::VectorXd* v) { return v && v->size() == nd; };
        // The smallest value decides the format of the whole column: above 1 it gets two decimals,
        // otherwise %g keeps small values from being rounded away. Testing nd first matters
        // because minCoeff needs at least one element.
        if (has(&N.r)) cols.push_back({"rhoa", &N.r, nd > 0 && N.r.minCoeff() > 1 ? "%.2f" : "%g"});
        // Magnitudes are compared here, so a value of -5 counts as 5 when the format is chosen.
        if (N.rho && has(&*N.rho))
            cols.push_back({"R", &*N.rho, nd > 0 && N.rho->cwiseAbs().minCoeff() > 1 ? "%.3f" : "%g"});
        if (N.err && has(&*N.err)) cols.push_back({"err", &*N.err, "%g"});
        if (N.konf && has(&*N.konf)) cols.push_back({"k", &*N.konf, "%g"});
        if (N.i && has(&*N.i)) cols.push_back({"I", &*N.i, "%g"});
        if (N.u && has(&*N.u)) cols.push_back({"U", &*N.u, "%g"});
        // NaN counts as differing from 0.
        if (N.ip && has(&*N.ip) && !(N.ip->array() == 0).all()) cols.push_back({"ip", &*N.ip, "%g"});
        out += "#a\tb\tm\tn";
        for (const auto& c : cols) out += std::string("\t") + c.token;
        out += eol;
    }
    // Without maxi cols is empty, and each line ends after the four electrode numbers.
    for (Eigen::Index l = 0; l < nd; ++l) {
        out += fmt::sprintf("%4d\t%4d\t%4d\t%4d", N.a(l), N.b(l), N.m(l), N.n(l));
        for (const auto& c : cols) out += "\t" + fileio::num(c.fmt, (*c.v)(l));
        out += eol;
    }
    if (maxi && N.topo && N.topo->size() > 0) {
        const Eigen::MatrixXd& t = *N.topo;
        out += fmt::sprintf("%d # Number of topographical points", t.rows()) + eol;
        out += "# x z positions for each topo point" + eol;
        for (Eigen::Index p = 0; p < t.rows(); ++p)
            out += fileio::num("%g", t(p, 0)) + "\t" + fileio::num("%g", t.cols() > 1 ? t(p, 1) : 0.0) + eol;
    }
    fileio::writeTextFile(fname, out, "File not found!");
}

// Checks all sizes and electrode numbers first, so the text is built only from indices known to be
// in range. The values come from field if given, else from N.r; an ipfield whose length differs
// from theirs is ignored.
void saveres2dinvfile(const std::string& outfile, const DataSet& N,
                      const std::optional<Eigen::VectorXd>& field,
                      const std::optional<Eigen::VectorXd>& ipfield) {
    const Eigen::VectorXd& val = field ? *field : N.r;
    const Eigen::Index nd = N.r.size();
    const Eigen::Index ne = N.elec.rows();
    const bool withIp = ipfield && ipfield->size() == val.size();
    // The number of data comes from N.r, so a longer field is accepted and only its first nd
    // values are written.
    if (val.size() < nd || (withIp && ipfield->size() < nd))
        throw Error(fmt::sprintf("Writing the Res2dinv file: %d values given for %d data", val.size(), nd));
    if (N.a.size() < nd || N.b.size() < nd || N.m.size() < nd || N.n.size() < nd)
        throw Error("Writing the Res2dinv file: the electrode columns are shorter than the data");
    // A and M must exist, while B and N may be 0 for an absent electrode. With 10 electrodes b = 0
    // passes, but a = 0 or any number 11 is refused.
    for (const Eigen::VectorXi* v : {&N.a, &N.b, &N.m, &N.n})
        for (Eigen::Index l = 0; l < nd; ++l)
            if ((*v)(l) < 0 || (*v)(l) > ne || ((v == &N.a || v == &N.m) && (*v)(l) == 0))
                throw Error(
                    fmt::sprintf("Writing the Res2dinv file: datum %d names electrode %d of %d", l + 1, (*v)(l), ne));
    const std::string eol = "\r\n";
    double spacing = 0;
    // Smallest step in x between successive rows, seeded by the first step: x = 0, 1, 3, 3.5 gives
    // 0.5. With fewer than two electrodes it stays 0.
    for (Eigen::Index e = 1; e < ne; ++e) {
        const double d = N.elec(e, 0) - N.elec(e - 1, 0);
        spacing = e == 1 ? d : std::min(spacing, d);
    }
    std::string out;
    out += "Mixed Array" + eol;
    out += fileio::num("%.1f", spacing) + eol;
    out += "11" + eol + "0" + eol;
    out += "Type of measurement (0=app. resistivity,1=resistance)" + eol;
    out += "0" + eol;
    out += fmt::sprintf("%d", nd) + eol;
    out += "1" + eol;
    // The same flag adds the extra value to each data line below; header and data lines must agree
    // on it.
    if (withIp) out += "1" + eol + "Phase angle" + eol + "deg" + eol + "0.0,5.0" + eol;
    else out += "0" + eol;
    for (Eigen::Index l = 0; l < nd; ++l) {
        // The count must match the put calls below: a = 1, b = 0, m = 2, n = 3 gives 3 and three
        // positions, in the order A, M, N.
        int count = 2 + (N.b(l) > 0 ? 1 : 0) + (N.n(l) > 0 ? 1 : 0);
        std::string coords;
        // Electrode numbers start at 1, hence row e - 1; every column of the electrode table is
        // written, each followed by a blank.
        auto put = [&](int e) {
            for (Eigen::Index c = 0; c < N.elec.cols(); ++c) coords += fileio::num("%.1f", N.elec(e - 1, c)) + " ";
        };
        put(N.a(l));
        if (N.b(l) > 0) put(N.b(l));
        put(N.m(l));
        if (N.n(l) > 0) put(N.n(l));
        out += fmt::sprintf("%d %s ", count, coords) + fileio::num("%.2f", val(l));
        if (withIp) out += " " + fileio::num("%.2f", (*ipfield)(l));
        out += eol;
    }
    for (int q = 0; q < 5; ++q) out += "0" + eol;
    fileio::writeTextFile(outfile, out, "File cannot be written!");
}

}  // namespace veld
