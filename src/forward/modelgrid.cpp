/*
 * Turns electrode positions into the column and layer boundaries of a 2D model grid and fills the
 * cells with one start resistivity. A single helper derives the nodes for both entry points that
 * take a data set, so the one that only tests and the one that builds a model refuse the same
 * data. It fixes the spacing along the line first, because the depth branch for buried electrodes
 * may reuse it. Size checks come before the allocations they guard, and rounding to 1 mm comes
 * last. The check on ready-made nodes stands apart and needs no data set.
 */
#include "forward/modelgrid.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/message.hpp"
#include "base/stats.hpp"
#include "forward/electrodes.hpp"
#include "forward/zparam.hpp"

namespace veld {
namespace {

// a, a+step, ... up to b (no value beyond b).
Eigen::VectorXd colon(double a, double step, double b) {
    // Written as !(step > 0) so that a NaN step also gives the empty vector, which gridNodes later
    // reports as a grid without cells.
    if (!(step > 0) || !std::isfinite(a) || !std::isfinite(b) || b < a) return Eigen::VectorXd();
    // The 1e-10 keeps an end node that division puts just below a whole number: 0.3 / 0.1 gives
    // 2.9999999999999996, yet 0 to 0.3 must have 4 nodes, not 3.
    const auto n = static_cast<Eigen::Index>(std::floor((b - a) / step + 1e-10)) + 1;
    Eigen::VectorXd v(n);
    for (Eigen::Index i = 0; i < n; ++i) v(i) = a + double(i) * step;
    return v;
}

double roundmm(double v) { return std::round(v * 1000) / 1000; }

// Gaps above 1 mm between the sorted distinct values, as the positions are
// written wherever they lie.
std::vector<double> gapsAboveMm(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::vector<double> g;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (fartherThan(v[i] - v[i - 1], 0.001, std::max(std::fabs(v[i]), std::fabs(v[i - 1]))))
            g.push_back(v[i] - v[i - 1]);
    return g;
}

}  // namespace

void requireGridBounds(const Eigen::Ref<const Eigen::VectorXd>& x, const Eigen::Ref<const Eigen::VectorXd>& z) {
    for (const auto& [v, name] : {std::pair{&x, "x"}, std::pair{&z, "z"}}) {
        if (v->size() < 2) throw Error(fmt::sprintf("A grid needs at least two %s nodes, not %d", name, v->size()));
        for (Eigen::Index i = 0; i < v->size(); ++i)
            if (!std::isfinite((*v)(i)) || (i > 0 && !((*v)(i) > (*v)(i - 1))))
                throw Error(fmt::sprintf("The %s nodes of a grid must be finite and ascending (node %d is %g)", name,
                                         static_cast<int>(i + 1), (*v)(i)));
    }
    const Eigen::Index I = x.size() - 1, K = z.size() - 1;
    // The product is taken in double, so it cannot overflow an integer type.
    if (I > kMaxGridColumns || K > kMaxGridLayers || double(I) * double(K) > double(kMaxGridCells))
        throw Error(fmt::sprintf("A grid of %dx%d cells is more than the programs build (%d columns, %d layers, "
                                 "%d cells)",
                                 static_cast<int>(I), static_cast<int>(K), static_cast<int>(kMaxGridColumns),
                                 static_cast<int>(kMaxGridLayers), static_cast<int>(kMaxGridCells)));
}

namespace {

struct GridNodes {
    Eigen::VectorXd x, z;
    double dx = 1;
};

// The nodes of the model grid of N, each count checked before it is built.
GridNodes gridNodes(const DataSet& N, double zusatz) {
    const Eigen::Index ne = N.elec.rows();
    if (ne == 0) throw Error("No electrodes present!");
    std::vector<double> xe(N.elec.data(), N.elec.data() + ne);
    std::vector<double> ze(ne, 0.0);
    if (N.elec.cols() >= 2)
        for (Eigen::Index i = 0; i < ne; ++i) ze[i] = N.elec(i, 1);
    const double xmin = *std::min_element(xe.begin(), xe.end());
    const double xmax = *std::max_element(xe.begin(), xe.end());

    // Spacing along the line.
    double dx;
    const std::vector<double> gaps = gapsAboveMm(xe);
    if (!gaps.empty()) {
        // The median keeps a few wide gaps from stretching the cells: gaps of 1, 1 and 4 give 1.
        dx = roundmm(median(gaps));
    } else {
        dx = (xmax - xmin) / 25;
        if (dx > 0 && std::isfinite(dx)) {
            // A spacing below 1 keeps one significant digit: 0.034 is scaled by 100 to 3.4,
            // rounded to 3 and becomes 0.03. A single electrode has no spread, skips this and gets
            // 1.
            double f = 1;
            while (dx * f < 1) f *= 10;
            dx = std::round(dx * f) / f;
        }
        if (!(dx > 0) || !std::isfinite(dx)) dx = 1;
    }
    // Must precede colon, which allocates as many nodes as the spacing demands.
    gridCellCount(Eigen::Map<const Eigen::VectorXd>(xe.data(), ne), dx, zusatz, kMaxGridColumns, "x", "columns");
    Eigen::VectorXd x = colon(xmin - zusatz * dx, dx, xmax + zusatz * dx);

    // Depth boundaries.
    Eigen::VectorXd z;
    const double dmax = *std::max_element(ze.begin(), ze.end());
    if (!(dmax > 0)) {
        const Eigen::VectorXd z0 = zparam(N);
        z = zparam(N, double(z0.size()), z0(z0.size() - 1));
    } else {
        // Depths closer than 1 mm count as one: the grid is rounded to 1 mm.
        const std::vector<double> dgaps = gapsAboveMm(ze);
        const bool oneDepth = dgaps.empty();
        std::vector<double> xs = xe;
        std::sort(xs.begin(), xs.end());
        const auto nxDistinct = std::unique(xs.begin(), xs.end()) - xs.begin();
        // Layers follow the line's depth sensitivity when the electrodes share one depth or more
        // than half have distinct x. Ten electrodes in two vertical boreholes have 2 distinct x,
        // and 4 > 10 fails, so they take the regular layers below.
        if (oneDepth || 2 * nxDistinct > ne) {
            const Eigen::VectorXd z0 = zparam(N);
            double zm = 0;
            for (double v : ze) zm += v;
            zm /= double(ne);
            const Eigen::VectorXd zb = zparam(N, double(z0.size()), z0(z0.size() - 1));
            double nzone;
            if (oneDepth) {
                nzone = std::round(zm / dx) + 1;
            } else {
                if (zb.size() < 2) throw Error("Cannot derive layer depths: the data give no layer");
                nzone = std::round(zm / zb(1)) + 1;
            }
            // The negated test also catches NaN, and it must come before nzone is converted to an
            // integer size.
            if (!(nzone <= double(kMaxGridLayers)))
                refuseGridSize(Eigen::Map<const Eigen::VectorXd>(ze.data(), ne), 0.0, zm / nzone, nzone, kMaxGridLayers,
                             "z", "layers");
            Eigen::VectorXd zone;
            if (nzone >= 2) zone = Eigen::VectorXd::LinSpaced(Eigen::Index(nzone), 0, zm);
            // The last zone node, at the mean depth zm, is left out because the shifted zb takes
            // over from there. With zm = 2 and dx = 1 at one depth, the zone is 0, 1, 2 and only 0
            // and 1 are kept. The max avoids -1 for an empty zone.
            const Eigen::Index keep = std::max<Eigen::Index>(zone.size() - 1, 0);
            z.resize(keep + zb.size());
            z.head(keep) = zone.head(keep);
            z.tail(zb.size()) = zb.array() + zm;
        } else {
            const double dzel = *std::min_element(dgaps.begin(), dgaps.end());
            // Extra layers are added at the bottom only, so half of zusatz is passed here, where
            // the x check passes it whole for two extended ends.
            gridCellCount(Eigen::Map<const Eigen::VectorXd>(ze.data(), ne), dzel, zusatz / 2, kMaxGridLayers, "z",
                          "layers", 0.0);
            // Depths 1, 1.5 and 2.5 give a step of 0.5 and, with zusatz 1, nodes from 0 to 3.
            z = colon(0, dzel, dmax + zusatz * dzel);
        }
    }
    if (x.size() < 2 || z.size() < 2) throw Error("Cannot build a model grid: the data give no cell");

    return {x.unaryExpr(&roundmm), z.unaryExpr(&roundmm), dx};
}

}  // namespace

// The nodes are discarded; only an exception from gridNodes matters.
void requireModelGrid(const DataSet& N, double zusatz) { gridNodes(N, zusatz); }

Model modelfromdata2d(const DataSet& N, double zusatz) {
    const auto [x, z, dx] = gridNodes(N, zusatz);
    double rq = median(N.r);
    // 134 becomes 130 and 25 becomes 30, while 18.7 stays as it is.
    if (rq > 20) rq = std::round(rq / 10) * 10;

    Model Mod;
    Mod.x = x;
    Mod.z = z;
    // Rows run along x and columns in depth, one fewer each than the nodes.
    Mod.M = Eigen::MatrixXd::Constant(x.size() - 1, z.size() - 1, rq);
    Mod.Lay = Eigen::VectorXd::Constant(1, rq);
    Mod.R = Eigen::VectorXd::Constant(N.r.size(), rq);
    Mod.Cov.resize(0, 0);

    message(fmt::sprintf("Creating new model (%d cells) Rho_0 = %.1f", Mod.M.size(), rq));
    std::string line = fmt::sprintf("x=%.1f..(%.1f)..%.1f  z=", x.minCoeff(), dx, x.maxCoeff());
    for (Eigen::Index i = 0; i < z.size(); ++i) line += fmt::sprintf(i ? " %.1f" : "%.1f", z(i));
    message(line);
    return Mod;
}

}  // namespace veld
