#include "forward/sourceloads.hpp"

#include "forward/quadrature.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace veld::fe {

namespace {

// Transformed primary potential and its gradient at (X, Z).
struct Primary {
    double u, gx, gz;
};

inline Primary primary(const Source& s, double k, double X, double Z) {
    const double c = 1.0 / (4.0 * kPi * s.sigma0);
    double dx = X - s.x;
    double dz1 = Z - s.z, dz2 = Z - s.zi;
    double r1 = std::sqrt(dx * dx + dz1 * dz1), r2 = std::sqrt(dx * dx + dz2 * dz2);
    Primary p{0, 0, 0};
    if (r1 > 0) {
        double k1 = besselK1(k * r1);
        p.u += besselK0(k * r1);
        p.gx -= k * k1 * dx / r1;
        p.gz -= k * k1 * dz1 / r1;
    }
    if (r2 > 0) {
        double k1 = besselK1(k * r2);
        p.u += besselK0(k * r2);
        p.gx -= k * k1 * dx / r2;
        p.gz -= k * k1 * dz2 / r2;
    }
    p.u *= c;
    p.gx *= c;
    p.gz *= c;
    return p;
}

// K0 where it matters: beyond k r = 45 it is below 1e-20 of its value at
// k r = 1 and taken as zero.
inline double k0cut(double x) { return x > 45.0 ? 0.0 : besselK0(x); }

// 4 pi sigma0 times the transformed primary potential at a node dx along x
// and at depth zn from a source at depth zs with its image at zi; a node on
// the source gets only the image's part.
inline double primaryUnit(double k, double dx, double zn, double zs, double zi) {
    const double r1 = std::sqrt(dx * dx + (zn - zs) * (zn - zs)), r2 = std::sqrt(dx * dx + (zn - zi) * (zn - zi));
    const double v = r1 > 0 ? k0cut(k * r1) : 0.0;
    if (!(r2 > 0)) return v;
    return v + (r2 == r1 ? v : k0cut(k * r2));
}

// Cells of the node column g that meet [lo, hi].
void cellRange(const Eigen::VectorXd& g, double lo, double hi, int& c0, int& c1) {
    const int nc = static_cast<int>(g.size()) - 1;
    const double *b = g.data(), *e = g.data() + g.size();
    c0 = std::clamp(static_cast<int>(std::upper_bound(b, e, lo) - b) - 1, 0, nc - 1);
    c1 = std::clamp(static_cast<int>(std::lower_bound(b, e, hi) - b) - 1, 0, nc - 1);
}

}  // namespace

std::vector<Source> placeSources(const ElementMesh& mesh, const Eigen::VectorXd& sx, const Eigen::VectorXd& sz) {
    const int ns = static_cast<int>(sx.size());
    const double surface = mesh.z[0];
    std::vector<Source> src(ns);
    for (int s = 0; s < ns; ++s) {
        Source& S = src[s];
        S.x = sx[s];
        S.z = sz[s];
        touching(mesh.x, S.x, S.cx0, S.cx1);
        touching(mesh.z, S.z, S.cz0, S.cz1);
        S.zi = 2.0 * surface - S.z;
        const auto around = mesh.sigma.block(S.cz0, S.cx0, S.cz1 - S.cz0 + 1, S.cx1 - S.cx0 + 1);
        S.sigma0 = around.minCoeff() == around.maxCoeff() ? around(0, 0) : around.mean();
    }
    return src;
}

std::map<double, int> depthGroups(const std::vector<Source>& src) {
    std::map<double, int> depthGroup;
    for (const Source& S : src) depthGroup.emplace(S.z, static_cast<int>(depthGroup.size()));
    return depthGroup;
}

// ---------------------------------------------------------------------------
// The primary table

void PrimaryTable::clear(bool keepStorage) {
    tx_.resize(0);
    tz_.resize(0);
    z_.resize(0);
    k_.clear();
    table_.clear();
    srcSlot_.clear();
    slotGeom_.clear();
    if (keepStorage) return;
    k_.shrink_to_fit();
    table_.shrink_to_fit();
    srcSlot_.shrink_to_fit();
    slotGeom_.shrink_to_fit();
}

void PrimaryTable::prepare(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const std::vector<Source>& src,
                           const std::map<double, int>& depthGroup, const std::vector<double>& k, WorkTeam& team,
                           double tableBytes) {
    const int ns = static_cast<int>(src.size()), nk = static_cast<int>(k.size());
    if (holds(src, k)) return;
    clear(true);
    Eigen::VectorXd sxv(ns), szv(ns);
    for (int s = 0; s < ns; ++s) {
        sxv[s] = src[s].x;
        szv[s] = src[s].z;
    }
    const int nxn = static_cast<int>(x.size()), nzn = static_cast<int>(z.size());
    const double surface = z[0];
    srcSlot_.resize(static_cast<std::size_t>(ns) * nxn);
    forEachSlot(x, src, depthGroup, [&](int s, int jx, int slot, bool isNew) {
        if (isNew) slotGeom_.emplace_back(std::fabs(x[jx] - src[s].x), src[s].z);
        srcSlot_[static_cast<std::size_t>(s) * nxn + jx] = slot;
    });
    const int nslot = static_cast<int>(slotGeom_.size());
    // Beyond tableBytes (uneven lines of many electrodes) the values are
    // computed where they are needed instead.
    tabled_ = static_cast<double>(nslot) * nk * nzn * sizeof(double) <= tableBytes;
    if (tabled_) {
        table_.resize(static_cast<std::size_t>(nslot) * nk * nzn);
        team.forEach(static_cast<std::uint32_t>(nslot), [&](std::uint32_t sl) {
            const double dx = slotGeom_[sl].first, zs = slotGeom_[sl].second, zi = 2.0 * surface - zs;
            double* t = table_.data() + static_cast<std::size_t>(sl) * nk * nzn;
            for (int kk = 0; kk < nk; ++kk)
                for (int jz = 0; jz < nzn; ++jz)
                    t[static_cast<std::size_t>(kk) * nzn + jz] = primaryUnit(k[kk], dx, z[jz], zs, zi);
        });
    }
    tx_ = sxv;
    tz_ = szv;
    k_ = k;
    z_ = z;
    surface_ = surface;
    nxn_ = static_cast<std::size_t>(nxn);
    nzn_ = static_cast<std::size_t>(nzn);
    nk_ = static_cast<std::size_t>(nk);
}

bool PrimaryTable::holds(const std::vector<Source>& src, const std::vector<double>& k) const {
    if (srcSlot_.empty() || tx_.size() != static_cast<Eigen::Index>(src.size()) || k_ != k) return false;
    for (std::size_t s = 0; s < src.size(); ++s)
        if (tx_[Eigen::Index(s)] != src[s].x || tz_[Eigen::Index(s)] != src[s].z) return false;
    return true;
}

double PrimaryTable::bytes() const {
    return 8.0 * double(tx_.size() + tz_.size() + z_.size() + k_.capacity() + table_.capacity()) +
           4.0 * double(srcSlot_.capacity()) + 16.0 * double(slotGeom_.capacity());
}

void PrimaryTable::forEachSlot(const Eigen::VectorXd& x, const std::vector<Source>& src,
                               const std::map<double, int>& depthGroup,
                               const std::function<void(int s, int jx, int slot, bool isNew)>& visit) {
    const int ns = static_cast<int>(src.size()), nxn = static_cast<int>(x.size());
    const double qtol = 1e-9 * (x[nxn - 1] - x[0]);
    std::map<std::pair<int, long long>, int> slotOf;
    for (int s = 0; s < ns; ++s) {
        const int grp = depthGroup.at(src[s].z);
        for (int jx = 0; jx < nxn; ++jx) {
            const double dx = std::fabs(x[jx] - src[s].x);
            const auto key = std::make_pair(grp, std::llround(dx / qtol));
            const auto [it, isNew] = slotOf.emplace(key, static_cast<int>(slotOf.size()));
            visit(s, jx, it->second, isNew);
        }
    }
}

double PrimaryTable::bytesFor(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const std::vector<Source>& src,
                              const std::map<double, int>& depthGroup, int nk, double tableBytes) {
    double slots = 0;
    forEachSlot(x, src, depthGroup, [&](int, int, int, bool isNew) { slots += isNew; });
    const double nzn = double(z.size()), places = double(src.size()) * double(x.size());
    // The slots' index and geometry and the map that finds them while they
    // are counted; the table unless it is computed where needed.
    const double table = slots * nk * nzn * 8.0;
    return 4 * places + 80 * slots + (table <= tableBytes ? table : 0.0) + 8.0 * (2 * src.size() + nzn + nk);
}

double PrimaryTable::computed(std::size_t slot, int jz, int kk) const {
    const double zs = slotGeom_[slot].second;
    return primaryUnit(k_[kk], slotGeom_[slot].first, z_[jz], zs, 2.0 * surface_ - zs);
}

// ---------------------------------------------------------------------------
// The loads

SourceLoads::SourceLoads(const ElementMesh& mesh, const std::vector<Source>& src,
                         const std::map<double, int>& depthGroup, const PrimaryTable& table, const Wavenumbers& wn,
                         const PotkernSettings& settings, WorkTeam& team)
    : mesh_(mesh), src_(src), table_(table), wn_(wn), nk_(static_cast<int>(wn.k.size())) {
    std::vector<std::array<int, 3>> placeCell;
    findNearCells(depthGroup, settings, placeCell);
    integrateNearCells(placeCell, team);
    findRuns();
}

// Cells near a source: their load is integrated with the exact primary
// instead of interpolated from the nodes. The difference of the two depends
// on the cell's place relative to the source only, and is computed once for
// every such place (on an even line they recur): placeCell holds a source
// and cell of each place. The cells within nearCells of the source's cells
// are near. Where points lie far closer together than the source's spacing
// (a close pair elsewhere on the line), their rows and columns are thin
// around the source too: then also the cells as close to it as the farthest
// of those (at most nearReach spacings). Near a jump the cells across it
// within jumpReach spacings of the source are near too. Cells of the
// source's own conductivity add nothing.
void SourceLoads::findNearCells(const std::map<double, int>& depthGroup, const PotkernSettings& settings,
                                std::vector<std::array<int, 3>>& placeCell) {
    const Eigen::VectorXd& x = mesh_.x;
    const Eigen::VectorXd& z = mesh_.z;
    const Eigen::MatrixXd& sigma = mesh_.sigma;
    const int ns = static_cast<int>(src_.size()), nxc = mesh_.nxn() - 1, nzc = mesh_.nzn() - 1;
    const double qtol = 1e-9 * (x[nxc] - x[0]);
    const int kNear = std::max(settings.nearCells, 0);
    const double closest = *std::min_element(mesh_.spacing.begin(), mesh_.spacing.end());
    near_.assign(ns, {});
    std::map<std::array<long long, 4>, int> placeOf;
    for (int s = 0; s < ns; ++s) {
        const Source& S = src_[s];
        const int grp = depthGroup.at(S.z);
        int bx0 = std::max(S.cx0 - kNear, 0), bx1 = std::min(S.cx1 + kNear, nxc - 1);
        int bz0 = std::max(S.cz0 - kNear, 0), bz1 = std::min(S.cz1 + kNear, nzc - 1);
        const double reach = mesh_.hasJump[s] ? settings.jumpReach * mesh_.spacing[s] : 0.0;
        // Along both axes the box reaches as far as along the axis where its
        // cells reach farthest, up to nearReach spacings: rows or columns
        // made thin by points close together elsewhere must not shrink it.
        // Elsewhere the box stays as it is.
        const double along = std::max({S.x - x[bx0], x[bx1 + 1] - S.x, S.z - z[bz0], z[bz1 + 1] - S.z});
        const bool thinned = closest < settings.closeRatio * mesh_.spacing[s];
        const double boxReach =
            thinned ? std::min(along, std::max(settings.nearReach, 0.0) * mesh_.spacing[s]) : 0.0;
        for (const double r : {boxReach, reach}) {
            if (!(r > 0)) continue;
            int c0, c1;
            cellRange(x, S.x - r, S.x + r, c0, c1);
            bx0 = std::min(bx0, c0);
            bx1 = std::max(bx1, c1);
            cellRange(z, S.z - r, S.z + r, c0, c1);
            bz0 = std::min(bz0, c0);
            bz1 = std::max(bz1, c1);
        }
        for (int iz = bz0; iz <= bz1; ++iz)
            for (int ix = bx0; ix <= bx1; ++ix) {
                if (sigma(iz, ix) == S.sigma0) continue;
                const bool box = std::abs(ix - std::clamp(ix, S.cx0, S.cx1)) <= kNear &&
                                 std::abs(iz - std::clamp(iz, S.cz0, S.cz1)) <= kNear;
                const bool inReach =
                    std::hypot(gap(S.x, x[ix], x[ix + 1]), gap(S.z, z[iz], z[iz + 1])) <= boxReach;
                if (!box && !inReach) {
                    // Beyond the box only the cells across a jump from the source.
                    const double sc = sigma(iz, ix);
                    if (!(std::max(sc, S.sigma0) > settings.jumpRatio * std::min(sc, S.sigma0))) continue;
                    const double gx = gap(S.x, x[ix], x[ix + 1]), gz = gap(S.z, z[iz], z[iz + 1]);
                    if (gx * gx + gz * gz > reach * reach) continue;
                }
                const std::array<long long, 4> key{grp, iz, std::llround((x[ix] - S.x) / qtol),
                                                   std::llround((x[ix + 1] - S.x) / qtol)};
                auto it = placeOf.find(key);
                if (it == placeOf.end()) {
                    it = placeOf.emplace(key, static_cast<int>(placeCell.size())).first;
                    placeCell.push_back({s, ix, iz});
                }
                near_[s].push_back({ix, iz, it->second});
            }
    }
}

namespace {

// Gauss-Legendre points and weights on [0, 1]: six per side on the triangles
// at a singular point, four on the other cells near a source.
struct NearRules {
    std::vector<double> gt, gw, nt, nw;
    NearRules() {
        gaussLegendre(6, gt, gw);
        gaussLegendre(4, nt, nw);
    }
};

// The exact primary of S (unit 4 pi sigma0) integrated against the
// element's shape functions and gradients on the cell x0..x1 by z0..z1,
// added to fe; over four Duffy-mapped triangles from the source when it
// touches the cell.
void integratePrimary(const Source& S, double k, double x0, double x1, double z0, double z1, bool singular,
                      const NearRules& rule, double* fe) {
    const double a = x1 - x0, bb = z1 - z0, k2 = k * k;
    auto addPoint = [&](double X, double Z, double wq) {
        const Primary pr = primary(S, k, X, Z);
        const double xi = (X - x0) / a, eta = (Z - z0) / bb;
        const double N[4] = {(1 - xi) * (1 - eta), xi * (1 - eta), xi * eta, (1 - xi) * eta};
        const double Nx[4] = {-(1 - eta) / a, (1 - eta) / a, eta / a, -eta / a};
        const double Nz[4] = {-(1 - xi) / bb, -xi / bb, xi / bb, (1 - xi) / bb};
        for (int m = 0; m < 4; ++m) fe[m] += wq * (pr.gx * Nx[m] + pr.gz * Nz[m] + k2 * pr.u * N[m]);
    };
    const std::vector<double>&gt = rule.gt, &gw = rule.gw, &nt = rule.nt, &nw = rule.nw;
    if (singular) {
        // Triangles from the singular point to each edge, Duffy-mapped.
        const double cxs[5] = {x0, x1, x1, x0, x0}, czs[5] = {z0, z0, z1, z1, z0};
        for (int tr = 0; tr < 4; ++tr) {
            const double ex = cxs[tr] - S.x, ez = czs[tr] - S.z;
            const double fx = cxs[tr + 1] - cxs[tr], fz = czs[tr + 1] - czs[tr];
            const double area2 = std::fabs(ex * fz - ez * fx);
            if (area2 <= 1e-14 * a * bb) continue;
            for (std::size_t iu = 0; iu < gt.size(); ++iu)
                for (std::size_t iv = 0; iv < gt.size(); ++iv) {
                    const double u = gt[iu], v = gt[iv];
                    addPoint(S.x + u * (ex + v * fx), S.z + u * (ez + v * fz), gw[iu] * gw[iv] * u * area2);
                }
        }
    } else {
        for (std::size_t iu = 0; iu < nt.size(); ++iu)
            for (std::size_t iv = 0; iv < nt.size(); ++iv)
                addPoint(x0 + nt[iu] * a, z0 + nt[iv] * bb, nw[iu] * nw[iv] * a * bb);
    }
}

}  // namespace

// Per place and wavenumber the four nodal loads, for 4 pi sigma0 = 1: the
// exact primary's less the interpolated one's.
void SourceLoads::integrateNearCells(const std::vector<std::array<int, 3>>& placeCell, WorkTeam& team) {
    const NearRules rule;
    nearLoad_.assign(placeCell.size() * nk_ * 4, 0.0);
    team.forEach(static_cast<std::uint32_t>(placeCell.size()), [&](std::uint32_t pl) {
        const auto [s, ix, iz] = placeCell[pl];
        Source S = src_[s];
        S.sigma0 = 1.0 / (4.0 * kPi);
        const double x0 = mesh_.x[ix], x1 = mesh_.x[ix + 1], z0 = mesh_.z[iz], z1 = mesh_.z[iz + 1];
        const bool singular = ix >= S.cx0 && ix <= S.cx1 && iz >= S.cz0 && iz <= S.cz1;
        const int cols[4] = {ix, ix + 1, ix + 1, ix}, rows[4] = {iz, iz, iz + 1, iz + 1};
        const Element e = element(x1 - x0, z1 - z0);
        for (int kk = 0; kk < nk_; ++kk) {
            const double k = wn_.k[kk], k2 = k * k;
            double un[4];
            for (int m = 0; m < 4; ++m) un[m] = table_.value(s, cols[m], rows[m], kk);
            // Less the interpolated primary's load, (K + k^2 M) un.
            double fe[4] = {0, 0, 0, 0};
            for (int m = 0; m < 4; ++m)
                for (int n = 0; n < 4; ++n) fe[m] -= (e.K[m][n] + k2 * e.M[m][n]) * un[n];
            integratePrimary(S, k, x0, x1, z0, z1, singular, rule, fe);
            std::copy(fe, fe + 4, nearLoad_.begin() + (static_cast<std::size_t>(pl) * nk_ + kk) * 4);
        }
    });
}

// The load of a source comes from the elements whose conductivity is not its
// own: per primary conductivity the runs of nodes that such an element
// touches, and the runs that the load reaches.
void SourceLoads::findRuns() {
    const int nxn = mesh_.nxn(), nxc = nxn - 1, nzc = mesh_.nzn() - 1, nn = mesh_.nodes();
    std::map<double, int> groupOf;
    for (const Source& S : src_) groupOf.emplace(S.sigma0, static_cast<int>(groupOf.size()));
    group_.resize(src_.size());
    for (std::size_t s = 0; s < src_.size(); ++s) group_[s] = groupOf.at(src_[s].sigma0);
    activeRuns_.assign(groupOf.size(), {});
    loadRuns_.assign(groupOf.size(), {});
    for (const auto& [s0, g] : groupOf) {
        std::vector<char> active(nn, 0);
        for (int iz = 0; iz < nzc; ++iz)
            for (int ix = 0; ix < nxc; ++ix)
                if (mesh_.sigma(iz, ix) != s0)
                    active[mesh_.node(ix, iz)] = active[mesh_.node(ix + 1, iz)] = active[mesh_.node(ix, iz + 1)] =
                        active[mesh_.node(ix + 1, iz + 1)] = 1;
        for (int j = 0; j < nn;) {
            if (!active[j]) {
                ++j;
                continue;
            }
            const int a = j;
            while (j < nn && active[j]) ++j;
            activeRuns_[g].push_back({a, j});
            const int lo = std::max(a - nxn - 1, 0);
            if (!loadRuns_[g].empty() && loadRuns_[g].back()[1] >= lo)
                loadRuns_[g].back()[1] = j;
            else
                loadRuns_[g].push_back({lo, j});
        }
    }
}

void SourceLoads::load(int s, int kk, const Pattern& pat, const double* avN, const double* a1v,
                       const std::vector<int>& pinv, double* up, double* b, double* out, int stride) const {
    const Source& S = src_[s];
    const int nxn = mesh_.nxn();
    const double c0 = 1.0 / (4.0 * kPi * S.sigma0);
    const int g = group_[s];
    for (const auto& [a, e] : loadRuns_[g])
        for (int j = a; j < e; ++j) up[j] = c0 * table_.value(s, j % nxn, j / nxn, kk);
    // The pattern's columns hold the neighbours before the node and end on
    // its diagonal.
    const double s0 = S.sigma0;
    for (const auto& [a, e] : activeRuns_[g])
        for (int j = a; j < e; ++j) {
            const int last = pat.p[j + 1] - 1;
            const double uj = up[j];
            double bj = -(avN[last] - s0 * a1v[last]) * uj;
            for (int q = pat.p[j]; q < last; ++q) {
                const int i = pat.i[q];
                const double v = avN[q] - s0 * a1v[q];
                b[i] -= v * uj;
                bj -= v * up[i];
            }
            b[j] += bj;
        }
    for (const NearCell& nc : near_[s]) {
        const double d = mesh_.sigma(nc.iz, nc.ix) - s0;
        if (d == 0) continue;
        const double* fe = nearLoad_.data() + (static_cast<std::size_t>(nc.place) * nk_ + kk) * 4;
        const double f = d * c0;
        b[mesh_.node(nc.ix, nc.iz)] -= f * fe[0];
        b[mesh_.node(nc.ix + 1, nc.iz)] -= f * fe[1];
        b[mesh_.node(nc.ix + 1, nc.iz + 1)] -= f * fe[2];
        b[mesh_.node(nc.ix, nc.iz + 1)] -= f * fe[3];
    }
    // In pivot order, interleaved.
    for (const auto& [a, e] : loadRuns_[g])
        for (int j = a; j < e; ++j) {
            out[static_cast<std::size_t>(pinv[j]) * stride] = b[j];
            b[j] = 0;
        }
}

}  // namespace veld::fe
