/*
 * Generates a synthetic layout and its measurements. Surface electrodes are numbered first, then
 * the holes one after another, and the pair loops compute their numbers from that order. A and M
 * are collected as pairs, whose count sizes the columns; B and N follow as the next electrode
 * along. The factor k comes last, from the finished set.
 */
#include "data/createsxhdata.hpp"

#include <fmt/printf.h>

#include <utility>
#include <vector>

#include "base/error.hpp"
#include "data/getkonf.hpp"

namespace veld {

DataSet createsxhdata(int nsel, double x0, double dx, const Eigen::VectorXd& holes, int nbel, bool rdip,
                      bool tdip, std::optional<double> dz) {
    if (nsel < 0 || nbel < 0) {
        throw Error(fmt::sprintf("Electrode counts must not be negative (surface %d, borehole %d)", nsel, nbel));
    }
    const int nh = static_cast<int>(holes.size());
    const int nb = nbel;
    const int r = rdip ? 1 : 0, t = tdip ? 1 : 0;

    DataSet N;
    N.elec.resize(nsel + nh * nb, 2);
    for (int s = 0; s < nsel; ++s) {
        N.elec(s, 0) = x0 + s * dx;
        N.elec(s, 1) = 0.0;
    }
    for (int h = 0; h < nh; ++h) {
        for (int j = 1; j <= nb; ++j) {
            N.elec(nsel + h * nb + j - 1, 0) = holes(h);
            N.elec(nsel + h * nb + j - 1, 1) = j * dz.value_or(dx);
        }
    }

    std::vector<std::pair<int, int>> am;
    if (nsel > 0) {
        // A stops t short of the line's end and M stops r short of the hole's, leaving room for B
        // and N: with nsel = 5 and t = 1, A runs to 4 and B to 5.
        for (int h = 1; h <= nh; ++h)
            for (int s = 1; s <= nsel - t; ++s)
                for (int j = 1; j <= nb - r; ++j) am.emplace_back(s, nsel + (h - 1) * nb + j);
    } else {
        // Each pair of holes is taken once, the lower-numbered one holding A: three holes give
        // 1-2, 1-3 and 2-3.
        for (int h = 1; h <= nh; ++h)
            for (int h2 = h + 1; h2 <= nh; ++h2)
                for (int j = 1; j <= nb - t; ++j)
                    for (int j2 = 1; j2 <= nb - r; ++j2) am.emplace_back((h - 1) * nb + j, (h2 - 1) * nb + j2);
    }

    const auto nd = static_cast<Eigen::Index>(am.size());
    N.a.resize(nd);
    N.b.resize(nd);
    N.m.resize(nd);
    N.n.resize(nd);
    for (Eigen::Index d = 0; d < nd; ++d) {
        N.a(d) = am[d].first;
        N.m(d) = am[d].second;
        // The factor t turns B into 0, meaning no electrode, for a pole: A = 3 gives 4 or 0.
        N.b(d) = (am[d].first + 1) * t;
        N.n(d) = (am[d].second + 1) * r;
    }
    N.r = Eigen::VectorXd::Constant(nd, 100.0);
    if (N.elec.rows() == 0) throw Error("No electrodes present!");
    // Never a ring, though a borehole near the first surface electrode can look like one.
    N.k = getkonf2d(N);
    return N;
}

}  // namespace veld
