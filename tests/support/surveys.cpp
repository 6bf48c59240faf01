/*
 * Makes electrode layouts, model grids and ground models with known answers, and measures the
 * forward response against them. Layouts are lists of electrode quadruples that dataSet turns into
 * data; a KnownModel starts from a grid through onGrid and then gets its cells, backgrounds and,
 * where a formula exists, its exact response R. The potentials for two layers and for a vertical
 * contact pass through exactResponse, which combines them per datum, and forwardError compares the
 * result with dcfwd2dAll.
 */
#include "support/surveys.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "forward/dcfwd2d.hpp"
#include "forward/fwd2d1d.hpp"
#include "forward/modelgrid.hpp"
#include "veldbatch/settings.hpp"
#include "veldbatch/slimzparam.hpp"
#include "support/lines.hpp"

namespace veld::testing {

namespace {

constexpr double kFieldSpacing = 5;

// Dipole-dipole quadruples with dipoles of 1..amax and n = 1..nmax steps.
std::vector<Quad> dipoleQuads(int ne, int amax, int nmax) {
    // The loop limit keeps the last electrode, N, on the line. For a = 2, n = 3, i = 1 the
    // quadruple is 1, 3, 9, 11: both dipoles 2 steps long, with 3 x 2 steps between them.
    std::vector<Quad> q;
    for (int a = 1; a <= amax; ++a)
        for (int n = 1; n <= nmax; ++n)
            for (int i = 1; i + (n + 2) * a <= ne; ++i) q.push_back({i, i + a, i + (n + 1) * a, i + (n + 2) * a});
    return q;
}

}  // namespace

DataSet survey1026() {
    // Wenner gives 48 - 3a positions per separation, 360 in all, and dipole-dipole 48 - (n + 2)a,
    // 666 in all: together 1026.
    const int ne = 48;
    std::vector<Quad> q = wennerQuads(ne, 15);
    const std::vector<Quad> dd = dipoleQuads(ne, 3, 6);
    q.insert(q.end(), dd.begin(), dd.end());
    return dataSet(electrodeLine(ne), q);
}

namespace {

// Fills only name, grid and options; M, Lay and R stay empty until the caller sets them.
KnownModel onGrid(ModelGrid grid, std::string name) {
    KnownModel m;
    m.name = std::move(name);
    m.x = std::move(grid.x);
    m.z = std::move(grid.z);
    m.FOR = grid.FOR;
    return m;
}

// Apparent resistivities of surface data from the potential U(xs, xp) at xp
// of a unit source at xs.
Eigen::VectorXd exactResponse(const DataSet& N, const std::function<double(double, double)>& U) {
    // Electrode numbers count from 1, and 0 means absent and contributes no potential, so poles
    // need no case of their own. Only the x column is used, which is why the electrodes must lie
    // at the surface.
    auto pot = [&](int p, int s) { return (p > 0 && s > 0) ? U(N.elec(s - 1, 0), N.elec(p - 1, 0)) : 0.0; };
    Eigen::VectorXd R(N.size());
    for (Eigen::Index l = 0; l < N.size(); ++l)
        R[l] = N.k[l] * (pot(N.m[l], N.a[l]) - pot(N.m[l], N.b[l]) - pot(N.n[l], N.a[l]) + pot(N.n[l], N.b[l]));
    return R;
}

}  // namespace

ModelGrid windowGrid(const DataSet& N) {
    const Model mod = modelfromdata2d(N);
    ModelGrid g{mod.x, mod.z, {}};
    g.FOR.silent = 1;
    return g;
}

ModelGrid batchGrid(const DataSet& N) {
    std::vector<double> ex(N.elec.col(0).data(), N.elec.col(0).data() + N.elec.rows());
    std::sort(ex.begin(), ex.end());
    double mind = std::numeric_limits<double>::infinity();
    // Steps of at most 1e-9 count as the same position and would otherwise make the columns
    // vanishingly thin. At least two different positions are needed, or mind stays infinite.
    for (std::size_t i = 1; i < ex.size(); ++i)
        if (ex[i] - ex[i - 1] > 1e-9) mind = std::min(mind, ex[i] - ex[i - 1]);
    const batch::Settings st = batch::Settings::defaults();
    const double dx = mind / 2, x0 = ex.front() - st.xtra * dx, x1 = ex.back() + st.xtra * dx;
    // The 1e-9 keeps a quotient that rounding left just under a whole number from losing the last
    // node. Electrodes 0 to 47 give dx = 0.5 and 94 + 2 xtra columns, with one node more.
    const auto nxn = static_cast<Eigen::Index>(std::floor((x1 - x0) / dx + 1e-9)) + 1;
    ModelGrid g{Eigen::VectorXd(nxn), batch::slimzparam(N, st.nlay, st.zmax), st.FOR};
    for (Eigen::Index i = 0; i < nxn; ++i) g.x[i] = x0 + double(i) * dx;
    g.FOR.silent = 1;
    return g;
}

KnownModel halfSpace(const DataSet& N, double rho) {
    KnownModel m = onGrid(windowGrid(N), "half-space");
    m.M = Eigen::MatrixXd::Constant(m.x.size() - 1, m.z.size() - 1, rho);
    m.Lay = Eigen::VectorXd::Constant(1, rho);
    m.R = Eigen::VectorXd::Constant(N.size(), rho);
    return m;
}

KnownModel twoLayers(const DataSet& N, double rho1, double rho2, double h) {
    return twoLayers(N, rho1, rho2, h, windowGrid(N));
}

KnownModel twoLayers(const DataSet& N, double rho1, double rho2, double h, ModelGrid grid) {
    KnownModel m = onGrid(std::move(grid), "two layers");
    // The search starts at node 1 so that the surface node is never moved, and a tie keeps the
    // shallower node. With z = 0, 1, 2.5, 4 and h = 2, node 2 moves from 2.5 to 2, and the cells
    // above it get rho1.
    Eigen::Index kb = 1;
    for (Eigen::Index k = 1; k < m.z.size(); ++k)
        if (std::fabs(m.z[k] - h) < std::fabs(m.z[kb] - h)) kb = k;
    m.z[kb] = h;
    // Lay has an entry for each node, one more than M has columns.
    m.Lay.resize(m.z.size());
    for (Eigen::Index k = 0; k < m.z.size(); ++k) m.Lay[k] = k < kb ? rho1 : rho2;
    m.M.resize(m.x.size() - 1, m.z.size() - 1);
    for (Eigen::Index k = 0; k < m.M.cols(); ++k) m.M.col(k).setConstant(m.Lay[k]);
    // The layered-earth potential at each offset itself: the 1-D response's
    // table interpolates between multiples of the smallest one.
    Eigen::VectorXd rho(2), thk(1);
    rho << rho1, rho2;
    thk << h;
    m.R = exactResponse(N, [&](double xs, double xp) {
        const double r = std::fabs(xp - xs);
        // The potential of uniform ground rho1 is added to pot1d's value: 100 / (2 pi) = 15.9 for
        // rho1 = 100 at r = 1.
        return pot1d(Eigen::VectorXd::Constant(1, r), rho, thk)[0] + rho1 / (2 * std::numbers::pi * r);
    });
    return m;
}

double contactPotential(double xs, double xp, double xc, double rho1, double rho2) {
    // A source on the right is mirrored at the contact with the resistivities swapped, so the rest
    // handles only sources left of it or on it. The mirrored source lies left, so the recursion
    // ends after one step.
    if (xs > xc) return contactPotential(2 * xc - xs, 2 * xc - xp, xc, rho2, rho1);
    const double kf = (rho2 - rho1) / (rho2 + rho1), r = std::fabs(xp - xs);
    if (xs == xc) return rho1 * rho2 / (std::numbers::pi * (rho1 + rho2) * r);
    // On the source's side an image at 2 xc - xs, weighted by kf, is added. With 100 and 300 Ohm m
    // kf is 0.5; for xs = 0, xc = 2, xp = 1 the bracket is 1 + 0.5 / 3. At xp = xc this and the
    // next formula agree. xp must differ from xs.
    if (xp <= xc) return rho1 / (2 * std::numbers::pi) * (1.0 / r + kf / std::fabs(2 * xc - xs - xp));
    return rho1 * (1 + kf) / (2 * std::numbers::pi * r);
}

KnownModel verticalContact(const DataSet& N, double xc, double rho1, double rho2) {
    return verticalContact(N, xc, rho1, rho2, windowGrid(N));
}

KnownModel verticalContact(const DataSet& N, double xc, double rho1, double rho2, ModelGrid grid) {
    KnownModel m = onGrid(std::move(grid), "contact");
    std::vector<double> xs(m.x.data(), m.x.data() + m.x.size());
    // The node is inserted in sorted place, so no cell straddles the contact and each has a single
    // resistivity. The grid has one column more when xc was not a node already.
    if (std::find(xs.begin(), xs.end(), xc) == xs.end()) xs.insert(std::upper_bound(xs.begin(), xs.end(), xc), xc);
    m.x = Eigen::Map<Eigen::VectorXd>(xs.data(), static_cast<Eigen::Index>(xs.size()));
    m.M.resize(m.x.size() - 1, m.z.size() - 1);
    for (Eigen::Index i = 0; i < m.M.rows(); ++i) m.M.row(i).setConstant(m.x[i] < xc ? rho1 : rho2);
    m.Lay = Eigen::VectorXd::Zero(1);
    m.FOR.fillup = 1;
    m.R = exactResponse(N, [&](double xs, double xp) { return contactPotential(xs, xp, xc, rho1, rho2); });
    return m;
}

KnownModel variedGround(const ModelGrid& grid) {
    KnownModel m = onGrid(grid, "varied");
    m.M.resize(m.x.size() - 1, m.z.size() - 1);
    for (Eigen::Index i = 0; i < m.M.rows(); ++i)
        for (Eigen::Index k = 0; k < m.M.cols(); ++k) {
            const double across = 1 + 0.4 * std::sin(0.33 * double(i));
            // The two factors keep the cells between 100 x 0.6 x 0.8 = 48 and 100 x 1.4 x 1.2 =
            // 168 Ohm m. R stays empty, which forwardError answers with NaN.
            m.M(i, k) = 100 * across * (1 + 0.2 * std::cos(double(k) + 0.5 * double(i)));
        }
    m.Lay = Eigen::VectorXd::Constant(1, 100.0);
    return m;
}

double worstDeviation(const Eigen::VectorXd& R, const KnownModel& m) {
    return (R.array() / m.R.array() - 1).abs().maxCoeff();
}

FieldLayout dipoleDipoleLine() {
    const int ne = 52;
    // ne / 2 is 26, so the contact lies at 131.25, a quarter spacing right of electrode 27 at 130.
    return {"dipole-dipole", dataSet(electrodeLine(ne, kFieldSpacing), dipoleQuads(ne, 3, 6)),
            kFieldSpacing * (ne / 2 + 0.25)};
}

FieldLayout poleDipoleLine() {
    const int ne = 48;
    std::vector<Quad> q;
    for (int a = 1; a <= 3; ++a)
        for (int n = 1; n <= 6; ++n)
            for (int i = 1; i + (n + 1) * a <= ne; ++i) {
                // Both quadruples keep n a steps from A to M and a from M to N. For i = 1, a = 2,
                // n = 3 they are 1, 0, 7, 9 and the mirrored 9, 0, 3, 1.
                q.push_back({i, 0, i + n * a, i + (n + 1) * a});
                q.push_back({i + (n + 1) * a, 0, i + a, i});
            }
    return {"pole-dipole", dataSet(electrodeLine(ne, kFieldSpacing), q), kFieldSpacing * (ne / 2 + 0.25)};
}

FieldLayout wennerLineOneOff() {
    const int ne = 48;
    Eigen::MatrixXd elec = electrodeLine(ne, kFieldSpacing);
    elec(23, 0) += 0.10;
    return {"Wenner, one 0.10 m off", dataSet(elec, wennerQuads(ne, 15)), kFieldSpacing * (ne / 2 + 5.25)};
}

FieldLayout closePairLine(double d) {
    const int ne = 32, pair = 16;
    Eigen::MatrixXd elec(ne + 1, 2);
    elec << electrodeLine(ne, kFieldSpacing), Eigen::RowVector2d(kFieldSpacing * (pair - 1) + d, 0);
    std::vector<Quad> q = wennerQuads(ne, 10);
    const std::vector<Quad> dd = dipoleQuads(ne, 3, 6);
    q.insert(q.end(), dd.begin(), dd.end());
    // nd holds the count before the loop, so the quadruples appended here are not visited
    // themselves.
    for (std::size_t l = 0, nd = q.size(); l < nd; ++l) {
        Quad other = q[l];
        for (int& e : other)
            if (e == pair) e = ne + 1;
        if (other != q[l]) q.push_back(other);
    }
    q.push_back({pair - 1, pair + 2, pair, ne + 1});
    return {fmt::format("close pair at {:g} mm", 1000 * d), dataSet(elec, q), kFieldSpacing * (ne / 2 + 5.25)};
}

ForwardError forwardError(const DataSet& N, const KnownModel& m, const PotkernSettings& kernel) {
    // The response is the geometric mean of both (surface electrodes).
    const ForwardResponse r = dcfwd2dAll(m.x, m.z, m.M, m.Lay, N, m.FOR, kernel);
    // The difference is taken relative to the mean of both: 101 against 99 gives 0.02. It needs no
    // exact answer, so it is returned for every model.
    const double recip = (2 * (r.R - r.Rrez).array() / (r.R + r.Rrez).array()).abs().maxCoeff();
    if (m.R.size() != N.size()) return {std::nan(""), std::nan(""), recip};
    std::vector<double> dev(static_cast<std::size_t>(N.size()));
    for (Eigen::Index l = 0; l < N.size(); ++l)
        dev[static_cast<std::size_t>(l)] = std::fabs(std::sqrt(std::fabs(r.R[l] * r.Rrez[l])) / m.R[l] - 1);
    std::sort(dev.begin(), dev.end());
    const std::size_t n = dev.size();
    // An even count takes the mean of the two middle values, entries 512 and 513 of 1026; sorting
    // also puts the largest deviation last.
    const double median = n % 2 ? dev[n / 2] : 0.5 * (dev[n / 2 - 1] + dev[n / 2]);
    return {median, dev.back(), recip};
}

}  // namespace veld::testing
