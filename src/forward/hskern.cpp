#include "forward/hskern.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/printf.h>

#include "base/error.hpp"
#include "forward/quadrature.hpp"

namespace veld {
namespace {

constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Strike integral.
//
// With u = r - P and v = r - Q in the (x, z) plane, a = max(|u|, |v|),
// b = min(|u|, |v|) and m = 1 - b^2/a^2:
//
//   J0 = int_0^inf dy / ((a^2+y^2)^1.5 (b^2+y^2)^1.5)
//      = (E (2-m)/(1-m) - 2 K) / (a^5 m^2)
//   J2 = int_0^inf y^2 dy / ((a^2+y^2)^1.5 (b^2+y^2)^1.5)
//      = ((2-m) K - 2 E) / (a^3 m^2)
//
// and the strike integral of (u.v + y^2) / (|r-P|^3 |r-Q|^3) is 2 (u.v J0 + J2).
// Both numerators cancel to O(m^2) for small m, where their power series is used.

struct KE {
    double K, E;
};

// Complete elliptic integrals of the first and second kind for the parameter
// m = 1 - m1, by the arithmetic-geometric mean. m1 > 0.
KE ellipke(double m1) {
    double a = 1.0;
    double b = std::sqrt(m1);
    double sum = 0.5 * (1.0 - m1);  // sum of 2^(n-1) c_n^2, c_0^2 = m
    double w = 0.5;
    for (int it = 0; it < 60; ++it) {
        const double c = 0.5 * (a - b);
        const double an = 0.5 * (a + b);
        b = std::sqrt(a * b);
        a = an;
        w *= 2.0;
        sum += w * c * c;
        if (c <= 1e-9 * a) break;
    }
    const double K = kPi / (2.0 * a);
    return {K, K * (1.0 - sum)};
}

constexpr int kSeriesTerms = 14;
constexpr double kSeriesLimit = 0.05;

struct StrikeSeries {
    // J0 a^5 = sum j0[i] m^i, J2 a^3 = sum j2[i] m^i
    std::array<double, kSeriesTerms> j0{}, j2{};
    StrikeSeries() {
        constexpr int n = kSeriesTerms + 2;
        std::array<double, n> k{}, e{};
        double c = 1.0;  // (2n)! / (4^n n!^2)
        for (int i = 0; i < n; ++i) {
            if (i > 0) c *= (2.0 * i - 1.0) / (2.0 * i);
            k[i] = c * c;
            e[i] = -k[i] / (2.0 * i - 1.0);
        }
        for (int i = 2; i < n; ++i) {
            double num0 = 0.0;  // E (2 + m + m^2 + ...) - 2K
            for (int j = 0; j <= i; ++j) num0 += e[j] * (i - j == 0 ? 2.0 : 1.0);
            num0 -= 2.0 * k[i];
            const double num2 = 2.0 * k[i] - k[i - 1] - 2.0 * e[i];  // (2-m)K - 2E
            j0[i - 2] = 0.5 * kPi * num0;
            j2[i - 2] = 0.5 * kPi * num2;
        }
    }
};

const StrikeSeries& strikeSeries() {
    static const StrikeSeries s;
    return s;
}

// Strike integral of grad(1/|r-P|) . grad(1/|r-Q|) at u = r - P, v = r - Q.
inline double strike(double ux, double uz, double vx, double vz) {
    const double A = ux * ux + uz * uz;
    const double B = vx * vx + vz * vz;
    const double uv = ux * vx + uz * vz;
    const double a2 = std::max(A, B);
    const double b2 = std::min(A, B);
    const double m = (a2 - b2) / a2;
    double j0, j2;  // J0 a^5, J2 a^3
    if (m < kSeriesLimit) {
        const StrikeSeries& s = strikeSeries();
        j0 = s.j0[kSeriesTerms - 1];
        j2 = s.j2[kSeriesTerms - 1];
        for (int i = kSeriesTerms - 2; i >= 0; --i) {
            j0 = j0 * m + s.j0[i];
            j2 = j2 * m + s.j2[i];
        }
    } else {
        const double m1 = b2 / a2;
        const KE ke = ellipke(m1);
        const double mm = m * m;
        j0 = (ke.E * (1.0 + m1) / m1 - 2.0 * ke.K) / mm;
        j2 = ((1.0 + m1) * ke.K - 2.0 * ke.E) / mm;
    }
    const double ia3 = 1.0 / (a2 * std::sqrt(a2));
    return 2.0 * (uv * j0 / a2 + j2) * ia3;
}

// ---------------------------------------------------------------------------
// Poles and images.

struct Pt {
    double x, z;
};

struct PoleSet {
    struct Term {
        double px, pz, qx, qz, w;
    };
    std::array<Term, 4> terms{};
    int nterms = 0;
    std::array<Pt, 4> sing{};  // distinct singular points, sorted
    int nsing = 0;

    PoleSet(const Eigen::Vector2d& p1, const Eigen::Vector2d& p2) {
        // A pole on the surface coincides with its image: one term of weight 2.
        auto images = [](const Eigen::Vector2d& p, std::array<Pt, 2>& pts, std::array<double, 2>& w) {
            if (p(1) == 0.0) {
                pts[0] = {p(0), 0.0};
                w[0] = 2.0;
                return 1;
            }
            pts[0] = {p(0), p(1)};
            pts[1] = {p(0), -p(1)};
            w[0] = w[1] = 1.0;
            return 2;
        };
        std::array<Pt, 2> ps, qs;
        std::array<double, 2> pw, qw;
        const int np = images(p1, ps, pw);
        const int nq = images(p2, qs, qw);
        const double scale = 1.0 / (16.0 * kPi * kPi);
        for (int i = 0; i < np; ++i)
            for (int j = 0; j < nq; ++j)
                terms[nterms++] = {ps[i].x, ps[i].z, qs[j].x, qs[j].z, pw[i] * qw[j] * scale};
        std::array<Pt, 4> all{};
        int n = 0;
        for (int i = 0; i < np; ++i) all[n++] = ps[i];
        for (int j = 0; j < nq; ++j) all[n++] = qs[j];
        std::sort(all.begin(), all.begin() + n,
                  [](const Pt& a, const Pt& b) { return a.x < b.x || (a.x == b.x && a.z < b.z); });
        for (int i = 0; i < n; ++i) {
            if (nsing > 0 && sing[nsing - 1].x == all[i].x && sing[nsing - 1].z == all[i].z) continue;
            sing[nsing++] = all[i];
        }
    }

    double eval(double x, double z) const {
        double s = 0.0;
        for (int t = 0; t < nterms; ++t) {
            const Term& T = terms[t];
            s += T.w * strike(x - T.px, z - T.pz, x - T.qx, z - T.qz);
        }
        return s;
    }
};

// ---------------------------------------------------------------------------
// Quadrature.

constexpr int kMaxOrder = 10;

struct GaussRule {
    std::vector<double> t, w;  // nodes and weights on [0, 1]
};

struct GaussTable {
    std::array<GaussRule, kMaxOrder + 1> rule;
    GaussTable() {
        for (int n = 1; n <= kMaxOrder; ++n) gaussLegendre(n, rule[n].t, rule[n].w);
    }
};

const GaussTable& gauss() {
    static const GaussTable g;
    return g;
}

// A singular point closer to a rectangle than this times its diagonal makes
// the rectangle split.
constexpr double kNear = 1.0;
// Splitting ends at this depth, and once a cell has been cut into this many
// rectangles: the parts left are integrated by their rule as they are. Two
// poles far closer together than the cell that holds them make the parts
// between them split again and again, their number growing with the cell's
// size over the poles' distance: a pair 1 mm apart in a cell 5 m wide takes a
// quarter of the count, a pair 1e-7 m apart in a 1 m cell would take 200
// times the count.
constexpr int kMaxDepth = 48;
constexpr long kMaxRects = 1L << 20;
constexpr int kDuffyOrder = 8;

class CellIntegrator {
public:
    explicit CellIntegrator(const PoleSet& ps) : ps_(ps), g_(gauss()) {}

    double cell(double x0, double x1, double z0, double z1) const {
        rects_ = 0;
        return rect(x0, x1, z0, z1, 0);
    }

private:
    double rect(double x0, double x1, double z0, double z1, int depth) const {
        const double w = x1 - x0;
        const double h = z1 - z0;
        if (!(w > 0.0 && h > 0.0)) return 0.0;
        const double diag = std::hypot(w, h);
        const double tol = 1e-10 * diag;
        const bool deep = depth >= kMaxDepth || ++rects_ > kMaxRects;

        int corner = -1;
        bool manyCorners = false;
        for (int s = 0; s < ps_.nsing; ++s) {
            const Pt& p = ps_.sing[s];
            if (p.x < x0 - tol || p.x > x1 + tol || p.z < z0 - tol || p.z > z1 + tol) continue;
            const bool inX = p.x > x0 + tol && p.x < x1 - tol;
            const bool inZ = p.z > z0 + tol && p.z < z1 - tol;
            if ((inX || inZ) && !deep) {
                // Split so that the point becomes a corner of each part.
                const double xs[3] = {x0, p.x, x1};
                const double zs[3] = {z0, p.z, z1};
                const int nxp = inX ? 2 : 1;
                const int nzp = inZ ? 2 : 1;
                double sum = 0.0;
                for (int i = 0; i < nxp; ++i)
                    for (int j = 0; j < nzp; ++j) {
                        const double ax = inX ? xs[i] : x0, bx = inX ? xs[i + 1] : x1;
                        const double az = inZ ? zs[j] : z0, bz = inZ ? zs[j + 1] : z1;
                        sum += rect(ax, bx, az, bz, depth + 1);
                    }
                return sum;
            }
            if (inX || inZ) continue;
            const int c = (std::abs(p.x - x0) <= tol ? 0 : 1) + (std::abs(p.z - z0) <= tol ? 0 : 2);
            if (corner >= 0 && corner != c) manyCorners = true;
            corner = c;
        }
        if (manyCorners && !deep) return quarters(x0, x1, z0, z1, depth);

        const double cx = (corner & 1) ? x1 : x0;
        const double cz = (corner & 2) ? z1 : z0;
        double dmin = std::numeric_limits<double>::infinity();
        for (int s = 0; s < ps_.nsing; ++s) {
            const Pt& p = ps_.sing[s];
            if (corner >= 0 && std::abs(p.x - cx) <= tol && std::abs(p.z - cz) <= tol) continue;
            const double dx = std::max({x0 - p.x, 0.0, p.x - x1});
            const double dz = std::max({z0 - p.z, 0.0, p.z - z1});
            dmin = std::min(dmin, std::hypot(dx, dz));
        }
        if (dmin < kNear * diag && !deep) return quarters(x0, x1, z0, z1, depth);
        if (corner >= 0) return duffy(x0, x1, z0, z1, corner);
        const double q = dmin / diag;
        const int n = q < 2.0 ? 5 : q < 4.0 ? 4 : q < 10.0 ? 3 : 2;
        return tensor(x0, x1, z0, z1, n);
    }

    double quarters(double x0, double x1, double z0, double z1, int depth) const {
        const double xm = 0.5 * (x0 + x1);
        const double zm = 0.5 * (z0 + z1);
        return rect(x0, xm, z0, zm, depth + 1) + rect(xm, x1, z0, zm, depth + 1) +
               rect(x0, xm, zm, z1, depth + 1) + rect(xm, x1, zm, z1, depth + 1);
    }

    double tensor(double x0, double x1, double z0, double z1, int n) const {
        const GaussRule& r = g_.rule[n];
        const double w = x1 - x0, h = z1 - z0;
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            const double x = x0 + w * r.t[i];
            double col = 0.0;
            for (int j = 0; j < n; ++j) col += r.w[j] * ps_.eval(x, z0 + h * r.t[j]);
            sum += r.w[i] * col;
        }
        return sum * w * h;
    }

    // The rectangle as two triangles with their apex at the singular corner;
    // the Duffy map cancels the 1/rho singularity there.
    double duffy(double x0, double x1, double z0, double z1, int corner) const {
        // corners counter-clockwise from (x0, z0)
        const Pt c[4] = {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}};
        const int idx[4] = {0, 1, 3, 2};  // corner code -> position in c
        const int k = idx[corner];
        const Pt& a = c[k];
        return triangle(a, c[(k + 1) % 4], c[(k + 2) % 4]) + triangle(a, c[(k + 2) % 4], c[(k + 3) % 4]);
    }

    double triangle(const Pt& a, const Pt& p, const Pt& q) const {
        const GaussRule& r = g_.rule[kDuffyOrder];
        const double ex = p.x - a.x, ez = p.z - a.z;
        const double fx = q.x - p.x, fz = q.z - p.z;
        const double jac = std::abs(ex * (q.z - a.z) - ez * (q.x - a.x));
        double sum = 0.0;
        for (int j = 0; j < kDuffyOrder; ++j) {
            const double dx = ex + r.t[j] * fx, dz = ez + r.t[j] * fz;
            double line = 0.0;
            for (int i = 0; i < kDuffyOrder; ++i) {
                // s = sigma^2 smooths the s log(s) part left after the Duffy map
                const double sg = r.t[i];
                const double s = sg * sg;
                line += r.w[i] * 2.0 * sg * s * ps_.eval(a.x + s * dx, a.z + s * dz);
            }
            sum += r.w[j] * line;
        }
        return sum * jac;
    }

    const PoleSet& ps_;
    const GaussTable& g_;
    mutable long rects_ = 0;  // rectangles of the current cell
};

void checkPole(const Eigen::Vector2d& p) {
    if (!std::isfinite(p(0)) || !std::isfinite(p(1)))
        throw Error(fmt::sprintf("The sensitivity integration: pole position (%g, %g) is not finite", p(0), p(1)));
}

}  // namespace

void checkSensGrid(const Eigen::VectorXd& x, const Eigen::VectorXd& z) {
    auto check = [](const Eigen::VectorXd& v, const char* name) {
        if (v.size() < 2) throw Error(fmt::sprintf("The sensitivity integration: %s needs at least two nodes", name));
        for (Eigen::Index i = 0; i < v.size(); ++i) {
            if (!std::isfinite(v(i)))
                throw Error(fmt::sprintf("The sensitivity integration: node %d of %s is not finite", int(i + 1), name));
            if (i > 0 && v(i) < v(i - 1))
                throw Error(
                    fmt::sprintf("The sensitivity integration: the nodes of %s decrease at node %d", name, int(i + 1)));
        }
    };
    check(x, "x");
    check(z, "z");
}

void hskern(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::Vector2d& p1,
            const Eigen::Vector2d& p2, double* out) {
    checkSensGrid(x, z);
    checkPole(p1);
    checkPole(p2);
    const PoleSet ps(p1, p2);
    const CellIntegrator integ(ps);
    const Eigen::Index nx = x.size() - 1, nz = z.size() - 1;
    for (Eigen::Index j = 0; j < nz; ++j)
        for (Eigen::Index i = 0; i < nx; ++i) out[i + j * nx] = integ.cell(x(i), x(i + 1), z(j), z(j + 1));
}

Eigen::VectorXd hskern(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::Vector2d& p1,
                       const Eigen::Vector2d& p2) {
    checkSensGrid(x, z);
    Eigen::VectorXd out((x.size() - 1) * (z.size() - 1));
    hskern(x, z, p1, p2, out.data());
    return out;
}

double hskernStrike(double x, double z, const Eigen::Vector2d& p1, const Eigen::Vector2d& p2) {
    checkPole(p1);
    checkPole(p2);
    return PoleSet(p1, p2).eval(x, z);
}

}  // namespace veld
