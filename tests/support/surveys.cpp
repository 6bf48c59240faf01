#include "support/surveys.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "forward/fwd2d1d.hpp"
#include "forward/modelgrid.hpp"
#include "support/lines.hpp"

namespace veld::testing {

DataSet survey1026() {
    const int ne = 48;
    std::vector<Quad> q;
    for (int a = 1; a <= 15; ++a)
        for (int i = 1; i + 3 * a <= ne; ++i) q.push_back({i, i + 3 * a, i + a, i + 2 * a});
    for (int a = 1; a <= 3; ++a)
        for (int n = 1; n <= 6; ++n)
            for (int i = 1; i + (n + 2) * a <= ne; ++i) q.push_back({i, i + a, i + (n + 1) * a, i + (n + 2) * a});
    return dataSet(electrodeLine(ne), q);
}

namespace {

KnownModel onGrid(const DataSet& N, std::string name) {
    const Model mod = modelfromdata2d(N);
    KnownModel m;
    m.name = std::move(name);
    m.x = mod.x;
    m.z = mod.z;
    m.FOR.silent = 1;
    return m;
}

}  // namespace

KnownModel halfSpace(const DataSet& N, double rho) {
    KnownModel m = onGrid(N, "half-space");
    m.M = Eigen::MatrixXd::Constant(m.x.size() - 1, m.z.size() - 1, rho);
    m.Lay = Eigen::VectorXd::Constant(1, rho);
    m.R = Eigen::VectorXd::Constant(N.size(), rho);
    return m;
}

KnownModel twoLayers(const DataSet& N, double rho1, double rho2, double h) {
    KnownModel m = onGrid(N, "two layers");
    Eigen::Index kb = 1;
    for (Eigen::Index k = 1; k < m.z.size(); ++k)
        if (std::fabs(m.z[k] - h) < std::fabs(m.z[kb] - h)) kb = k;
    m.z[kb] = h;
    m.Lay.resize(m.z.size());
    for (Eigen::Index k = 0; k < m.z.size(); ++k) m.Lay[k] = k < kb ? rho1 : rho2;
    m.M.resize(m.x.size() - 1, m.z.size() - 1);
    for (Eigen::Index k = 0; k < m.M.cols(); ++k) m.M.col(k).setConstant(m.Lay[k]);
    Eigen::VectorXd rho(2), zb(2);
    rho << rho1, rho2;
    zb << 0, h;
    m.R = fwd2d1d(N, rho, zb);
    return m;
}

double contactPotential(double xs, double xp, double xc, double rho1, double rho2) {
    if (xs > xc) return contactPotential(2 * xc - xs, 2 * xc - xp, xc, rho2, rho1);
    const double kf = (rho2 - rho1) / (rho2 + rho1), r = std::fabs(xp - xs);
    if (xs == xc) return rho1 * rho2 / (std::numbers::pi * (rho1 + rho2) * r);
    if (xp <= xc) return rho1 / (2 * std::numbers::pi) * (1.0 / r + kf / std::fabs(2 * xc - xs - xp));
    return rho1 * (1 + kf) / (2 * std::numbers::pi * r);
}

KnownModel verticalContact(const DataSet& N, double xc, double rho1, double rho2) {
    KnownModel m = onGrid(N, "contact");
    std::vector<double> xs(m.x.data(), m.x.data() + m.x.size());
    if (std::find(xs.begin(), xs.end(), xc) == xs.end()) xs.insert(std::upper_bound(xs.begin(), xs.end(), xc), xc);
    m.x = Eigen::Map<Eigen::VectorXd>(xs.data(), static_cast<Eigen::Index>(xs.size()));
    m.M.resize(m.x.size() - 1, m.z.size() - 1);
    for (Eigen::Index i = 0; i < m.M.rows(); ++i) m.M.row(i).setConstant(m.x[i] < xc ? rho1 : rho2);
    m.Lay = Eigen::VectorXd::Zero(1);
    m.FOR.fillup = 1;
    auto U = [&](int p, int s) {
        return (p > 0 && s > 0) ? contactPotential(N.elec(s - 1, 0), N.elec(p - 1, 0), xc, rho1, rho2) : 0.0;
    };
    m.R.resize(N.size());
    for (Eigen::Index l = 0; l < N.size(); ++l)
        m.R[l] = N.k[l] * (U(N.m[l], N.a[l]) - U(N.m[l], N.b[l]) - U(N.n[l], N.a[l]) + U(N.n[l], N.b[l]));
    return m;
}

double worstDeviation(const Eigen::VectorXd& R, const KnownModel& m) {
    return (R.array() / m.R.array() - 1).abs().maxCoeff();
}

}  // namespace veld::testing
