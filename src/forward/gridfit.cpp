/*
 * Compares the electrode positions and a model's shape with the node vectors of a grid and words
 * the mismatch as text, where an empty string means a fit. Both requireDataOnGrid overloads pass a
 * non-empty text to refuse, which throws. The overload with a model looks at its shape first and
 * then hands over to the other, so when both checks would fail the error names the model.
 */
#include "forward/gridfit.hpp"

#include <fmt/printf.h>

#include <cmath>

#include "base/error.hpp"

namespace veld {

using Eigen::Index;

namespace {

std::string gridRange(const Eigen::VectorXd& x, const Eigen::VectorXd& z) {
    if (x.size() == 0 || z.size() == 0) return "(no nodes)";
    return fmt::sprintf("(x=%g..%g m, z=%g..%g m)", x.minCoeff(), x.maxCoeff(), z.minCoeff(), z.maxCoeff());
}

}  // namespace

std::string electrodesOutsideGrid(const DataSet& N, const Eigen::VectorXd& x, const Eigen::VectorXd& z) {
    const Index ne = N.elec.rows();
    if (ne == 0 || N.elec.cols() == 0) return {};
    const bool grid = x.size() >= 2 && z.size() >= 2;
    // With fewer than two nodes either way all four limits are NaN. Each comparison below is then
    // false and every electrode counts as outside. The choice also keeps minCoeff and maxCoeff
    // away from an empty vector.
    const double x0 = grid ? x.minCoeff() - kGridEdgeTolerance : NAN, x1 = grid ? x.maxCoeff() + kGridEdgeTolerance : NAN;
    const double z0 = grid ? z.minCoeff() - kGridEdgeTolerance : NAN, z1 = grid ? z.maxCoeff() + kGridEdgeTolerance : NAN;
    Index first = -1, outside = 0;
    for (Index e = 0; e < ne; ++e) {
        const double ex = N.elec(e, 0), ez = N.elec.cols() > 1 ? N.elec(e, 1) : 0.0;
        // Asked as "inside" so that a NaN coordinate, which fails every comparison, is reported as
        // outside.
        if (ex >= x0 && ex <= x1 && ez >= z0 && ez <= z1) continue;
        if (first < 0) first = e;
        ++outside;
    }
    if (first < 0) return {};
    const double ex = N.elec(first, 0), ez = N.elec.cols() > 1 ? N.elec(first, 1) : 0.0;
    std::string s = fmt::sprintf("electrode %d at x=%g m, z=%g m lies outside the model grid %s",
                                 static_cast<int>(first + 1), ex, ez, gridRange(x, z));
    // The count is added only when it says more than the first sentence: one stray electrode, or a
    // data set of one, gets no suffix.
    if (outside == ne && ne > 1)
        s += fmt::sprintf(" (all %d electrodes lie outside it)", static_cast<int>(ne));
    else if (outside > 1)
        s += fmt::sprintf(" (%d of the %d electrodes lie outside it)", static_cast<int>(outside), static_cast<int>(ne));
    return s;
}

std::string modelOffGrid(const Eigen::MatrixXd& M, const Eigen::VectorXd& x, const Eigen::VectorXd& z) {
    // Cells are one fewer than nodes, so 99 nodes give 98 cells. The floor at 0 keeps an empty
    // vector from giving -1.
    const Index nx = std::max<Index>(x.size() - 1, 0), nz = std::max<Index>(z.size() - 1, 0);
    if (M.rows() == nx && M.cols() == nz) return {};
    return fmt::sprintf("the model holds %dx%d cells, the model grid %s %dx%d", static_cast<int>(M.rows()),
                        static_cast<int>(M.cols()), gridRange(x, z), static_cast<int>(nx), static_cast<int>(nz));
}

namespace {
[[noreturn]] void refuse(const std::string& why) {
    throw Error("The data and the model grid do not belong together: " + why);
}
}  // namespace

void requireDataOnGrid(const DataSet& N, const Eigen::VectorXd& x, const Eigen::VectorXd& z) {
    if (const std::string why = electrodesOutsideGrid(N, x, z); !why.empty()) refuse(why);
}

void requireDataOnGrid(const DataSet& N, const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                       const Eigen::MatrixXd& M) {
    if (const std::string why = modelOffGrid(M, x, z); !why.empty()) refuse(why);
    requireDataOnGrid(N, x, z);
}

}  // namespace veld
