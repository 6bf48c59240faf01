// The half-space sensitivity against finite differences of the 2-D forward
// response: the two kernels must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/message.hpp"
#include "data/getkonf.hpp"
#include "forward/dcfwd2d.hpp"
#include "forward/modelgrid.hpp"
#include "forward/sensitivity.hpp"

namespace veld {
namespace {

// Raises the resistivity of one cell at a time by 1 %, reruns the forward response and compares
// the change with that cell's column of S.
TEST(SensitivityFiniteDifference, MatchesTheForwardResponseAwayFromElectrodes) {
    LineListSink sink;
    ScopedMessageSink scope(&sink);

    // 12 surface electrodes 1 m apart: Wenner, dipole-dipole, pole-dipole
    DataSet N;
    const int ne = 12;
    N.elec = Eigen::MatrixXd::Zero(ne, 2);
    for (int e = 0; e < ne; ++e) N.elec(e, 0) = e;
    // Each row gives a, b, m and n as electrode numbers counted from 1; a b of 0 means there is no
    // second current electrode, which makes the pole-dipole data.
    const std::vector<std::array<int, 4>> q = {
        {3, 9, 5, 7}, {2, 11, 5, 8}, {5, 4, 7, 8}, {4, 3, 7, 8}, {4, 3, 8, 9}, {3, 0, 6, 7}, {10, 0, 6, 5}};
    const auto nd = Eigen::Index(q.size());
    N.a.resize(nd), N.b.resize(nd), N.m.resize(nd), N.n.resize(nd);
    for (Eigen::Index l = 0; l < nd; ++l) N.a(l) = q[l][0], N.b(l) = q[l][1], N.m(l) = q[l][2], N.n(l) = q[l][3];
    N.r = Eigen::VectorXd::Constant(nd, 100.0);
    N.k = getkonf2d(N);

    const Model mod = modelfromdata2d(N);
    const Eigen::Index nx = mod.x.size() - 1, nz = mod.z.size() - 1;
    // The model has x along its rows and z along its columns.
    const Eigen::MatrixXd M = Eigen::MatrixXd::Constant(nx, nz, 100.0);
    const Eigen::VectorXd Lay = Eigen::VectorXd::Constant(1, 100.0);
    ForOptions FOR;
    FOR.silent = 1;
    // on the default forward grid
    InvOptions INV;
    INV.silent = 1;
    const Eigen::MatrixXd S = std::get<Eigen::MatrixXd>(calcsens2d(mod.x, mod.z, N, INV));
    const Eigen::VectorXd R0 = dcfwd2d(mod.x, mod.z, M, Lay, N, FOR);

    // a cell touches an electrode when an electrode lies on its closed outline
    auto nearElectrode = [&](Eigen::Index i, Eigen::Index j) {
        for (int e = 0; e < ne; ++e) {
            const double ex = N.elec(e, 0), ez = N.elec(e, 1);
            if (ex >= mod.x(i) - 1e-9 && ex <= mod.x(i + 1) + 1e-9 && ez >= mod.z(j) - 1e-9 && ez <= mod.z(j + 1) + 1e-9)
                return true;
        }
        return false;
    };

    int checked = 0;
    // Covers at most the top four layers and every second column, leaving out two columns at
    // either side.
    for (Eigen::Index j = 0; j < std::min<Eigen::Index>(nz, 4); ++j)
        for (Eigen::Index i = 2; i < nx - 2; i += 2) {
            if (nearElectrode(i, j)) continue;
            // Columns of S run through x first, then z.
            const Eigen::Index c = i + j * nx;
            Eigen::MatrixXd M1 = M;
            M1(i, j) *= 1.01;
            const Eigen::VectorXd R1 = dcfwd2d(mod.x, mod.z, M1, Lay, N, FOR);
            for (Eigen::Index l = 0; l < nd; ++l) {
                // S is the derivative of log response by log resistivity: a response 0.1 % higher
                // gives ln(1.001) / ln(1.01), about 0.1.
                const double fd = (std::log(R1(l)) - std::log(R0(l))) / std::log(1.01);
                // Entries below 5 % of the datum's largest are skipped, since a relative bound
                // means little there.
                if (std::abs(S(l, c)) < 0.05 * S.row(l).cwiseAbs().maxCoeff()) continue;
                EXPECT_NEAR(fd, S(l, c), 0.03 * std::abs(S(l, c))) << "datum " << l + 1 << ", cell " << i << "," << j;
                ++checked;
            }
        }
    // Guards against the two filters leaving almost nothing to compare.
    EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace veld
