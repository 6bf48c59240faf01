// VTK legacy ASCII export of a model.
#include <algorithm>
#include <cmath>
#include <fmt/printf.h>
#include <numeric>
#include <set>

#include "base/error.hpp"
#include "fileio/vtkexport2d.hpp"
#include "fileio/textfile.hpp"

namespace veld {
namespace {

// Linear interpolation of the surface with straight extrapolation beyond the
// outermost points; points at the same x are taken once (the first).
double surfaceAt(const std::vector<std::pair<double, double>>& pts, double x) {
    // Expects at least one point, sorted by x with no x repeated; a single point means a level
    // surface.
    if (pts.size() == 1) return pts[0].second;
    std::size_t j = 1;
    while (j + 1 < pts.size() && x > pts[j].first) ++j;
    const auto& p = pts[j - 1];
    const auto& q = pts[j];
    // The segment is clamped to the first or last one, which extends it beyond the ends. For
    // (0,10), (10,20), (20,20) x = -5 gives 5 and x = 25 gives 20. The divisor is nonzero because
    // the caller has removed repeated x.
    return p.second + (q.second - p.second) * (x - p.first) / (q.first - p.first);
}

}  // namespace

// M holds one value per cell, x along its rows and z along its columns, so x and z need one more
// entry than M has in each direction. Cells are written with x running fastest, which is also the
// order in which M lies in memory.
void vtkexport2d(const std::string& outfile, const Eigen::MatrixXd& M, const Eigen::VectorXd& x0,
                 const Eigen::VectorXd& z0, const Eigen::MatrixXd& topo, const Eigen::VectorXd& coverage) {
    const Eigen::Index nx = M.rows(), nz = M.cols();
    const Eigen::VectorXd x = x0.size() ? x0 : Eigen::VectorXd::LinSpaced(nx + 1, 0, static_cast<double>(nx));
    Eigen::VectorXd z = z0.size() ? z0 : Eigen::VectorXd::LinSpaced(nz + 1, 0, static_cast<double>(nz));
    const Eigen::Index lx = x.size(), lz = z.size();
    // Depths counted downwards become heights, so surface heights can simply be added to them.
    z = -z;
    if (lx != nx + 1 || lz != nz + 1) throw Error("Array and Vector sizes do not match!");

    std::string out = "# vtk DataFile Version 3.0\nVeldrin 2d grid model\nASCII\n";
    // This comes before the set is filled, since a NaN would break the ordering the set depends
    // on.
    if (!topo.allFinite()) throw Error("The VTK export: topography points must be finite");
    std::set<double> heights;
    if (topo.cols() >= 2)
        for (Eigen::Index r = 0; r < topo.rows(); ++r) heights.insert(topo(r, 1));
    // With fewer than two distinct heights the surface is level and the grid needs no bending.
    const bool rectilinear = topo.size() == 0 || topo.cols() < 2 || heights.size() < 2;
    auto line = [](const Eigen::VectorXd& v) {
        std::string s;
        for (Eigen::Index q = 0; q < v.size(); ++q) s += (q ? " " : "") + fileio::num("%g", v(q));
        return s + "\n";
    };
    Eigen::Index ncells;
    if (rectilinear) {
        // A level surface shifts all layers alike: at height 100, depth 2 is written as 98.
        if (topo.cols() > 1 && topo.rows() > 0) z.array() += topo(0, 1);
        out += "DATASET RECTILINEAR_GRID\n";
        out += fmt::sprintf("DIMENSIONS %d %d %d\n", lx, 1, lz);
        out += fmt::sprintf("X_COORDINATES %d double\n", lx) + line(x);
        out += fmt::sprintf("Y_COORDINATES %d double\n", 1) + fmt::sprintf("%g\n", 0.0);
        out += fmt::sprintf("Z_COORDINATES %d double\n", lz) + line(z);
        ncells = (lx - 1) * (lz - 1);
    } else {
        std::vector<std::pair<double, double>> pts;
        for (Eigen::Index r = 0; r < topo.rows(); ++r) pts.emplace_back(topo(r, 0), topo(r, 1));
        // The stable sort keeps points of equal x in their given order, so that unique retains the
        // one given first.
        std::stable_sort(pts.begin(), pts.end(), [](auto& p, auto& q) { return p.first < q.first; });
        pts.erase(std::unique(pts.begin(), pts.end(), [](auto& p, auto& q) { return p.first == q.first; }),
                  pts.end());
        ncells = M.size();
        out += "DATASET UNSTRUCTURED_GRID\n";
        out += fmt::sprintf("POINTS %d double\n", lx * lz);
        std::vector<double> xz(static_cast<std::size_t>(lx));
        // Surface height above each grid column; every layer below follows it, so cell thickness
        // is preserved.
        for (Eigen::Index i = 0; i < lx; ++i) xz[i] = surfaceAt(pts, x(i));
        for (Eigen::Index k = 0; k < lz; ++k)
            for (Eigen::Index i = 0; i < lx; ++i) out += fileio::num("%g", x(i)) + " 0 " + fileio::num("%g", xz[i] + z(k)) + "\n";
        // Each cell takes five integers: the corner count 4 and four point indices.
        out += fmt::sprintf("CELLS %d %d\n", ncells, 5 * ncells);
        for (Eigen::Index k = 0; k + 1 < lz; ++k)
            for (Eigen::Index i = 0; i + 1 < lx; ++i) {
                // Points are numbered layer by layer, lx to a layer. With lx = 4, k = 1, i = 2 the
                // cell starts at p = 6 and lists 6, 7, 11, 10, going round its outline as a VTK
                // quad requires.
                const Eigen::Index p = k * lx + i;
                out += fmt::sprintf("4 %d %d %d %d\n", p, p + 1, p + lx + 1, p + lx);
            }
        out += fmt::sprintf("CELL_TYPES %d\n", ncells);
        for (Eigen::Index c = 0; c < ncells; ++c) out += "9 ";
        out += "\n";
    }
    out += fmt::sprintf("CELL_DATA %d\n", ncells);
    out += "SCALARS Resistivity(log10) double 1\nLOOKUP_TABLE default\n";
    // Reading M by its storage order matches the cell order above; a value of 100 is written as 2.
    for (Eigen::Index c = 0; c < M.size(); ++c) out += fileio::num("%g", std::log10(M.data()[c])) + " ";
    out += "\n";
    // Coverage is optional: if its size differs from that of M it is left out without an error.
    if (coverage.size() > 0 && coverage.size() == M.size()) {
        out += "SCALARS Coverage double 1\nLOOKUP_TABLE default\n";
        for (Eigen::Index c = 0; c < coverage.size(); ++c) out += fileio::num("%g", coverage(c)) + " ";
        out += "\n";
    }
    fileio::writeTextFile(outfile, out, "File cannot be opened!");
}

}  // namespace veld
