#include "data/sort2delecs.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/error.hpp"

namespace veld {

void checkElectrodeNumbers(const DataSet& N, bool presentAM) {
    const Eigen::Index ne = N.elec.rows();
    const struct {
        const Eigen::VectorXi* col;
        char name;
        bool mustExist;
    } cols[] = {{&N.a, 'a', presentAM}, {&N.b, 'b', false}, {&N.m, 'm', presentAM}, {&N.n, 'n', false}};
    for (const auto& c : cols) {
        for (Eigen::Index d = 0; d < c.col->size(); ++d) {
            const int e = (*c.col)(d);
            if (e < 0 || e > ne || (e == 0 && c.mustExist)) {
                throw Error(fmt::sprintf("Datum %d: electrode %c = %d is not one of the %d electrodes",
                                         static_cast<int>(d + 1), c.name, e, static_cast<int>(ne)));
            }
        }
    }
}

DataSet sort2delecs(const DataSet& N, bool islinear) {
    checkElectrodeNumbers(N);
    const Eigen::Index ne = N.elec.rows();
    if (ne == 0) return N;
    std::vector<double> key(ne);
    if (islinear) {
        for (Eigen::Index e = 0; e < ne; ++e) key[e] = N.elec(e, 0);
    } else {
        if (N.elec.cols() < 2) throw Error("The electrode table needs x and z to sort around its centre");
        Eigen::RowVectorXd c = N.elec.colwise().mean();
        // Shifting the centre keeps an electrode level with it off the branch cut at pi.
        c(c.size() - 1) += 0.001;
        for (Eigen::Index e = 0; e < ne; ++e) key[e] = std::atan2(N.elec(e, 1) - c(1), N.elec(e, 0) - c(0));
    }

    std::vector<Eigen::Index> order(ne);
    std::iota(order.begin(), order.end(), 0);
    // NaN keys go last so the comparison stays a strict weak order.
    std::stable_sort(order.begin(), order.end(), [&](Eigen::Index p, Eigen::Index q) {
        if (std::isnan(key[p])) return false;
        if (std::isnan(key[q])) return true;
        return key[p] < key[q];
    });

    DataSet NN = N;
    std::vector<int> newnr(ne + 1, 0);
    for (Eigen::Index p = 0; p < ne; ++p) {
        NN.elec.row(p) = N.elec.row(order[p]);
        newnr[order[p] + 1] = static_cast<int>(p + 1);
    }
    for (Eigen::VectorXi* col : {&NN.a, &NN.b, &NN.m, &NN.n}) {
        for (int& e : *col) e = newnr[e];
    }
    return NN;
}

}  // namespace veld
