/*
 * Validates electrode numbers so that callers can use them as 1-based rows of the electrode table;
 * the lengths are compared first because the later loop reads all four columns up to the length of
 * a.
 */
#include "data/dataset.hpp"

#include <fmt/format.h>

#include "base/error.hpp"

namespace veld {

void checkElectrodeNumbers(const DataSet& N, std::string_view who, bool presentAM) {
    const Eigen::Index nd = N.a.size();
    if (N.b.size() != nd || N.m.size() != nd || N.n.size() != nd)
        throw Error(fmt::format("{}: the electrode columns differ in length (a {}, b {}, m {}, n {})", who, nd,
                                N.b.size(), N.m.size(), N.n.size()));
    const Eigen::Index ne = N.elec.rows();
    const struct {
        const Eigen::VectorXi& col;
        char name;
        bool required;
    } cols[] = {{N.a, 'A', presentAM}, {N.b, 'B', false}, {N.m, 'M', presentAM}, {N.n, 'N', false}};
    // Goes column by column, so the first error reported need not be the lowest datum. With 4
    // electrodes, 4 passes, 5 and -1 throw, and 0 throws where the column is required.
    for (const auto& c : cols)
        for (Eigen::Index i = 0; i < nd; ++i) {
            const int e = c.col(i);
            if (e == 0 && c.required)
                throw Error(fmt::format("{}: datum {} has no electrode {}", who, i + 1, c.name));
            if (e < 0 || e > ne)
                throw Error(fmt::format("{}: datum {} names electrode {} as {}, but there are {} electrodes", who,
                                        i + 1, e, c.name, ne));
        }
}

}  // namespace veld
