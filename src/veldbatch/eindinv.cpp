/*
 * Estimates layer resistivities from a data set in one linearised step. eindinv groups the data by
 * geometric factor, takes the median apparent resistivity of each group and gets the layer weights
 * of one datum per group from eindsens. A smoothness-regularised solve in logarithms then yields a
 * factor on rho for each layer, and similar neighbours are merged. eindsens builds its weights
 * from squared electrode distances, which sq and position look up in the electrode table.
 */
#include "veldbatch/eindinv.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "base/error.hpp"
#include "base/stats.hpp"
#include "forward/electrodes.hpp"

namespace veld::batch {
namespace {

// Distance to an absent electrode: 1 / sqrt(inf) is 0, so its terms drop out of the sum.
constexpr double kInf = std::numeric_limits<double>::infinity();

Eigen::RowVectorXd position(const DataSet& N, int e, Eigen::Index datum) {
    if (e < 1 || e > N.elec.rows()) {
        throw Error("datum " + std::to_string(datum + 1) + " names electrode " + std::to_string(e) +
                    ", which the electrode table does not have");
    }
    return N.elec.row(e - 1);
}

// Electrode numbers count from 1, and zero or less means no electrode. This test must precede
// position(), which throws on such numbers.
double sq(const DataSet& N, int p, int q, Eigen::Index datum) {
    if (p <= 0 || q <= 0) return kInf;
    return (position(N, p, datum) - position(N, q, datum)).squaredNorm();
}

}  // namespace

Eigen::MatrixXd eindsens(const Eigen::VectorXd& Z, const DataSet& N) {
    const Eigen::Index nd = N.a.size(), np = Z.size();
    if (np < 1) throw Error("The 1-D inversion: no layer boundaries");
    Eigen::MatrixXd soll = Eigen::MatrixXd::Zero(nd, np);
    for (Eigen::Index i = 0; i < nd; ++i) {
        const double amq = sq(N, N.a(i), N.m(i), i), anq = sq(N, N.a(i), N.n(i), i);
        const double bmq = sq(N, N.b(i), N.m(i), i), bnq = sq(N, N.b(i), N.n(i), i);
        auto term = [&](double zq) {
            return 1 / std::sqrt(amq + zq) - 1 / std::sqrt(anq + zq) - 1 / std::sqrt(bmq + zq) +
                   1 / std::sqrt(bnq + zq);
        };
        const double scal = term(0);
        if (std::string why = coincidentElectrodes(N, i); !why.empty()) throw Error(why);
        if (!std::isfinite(scal) || scal == 0)
            throw Error(datumText(N, i) + " has coincident electrodes or no potential difference in a half-space");
        double ss = scal;
        // Z(0) is never read: the first layer starts at the surface, where term(0) equals scal.
        // With only A and M, 1 m apart, and Z = (0, 1, 2), term runs 1, 0.707, 0.447, so the row
        // is 0.293, 0.260, 0.447.
        for (Eigen::Index j = 1; j < np; ++j) {
            const double oss = ss;
            ss = term(Z(j) * Z(j));
            soll(i, j - 1) = (oss - ss) / scal;
        }
        soll(i, np - 1) = 1 - soll.row(i).head(np - 1).sum();
    }
    return soll;
}

Eigen::VectorXd eindinv(const DataSet& N, const Eigen::VectorXd& z, double rho) {
    const Eigen::Index nd = N.a.size();
    if (nd == 0) throw Error("The 1-D inversion: the data set is empty");
    // Checked here, where the numbers are those of the data set.
    requireDatumElectrodesApart(N);
    if (rho <= 0) {
        if (N.r.size() == 0) throw Error("The 1-D inversion: the data set has no apparent resistivities");
        rho = median(N.r);
    }

    // One representative datum per distinct geometric factor, ascending.
    std::map<double, std::vector<Eigen::Index>> byK;
    // Keys are compared exactly, sign included, so factors that differ only by rounding form
    // separate groups.
    for (Eigen::Index i = 0; i < nd; ++i) byK[N.k(i)].push_back(i);
    DataSet NN;
    NN.elec = N.elec;
    const Eigen::Index nk = static_cast<Eigen::Index>(byK.size());
    NN.a.resize(nk);
    NN.b.resize(nk);
    NN.m.resize(nk);
    NN.n.resize(nk);
    Eigen::VectorXd d(nk);
    Eigen::Index row = 0;
    for (const auto& [k, idx] : byK) {
        std::vector<double> rs;
        for (auto i : idx) rs.push_back(N.r(i));
        d(row) = median(rs);
        const auto first = idx.front();
        NN.a(row) = N.a(first);
        NN.b(row) = N.b(first);
        NN.m(row) = N.m(first);
        NN.n(row) = N.n(first);
        ++row;
    }

    const Eigen::Index np = z.size();
    const Eigen::MatrixXd S = eindsens(z, NN);
    Eigen::MatrixXd C = Eigen::MatrixXd::Zero(std::max<Eigen::Index>(np - 1, 0), np);
    for (Eigen::Index i = 0; i + 1 < np; ++i) {
        C(i, i) = -1;
        C(i, i + 1) = 1;
    }
    const double lam = 0.3;
    // The roughness term leaves a constant model unpenalised, but the rows of S sum to 1, so the
    // data fix that constant and A stays invertible.
    const Eigen::MatrixXd A = S.transpose() * S + lam * C.transpose() * C;
    const Eigen::VectorXd rhs = S.transpose() * (d.array().log() - std::log(rho)).matrix();
    const Eigen::VectorXd dBg = A.colPivHouseholderQr().solve(rhs);
    // The solution is a log factor on rho. If every median is 200 and rho is 100, each residual is
    // ln 2, a constant step of ln 2 fits exactly, and every layer becomes 200.
    Eigen::VectorXd Bg = rho * dBg.array().exp();

    // Merge runs of neighbours whose contrast is below 1.2 to their geometric mean.
    const double fac = 1.2;
    Eigen::VectorXd di(std::max<Eigen::Index>(np - 1, 0));
    for (Eigen::Index j = 0; j + 1 < np; ++j) {
        di(j) = Bg(j + 1) / Bg(j);
        if (di(j) < 1) di(j) = 1 / di(j);
    }
    for (Eigen::Index guard = 0; guard <= np; ++guard) {
        Eigen::Index mi = -1;
        for (Eigen::Index j = 0; j < di.size(); ++j)
            if (di(j) < fac) {
                mi = j;
                break;
            }
        if (mi < 0) break;
        Eigen::Index ma = mi + 1;
        while (ma < di.size() && di(ma) < fac) ++ma;
        // Contrasts mi to ma - 1 join layers mi to ma, hence the extra one. Layers 100, 110, 125,
        // 300 have contrasts 1.1, 1.14, 2.4, so the first three become 111.2. Only neighbours are
        // compared: the ends of a run may differ by more than 1.2.
        const Eigen::Index len = ma - mi + 1;
        const double g = std::exp(Bg.segment(mi, len).array().log().mean());
        Bg.segment(mi, len).setConstant(g);
        // Any value not below fac retires the run, so the next pass finds a later one and the loop
        // ends. Contrasts are not recomputed from the merged values.
        di.segment(mi, std::min(len, di.size() - mi)).setConstant(2);
    }
    return Bg.array().round();
}

}  // namespace veld::batch
