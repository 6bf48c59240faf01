/*
 * Builds the electrode table from the positions themselves: all of them go into one list, which is
 * sorted and stripped of duplicates, and a binary search in it then gives each datum its electrode
 * numbers. Non-finite values are refused first, since a NaN would break the ordering that sort and
 * search rely on.
 */
#include "data/abmn2n.hpp"

#include <algorithm>
#include <vector>

#include "base/error.hpp"
#include "data/getkonf.hpp"

namespace veld {
namespace {

using Pos = std::pair<double, double>;

Pos posOf(const Eigen::MatrixXd& P, Eigen::Index d) { return {P(d, 0), P.cols() > 1 ? P(d, 1) : 0.0}; }

}  // namespace

DataSet abmn2n(const Eigen::MatrixXd& AA, const Eigen::MatrixXd& BB, const Eigen::MatrixXd& MM,
               const Eigen::MatrixXd& NN) {
    const Eigen::MatrixXd* in[4] = {&AA, &BB, &MM, &NN};
    const Eigen::Index nd = AA.rows(), nc = AA.cols();
    for (const Eigen::MatrixXd* P : in) {
        if (P->rows() != nd || P->cols() != nc) {
            throw Error("The positions of A, B, M and N must have the same number of rows and columns");
        }
    }
    if (nd > 0 && (nc < 1 || nc > 2)) throw Error("Electrode positions must be x or [x z]");
    for (const Eigen::MatrixXd* P : in) {
        if (!P->allFinite()) throw Error("An electrode position is not a number");
    }

    std::vector<Pos> pos;
    pos.reserve(static_cast<std::size_t>(4 * nd));
    for (const Eigen::MatrixXd* P : in) {
        for (Eigen::Index d = 0; d < nd; ++d) pos.push_back(posOf(*P, d));
    }
    // Only exact equals merge: x = 0, 1, 1, 2 at one z leaves 0, 1, 2, while 1 and 1.0000001 stay
    // two electrodes.
    std::sort(pos.begin(), pos.end());
    pos.erase(std::unique(pos.begin(), pos.end()), pos.end());

    DataSet N;
    N.elec.resize(static_cast<Eigen::Index>(pos.size()), 2);
    for (std::size_t e = 0; e < pos.size(); ++e) {
        N.elec(static_cast<Eigen::Index>(e), 0) = pos[e].first;
        N.elec(static_cast<Eigen::Index>(e), 1) = pos[e].second;
    }
    Eigen::VectorXi* out[4] = {&N.a, &N.b, &N.m, &N.n};
    for (int q = 0; q < 4; ++q) {
        out[q]->resize(nd);
        for (Eigen::Index d = 0; d < nd; ++d) {
            // Each position looked up was put into the list above, so the search hits it. Numbers
            // are 1-based: in 0, 1, 2 the position 1 gets number 2.
            const auto it = std::lower_bound(pos.begin(), pos.end(), posOf(*in[q], d));
            (*out[q])(d) = static_cast<int>(it - pos.begin()) + 1;
        }
    }
    N.k = getkonf(N);
    return N;
}

}  // namespace veld
