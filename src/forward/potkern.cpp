#include "forward/potkern.hpp"

#include "base/error.hpp"
#include "forward/quadrature.hpp"

#include <cholmod.h>
#include <fmt/printf.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include <dlfcn.h>

namespace veld {

namespace {

constexpr double kPi = 3.14159265358979323846;

// I0 and I1 for |x| <= 3.75 (polynomials after Abramowitz and
// Stegun 9.8.1/9.8.3).
double i0small(double x) {
    double t = x / 3.75;
    t *= t;
    return 1.0 +
           t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
}

double i1small(double x) {
    double t = x / 3.75;
    t *= t;
    return x * (0.5 + t * (0.87890594 +
                           t * (0.51498869 + t * (0.15084934 + t * (0.02658733 + t * (0.00301532 + t * 0.00032411))))));
}

}  // namespace

double besselK0(double x) {
    if (x <= 2.0) {
        double y = x * x / 4.0;
        return -std::log(x / 2.0) * i0small(x) +
               (-0.57721566 +
                y * (0.42278420 +
                     y * (0.23069756 + y * (0.03488590 + y * (0.00262698 + y * (0.00010750 + y * 0.0000074))))));
    }
    if (x > 700.0) return 0.0;
    double y = 2.0 / x;
    return std::exp(-x) / std::sqrt(x) *
           (1.25331414 +
            y * (-0.07832358 +
                 y * (0.02189568 + y * (-0.01062446 + y * (0.00587872 + y * (-0.00251540 + y * 0.00053208))))));
}

double besselK1(double x) {
    if (x <= 2.0) {
        double y = x * x / 4.0;
        return std::log(x / 2.0) * i1small(x) +
               (1.0 / x) *
                   (1.0 + y * (0.15443144 +
                               y * (-0.67278579 +
                                    y * (-0.18156897 + y * (-0.01919402 + y * (-0.00110404 + y * (-0.00004686)))))));
    }
    if (x > 700.0) return 0.0;
    double y = 2.0 / x;
    return std::exp(-x) / std::sqrt(x) *
           (1.25331414 +
            y * (0.23498619 +
                 y * (-0.03655620 + y * (0.01504268 + y * (-0.00780353 + y * (0.00325614 + y * (-0.00068245)))))));
}

// ---------------------------------------------------------------------------
// Wavenumbers of the inverse cosine transform

namespace {

constexpr int kMaxWavenumbers = 20;

// Weights by least squares of the relative misfit of sum w K0(k r) to 1/r on
// log-spaced r in [1, q]; returns the residual vector.
Eigen::VectorXd unitWeights(const Eigen::VectorXd& logk, double q, int nr, Eigen::VectorXd& w) {
    const int nk = static_cast<int>(logk.size());
    Eigen::MatrixXd A(nr, nk);
    for (int i = 0; i < nr; ++i) {
        double r = std::exp(std::log(q) * i / (nr - 1));
        for (int j = 0; j < nk; ++j) A(i, j) = r * besselK0(std::exp(logk[j]) * r);
    }
    Eigen::VectorXd b = Eigen::VectorXd::Ones(nr);
    w = A.colPivHouseholderQr().solve(b);
    return A * w - b;
}

Eigen::VectorXd logSpaced(double q, int nk, double low = 0.2, double high = 3.0) {
    Eigen::VectorXd lk(nk);
    const double a = std::log(low / q), b = std::log(high);
    for (int j = 0; j < nk; ++j) lk[j] = a + (b - a) * j / (nk - 1);
    return lk;
}

// Largest relative misfit of sum w K0(k r) to 1/r on [1, q].
double fitMisfit(const Eigen::VectorXd& lk, const Eigen::VectorXd& w, double q) {
    double worst = 0;
    for (int i = 0; i <= 400; ++i) {
        const double r = std::exp(std::log(q) * i / 400.0);
        double s = 0;
        for (Eigen::Index j = 0; j < lk.size(); ++j) s += w[j] * besselK0(std::exp(lk[j]) * r);
        worst = std::max(worst, std::fabs(s * r - 1));
    }
    return worst;
}

// Wavenumbers on [1, q] from the log-wavenumbers start, moved by
// Levenberg-Marquardt on the least-squares misfit, the weights solved for
// each set of wavenumbers (variable projection). The wavenumbers stay within
// 0.01/q and 20 (a smooth map of unbounded parameters): a wavenumber near
// zero would leave the finite-element system all but singular.
void optimiseUnit(double q, const Eigen::VectorXd& start, Eigen::VectorXd& lk, Eigen::VectorXd& w) {
    const int n = static_cast<int>(start.size());
    const int nr = 100;
    const double lo = std::log(0.01 / q), hi = std::log(20.0);
    auto toK = [&](const Eigen::VectorXd& p) { return Eigen::VectorXd(lo + (hi - lo) / (1.0 + (-p.array()).exp())); };
    Eigen::VectorXd p = start.cwiseMax(lo + 1e-3).cwiseMin(hi - 1e-3);
    for (Eigen::Index j = 0; j < n; ++j) {
        const double t = (p[j] - lo) / (hi - lo);
        p[j] = std::log(t / (1.0 - t));
    }
    lk = toK(p);
    Eigen::VectorXd res = unitWeights(lk, q, nr, w);
    double f = res.squaredNorm(), mu = 1e-3;
    Eigen::MatrixXd J(nr, n);
    // Stops when ten steps gained less than 1e-4 of the misfit.
    std::vector<double> history{f};
    for (int it = 0; it < 300; ++it) {
        if (history.size() > 10 && history[history.size() - 11] - f < 1e-4 * f) break;
        for (int j = 0; j < n; ++j) {
            Eigen::VectorXd p2 = p, w2;
            p2[j] += 1e-6;
            J.col(j) = (unitWeights(toK(p2), q, nr, w2) - res) / 1e-6;
        }
        const Eigen::MatrixXd H = J.transpose() * J;
        const Eigen::VectorXd g = J.transpose() * res;
        bool moved = false;
        for (int tries = 0; tries < 20 && !moved; ++tries) {
            Eigen::MatrixXd Hm = H;
            Hm.diagonal() += mu * H.diagonal().cwiseMax(1e-14);
            const Eigen::VectorXd p2 = p - Hm.ldlt().solve(g);
            Eigen::VectorXd w2;
            const Eigen::VectorXd l2 = toK(p2);
            const Eigen::VectorXd r2 = unitWeights(l2, q, nr, w2);
            const double f2 = r2.squaredNorm();
            // Once the weights are positive they stay so.
            if (f2 < f && (w2.minCoeff() > 0 || !(w.minCoeff() > 0))) {
                p = p2;
                lk = l2;
                w = w2;
                res = r2;
                f = f2;
                mu = std::max(mu / 3, 1e-12);
                moved = true;
            } else {
                mu *= 4;
            }
        }
        history.push_back(f);
        if (!moved) break;
    }
    // In ascending order.
    std::vector<int> order(n);
    for (int j = 0; j < n; ++j) order[j] = j;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return lk[a] < lk[b]; });
    const Eigen::VectorXd l0 = lk, w0 = w;
    for (int j = 0; j < n; ++j) {
        lk[j] = l0[order[j]];
        w[j] = w0[order[j]];
    }
}

// A fit of 1/r on [1, q] with its largest relative misfit; k as logarithms.
struct UnitFit {
    Eigen::VectorXd lk, w;
    double misfit = std::numeric_limits<double>::infinity();
};

// The best fit with positive weights from the starts (empty when none has
// them). With `enough`, the first start that reaches it ends the search.
UnitFit bestFit(double q, const std::vector<Eigen::VectorXd>& starts, double enough = 0) {
    UnitFit best;
    for (const Eigen::VectorXd& start : starts) {
        UnitFit f;
        optimiseUnit(q, start, f.lk, f.w);
        if (!(f.w.minCoeff() > 0)) continue;
        f.misfit = fitMisfit(f.lk, f.w, q);
        if (f.misfit < best.misfit) best = f;
        if (best.misfit <= enough) break;
    }
    return best;
}

// Fit of n wavenumbers from log-spaced starts.
UnitFit freshFit(double q, int n) {
    std::vector<Eigen::VectorXd> starts;
    for (const auto& [low, high] : {std::pair{0.2, 3.0}, {0.5, 2.0}, {0.1, 5.0}})
        starts.push_back(logSpaced(q, n, low, high));
    UnitFit f = bestFit(q, starts);
    if (f.lk.size() == 0) {  // no fit with positive weights: the log-spaced one
        f.lk = logSpaced(q, n);
        unitWeights(f.lk, q, 100, f.w);
        f.misfit = fitMisfit(f.lk, f.w, q);
    }
    return f;
}

// Fit of prev.lk.size() + 1 wavenumbers from prev with one more wavenumber
// above, below or in the widest gap; the first start that halves the misfit
// ends the search. Log-spaced starts when none has positive weights.
UnitFit nextFit(double q, const UnitFit& prev) {
    const Eigen::VectorXd& k = prev.lk;
    const int n = static_cast<int>(k.size()) + 1;
    if (n < 4) return freshFit(q, n);
    int gap = 0;
    for (int j = 1; j + 1 < n; ++j)
        if (k[j] - k[j - 1] > k[gap + 1] - k[gap]) gap = j - 1;
    Eigen::VectorXd high(n), low(n), mid(n);
    high << k, 2 * k[n - 2] - k[n - 3];
    low << 2 * k[0] - k[1], k;
    for (int j = 0, o = 0; j < n; ++j) mid[j] = j == gap + 1 ? 0.5 * (k[gap] + k[gap + 1]) : k[o++];
    UnitFit f = bestFit(q, {high, low, mid}, 0.5 * prev.misfit);
    return f.lk.size() > 0 ? f : freshFit(q, n);
}

// Fits for growing counts on one [1, q], each from the one before (the
// optimisation alone stalls in local minima), from about 2 log10(q) + 3 on.
struct FitSeries {
    int first = 0;
    std::vector<UnitFit> fits;  // fits[i] has first + i wavenumbers
};

}  // namespace

Wavenumbers fitWavenumbers(double rmin, double rmax, int count, double tolerance) {
    if (!(rmin > 0) || !(rmax >= rmin) || !std::isfinite(rmax))
        throw Error(fmt::sprintf("potkern: bad range of distances %g to %g", rmin, rmax));
    // The fit is scale-free: fit on [1, q] with q on a fine logarithmic grid
    // (rounded up) and keep the fits for later calls.
    const int key = static_cast<int>(std::ceil(50.0 * std::log(std::max(rmax / rmin, 10.0))));
    const double q = std::exp(key / 50.0);
    count = std::clamp(count, 0, 40);

    static std::mutex mutex;
    static std::map<int, FitSeries> series;
    static std::map<std::pair<int, int>, UnitFit> single;  // counts below a series' first
    UnitFit chosen;
    {
        std::lock_guard<std::mutex> lock(mutex);
        FitSeries& fs = series[key];
        if (fs.fits.empty()) {
            fs.first = std::clamp(static_cast<int>(std::ceil(2.0 * std::log10(q) + 3.0)), 6, kMaxWavenumbers);
            fs.fits.push_back(freshFit(q, fs.first));
        }
        auto grow = [&] { fs.fits.push_back(nextFit(q, fs.fits.back())); };
        if (count > 0 && count < fs.first) {
            auto it = single.find({key, count});
            if (it == single.end()) it = single.emplace(std::make_pair(key, count), freshFit(q, count)).first;
            chosen = it->second;
        } else if (count > 0) {
            while (fs.first + static_cast<int>(fs.fits.size()) <= count) grow();
            chosen = fs.fits[count - fs.first];
        } else {
            // The fewest within the tolerance, else the closest.
            for (std::size_t i = 0;; ++i) {
                if (i == fs.fits.size()) {
                    if (fs.first + static_cast<int>(i) > kMaxWavenumbers) break;
                    grow();
                }
                if (fs.fits[i].misfit < chosen.misfit) chosen = fs.fits[i];
                if (chosen.misfit <= tolerance) break;
            }
        }
    }
    Wavenumbers out;
    for (Eigen::Index j = 0; j < chosen.lk.size(); ++j) {
        out.k.push_back(std::exp(chosen.lk[j]) / rmin);
        out.w.push_back(chosen.w[j] / rmin);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Finite elements

namespace {

// Unit-conductivity element matrices of a bilinear rectangle a (x) by b (z),
// local nodes (0,0), (a,0), (a,b), (0,b).
struct Element {
    double K[4][4];
    double M[4][4];
};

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

struct Source {
    double x, z;             // position (snapped onto a node line when within tolerance)
    double zi;               // depth of the image
    double sigma0;           // conductivity of the primary half-space
    int cx0, cx1, cz0, cz1;  // cells touching the source (inclusive ranges)
};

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

// Load of the bilinear element a (x) by b (z) with unit conductivity for
// nodal values u0..u3: ((b/6a) Kx + (a/6b) Kz + k^2 (ab/36) M) u.
inline void elementLoad(double a, double bb, double k2, double u0, double u1, double u2, double u3, double* fe) {
    const double cx = bb / (6.0 * a), cz = a / (6.0 * bb), cm = k2 * a * bb / 36.0;
    const double s02 = u0 + u2, s13 = u1 + u3;
    fe[0] = cx * (2 * u0 - 2 * u1 - u2 + u3) + cz * (2 * u0 + u1 - u2 - 2 * u3) + cm * (4 * u0 + 2 * s13 + u2);
    fe[1] = cx * (-2 * u0 + 2 * u1 + u2 - u3) + cz * (u0 + 2 * u1 - 2 * u2 - u3) + cm * (4 * u1 + 2 * s02 + u3);
    fe[2] = cx * (-u0 + u1 + 2 * u2 - 2 * u3) + cz * (-u0 - 2 * u1 + 2 * u2 + u3) + cm * (4 * u2 + 2 * s13 + u0);
    fe[3] = cx * (u0 - u1 - 2 * u2 + 2 * u3) + cz * (-2 * u0 - u1 + u2 + 2 * u3) + cm * (4 * u3 + 2 * s02 + u1);
}

// Locates v on the node column g: cell index and local coordinate in [0, 1].
void locate(const Eigen::VectorXd& g, double v, int& cell, double& t) {
    const int nc = static_cast<int>(g.size()) - 1;
    int i = static_cast<int>(std::upper_bound(g.data(), g.data() + g.size(), v) - g.data()) - 1;
    i = std::clamp(i, 0, nc - 1);
    cell = i;
    t = std::clamp((v - g[i]) / (g[i + 1] - g[i]), 0.0, 1.0);
}

// Cells whose closure holds v (one, or two when v is on a node), snapping v
// onto a node within a tiny tolerance.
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

struct Pattern {
    std::vector<int> p, i;  // upper triangle, compressed columns
    int find(int row, int col) const {
        for (int q = p[col]; q < p[col + 1]; ++q)
            if (i[q] == row) return q;
        return -1;
    }
};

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
    auto h = [&](double v) {
        const double vc = std::clamp(v, lo, hi);
        double best = std::numeric_limits<double>::infinity();
        for (int j = 0; j < n; ++j) {
            if (g[j] < lo || g[j + 1] > hi) continue;
            const double d = vc < g[j] ? g[j] - vc : (vc > g[j + 1] ? vc - g[j + 1] : 0.0);
            best = std::min(best, g[j + 1] - g[j] + slope * d);
        }
        for (const Seed& e : seeds) {
            const double d = std::fabs(vc - e.at), near = std::min(d, e.extent);
            best = std::min(best, e.size + e.slope * near + slope * (d - near));
        }
        return best + farSlope * std::fabs(v - vc);
    };
    constexpr int kSamples = 32;
    std::vector<double> out, pos(kSamples + 1), cum(kSamples + 1);
    for (int i = 0; i < n; ++i) {
        const double a = g[i], b = g[i + 1];
        cum[0] = 0;
        pos[0] = a;
        double prev = 1.0 / h(a);
        for (int q = 1; q <= kSamples; ++q) {
            pos[q] = a + (b - a) * q / kSamples;
            const double cur = 1.0 / h(pos[q]);
            cum[q] = cum[q - 1] + 0.5 * (prev + cur) * (pos[q] - pos[q - 1]);
            prev = cur;
        }
        const int parts = std::max(1, static_cast<int>(std::lround(cum[kSamples])));
        out.push_back(a);
        for (int j = 1, q = 1; j < parts; ++j) {
            const double target = cum[kSamples] * j / parts;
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
    auto gap = [](double v, double a, double b) { return v < a ? a - v : (v > b ? v - b : 0.0); };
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

// Runs fn(t) for t = 0 .. threads-1, each on its own thread (on this one when
// there is one); the first error is thrown once all have ended.
void runThreads(int threads, const std::function<void(int)>& fn) {
    std::vector<std::exception_ptr> errors(threads);
    auto run = [&](int t) {
        try {
            fn(t);
        } catch (...) {
            errors[t] = std::current_exception();
        }
    };
    if (threads == 1) {
        run(0);
    } else {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back(run, t);
        for (auto& th : pool) th.join();
    }
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
}

// 4 pi sigma0 times the transformed primary potential at a node dx along x
// and at depth zn from a source at depth zs with its image at zi; a node on
// the source gets only the image's part.
inline double primaryUnit(double k, double dx, double zn, double zs, double zi) {
    const double r1 = std::sqrt(dx * dx + (zn - zs) * (zn - zs)), r2 = std::sqrt(dx * dx + (zn - zi) * (zn - zi));
    const double v = r1 > 0 ? k0cut(k * r1) : 0.0;
    if (!(r2 > 0)) return v;
    return v + (r2 == r1 ? v : k0cut(k * r2));
}

// Multithreaded BLAS makes the small factorisations and solves many times
// slower, and its idle threads spin: one thread in every copy of OpenBLAS
// loaded (the solver's BLAS may be a copy of its own).
void pinBlasThreads() {
    for (const char* lib : {"libopenblas.so.0", "libblas.so.3", "liblapack.so.3"}) {
        void* handle = dlopen(lib, RTLD_NOW | RTLD_NOLOAD);
        if (!handle) continue;
        if (auto set = reinterpret_cast<void (*)(int)>(dlsym(handle, "openblas_set_num_threads"))) set(1);
        dlclose(handle);
    }
}

// A factor L D L' of a matrix numbered in its pivot order: the unit lower
// triangle by columns, below the diagonal, rows ascending; its pattern and
// the order of the numeric factorisation come from the matrix's pattern
// alone and serve every wavenumber.
struct FactorPattern {
    int n = 0;
    std::vector<int> parent;  // elimination tree (-1: a root)
    std::vector<int> Lp, Li;  // columns of L
    // Row k of L in an order in which its entries can be computed (each
    // column before its ancestors), with the place of each entry in Li.
    std::vector<int> rowAt, rowCol, rowSlot;

    // From the upper triangle (pp, pi) by columns, the diagonal last.
    void build(const std::vector<int>& pp, const std::vector<int>& pi) {
        n = static_cast<int>(pp.size()) - 1;
        parent.assign(n, -1);
        std::vector<int> flag(n, -1), count(n, 0), stack(n);
        auto reach = [&](int k, auto&& visit) {  // the row's columns, leaves first
            int top = n;
            flag[k] = k;
            for (int q = pp[k]; q < pp[k + 1]; ++q) {
                int len = 0;
                for (int i = pi[q]; flag[i] != k; i = parent[i]) {
                    stack[len++] = i;
                    flag[i] = k;
                }
                while (len > 0) stack[--top] = stack[--len];
            }
            for (; top < n; ++top) visit(stack[top]);
        };
        for (int k = 0; k < n; ++k) {
            flag[k] = k;
            for (int q = pp[k]; q < pp[k + 1]; ++q)
                for (int i = pi[q]; flag[i] != k; i = parent[i]) {
                    if (parent[i] < 0) parent[i] = k;
                    ++count[i];
                    flag[i] = k;
                }
        }
        Lp.assign(n + 1, 0);
        for (int j = 0; j < n; ++j) Lp[j + 1] = Lp[j] + count[j];
        Li.resize(Lp[n]);
        rowAt.assign(1, 0);
        rowCol.clear();
        rowSlot.clear();
        std::fill(flag.begin(), flag.end(), -1);
        std::vector<int> next(Lp.begin(), Lp.end() - 1);
        for (int k = 0; k < n; ++k) {
            reach(k, [&](int i) {
                rowCol.push_back(i);
                rowSlot.push_back(next[i]);
                Li[next[i]++] = k;
            });
            rowAt.push_back(static_cast<int>(rowCol.size()));
        }
    }

    // The values Lx and D for the matrix values ax (pattern pp, pi), up-looking
    // row by row; y is a zero workspace of n and stays zero. False when a
    // pivot is zero or not finite.
    bool factorize(const std::vector<int>& pp, const std::vector<int>& pi, const double* ax, double* Lx, double* D,
                   double* y) const {
        for (int k = 0; k < n; ++k) {
            for (int q = pp[k]; q < pp[k + 1]; ++q) y[pi[q]] += ax[q];
            double dk = y[k];
            y[k] = 0;
            for (int t = rowAt[k]; t < rowAt[k + 1]; ++t) {
                const int i = rowCol[t], slot = rowSlot[t];
                const double yi = y[i];
                y[i] = 0;
                for (int q = Lp[i]; q < slot; ++q) y[Li[q]] -= Lx[q] * yi;
                const double lki = yi / D[i];
                dk -= lki * yi;
                Lx[slot] = lki;
            }
            if (!(dk != 0) || !std::isfinite(dk)) return false;
            D[k] = dk;
        }
        return true;
    }
};

// The values of A^-1 b at the observation points from the factor
// A = L D L' (in pivot order): x_p = e_p' A^-1 b = (L^-1 e_p)' (L D)^-1 b, so
// the right-hand sides need only the forward solve. L^-1 e_p is nonzero only
// on the path from the point's pivots to the root of the elimination tree;
// the points share the top of the tree, and their forward solves run together
// on the union of their paths.
struct ObservationPaths {
    std::vector<int> pivots;                  // union of the paths, ascending
    std::vector<int> below;                   // per union row: union rows of its column below the diagonal
    std::vector<int> belowAt;                 // start of each union row's entries in below, and the end
    std::vector<int> path;                    // per point: its union rows, ascending
    std::vector<int> pathAt;                  // start of each point's rows in path, and the end
    std::vector<std::array<int, 4>> starts;   // per point: union rows of its nodes (-1: weight 0)
    std::vector<std::array<double, 4>> startW;

    // Paths of the points (their cells' pivots and weights) in the factor's
    // pattern.
    void build(const FactorPattern& F, const std::vector<std::array<int, 4>>& nodes,
               const std::vector<std::array<double, 4>>& weights) {
        const int n = F.n;
        std::vector<std::vector<int>> own(nodes.size());
        std::vector<char> mark(n, 0);
        pivots.clear();
        for (std::size_t p = 0; p < nodes.size(); ++p) {
            for (int m = 0; m < 4; ++m)
                if (weights[p][m] != 0)
                    for (int j = nodes[p][m]; j >= 0 && !mark[j]; j = F.parent[j]) {
                        mark[j] = 1;
                        own[p].push_back(j);
                    }
            for (int j : own[p]) mark[j] = 0;
            std::sort(own[p].begin(), own[p].end());
            pivots.insert(pivots.end(), own[p].begin(), own[p].end());
        }
        std::sort(pivots.begin(), pivots.end());
        pivots.erase(std::unique(pivots.begin(), pivots.end()), pivots.end());
        std::vector<int> local(n, -1);
        for (std::size_t r = 0; r < pivots.size(); ++r) local[pivots[r]] = static_cast<int>(r);
        below.clear();
        belowAt.assign(1, 0);
        for (int j : pivots) {
            for (int q = F.Lp[j]; q < F.Lp[j + 1]; ++q) below.push_back(local[F.Li[q]]);
            belowAt.push_back(static_cast<int>(below.size()));
        }
        path.clear();
        pathAt.assign(1, 0);
        for (const auto& o : own) {
            for (int j : o) path.push_back(local[j]);
            pathAt.push_back(static_cast<int>(path.size()));
        }
        starts.resize(nodes.size());
        for (std::size_t p = 0; p < nodes.size(); ++p)
            for (int m = 0; m < 4; ++m) starts[p][m] = weights[p][m] != 0 ? local[nodes[p][m]] : -1;
        startW = weights;
    }

    // L^-1 e_p of every point on the union (one column per point) for the
    // factor's values Lx, each along its own path.
    void solve(const FactorPattern& F, const double* Lx, Eigen::MatrixXd& y) const {
        y.setZero(static_cast<Eigen::Index>(pivots.size()), static_cast<Eigen::Index>(starts.size()));
        for (Eigen::Index p = 0; p < y.cols(); ++p) {
            double* yp = y.col(p).data();
            for (int m = 0; m < 4; ++m)
                if (starts[p][m] >= 0) yp[starts[p][m]] += startW[p][m];
            for (int t = pathAt[p]; t < pathAt[p + 1]; ++t) {
                const int r = path[t];
                const double v = yp[r];
                if (v == 0) continue;
                const double* lx = Lx + F.Lp[pivots[r]];
                const int* rows = below.data() + belowAt[r];
                const int len = belowAt[r + 1] - belowAt[r];
                for (int q = 0; q < len; ++q) yp[rows[q]] -= lx[q] * v;
            }
        }
    }
};

struct CholmodCommon {
    cholmod_common c;
    CholmodCommon() { cholmod_start(&c); }
    ~CholmodCommon() { cholmod_finish(&c); }
    CholmodCommon(const CholmodCommon&) = delete;
    CholmodCommon& operator=(const CholmodCommon&) = delete;
};

// Worker threads for count tasks: settings.threads, or all cores for 0.
int workerCount(int threads, int count) {
    const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(threads > 0 ? threads : hw, 1, std::max(count, 1));
}

// Right-hand sides solved together, interleaved.
constexpr int kBlock = 8;

// L y = b in place for the unit lower triangle of the factor with values
// Lx, for kBlock interleaved right-hand sides; a column whose values are all
// zero changes nothing and is skipped. The rows of a block are one vector
// of the compiler's, in the widest registers the processor has.
#if defined(__GNUC__) || defined(__clang__)
using BlockRow = double __attribute__((vector_size(kBlock * sizeof(double))));
#if defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void forwardSolve(const FactorPattern& F, const double* Lx, double* y) {
    const int* Lp = F.Lp.data();
    const int* Li = F.Li.data();
    const BlockRow zero{};
    for (int j = 0; j < F.n; ++j) {
        BlockRow v;
        std::memcpy(&v, y + static_cast<std::size_t>(j) * kBlock, sizeof v);
        const auto nonzero = v != zero;
        bool any = false;
        for (int r = 0; r < kBlock; ++r) any |= nonzero[r] != 0;
        if (!any) continue;
        for (int q = Lp[j]; q < Lp[j + 1]; ++q) {
            double* yi = y + static_cast<std::size_t>(Li[q]) * kBlock;
            BlockRow t;
            std::memcpy(&t, yi, sizeof t);
            t -= Lx[q] * v;
            std::memcpy(yi, &t, sizeof t);
        }
    }
}
#else
void forwardSolve(const FactorPattern& F, const double* Lx, double* y) {
    for (int j = 0; j < F.n; ++j) {
        const double* yj = y + static_cast<std::size_t>(j) * kBlock;
        bool any = false;
        for (int r = 0; r < kBlock; ++r) any |= yj[r] != 0;
        if (!any) continue;
        for (int q = F.Lp[j]; q < F.Lp[j + 1]; ++q) {
            double* yi = y + static_cast<std::size_t>(F.Li[q]) * kBlock;
            for (int r = 0; r < kBlock; ++r) yi[r] -= Lx[q] * yj[r];
        }
    }
}
#endif

// One worker thread's factor and vectors, kept for the mesh.
struct Worker {
    std::vector<double> Lx, D, work;   // factor values of the last wavenumber; a zero workspace
    std::vector<double> av, avN, a1v;  // matrix in pivot order; it and the unit one in node order
    std::vector<double> up, rhs;       // primary and load of one source, node order
    std::vector<double> block;         // loads, then solutions, of a block of sources: pivot order, interleaved
    Eigen::MatrixXd y, zu;             // the points' forward solves; solutions on their paths
};

}  // namespace

struct PotkernCache::Impl {
    std::mutex busy;  // held by the call that uses the cache

    // The element mesh and the observation points on it.
    Eigen::VectorXd x, z, ox, oz;
    Pattern pat;                       // upper triangle, node order
    std::vector<double> s1val, m1val;  // stiffness and mass of unit conductivity, node order
    std::vector<int> pinv;             // node -> pivot
    std::vector<int> pivotEntry;       // entry in node order -> entry in pivot order
    std::vector<int> pp, pi;           // upper triangle in pivot order, compressed columns
    FactorPattern F;
    ObservationPaths paths;
    std::vector<std::unique_ptr<Worker>> workers;

    // The primary table for the sources and wavenumbers.
    Eigen::VectorXd tx, tz;
    std::vector<double> tk;
    std::vector<int> srcSlot;                         // per source and node column: its slot
    std::vector<std::pair<double, double>> slotGeom;  // (|dx|, source depth)
    std::vector<double> table;
    bool tabled = false;

    ~Impl() { clear(); }

    void clear() {
        workers.clear();
        F = {};
        paths = {};
        x.resize(0);
        z.resize(0);
        ox.resize(0);
        oz.resize(0);
        pat = {};
        s1val = m1val = {};
        pinv = pivotEntry = pp = pi = {};
        clearTable();
    }

    void clearTable() {
        tx.resize(0);
        tz.resize(0);
        tk = table = {};
        srcSlot = {};
        slotGeom = {};
    }

    // Pattern, unit matrices, fill-reducing order and symbolic factor of the
    // mesh x by z; kept while the mesh and the points stay.
    void prepare(const Eigen::VectorXd& xm, const Eigen::VectorXd& zm, const Eigen::VectorXd& oxm,
                 const Eigen::VectorXd& ozm, const std::vector<std::array<int, 4>>& nodes,
                 const std::vector<std::array<double, 4>>& weights) {
        auto same = [](const Eigen::VectorXd& a, const Eigen::VectorXd& b) { return a.size() == b.size() && a == b; };
        if (F.n > 0 && same(xm, x) && same(zm, z) && same(oxm, ox) && same(ozm, oz)) return;
        clear();
        const int nxn = static_cast<int>(xm.size()), nzn = static_cast<int>(zm.size()), nn = nxn * nzn;
        auto node = [nxn](int ix, int iz) { return ix + iz * nxn; };

        // Sparsity pattern of the upper triangle (9-point stencil).
        pat.p.assign(nn + 1, 0);
        for (int iz = 0; iz < nzn; ++iz)
            for (int ix = 0; ix < nxn; ++ix) {
                const int j = node(ix, iz);
                pat.p[j] = static_cast<int>(pat.i.size());
                if (iz > 0)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (ix + dx >= 0 && ix + dx < nxn) pat.i.push_back(node(ix + dx, iz - 1));
                if (ix > 0) pat.i.push_back(node(ix - 1, iz));
                pat.i.push_back(j);
            }
        pat.p[nn] = static_cast<int>(pat.i.size());
        const int nnz = pat.p[nn];
        s1val.assign(nnz, 0.0);
        m1val.assign(nnz, 0.0);
        for (int iz = 0; iz + 1 < nzn; ++iz)
            for (int ix = 0; ix + 1 < nxn; ++ix) {
                const Element e = element(xm[ix + 1] - xm[ix], zm[iz + 1] - zm[iz]);
                const int g[4] = {node(ix, iz), node(ix + 1, iz), node(ix + 1, iz + 1), node(ix, iz + 1)};
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b)
                        if (g[a] <= g[b]) {
                            const int q = pat.find(g[a], g[b]);
                            s1val[q] += e.K[a][b];
                            m1val[q] += e.M[a][b];
                        }
            }

        // The solver library's fill-reducing order (postordered), then the
        // matrix renumbered by it and the pattern of its factor. The
        // factorisations are simplicial and our own (FactorPattern), their
        // pattern and workspace kept for the mesh; the forward solves serve
        // the observation points along their paths (ObservationPaths). On one
        // thread the library's supernodal factors (BLAS, and OpenMP threads
        // unless OMP_THREAD_LIMIT=1) were no faster even at 45 000 to 80 000
        // nodes, and much slower on small meshes.
        CholmodCommon common;
        cholmod_common* cm = &common.c;
        cholmod_sparse A0{};
        A0.nrow = A0.ncol = nn;
        A0.nzmax = nnz;
        A0.p = pat.p.data();
        A0.i = pat.i.data();
        A0.stype = 1;
        A0.itype = CHOLMOD_INT;
        A0.xtype = CHOLMOD_PATTERN;
        A0.dtype = CHOLMOD_DOUBLE;
        A0.sorted = 1;
        A0.packed = 1;
        cm->nmethods = 0;
        cm->postorder = 1;
        cholmod_factor* L0 = cholmod_analyze(&A0, cm);
        if (!L0) throw Error("potkern: symbolic analysis failed");
        pinv.resize(nn);
        for (int k = 0; k < nn; ++k) pinv[static_cast<const int*>(L0->Perm)[k]] = k;
        cholmod_free_factor(&L0, cm);
        pp.assign(nn + 1, 0);
        for (int j = 0; j < nn; ++j)
            for (int q = pat.p[j]; q < pat.p[j + 1]; ++q) ++pp[std::max(pinv[pat.i[q]], pinv[j]) + 1];
        for (int j = 0; j < nn; ++j) pp[j + 1] += pp[j];
        std::vector<std::pair<int, int>> entries(nnz);  // (row, entry in node order) per pivot entry
        std::vector<int> fill(pp.begin(), pp.end() - 1);
        for (int j = 0; j < nn; ++j)
            for (int q = pat.p[j]; q < pat.p[j + 1]; ++q) {
                const int a = pinv[pat.i[q]], b = pinv[j];
                entries[fill[std::max(a, b)]++] = {std::min(a, b), q};
            }
        pi.resize(nnz);
        pivotEntry.resize(nnz);
        for (int j = 0; j < nn; ++j) {
            std::sort(entries.begin() + pp[j], entries.begin() + pp[j + 1]);
            for (int q = pp[j]; q < pp[j + 1]; ++q) {
                pi[q] = entries[q].first;
                pivotEntry[entries[q].second] = q;
            }
        }
        F.build(pp, pi);
        x = xm;
        z = zm;
        ox = oxm;
        oz = ozm;
        std::vector<std::array<int, 4>> pivotNodes = nodes;
        for (auto& nd : pivotNodes)
            for (int& v : nd) v = pinv[v];
        paths.build(F, pivotNodes, weights);
    }

    // Slots of every source and node column (one per source depth and
    // distance along x), and the table of the primary potentials at the
    // nodes when it fits; kept while the mesh, the sources and the
    // wavenumbers stay.
    void prepareTable(const std::vector<Source>& src, const std::map<double, int>& depthGroup,
                      const std::vector<double>& k, int threads) {
        const int ns = static_cast<int>(src.size()), nk = static_cast<int>(k.size());
        Eigen::VectorXd sxv(ns), szv(ns);
        for (int s = 0; s < ns; ++s) {
            sxv[s] = src[s].x;
            szv[s] = src[s].z;
        }
        if (!srcSlot.empty() && tx.size() == ns && tx == sxv && tz == szv && tk == k) return;
        clearTable();
        const int nxn = static_cast<int>(x.size()), nzn = static_cast<int>(z.size());
        const double surface = z[0], qtol = 1e-9 * (x[nxn - 1] - x[0]);
        std::map<std::pair<int, long long>, int> slotOf;
        srcSlot.resize(static_cast<std::size_t>(ns) * nxn);
        for (int s = 0; s < ns; ++s) {
            const int grp = depthGroup.at(src[s].z);
            for (int jx = 0; jx < nxn; ++jx) {
                const double dx = std::fabs(x[jx] - src[s].x);
                const auto key = std::make_pair(grp, std::llround(dx / qtol));
                auto it = slotOf.find(key);
                if (it == slotOf.end()) {
                    it = slotOf.emplace(key, static_cast<int>(slotGeom.size())).first;
                    slotGeom.emplace_back(dx, src[s].z);
                }
                srcSlot[static_cast<std::size_t>(s) * nxn + jx] = it->second;
            }
        }
        const int nslot = static_cast<int>(slotGeom.size());
        // Beyond 256 MB (uneven lines of many electrodes) the values are
        // computed where they are needed instead.
        tabled = static_cast<double>(nslot) * nk * nzn * sizeof(double) <= 256e6;
        if (tabled) {
            table.resize(static_cast<std::size_t>(nslot) * nk * nzn);
            std::atomic<int> next{0};
            runThreads(workerCount(threads, nslot), [&](int) {
                for (int sl = next++; sl < nslot; sl = next++) {
                    const double dx = slotGeom[sl].first, zs = slotGeom[sl].second, zi = 2.0 * surface - zs;
                    double* t = table.data() + static_cast<std::size_t>(sl) * nk * nzn;
                    for (int kk = 0; kk < nk; ++kk)
                        for (int jz = 0; jz < nzn; ++jz)
                            t[static_cast<std::size_t>(kk) * nzn + jz] = primaryUnit(k[kk], dx, z[jz], zs, zi);
                }
            });
        }
        tx = sxv;
        tz = szv;
        tk = k;
    }
};

namespace {

PotkernCache& sharedCache() {
    static PotkernCache cache;
    return cache;
}

}  // namespace

PotkernCache::PotkernCache() : impl_(std::make_unique<Impl>()) {}
PotkernCache::~PotkernCache() = default;
void PotkernCache::clear() {
    std::lock_guard<std::mutex> lock(impl_->busy);
    impl_->clear();
}

Eigen::MatrixXd potkern(const Eigen::VectorXd& xg, const Eigen::VectorXd& zg, const Eigen::MatrixXd& sg,
                        const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                        const Eigen::VectorXd& pz, const PotkernSettings& settings, PotkernCache* given) {
    static std::once_flag blasOnce;
    std::call_once(blasOnce, pinBlasThreads);

    const int nxg = static_cast<int>(xg.size()), nzg = static_cast<int>(zg.size());
    if (nxg < 2 || nzg < 2) throw Error("potkern: the grid needs at least two nodes along x and z");
    for (int i = 0; i + 1 < nxg; ++i)
        if (!std::isfinite(xg[i]) || !std::isfinite(xg[i + 1]) || !(xg[i + 1] > xg[i]))
            throw Error(fmt::sprintf("potkern: cell %d along x has no positive width", i + 1));
    for (int i = 0; i + 1 < nzg; ++i)
        if (!std::isfinite(zg[i]) || !std::isfinite(zg[i + 1]) || !(zg[i + 1] > zg[i]))
            throw Error(fmt::sprintf("potkern: cell %d in depth has no positive thickness", i + 1));
    if (sg.rows() != nzg - 1 || sg.cols() != nxg - 1)
        throw Error(fmt::sprintf("potkern: conductivities are %dx%d, the grid has %dx%d cells",
                                 static_cast<int>(sg.rows()), static_cast<int>(sg.cols()), nzg - 1, nxg - 1));
    for (int j = 0; j + 1 < nxg; ++j)
        for (int i = 0; i + 1 < nzg; ++i)
            if (!std::isfinite(sg(i, j)) || !(sg(i, j) > 0))
                throw Error(
                    fmt::sprintf("potkern: conductivity %g of cell (%d,%d) is "
                                 "not positive and finite",
                                 sg(i, j), i + 1, j + 1));
    if (sx.size() != sz.size()) throw Error("potkern: source positions sx and sz differ in length");
    if (px.size() != pz.size()) throw Error("potkern: observation positions px and pz differ in length");
    auto inside = [&](double vx, double vz) {
        return std::isfinite(vx) && std::isfinite(vz) && vx >= xg[0] && vx <= xg[nxg - 1] && vz >= zg[0] &&
               vz <= zg[nzg - 1];
    };
    for (Eigen::Index i = 0; i < sx.size(); ++i)
        if (!inside(sx[i], sz[i]))
            throw Error(fmt::sprintf("potkern: source %d at x=%g, z=%g lies outside the grid", static_cast<int>(i + 1),
                                     sx[i], sz[i]));
    for (Eigen::Index i = 0; i < px.size(); ++i)
        if (!inside(px[i], pz[i]))
            throw Error(fmt::sprintf("potkern: observation point %d at x=%g, z=%g lies outside the grid",
                                     static_cast<int>(i + 1), px[i], pz[i]));

    // Element mesh: the grid's lines and the lines through every source and
    // observation point, split so that elements are small at the points and
    // grow from there by the factor growth at most; one more cell beyond the
    // sides and the bottom that continues the outermost ones three times the
    // grid's size further (the secondary potential's natural condition is then
    // met far out).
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
    // Every point seeds elements of nearSize times its distance to the
    // nearest other point (a tenth of the grid's size when it has none).
    std::vector<Seed> seedX, seedZ;
    const double lone = 0.1 * std::min(xg[nxg - 1] - xg[0], zg[nzg - 1] - zg[0]);
    std::vector<double> spacing(ptx.size());
    for (std::size_t i = 0; i < ptx.size(); ++i) {
        double d = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < ptx.size(); ++j) {
            const double r = std::hypot(ptx[i] - ptx[j], ptz[i] - ptz[j]);
            if (r > tolx + tolz) d = std::min(d, r);
        }
        spacing[i] = std::isfinite(d) ? d : lone;
        const double size = std::max(settings.nearSize, 1e-3) * spacing[i];
        seedX.push_back({ptx[i], size});
        seedZ.push_back({ptz[i], size});
    }
    const std::vector<bool> hasJump = jumpSeeds(xg, zg, sg, ptx, ptz, spacing, settings, seedX, seedZ);
    // One seed per place and growth, the smallest.
    auto distinct = [](std::vector<Seed>& seeds) {
        auto key = [](const Seed& a) { return std::make_tuple(a.at, a.slope, a.extent, a.size); };
        std::sort(seeds.begin(), seeds.end(), [&](const Seed& a, const Seed& b) { return key(a) < key(b); });
        seeds.erase(std::unique(seeds.begin(), seeds.end(),
                                [](const Seed& a, const Seed& b) {
                                    return a.at == b.at && a.slope == b.slope && a.extent == b.extent;
                                }),
                    seeds.end());
    };
    distinct(seedX);
    distinct(seedZ);
    const std::vector<double> linesX = meshLines(xg, ptx, tolx);
    const std::vector<double> linesZ = meshLines(zg, ptz, tolz);
    constexpr double kExtension = 3.0;
    const Eigen::VectorXd x =
        subdivide(extend(linesX, kExtension, true), seedX, settings.growth, xg[0], xg[nxg - 1], settings.farGrowth);
    const Eigen::VectorXd z =
        subdivide(extend(linesZ, kExtension, false), seedZ, settings.growthZ, zg[0], zg[nzg - 1], settings.farGrowth);
    const std::vector<int> cellx = gridCells(x, xg), cellz = gridCells(z, zg);
    const int nxn = static_cast<int>(x.size()), nzn = static_cast<int>(z.size());
    const int nxc = nxn - 1, nzc = nzn - 1;
    Eigen::MatrixXd sigma(nzc, nxc);
    for (int j = 0; j < nxc; ++j)
        for (int i = 0; i < nzc; ++i) sigma(i, j) = sg(cellz[i], cellx[j]);

    const int ns = static_cast<int>(sx.size()), np = static_cast<int>(px.size());
    Eigen::MatrixXd phi = Eigen::MatrixXd::Zero(np, ns);
    if (ns == 0 || np == 0) return phi;

    const double surface = z[0];
    auto node = [nxn](int ix, int iz) { return ix + iz * nxn; };
    const int nn = nxn * nzn;

    // Sources: position on their node, image, touching cells, primary
    // conductivity.
    std::vector<Source> src(ns);
    for (int s = 0; s < ns; ++s) {
        Source& S = src[s];
        S.x = sx[s];
        S.z = sz[s];
        touching(x, S.x, S.cx0, S.cx1);
        touching(z, S.z, S.cz0, S.cz1);
        S.zi = 2.0 * surface - S.z;
        // The mean of the cells around it; exactly their value when they
        // have one.
        const auto around = sigma.block(S.cz0, S.cx0, S.cz1 - S.cz0 + 1, S.cx1 - S.cx0 + 1);
        S.sigma0 = around.minCoeff() == around.maxCoeff() ? around(0, 0) : around.mean();
    }

    // Observation points: bilinear weights in their cell.
    std::vector<std::array<int, 4>> obsNode(np);
    std::vector<std::array<double, 4>> obsW(np);
    Eigen::VectorXd ox = px, oz = pz;
    for (int p = 0; p < np; ++p) {
        int cx, cz, c0, c1;
        double tx, tz;
        touching(x, ox[p], c0, c1);
        touching(z, oz[p], c0, c1);
        locate(x, ox[p], cx, tx);
        locate(z, oz[p], cz, tz);
        obsNode[p] = {node(cx, cz), node(cx + 1, cz), node(cx + 1, cz + 1), node(cx, cz + 1)};
        obsW[p] = {(1 - tx) * (1 - tz), tx * (1 - tz), tx * tz, (1 - tx) * tz};
    }

    // Exact primary potentials; a ground of one conductivity has no
    // secondary potential.
    auto addPrimary = [&] {
        for (int s = 0; s < ns; ++s) {
            const Source& S = src[s];
            const double c = 1.0 / (4.0 * kPi * S.sigma0);
            for (int p = 0; p < np; ++p) {
                double dx = ox[p] - S.x, dz1 = oz[p] - S.z, dz2 = oz[p] - S.zi;
                double r1 = std::sqrt(dx * dx + dz1 * dz1), r2 = std::sqrt(dx * dx + dz2 * dz2);
                if (r1 == 0) {
                    phi(p, s) = std::numeric_limits<double>::infinity();
                    continue;
                }
                phi(p, s) += c * (1.0 / r1 + 1.0 / r2);
            }
        }
    };
    if (sigma.minCoeff() == sigma.maxCoeff()) {
        addPrimary();
        return phi;
    }

    // Range of distances for the transform weights.
    double rmin = std::numeric_limits<double>::infinity(), rmax = 0;
    for (int s = 0; s < ns; ++s)
        for (int p = 0; p < np; ++p) {
            double dx = ox[p] - src[s].x;
            for (double zs : {src[s].z, src[s].zi}) {
                double dz = oz[p] - zs;
                double r = std::sqrt(dx * dx + dz * dz);
                if (r > 0) {
                    rmin = std::min(rmin, r);
                    rmax = std::max(rmax, r);
                }
            }
        }
    // The secondary potential varies on no scale finer than the cells, and
    // reaches beyond the survey (layers, images): the fit covers the distances
    // from the smallest cell up to three times the largest distance (over a
    // resistive basement the images reach far; a wider range only costs
    // wavenumbers).
    const double hmin = std::min((x.tail(nxc) - x.head(nxc)).minCoeff(), (z.tail(nzc) - z.head(nzc)).minCoeff());
    if (!(rmax > 0)) rmax = x[nxc] - x[0];
    rmin = std::max(rmin, hmin);
    rmax = std::max(rmax * 3.0, 10.0 * rmin);
    // The data are differences of potentials, and where the ground is far more
    // conductive than at a source its secondary potential is many times the
    // total: a dipole-dipole datum at six spacings shows about 15 times the
    // conductivity contrast times the fit's misfit. The misfit is held below
    // 5e-5 over the section's contrast (4e-5 cost one more wavenumber over a
    // tenfold contrast and gained a hundredth of a percent on such data).
    const double contrast = sg.maxCoeff() / sg.minCoeff();
    const Wavenumbers wn =
        fitWavenumbers(rmin, rmax, settings.wavenumbers, std::clamp(5e-5 / contrast, 1e-8, 1e-4));
    const int nk = static_cast<int>(wn.k.size());

    // The mesh's pattern, its ordering and symbolic factor, the primary
    // potentials and the workers' factors outlive the call in the cache.
    PotkernCache own;
    PotkernCache::Impl* cache = &own.state();
    std::unique_lock<std::mutex> lock;
    {
        PotkernCache& shared = given ? *given : sharedCache();
        std::unique_lock<std::mutex> l(shared.state().busy, std::try_to_lock);
        if (l.owns_lock()) {
            cache = &shared.state();
            lock = std::move(l);
        }
    }
    PotkernCache::Impl& C = *cache;
    C.prepare(x, z, ox, oz, obsNode, obsW);
    const Pattern& pat = C.pat;
    const int nnz = pat.p[nn];

    // Stiffness and mass with the cell conductivities, in node and in pivot
    // order.
    std::vector<double> sval(nnz, 0.0), mval(nnz, 0.0);
    for (int iz = 0; iz < nzc; ++iz)
        for (int ix = 0; ix < nxc; ++ix) {
            const Element e = element(x[ix + 1] - x[ix], z[iz + 1] - z[iz]);
            const int g[4] = {node(ix, iz), node(ix + 1, iz), node(ix + 1, iz + 1), node(ix, iz + 1)};
            const double sg = sigma(iz, ix);
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    if (g[a] <= g[b]) {
                        const int q = pat.find(g[a], g[b]);
                        sval[q] += sg * e.K[a][b];
                        mval[q] += sg * e.M[a][b];
                    }
        }
    std::vector<double> svalP(nnz), mvalP(nnz);
    for (int q = 0; q < nnz; ++q) {
        svalP[C.pivotEntry[q]] = sval[q];
        mvalP[C.pivotEntry[q]] = mval[q];
    }

    // Transformed primary potentials at the nodes, 4 pi sigma0 u, for all
    // wavenumbers: one table per source depth and distance along x, shared by
    // the sources (on an even line most distances recur). A node on its source
    // gets only the image's part: the cells around it are integrated, not
    // interpolated.
    std::map<double, int> depthGroup;
    for (const Source& S : src) depthGroup.emplace(S.z, static_cast<int>(depthGroup.size()));
    const double qtol = 1e-9 * (x[nxc] - x[0]);
    C.prepareTable(src, depthGroup, wn.k, settings.threads);
    const bool tabled = C.tabled;
    const std::vector<double>& table = C.table;
    // 4 pi sigma0 u of source s at node (jx, jz) for wavenumber kk.
    auto nodal = [&](int s, int jx, int jz, int kk) {
        const std::size_t sl = C.srcSlot[static_cast<std::size_t>(s) * nxn + jx];
        if (tabled) return table[(sl * nk + kk) * nzn + jz];
        const double zs = C.slotGeom[sl].second;
        return primaryUnit(wn.k[kk], C.slotGeom[sl].first, z[jz], zs, 2.0 * surface - zs);
    };

    const int nthreads = workerCount(settings.threads, nk);
    auto parallel = [nthreads](int count, const std::function<void(int)>& body) {
        std::atomic<int> next{0};
        runThreads(nthreads, [&](int) {
            for (int i = next++; i < count; i = next++) body(i);
        });
    };

    std::vector<double> gt, gw, nt, nw;
    gaussLegendre(6, gt, gw);  // triangles at the singular point
    gaussLegendre(4, nt, nw);  // other cells near the source
    const int kNear = std::max(settings.nearCells, 0);

    // Cells near a source: their load is integrated with the exact primary
    // instead of interpolated from the nodes. The difference of the two
    // depends on the cell's place relative to the source only, and is
    // computed once for every such place (on an even line they recur).
    struct NearCell {
        int ix, iz, place;
    };
    // Near a jump the cells across it within jumpReach spacings of the source
    // count as near too. Cells of the source's own conductivity add nothing.
    std::vector<std::vector<NearCell>> near(ns);
    std::map<std::array<long long, 4>, int> placeOf;
    std::vector<std::array<int, 3>> placeCell;  // a source and cell of each place
    // Cells of the node column g that meet [lo, hi].
    auto cellRange = [](const Eigen::VectorXd& g, double lo, double hi, int& c0, int& c1) {
        const int nc = static_cast<int>(g.size()) - 1;
        const double *b = g.data(), *e = g.data() + g.size();
        c0 = std::clamp(static_cast<int>(std::upper_bound(b, e, lo) - b) - 1, 0, nc - 1);
        c1 = std::clamp(static_cast<int>(std::lower_bound(b, e, hi) - b) - 1, 0, nc - 1);
    };
    for (int s = 0; s < ns; ++s) {
        const Source& S = src[s];
        const int grp = depthGroup[S.z];
        int bx0 = std::max(S.cx0 - kNear, 0), bx1 = std::min(S.cx1 + kNear, nxc - 1);
        int bz0 = std::max(S.cz0 - kNear, 0), bz1 = std::min(S.cz1 + kNear, nzc - 1);
        const double reach = hasJump[s] ? settings.jumpReach * spacing[s] : 0.0;
        if (reach > 0) {
            int c0, c1;
            cellRange(x, S.x - reach, S.x + reach, c0, c1);
            bx0 = std::min(bx0, c0);
            bx1 = std::max(bx1, c1);
            cellRange(z, S.z - reach, S.z + reach, c0, c1);
            bz0 = std::min(bz0, c0);
            bz1 = std::max(bz1, c1);
        }
        auto gap = [](double v, double a, double b) { return v < a ? a - v : (v > b ? v - b : 0.0); };
        for (int iz = bz0; iz <= bz1; ++iz)
            for (int ix = bx0; ix <= bx1; ++ix) {
                if (sigma(iz, ix) == S.sigma0) continue;
                const bool box = std::abs(ix - std::clamp(ix, S.cx0, S.cx1)) <= kNear &&
                                 std::abs(iz - std::clamp(iz, S.cz0, S.cz1)) <= kNear;
                if (!box) {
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
                near[s].push_back({ix, iz, it->second});
            }
    }
    // Per place and wavenumber the four nodal loads, for 4 pi sigma0 = 1.
    std::vector<double> nearLoad(placeCell.size() * nk * 4);
    parallel(static_cast<int>(placeCell.size()), [&](int pl) {
        const auto [s, ix, iz] = placeCell[pl];
        Source S = src[s];
        S.sigma0 = 1.0 / (4.0 * kPi);
        const double x0 = x[ix], x1 = x[ix + 1], z0 = z[iz], z1 = z[iz + 1];
        const double a = x1 - x0, bb = z1 - z0;
        const bool singular = ix >= S.cx0 && ix <= S.cx1 && iz >= S.cz0 && iz <= S.cz1;
        const int cols[4] = {ix, ix + 1, ix + 1, ix}, rows[4] = {iz, iz, iz + 1, iz + 1};
        for (int kk = 0; kk < nk; ++kk) {
            const double k = wn.k[kk], k2 = k * k;
            double un[4];
            for (int m = 0; m < 4; ++m) {
                un[m] = nodal(s, cols[m], rows[m], kk);
            }
            double fe[4];
            elementLoad(a, bb, k2, un[0], un[1], un[2], un[3], fe);
            for (double& f : fe) f = -f;
            auto addPoint = [&](double X, double Z, double wq) {
                const Primary pr = primary(S, k, X, Z);
                const double xi = (X - x0) / a, eta = (Z - z0) / bb;
                const double N[4] = {(1 - xi) * (1 - eta), xi * (1 - eta), xi * eta, (1 - xi) * eta};
                const double Nx[4] = {-(1 - eta) / a, (1 - eta) / a, eta / a, -eta / a};
                const double Nz[4] = {-(1 - xi) / bb, -xi / bb, xi / bb, (1 - xi) / bb};
                for (int m = 0; m < 4; ++m) fe[m] += wq * (pr.gx * Nx[m] + pr.gz * Nz[m] + k2 * pr.u * N[m]);
            };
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
            std::copy(fe, fe + 4, nearLoad.begin() + (static_cast<std::size_t>(pl) * nk + kk) * 4);
        }
    });

    // The load of a source comes from the elements whose conductivity is not
    // its own: per primary conductivity the runs of nodes (in node order)
    // that such an element touches, and the runs of nodes that the load
    // reaches (their neighbours before them in the pattern too).
    std::map<double, int> groupOf;
    for (const Source& S : src) groupOf.emplace(S.sigma0, static_cast<int>(groupOf.size()));
    std::vector<int> srcGroup(ns);
    for (int s = 0; s < ns; ++s) srcGroup[s] = groupOf.at(src[s].sigma0);
    std::vector<std::vector<std::array<int, 2>>> activeRuns(groupOf.size()), loadRuns(groupOf.size());
    for (const auto& [s0, g] : groupOf) {
        std::vector<char> active(nn, 0);
        for (int iz = 0; iz < nzc; ++iz)
            for (int ix = 0; ix < nxc; ++ix)
                if (sigma(iz, ix) != s0)
                    active[node(ix, iz)] = active[node(ix + 1, iz)] = active[node(ix, iz + 1)] =
                        active[node(ix + 1, iz + 1)] = 1;
        for (int j = 0; j < nn;) {
            if (!active[j]) {
                ++j;
                continue;
            }
            const int a = j;
            while (j < nn && active[j]) ++j;
            activeRuns[g].push_back({a, j});
            const int lo = std::max(a - nxn - 1, 0);
            if (!loadRuns[g].empty() && loadRuns[g].back()[1] >= lo)
                loadRuns[g].back()[1] = j;
            else
                loadRuns[g].push_back({lo, j});
        }
    }

    // One result per wavenumber, summed in order afterwards, so that the
    // result does not depend on the number of threads.
    std::vector<Eigen::MatrixXd> partial(nk, Eigen::MatrixXd::Zero(np, ns));
    std::atomic<int> nextK{0};
    C.workers.resize(std::max<std::size_t>(C.workers.size(), static_cast<std::size_t>(nthreads)));

    auto solveWavenumbers = [&](int t) {
        if (!C.workers[t]) C.workers[t] = std::make_unique<Worker>();
        Worker& w = *C.workers[t];
        const FactorPattern& F = C.F;
        w.Lx.resize(F.Li.size());
        w.D.resize(nn);
        w.work.assign(nn, 0.0);
        w.av.resize(nnz);
        w.avN.resize(nnz);
        w.a1v.resize(nnz);
        w.up.resize(nn);
        w.rhs.assign(nn, 0.0);
        w.block.resize(static_cast<std::size_t>(nn) * kBlock);
        for (int kk = nextK++; kk < nk; kk = nextK++) {
            const double k = wn.k[kk], k2 = k * k;
            for (int q = 0; q < nnz; ++q) {
                w.av[q] = svalP[q] + k2 * mvalP[q];
                w.avN[q] = sval[q] + k2 * mval[q];
                w.a1v[q] = C.s1val[q] + k2 * C.m1val[q];
            }
            if (!F.factorize(C.pp, C.pi, w.av.data(), w.Lx.data(), w.D.data(), w.work.data()))
                throw Error("potkern: factorisation failed");
            C.paths.solve(F, w.Lx.data(), w.y);

            // Right-hand sides: -int (sigma - sigma0) (grad up . grad v + k^2 up
            // v), with up interpolated from the nodes, -(A - sigma0 A1) up; the
            // cells near the source are integrated with the exact primary instead.
            // Solved forward only, (L D)^-1 P b, in blocks, and read at the
            // points through their paths.
            for (int first = 0; first < ns; first += kBlock) {
                const int count = std::min(kBlock, ns - first);
                std::fill(w.block.begin(), w.block.end(), 0.0);
                for (int s = first; s < first + count; ++s) {
                    const Source& S = src[s];
                    const double c0 = 1.0 / (4.0 * kPi * S.sigma0);
                    const int g = srcGroup[s];
                    double* up = w.up.data();
                    const std::size_t slots = static_cast<std::size_t>(s) * nxn;
                    for (const auto& [a, e] : loadRuns[g])
                        for (int j = a; j < e; ++j) {
                            const int jx = j % nxn, jz = j / nxn;
                            up[j] = c0 * (tabled ? table[(static_cast<std::size_t>(C.srcSlot[slots + jx]) * nk + kk) *
                                                             nzn +
                                                         jz]
                                                 : nodal(s, jx, jz, kk));
                        }
                    // The pattern's columns hold the neighbours before the
                    // node and end on its diagonal.
                    double* b = w.rhs.data();
                    const double s0 = S.sigma0;
                    for (const auto& [a, e] : activeRuns[g])
                        for (int j = a; j < e; ++j) {
                            const int last = pat.p[j + 1] - 1;
                            const double uj = up[j];
                            double bj = -(w.avN[last] - s0 * w.a1v[last]) * uj;
                            for (int q = pat.p[j]; q < last; ++q) {
                                const int i = pat.i[q];
                                const double v = w.avN[q] - s0 * w.a1v[q];
                                b[i] -= v * uj;
                                bj -= v * up[i];
                            }
                            b[j] += bj;
                        }
                    for (const NearCell& nc : near[s]) {
                        const double d = sigma(nc.iz, nc.ix) - s0;
                        if (d == 0) continue;
                        const double* fe = nearLoad.data() + (static_cast<std::size_t>(nc.place) * nk + kk) * 4;
                        const double f = d * c0;
                        b[node(nc.ix, nc.iz)] -= f * fe[0];
                        b[node(nc.ix + 1, nc.iz)] -= f * fe[1];
                        b[node(nc.ix + 1, nc.iz + 1)] -= f * fe[2];
                        b[node(nc.ix, nc.iz + 1)] -= f * fe[3];
                    }
                    // In pivot order, interleaved.
                    double* bp = w.block.data() + (s - first);
                    for (const auto& [a, e] : loadRuns[g])
                        for (int j = a; j < e; ++j) {
                            bp[static_cast<std::size_t>(C.pinv[j]) * kBlock] = b[j];
                            b[j] = 0;
                        }
                }
                forwardSolve(F, w.Lx.data(), w.block.data());
                Eigen::MatrixXd& acc = partial[kk];
                const double wk = wn.w[kk];
                const int nu = static_cast<int>(C.paths.pivots.size());
                w.zu.resize(nu, count);
                for (int r = 0; r < nu; ++r) {
                    const int j = C.paths.pivots[r];
                    const double* xj = w.block.data() + static_cast<std::size_t>(j) * kBlock;
                    const double dinv = 1.0 / w.D[j];
                    for (int s = 0; s < count; ++s) w.zu(r, s) = xj[s] * dinv;
                }
                acc.middleCols(first, count).noalias() += wk * (w.y.transpose() * w.zu);
            }
        }
    };
    runThreads(nthreads, solveWavenumbers);

    for (const Eigen::MatrixXd& p : partial) phi += p;

    addPrimary();
    return phi;
}

}  // namespace veld
