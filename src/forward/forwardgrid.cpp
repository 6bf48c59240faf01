/*
 * Turns a model grid and its resistivities into the larger grid of conductivities that the
 * potential solver works on. The shape is worked out first from node counts and options, and a
 * size that would not fit is refused before the grid is allocated; the two room functions run that
 * same calculation without building anything. forwardgrid then refines the nodes, continues them
 * outwards with growing boundary cells, records which model cell each grid cell came from and
 * fills the conductivities. The order of the filling matters, since backgrounds are written first
 * and the model over them.
 */
#include "forward/forwardgrid.hpp"

#include <fmt/printf.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "base/message.hpp"
#include "data/gridlimits.hpp"
#include "forward/modelgrid.hpp"
#include "forward/potkern.hpp"

namespace veld {
namespace {

// The negated test also rejects NaN differences. allFinite is still needed, because a step from 0
// to infinity counts as increasing.
bool increasing(const Eigen::VectorXd& v) {
    for (Eigen::Index i = 1; i < v.size(); ++i)
        if (!(v(i) - v(i - 1) > 0)) return false;
    return v.allFinite();
}

// Splits every interval of v into n equal parts.
Eigen::VectorXd refineNodes(const Eigen::VectorXd& v, int n) {
    if (n <= 1) return v;
    const Eigen::Index ni = v.size() - 1;
    Eigen::VectorXd r(ni * n + 1);
    // The original nodes stay in place at j = 0, and the last one is set on its own below. Nodes
    // 0, 2, 6 with n = 2 give 0, 1, 2, 4, 6.
    for (Eigen::Index k = 0; k < ni; ++k)
        for (int j = 0; j < n; ++j) r(k * n + j) = v(k) + j * (v(k + 1) - v(k)) / n;
    r(ni * n) = v(ni);
    return r;
}

// A whole split factor of at least 1.
int splitFactor(double v) {
    if (!std::isfinite(v) || v < 1) return 1;
    // The cap keeps the cast within the range of int; 2.4 gives 2 and 2.5 gives 3.
    return static_cast<int>(std::min(std::round(v), 1e6));
}

// A count of cells as a person reads it: whole numbers up to 15 digits.
std::string cellCount(double n) { return n < 1e15 ? fmt::sprintf("%.0f", n) : fmt::sprintf("%g", n); }

// A layer background value: positive and finite, else none.
bool isBackground(double v) { return std::isfinite(v) && v > 0; }

// The forward grid's shape, worked out before it is built: refuse(rows,
// cols, setting) is asked first for the vertical refinement alone, then for
// the whole grid with its boundary cells.
struct Shape {
    int zref = 1, ref = 1;
    Eigen::VectorXd Z;  // the model's depth nodes, refined
};

using Refusal = std::function<void(double rows, double cols, const std::string& setting)>;

// Reads refine, rand and zusatz without checking that they are set, so FOR must have been through
// forwardDefaults. x and z need at least two nodes each for the minima below.
Shape forwardShape(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const ForOptions& FOR, const Refusal& refuse) {
    const Eigen::Index nx = x.size() - 1, nz = z.size() - 1;
    Shape s;
    s.zref = FOR.zref ? splitFactor(*FOR.zref) : 1;
    // This question has to come before refineNodes, which allocates zref times as many depth
    // nodes.
    refuse(double(nz) * s.zref, double(nx), fmt::sprintf("Vertical refinement %d", s.zref));
    s.Z = refineNodes(z, s.zref);
    // Refine 0 picks the split that makes the narrowest column about as wide as the thinnest
    // refined row is high. A width of 1 m over rows of 0.25 m gives ref = 4; columns already
    // narrower than the rows stay whole.
    if (*FOR.refine == 0) {
        const double wmin = (x.tail(nx) - x.head(nx)).minCoeff();
        const double tmin = (s.Z.tail(s.Z.size() - 1) - s.Z.head(s.Z.size() - 1)).minCoeff();
        s.ref = splitFactor(std::round(wmin / tmin));
    } else {
        s.ref = splitFactor(*FOR.refine);
    }
    // Boundary cells count twice across, for left and right, and once in depth. Negative or
    // non-finite settings count as none.
    const double cols = double(nx) * s.ref + 2.0 * (std::isfinite(*FOR.rand) ? std::max(0.0, *FOR.rand) : 0) +
                        2.0 * (std::isfinite(*FOR.zusatz) ? std::max(0.0, *FOR.zusatz) : 0);
    const double rows = double(nz) * s.zref + (std::isfinite(*FOR.rand) ? std::max(0.0, *FOR.rand) : 0) +
                        (std::isfinite(*FOR.zusatz) ? std::max(0.0, *FOR.zusatz) : 0);
    refuse(rows, cols,
           fmt::sprintf("Horizontal refinement %d, Vertical refinement %d, Boundary cells %g, Transition cells %g",
                        s.ref, s.zref, *FOR.rand, *FOR.zusatz));
    return s;
}

double leastBytes(double rows, double cols, const Eigen::MatrixXd& elec) {
    // Eight bytes for each conductivity; the solver's share is asked by nodes, one more than the
    // cells in each direction.
    return 8 * rows * cols + potkernLeastBytes(cols + 1, rows + 1, double(elec.rows()));
}

// Refinement and boundaries make the grid grow: it is refused before
// anything of its size is allocated when the forward calculation on it would
// not fit the memory available beside `beside` bytes.
Refusal refusal(const Eigen::MatrixXd& elec, double beside, const std::string& besideText) {
    // elec is captured by reference and must outlive the returned function, while the text is
    // copied.
    return [&elec, beside, besideText](double rows, double cols, const std::string& setting) {
        // Written as a negation so that a NaN product is refused as well as one too large for int.
        if (!(rows * cols < double(std::numeric_limits<int>::max())))
            throw Error(fmt::sprintf("The forward grid would need %sx%s cells (%s), more than %d", cellCount(rows),
                                     cellCount(cols), setting, std::numeric_limits<int>::max()));
        const double bytes = leastBytes(rows, cols, elec) + beside;
        // The common case leaves here, before the text is put together and the electrodes are
        // searched for an outlier.
        if (bytes <= memoryAvailable()) return;
        std::string subject = forwardGridText(rows, cols, setting, elec);
        if (beside > 0) subject += ", with " + besideText + " beside it";
        requireMemory(bytes, subject);
    };
}

// The forward options' fill-ins, and the model grid's nodes as forwardgrid
// takes them.
ForOptions checkedGrid(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const ForOptions& FOR) {
    if (x.size() < 2 || z.size() < 2) throw Error("Forward grid needs at least two nodes in x and in z");
    if (!increasing(x) || !increasing(z)) throw Error("Something is wrong!");
    return forwardDefaults(FOR);
}

}  // namespace

double forwardLeastBytes(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& elec,
                         const ForOptions& FOR) {
    double least = 0;
    // The callback runs twice, and the second call, for the whole grid with its boundary,
    // overwrites the first.
    forwardShape(x, z, checkedGrid(x, z, FOR),
                 [&](double rows, double cols, const std::string&) { least = leastBytes(rows, cols, elec); });
    return least;
}

double requireForwardRoom(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& elec,
                          const ForOptions& FOR, double beside, const std::string& besideText) {
    const Refusal refuse = refusal(elec, beside, besideText);
    double least = 0;
    forwardShape(x, z, checkedGrid(x, z, FOR), [&](double rows, double cols, const std::string& setting) {
        // Throws when the grid does not fit, so a returned value belongs to a grid that passed
        // both questions.
        refuse(rows, cols, setting);
        least = leastBytes(rows, cols, elec);
    });
    return least;
}

std::string forwardGridText(double rows, double cols, const std::string& settings, const Eigen::MatrixXd& elec) {
    std::string text = fmt::sprintf("the forward grid of %s cells (%sx%s, %s)", cellCount(rows * cols),
                                    cellCount(rows), cellCount(cols), settings);
    // The row count is tested first because an empty table may have no column 0 to read.
    if (const auto o = elec.rows() > 0 ? outlyingElectrode(elec.col(0)) : std::nullopt)
        text += "; " + outlyingText(*o, "x");
    return text;
}

std::string forwardGridText(const ForwardGrid& G, const Eigen::MatrixXd& elec) {
    return forwardGridText(double(G.rows()), double(G.cols()),
                           fmt::sprintf("Horizontal refinement %d, Vertical refinement %d", G.ref, G.zref), elec);
}

// Fills unset options alone, so an explicit 0 survives: rand 0 still means no boundary cells.
ForOptions forwardDefaults(ForOptions FOR) {
    if (!FOR.rand) FOR.rand = 4;
    if (!FOR.prolong) FOR.prolong = 4;
    if (!FOR.zusatz) FOR.zusatz = 2;
    if (!FOR.refine) FOR.refine = 0;
    if (!FOR.silent) FOR.silent = 0;
    return FOR;
}

ForwardGrid forwardgrid(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& M,
                        const Eigen::VectorXd& Lay, const Eigen::MatrixXd& elec, const ForOptions& FORin) {
    const ForOptions FOR = forwardDefaults(FORin);
    const bool silent = *FOR.silent != 0;

    if (x.size() < 2 || z.size() < 2)
        throw Error("Forward grid needs at least two nodes in x and in z");
    const int nx = static_cast<int>(x.size() - 1), nz = static_cast<int>(z.size() - 1);
    // M runs along x by rows and along depth by columns, the transpose of Sigmac; the indices swap
    // where it is copied below.
    if (M.rows() != nx || M.cols() != nz)
        throw Error(fmt::sprintf("Model has %dx%d cells but its grid %dx%d", M.rows(), M.cols(), nx, nz));
    if (!increasing(x) || !increasing(z)) throw Error("Something is wrong!");

    ForwardGrid G;
    G.nx = nx;
    G.nz = nz;

    // Backgrounds: fillup ignores them.
    Eigen::VectorXd lay = Lay.size() > 0 ? Lay : Eigen::VectorXd::Zero(1);
    // Zeros are not backgrounds, so with nz + 1 of them the side cells of each layer continue the
    // model's edge cells, and the rows below continue its bottom row. A single zero from an empty
    // Lay instead leaves the sides at the default conductivity.
    if (FOR.fillup && *FOR.fillup != 0) lay = Eigen::VectorXd::Zero(nz + 1);

    const Shape shape = forwardShape(x, z, FOR, refusal(elec, 0, {}));
    G.zref = shape.zref;
    G.ref = shape.ref;
    G.Z = shape.Z;

    // Boundary cells: their distances from the model in edge-cell widths.
    const double rand = std::isfinite(*FOR.rand) ? std::round(*FOR.rand) : 0;
    const double zus = std::isfinite(*FOR.zusatz) ? std::max(0.0, std::round(*FOR.zusatz)) : 0;
    const double prolong = *FOR.prolong;
    std::vector<double> dist;
    if (rand > 0) {
        if (prolong > kMaxBoundaryGrowth)
            throw Error(fmt::sprintf("The boundary cells would grow by the factor %g, more than %.0f (Growth factor)",
                                     prolong, kMaxBoundaryGrowth));
        // Transition cells keep the edge cell's width, then the widths grow by powers of prolong.
        // With zusatz 2, rand 4 and prolong 4 the distances are 1, 2, 6, 22, 86, 342.
        for (int l = 1; l <= zus; ++l) dist.push_back(l);
        for (int l = 1; l <= rand; ++l) {
            dist.push_back((dist.empty() ? 0 : dist.back()) + std::pow(prolong, l));
            if (dist.back() > kMaxBoundaryReach)
                throw Error(fmt::sprintf("The boundary cells would reach beyond %.0f cell widths from the model "
                                         "(Transition cells %g, Boundary cells %g, Growth factor %g)",
                                         kMaxBoundaryReach, *FOR.zusatz, *FOR.rand, prolong));
        }
    }
    G.X = refineNodes(x, G.ref);

    if (rand > 0) {
        const auto nd = static_cast<Eigen::Index>(dist.size());
        G.nb = static_cast<int>(nd);

        const Eigen::Index nX = G.X.size(), nZ = G.Z.size();
        // Taken after refinement, so the distances scale with the split edge cells and not with
        // the model's own.
        const double wl = G.X(1) - G.X(0), wr = G.X(nX - 1) - G.X(nX - 2), wz = G.Z(nZ - 1) - G.Z(nZ - 2);
        Eigen::VectorXd X(nX + 2 * nd), Z(nZ + nd);
        // The left side reads dist backwards, farthest first, to keep X ascending.
        for (Eigen::Index i = 0; i < nd; ++i) {
            X(i) = G.X(0) - wl * dist[nd - 1 - i];
            X(nd + nX + i) = G.X(nX - 1) + wr * dist[i];
            Z(nZ + i) = G.Z(nZ - 1) + wz * dist[i];
        }
        X.segment(nd, nX) = G.X;
        Z.head(nZ) = G.Z;
        G.X = X;
        G.zrand = static_cast<int>(nd);

        // Depth limit; the model's own nodes are never dropped.
        const double width = G.X(G.X.size() - 1) - G.X(0);
        Eigen::Index nZkeep = Z.size();
        // Drops bottom boundary rows while their depth exceeds the grid's full width times
        // sqrt(prolong). With prolong 4 and a width of 100 m, nodes deeper than 200 m go. zrand
        // shrinks along with them, while the side columns stay.
        while (G.zrand > 0 && Z(nZkeep - 1) / std::sqrt(prolong) > width) {
            --nZkeep;
            --G.zrand;
        }
        G.Z = Z.head(nZkeep);

        // Checked again because the growth factor shapes the added nodes: a prolong of 0, for one,
        // would repeat a node.
        if (!increasing(G.X) || !increasing(G.Z)) throw Error("Something is wrong!");
        if (!silent)
            message(fmt::sprintf("Adding boundaries x=%.1f-%.1f  z=%.1f-%.1f", G.X.minCoeff(), G.X.maxCoeff(),
                                 G.Z.minCoeff(), G.Z.maxCoeff()));
    }

    const Eigen::Index nrow = G.Z.size() - 1, ncol = G.X.size() - 1;
    const Eigen::Index mrow = Eigen::Index(nz) * G.zref;  // rows of the model
    const int nb = G.nb;

    G.colModel = Eigen::VectorXi::Constant(ncol, -1);
    // Integer division gives all ref columns of a split the same model column. With nb = 6 and ref
    // = 2, grid columns 6 and 7 map to 0, and 8 and 9 to 1.
    for (Eigen::Index c = 0; c < Eigen::Index(nx) * G.ref; ++c) G.colModel(nb + c) = static_cast<int>(c / G.ref);
    G.rowModel = Eigen::VectorXi::Constant(nrow, -1);
    for (Eigen::Index r = 0; r < mrow; ++r) G.rowModel(r) = static_cast<int>(r / G.zref);

    // Conductivities; later steps overwrite earlier ones.
    const double s0 = isBackground(lay(0)) ? 1.0 / lay(0) : 0.01;
    G.Sigmac = Eigen::MatrixXd::Constant(nrow, ncol, s0);
    if (lay.size() > 1) {
        // The last entry of lay is kept for the rows below the model, so one fewer apply to
        // layers. Layers past nl keep s0 at their sides.
        const Eigen::Index nl = std::min<Eigen::Index>(lay.size() - 1, nz);
        for (Eigen::Index k = 0; k < nl; ++k) {
            auto rows = G.Sigmac.middleRows(k * G.zref, G.zref);
            if (isBackground(lay(k))) {
                rows.setConstant(1.0 / lay(k));
            } else {
                // Fills the whole width from the left edge cell, then the right boundary from the
                // right one; the columns between are overwritten by the model next.
                rows.setConstant(1.0 / M(0, k));
                rows.rightCols(nb).setConstant(1.0 / M(nx - 1, k));
            }
        }
    }
    for (Eigen::Index k = 0; k < nz; ++k)
        for (Eigen::Index i = 0; i < nx; ++i)
            G.Sigmac.block(k * G.zref, nb + i * G.ref, G.zref, G.ref).setConstant(1.0 / M(i, k));
    // With a single value this is the same entry that filled the sides.
    const double last = lay(lay.size() - 1);
    for (Eigen::Index r = mrow; r < nrow; ++r) {
        if (isBackground(last))
            G.Sigmac.row(r).setConstant(1.0 / last);
        else
            G.Sigmac.row(r) = G.Sigmac.row(mrow - 1);
    }

    if (!silent)
        message(fmt::sprintf("Forward Calculation with %dx%d=%d cells (refine=%d,%d)", nrow, ncol, nrow * ncol, G.ref,
                             G.zref));

    // The change is one part in a million, enough that a grid of one uniform conductivity no
    // longer compares as uniform.
    if (elec.cols() >= 2 && (elec.col(1).array() != 0).any()) G.Sigmac(nrow - 1, ncol - 1) *= 1.000001;
    return G;
}

}  // namespace veld
