#include "data/sort2delecs.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/error.hpp"

namespace veld {

DataSet sort2delecs(const DataSet& N, bool islinear) {
    checkElectrodeNumbers(N, "Sorting the electrodes");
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
