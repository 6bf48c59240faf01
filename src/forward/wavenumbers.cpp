#include "forward/wavenumbers.hpp"

#include "base/error.hpp"

#include <Eigen/Dense>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace veld {

namespace {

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
        throw Error(fmt::sprintf("The forward calculation: bad range of electrode distances %g to %g", rmin, rmax));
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

}  // namespace veld
