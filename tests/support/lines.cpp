/*
 * Builds synthetic data sets on electrode lines: positions and quads go in first, then the factors
 * k, which depend on them, and one constant r for every datum.
 */
#include "support/lines.hpp"

#include <numbers>

#include "data/getkonf.hpp"

namespace veld::testing {

Eigen::MatrixXd electrodeLine(int n, double spacing, double depth, double x0) {
    Eigen::MatrixXd e(n, 2);
    for (int i = 0; i < n; ++i) e(i, 0) = x0 + i * spacing, e(i, 1) = depth;
    return e;
}

namespace {

DataSet withQuads(const Eigen::MatrixXd& elec, const std::vector<Quad>& quads) {
    DataSet N;
    N.elec = elec;
    const auto nd = static_cast<Eigen::Index>(quads.size());
    N.a.resize(nd), N.b.resize(nd), N.m.resize(nd), N.n.resize(nd);
    for (Eigen::Index i = 0; i < nd; ++i) {
        const Quad& q = quads[static_cast<std::size_t>(i)];
        N.a(i) = q[0], N.b(i) = q[1], N.m(i) = q[2], N.n(i) = q[3];
    }
    return N;
}

}  // namespace

DataSet dataSet(const Eigen::MatrixXd& elec, const std::vector<Quad>& quads, double r) {
    DataSet N = withQuads(elec, quads);
    N.k = getkonf2d(N);
    N.r = Eigen::VectorXd::Constant(N.size(), r);
    return N;
}

// Electrodes count from 1. With n = 7 and smax = 2, s = 1 gives a = 1 to 4 and s = 2 only {1, 7,
// 3, 5}; an s with 3 * s >= n adds nothing.
std::vector<Quad> wennerQuads(int n, int smax) {
    std::vector<Quad> q;
    for (int s = 1; s <= smax; ++s)
        for (int a = 1; a + 3 * s <= n; ++a) q.push_back({a, a + 3 * s, a + s, a + 2 * s});
    return q;
}

DataSet wennerLine(int n, int smax, double spacing, double r) {
    DataSet N = withQuads(electrodeLine(n, spacing), wennerQuads(n, smax));
    N.k.resize(N.size());
    // m - a is the quad's s, so spacing 2 and s = 3 give 12 pi. This short form relies on the
    // equal gaps wennerQuads makes.
    for (Eigen::Index i = 0; i < N.size(); ++i) N.k(i) = 2 * std::numbers::pi * spacing * (N.m(i) - N.a(i));
    N.r = Eigen::VectorXd::Constant(N.size(), r);
    return N;
}

}  // namespace veld::testing
