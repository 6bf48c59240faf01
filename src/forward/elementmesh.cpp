#include "forward/elementmesh.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace veld::fe {

void locate(const Eigen::VectorXd& g, double v, int& cell, double& t) {
    const int nc = static_cast<int>(g.size()) - 1;
    int i = static_cast<int>(std::upper_bound(g.data(), g.data() + g.size(), v) - g.data()) - 1;
    i = std::clamp(i, 0, nc - 1);
    cell = i;
    t = std::clamp((v - g[i]) / (g[i + 1] - g[i]), 0.0, 1.0);
}

void touching(const Eigen::VectorXd& g, double& v, int& c0, int& c1) {
    const int nc = static_cast<int>(g.size()) - 1;
    const double tol = 1e-9 * (g[nc] - g[0]);
    int cell;
    double t;
    locate(g, v, cell, t);
    c0 = c1 = cell;
    for (int j = cell; j <= cell + 1; ++j) {
        if (std::fabs(v - g[j]) <= tol) {
            v = g[j];
            c0 = std::max(j - 1, 0);
            c1 = std::min(j, nc - 1);
        }
    }
}

namespace {

// Node lines of one axis of the element mesh: the grid's lines and the
// coordinates of the points, merged within tol.
std::vector<double> meshLines(const Eigen::VectorXd& g, const std::vector<double>& points, double tol) {
    std::vector<double> out(g.data(), g.data() + g.size());
    for (double v : points) {
        auto it = std::lower_bound(out.begin(), out.end(), v);
        const bool near = (it != out.end() && *it - v <= tol) || (it != out.begin() && v - *(it - 1) <= tol);
        if (!near) out.insert(it, v);
    }
    return out;
}

// A place on an axis where elements should be about size long, and grow
// away from it by 1 + slope up to extent (0: the axis' growth from the
// start), by the axis' growth beyond.
struct Seed {
    double at, size, slope = 0, extent = 0;
};

// Splits the intervals between the lines so that element sizes follow
// h(v) = min(min_i (W_i + (growth - 1) dist(v, interval i)),
//            min_e (h_e + (growth - 1) |v - seed e|))
// inside [lo, hi], and grow by farGrowth beyond: neighbouring elements differ
// by about the factor growth at most, and the elements at the seeds (the
// electrodes) are about their size. Each interval gets round(int 1/h) parts,
// spaced evenly in that integral.
Eigen::VectorXd subdivide(const std::vector<double>& g, const std::vector<Seed>& seeds, double growth, double lo,
                          double hi, double farGrowth) {
    const int n = static_cast<int>(g.size()) - 1;
    const double slope = std::max(growth - 1.0, 1e-3), farSlope = std::max(farGrowth - 1.0, slope);
    // Every term grows with the distance from its interval or seed at least
    // by minSlope: from v outwards the search ends where that alone exceeds
    // the smallest term found (on a wide grid of many lines and points the
    // terms far away never count).
    std::vector<Seed> byPlace(seeds);
    std::sort(byPlace.begin(), byPlace.end(), [](const Seed& a, const Seed& b) { return a.at < b.at; });
    double minSlope = slope;
    for (const Seed& e : byPlace)
        if (e.extent > 0) minSlope = std::min(minSlope, e.slope);
    // The intervals inside [lo, hi]: jlo .. jhi.
    int jlo = 0, jhi = n - 1;
    while (jlo < n && g[jlo] < lo) ++jlo;
    while (jhi >= 0 && g[jhi + 1] > hi) --jhi;
    auto h = [&](double v) {
        const double vc = std::clamp(v, lo, hi);
        double best = std::numeric_limits<double>::infinity();
        if (jlo <= jhi) {
            const int at = static_cast<int>(std::upper_bound(g.begin(), g.end(), vc) - g.begin()) - 1;
            const int i = std::clamp(at, jlo, jhi);
            for (int j = i; j >= jlo; --j) {
                const double d = gap(vc, g[j], g[j + 1]);
                if (slope * d >= best) break;
                best = std::min(best, g[j + 1] - g[j] + slope * d);
            }
            for (int j = i + 1; j <= jhi; ++j) {
                const double d = gap(vc, g[j], g[j + 1]);
                if (slope * d >= best) break;
                best = std::min(best, g[j + 1] - g[j] + slope * d);
            }
        }
        auto seed = [&](const Seed& e) {
            const double d = std::fabs(vc - e.at), near = std::min(d, e.extent);
            if (minSlope * d >= best) return false;
            best = std::min(best, e.size + e.slope * near + slope * (d - near));
            return true;
        };
        const auto k = std::lower_bound(byPlace.begin(), byPlace.end(), vc,
                                        [](const Seed& e, double at) { return e.at < at; }) -
                       byPlace.begin();
        for (auto q = k; q < static_cast<std::ptrdiff_t>(byPlace.size()) && seed(byPlace[q]); ++q) {
        }
        for (auto q = k - 1; q >= 0 && seed(byPlace[q]); --q) {
        }
        return best + farSlope * std::fabs(v - vc);
    };
    // The integral of 1/h over 32 even samples, each sample step halved
    // where h changes by more than kStepRatio along it: next to a seed far
    // smaller than the interval (two points a hair apart) the even samples
    // alone overestimate the integral by orders and crowd the interval with
    // even elements of the seed's size.
    constexpr int kSamples = 32;
    constexpr double kStepRatio = 1.25;
    constexpr int kMaxHalvings = 60;
    std::vector<double> out, pos, cum;
    struct Step {
        double b, hb;
        int depth;
    };
    std::vector<Step> pending;
    for (int i = 0; i < n; ++i) {
        const double a = g[i], b = g[i + 1];
        pos.assign(1, a);
        cum.assign(1, 0.0);
        double ha = h(a);
        for (int q = kSamples; q >= 1; --q) {
            const double v = a + (b - a) * q / kSamples;
            pending.push_back({v, h(v), 0});
        }
        while (!pending.empty()) {
            const Step s = pending.back();
            const double x0 = pos.back();
            if (s.depth < kMaxHalvings && std::max(ha, s.hb) > kStepRatio * std::min(ha, s.hb)) {
                const double mid = 0.5 * (x0 + s.b);
                pending.back().depth = s.depth + 1;
                pending.push_back({mid, h(mid), s.depth + 1});
                continue;
            }
            pending.pop_back();
            cum.push_back(cum.back() + 0.5 * (1.0 / ha + 1.0 / s.hb) * (s.b - x0));
            pos.push_back(s.b);
            ha = s.hb;
        }
        const std::size_t last = cum.size() - 1;
        const int parts = std::max(1, static_cast<int>(std::lround(cum[last])));
        out.push_back(a);
        for (std::size_t j = 1, q = 1; j < std::size_t(parts); ++j) {
            const double target = cum[last] * double(j) / parts;
            while (cum[q] < target) ++q;
            const double f = (target - cum[q - 1]) / (cum[q] - cum[q - 1]);
            out.push_back(pos[q - 1] + f * (pos[q] - pos[q - 1]));
        }
    }
    out.push_back(g[n]);
    return Eigen::Map<Eigen::VectorXd>(out.data(), static_cast<Eigen::Index>(out.size()));
}

// Seeds at the conductivity jumps near the points. Beside a jump (a grid
// line between two cells whose conductivities differ by more than jumpRatio)
// within jumpReach spacings of a point, the secondary potential of that point
// varies like its primary one: the jump's line gets elements of jumpSize
// times its distance d from the point, and so does the point along x; from
// these the elements grow by jumpGrowth up to jumpReach spacings away. (Finer
// rows at the points would refine every column and gained nothing.) Returns
// whether each point has such a jump.
std::vector<bool> jumpSeeds(const Eigen::VectorXd& xg, const Eigen::VectorXd& zg, const Eigen::MatrixXd& sg,
                            const std::vector<double>& ptx, const std::vector<double>& ptz,
                            const std::vector<double>& spacing, const PotkernSettings& settings,
                            std::vector<Seed>& seedX, std::vector<Seed>& seedZ) {
    std::vector<bool> hasJump(ptx.size(), false);
    if (!(settings.jumpRatio > 1) || !(settings.jumpReach > 0) || !(settings.jumpSize > 0) || ptx.empty())
        return hasJump;
    const int nxc = static_cast<int>(xg.size()) - 1, nzc = static_cast<int>(zg.size()) - 1;
    const double slope = std::max(settings.jumpGrowth - 1.0, 1e-3);
    const double smallest = 0.2 * std::max(settings.nearSize, 1e-3);  // times the spacing, for d = 0
    auto jump = [&](double s1, double s2) { return std::max(s1, s2) > settings.jumpRatio * std::min(s1, s2); };
    // Bounding box of the points' reach: jumps beyond it are left alone.
    const double reach = settings.jumpReach * *std::max_element(spacing.begin(), spacing.end());
    const auto [xlo, xhi] = std::minmax_element(ptx.begin(), ptx.end());
    const auto [zlo, zhi] = std::minmax_element(ptz.begin(), ptz.end());
    auto outside = [&](double x0, double x1, double z0, double z1) {
        return x1 < *xlo - reach || x0 > *xhi + reach || z1 < *zlo - reach || z0 > *zhi + reach;
    };
    std::vector<double> nearest(ptx.size(), std::numeric_limits<double>::infinity());
    // The segment at `at` along one axis, spanning [a, b] along the other:
    // the element size it asks for, and the points' nearest jumps.
    auto segment = [&](bool vertical, double at, double a, double b, double& size, double& extent) {
        for (std::size_t p = 0; p < ptx.size(); ++p) {
            const double u = vertical ? ptx[p] : ptz[p], v = vertical ? ptz[p] : ptx[p];
            const double gv = gap(v, a, b), d = std::sqrt((u - at) * (u - at) + gv * gv);
            if (d > settings.jumpReach * spacing[p]) continue;
            nearest[p] = std::min(nearest[p], d);
            const double h = std::max(settings.jumpSize * d, smallest * spacing[p]);
            if (h < size) {
                size = h;
                extent = settings.jumpReach * spacing[p];
            }
        }
    };
    for (int j = 1; j < nxc; ++j) {
        double size = std::numeric_limits<double>::infinity(), extent = 0;
        for (int i = 0; i < nzc; ++i)
            if (jump(sg(i, j - 1), sg(i, j)) && !outside(xg[j], xg[j], zg[i], zg[i + 1]))
                segment(true, xg[j], zg[i], zg[i + 1], size, extent);
        if (std::isfinite(size)) seedX.push_back({xg[j], size, slope, extent});
    }
    for (int i = 1; i < nzc; ++i) {
        double size = std::numeric_limits<double>::infinity(), extent = 0;
        for (int j = 0; j < nxc; ++j)
            if (jump(sg(i - 1, j), sg(i, j)) && !outside(xg[j], xg[j + 1], zg[i], zg[i]))
                segment(false, zg[i], xg[j], xg[j + 1], size, extent);
        if (std::isfinite(size)) seedZ.push_back({zg[i], size, slope, extent});
    }
    for (std::size_t p = 0; p < ptx.size(); ++p)
        if (std::isfinite(nearest[p])) {
            const double h = std::max(settings.jumpSize * nearest[p], smallest * spacing[p]);
            seedX.push_back({ptx[p], h, slope, settings.jumpReach * spacing[p]});
            hasJump[p] = true;
        }
    return hasJump;
}

// Adds one line beyond the ends (both ends, or the far end only), factor
// times the span further out.
std::vector<double> extend(std::vector<double> g, double factor, bool both) {
    const double span = g.back() - g.front();
    if (both) g.insert(g.begin(), g.front() - factor * span);
    g.push_back(g.back() + factor * span);
    return g;
}

// Grid cell (0-based) that holds each element of the node column e; the
// elements beyond the grid take its edge cells.
std::vector<int> gridCells(const Eigen::VectorXd& e, const Eigen::VectorXd& g) {
    const int ng = static_cast<int>(g.size()) - 1;
    std::vector<int> out(e.size() - 1);
    for (Eigen::Index j = 0; j + 1 < e.size(); ++j) {
        const double c = 0.5 * (e[j] + e[j + 1]);
        const int i = static_cast<int>(std::upper_bound(g.data(), g.data() + g.size(), c) - g.data()) - 1;
        out[j] = std::clamp(i, 0, ng - 1);
    }
    return out;
}

// Every point seeds elements of nearSize times its distance to the nearest
// other point (a tenth of the grid's size when it has none); returns those
// distances.
std::vector<double> pointSeeds(const Eigen::VectorXd& xg, const Eigen::VectorXd& zg, const std::vector<double>& ptx,
                               const std::vector<double>& ptz, double tol, const PotkernSettings& settings,
                               std::vector<Seed>& seedX, std::vector<Seed>& seedZ) {
    const int nxg = static_cast<int>(xg.size()), nzg = static_cast<int>(zg.size());
    const double lone = 0.1 * std::min(xg[nxg - 1] - xg[0], zg[nzg - 1] - zg[0]);
    std::vector<double> spacing(ptx.size());
    for (std::size_t i = 0; i < ptx.size(); ++i) {
        double d = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < ptx.size(); ++j) {
            const double r = std::hypot(ptx[i] - ptx[j], ptz[i] - ptz[j]);
            if (r > tol) d = std::min(d, r);
        }
        spacing[i] = std::isfinite(d) ? d : lone;
        const double size = std::max(settings.nearSize, 1e-3) * spacing[i];
        seedX.push_back({ptx[i], size});
        seedZ.push_back({ptz[i], size});
    }
    return spacing;
}

// One seed per place and growth, the smallest.
void distinct(std::vector<Seed>& seeds) {
    auto key = [](const Seed& a) { return std::make_tuple(a.at, a.slope, a.extent, a.size); };
    std::sort(seeds.begin(), seeds.end(), [&](const Seed& a, const Seed& b) { return key(a) < key(b); });
    seeds.erase(std::unique(seeds.begin(), seeds.end(),
                            [](const Seed& a, const Seed& b) {
                                return a.at == b.at && a.slope == b.slope && a.extent == b.extent;
                            }),
                seeds.end());
}

}  // namespace

// The grid's lines and the lines through every source and observation point,
// split so that elements are small at the points and grow from there by the
// factor growth at most; one more cell beyond the sides and the bottom that
// continues the outermost ones three times the grid's size further (the
// secondary potential's natural condition is then met far out).
ElementMesh elementMesh(const Eigen::VectorXd& xg, const Eigen::VectorXd& zg, const Eigen::MatrixXd& sg,
                        const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                        const Eigen::VectorXd& pz, const PotkernSettings& settings) {
    const int nxg = static_cast<int>(xg.size()), nzg = static_cast<int>(zg.size());
    const double tolx = 1e-7 * (xg[nxg - 1] - xg[0]), tolz = 1e-7 * (zg[nzg - 1] - zg[0]);
    std::vector<double> ptx, ptz;
    for (Eigen::Index i = 0; i < sx.size(); ++i) {
        ptx.push_back(sx[i]);
        ptz.push_back(sz[i]);
    }
    for (Eigen::Index i = 0; i < px.size(); ++i) {
        ptx.push_back(px[i]);
        ptz.push_back(pz[i]);
    }
    ElementMesh mesh;
    std::vector<Seed> seedX, seedZ;
    mesh.spacing = pointSeeds(xg, zg, ptx, ptz, tolx + tolz, settings, seedX, seedZ);
    mesh.hasJump = jumpSeeds(xg, zg, sg, ptx, ptz, mesh.spacing, settings, seedX, seedZ);
    distinct(seedX);
    distinct(seedZ);
    const std::vector<double> linesX = meshLines(xg, ptx, tolx);
    const std::vector<double> linesZ = meshLines(zg, ptz, tolz);
    constexpr double kExtension = 3.0;
    mesh.x =
        subdivide(extend(linesX, kExtension, true), seedX, settings.growth, xg[0], xg[nxg - 1], settings.farGrowth);
    mesh.z =
        subdivide(extend(linesZ, kExtension, false), seedZ, settings.growthZ, zg[0], zg[nzg - 1], settings.farGrowth);
    const std::vector<int> cellx = gridCells(mesh.x, xg), cellz = gridCells(mesh.z, zg);
    const int nxc = mesh.nxn() - 1, nzc = mesh.nzn() - 1;
    mesh.sigma.resize(nzc, nxc);
    for (int j = 0; j < nxc; ++j)
        for (int i = 0; i < nzc; ++i) mesh.sigma(i, j) = sg(cellz[i], cellx[j]);
    return mesh;
}

}  // namespace veld::fe
