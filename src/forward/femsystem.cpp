/*
 * Assembles the finite-element stiffness and mass matrices of a rectangular node mesh and prepares
 * the part of their factorisation that does not depend on conductivity. build is a chain in which
 * later steps read what earlier ones left: pattern, unit matrices, pivot order, renumbered
 * pattern, factor pattern, observation paths. assemble goes element by element and looks its
 * entries up in the pattern, so it needs the pattern of the same mesh. serves compares a request
 * with the mesh and points that build stored.
 */
#include "forward/femsystem.hpp"

namespace veld::fe {

// The tables are the integrals of the bilinear shape functions in closed form, kx for slopes along
// x and kz for slopes along z. Their rows sum to zero, so a constant potential drives no current,
// and the entries of M sum to the area a b. With a = 2 and b = 1, K[0][0] is 2/12 + 2/3 = 5/6.
Element element(double a, double b) {
    static const double kx[4][4] = {{2, -2, -1, 1}, {-2, 2, 1, -1}, {-1, 1, 2, -2}, {1, -1, -2, 2}};
    static const double kz[4][4] = {{2, 1, -1, -2}, {1, 2, -2, -1}, {-1, -2, 2, 1}, {-2, -1, 1, 2}};
    static const double mm[4][4] = {{4, 2, 1, 2}, {2, 4, 2, 1}, {1, 2, 4, 2}, {2, 1, 2, 4}};
    Element e;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            e.K[i][j] = b / (6.0 * a) * kx[i][j] + a / (6.0 * b) * kz[i][j];
            e.M[i][j] = a * b / 36.0 * mm[i][j];
        }
    return e;
}

Pattern ninePointPattern(int nxn, int nzn) {
    const int nn = nxn * nzn;
    auto node = [nxn](int ix, int iz) { return ix + iz * nxn; };
    Pattern pat;
    pat.p.assign(nn + 1, 0);
    for (int iz = 0; iz < nzn; ++iz)
        for (int ix = 0; ix < nxn; ++ix) {
            // Rows are pushed in ascending order: up to three nodes of the depth row above, the
            // left neighbour, then the node itself. With nxn = 3, node 4 holds 0, 1, 2, 3, 4.
            const int j = node(ix, iz);
            pat.p[j] = static_cast<int>(pat.i.size());
            if (iz > 0)
                for (int dx = -1; dx <= 1; ++dx)
                    if (ix + dx >= 0 && ix + dx < nxn) pat.i.push_back(node(ix + dx, iz - 1));
            if (ix > 0) pat.i.push_back(node(ix - 1, iz));
            pat.i.push_back(j);
        }
    pat.p[nn] = static_cast<int>(pat.i.size());
    return pat;
}

void assemble(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& sigma, const Pattern& pat,
              std::vector<double>& sval, std::vector<double>& mval) {
    const int nxn = static_cast<int>(x.size()), nzc = static_cast<int>(z.size()) - 1, nxc = nxn - 1;
    auto node = [nxn](int ix, int iz) { return ix + iz * nxn; };
    const int nnz = pat.p.back();
    sval.assign(nnz, 0.0);
    mval.assign(nnz, 0.0);
    for (int iz = 0; iz < nzc; ++iz)
        for (int ix = 0; ix < nxc; ++ix) {
            const Element e = element(x[ix + 1] - x[ix], z[iz + 1] - z[iz]);
            // The corners must follow the local node order of element, or K and M would land on
            // the wrong node pairs.
            const int g[4] = {node(ix, iz), node(ix + 1, iz), node(ix + 1, iz + 1), node(ix, iz + 1)};
            const double sg = sigma(iz, ix);
            // Element matrices are symmetric, so the pairs with row <= column carry the whole
            // system; elements that share nodes add into the same entry.
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    if (g[a] <= g[b]) {
                        const int q = pat.find(g[a], g[b]);
                        sval[q] += sg * e.K[a][b];
                        mval[q] += sg * e.M[a][b];
                    }
        }
}

bool MeshSystem::serves(const Eigen::VectorXd& xm, const Eigen::VectorXd& zm, const Eigen::VectorXd& oxm,
                        const Eigen::VectorXd& ozm) const {
    // Sizes are compared first because Eigen's == needs equal dimensions.
    auto same = [](const Eigen::VectorXd& a, const Eigen::VectorXd& b) { return a.size() == b.size() && a == b; };
    return F.n > 0 && same(xm, x) && same(zm, z) && same(oxm, ox) && same(ozm, oz);
}

void MeshSystem::build(const Eigen::VectorXd& xm, const Eigen::VectorXd& zm, const Eigen::VectorXd& oxm,
                       const Eigen::VectorXd& ozm, const std::vector<std::array<int, 4>>& nodes,
                       const std::vector<std::array<double, 4>>& weights,
                       const std::function<void(std::int64_t entries)>& beforeFactor,
                       const std::function<bool()>& stop, const std::function<void()>& stepDone) {
    auto done = [&] {
        if (stepDone) stepDone();
    };
    const int nxn = static_cast<int>(xm.size()), nzn = static_cast<int>(zm.size());
    pat = ninePointPattern(nxn, nzn);
    assemble(xm, zm, Eigen::MatrixXd::Ones(nzn - 1, nxn - 1), pat, s1val, m1val);
    done();
    if (stopped(stop)) throw Stopped{};
    pinv = fillReducingOrder(pat.p, pat.i, stop);
    done();
    renumber(pat.p, pat.i, pinv, pp, pi, pivotEntry, stop);
    done();
    F.build(pp, pi, beforeFactor, stop);
    done();
    x = xm;
    z = zm;
    ox = oxm;
    oz = ozm;
    // The numbers are replaced in place on a copy, so each node keeps its position and still
    // matches its weight.
    std::vector<std::array<int, 4>> pivotNodes = nodes;
    for (auto& nd : pivotNodes)
        for (int& v : nd) v = pinv[v];
    paths.build(F, pivotNodes, weights, stop);
    done();
}

double MeshSystem::bytes() const {
    // Capacity is counted rather than size, as reserved room is held too.
    auto of = [](const auto& v) { return double(v.capacity()) * sizeof(v[0]); };
    double b = of(pat.p) + of(pat.i) + of(s1val) + of(m1val) + of(pinv) + of(pivotEntry) + of(pp) + of(pi);
    b += of(F.parent) + of(F.Lp) + of(F.Li) + of(F.rowAt) + of(F.rowCol) + of(F.rowSlot);
    b += of(paths.pivots) + of(paths.below) + of(paths.belowAt) + of(paths.path) + of(paths.pathAt) +
         of(paths.starts) + of(paths.startW);
    return b + 8.0 * double(x.size() + z.size() + ox.size() + oz.size());
}

}  // namespace veld::fe
