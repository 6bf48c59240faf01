/*
 * Inverts synthetic Wenner data for a layered model and checks the resistivities, the response
 * returned with them and the progress lines. The data come either from fwd2d1d for a known model,
 * which the inversion must find again, or from one constant resistivity, which it must leave as it
 * is.
 */
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/getkonf.hpp"
#include "forward/fwd2d1d.hpp"
#include "inversion/full1dinv.hpp"

using namespace veld;
using Eigen::VectorXd;

namespace {

VectorXd vec(std::initializer_list<double> v) {
    VectorXd r(static_cast<Eigen::Index>(v.size()));
    Eigen::Index i = 0;
    for (double x : v) r(i++) = x;
    return r;
}

// Wenner data on 121 surface electrodes 1 m apart, spacings 1 to 35 m.
DataSet wennerLine() {
    DataSet N;
    const int ne = 121;
    N.elec = Eigen::MatrixXd::Zero(ne, 2);
    for (int i = 0; i < ne; ++i) N.elec(i, 0) = i;
    std::vector<int> a, b, m, n;
    // Spacing s leaves 121 - 3 * s starting places, from 118 at s = 1 to 16 at s = 35, which makes
    // 2345 data in all. The widest array spans 105 m.
    for (int s = 1; s <= 35; ++s)
        for (int e = 1; e + 3 * s <= ne; ++e) {
            a.push_back(e);
            m.push_back(e + s);
            n.push_back(e + 2 * s);
            b.push_back(e + 3 * s);
        }
    const auto nd = static_cast<Eigen::Index>(a.size());
    N.a = Eigen::Map<Eigen::VectorXi>(a.data(), nd);
    N.b = Eigen::Map<Eigen::VectorXi>(b.data(), nd);
    N.m = Eigen::Map<Eigen::VectorXi>(m.data(), nd);
    N.n = Eigen::Map<Eigen::VectorXi>(n.data(), nd);
    // The factors are computed from the positions and electrode numbers, so both must be in place
    // first.
    N.k = getkonf(N);
    N.err = VectorXd::Constant(nd, 0.03);
    return N;
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

TEST(Full1dInv, RecoversThreeLayersFromTheirResponse) {
    const VectorXd z = vec({0, 2, 6});
    // One model has its lowest resistivity in the middle layer and the other its highest, so both
    // directions of contrast are tried. The layers reach from 0 to 2 m, from 2 to 6 m and from 6 m
    // down.
    for (const VectorXd& truth : {vec({100, 50, 200}), vec({50, 150, 80})}) {
        DataSet N = wennerLine();
        N.r = fwd2d1d(N, truth, z);
        std::ostringstream out;
        const Full1dResult r = full1dinv(N, z, out);
        ASSERT_EQ(r.Bg.size(), 3);
        for (Eigen::Index j = 0; j < 3; ++j)
            EXPECT_NEAR(r.Bg(j), truth(j), 0.05 * truth(j)) << "layer " << j << " of " << truth.transpose();
        EXPECT_TRUE(r.R.isApprox(fwd2d1d(N, r.Bg, z)));

        const std::vector<std::string> l = lines(out.str());
        // One line for the start and one for each of five iterations; the loop below indexes them,
        // so a wrong count ends the test here.
        ASSERT_EQ(l.size(), 6u);
        for (int i = 1; i <= 5; ++i) EXPECT_EQ(l[i].rfind("It " + std::to_string(i) + ": tau=", 0), 0u) << l[i];
    }
}

// Equal apparent resistivities: the start is the answer, every step is zero
// and the sensitivity stays finite (no Broyden update from a zero step).
TEST(Full1dInv, HomogeneousDataKeepTheMedian) {
    DataSet N = wennerLine();
    N.r = VectorXd::Constant(N.size(), 57.3);
    std::ostringstream out;
    const Full1dResult r = full1dinv(N, vec({0, 1, 3, 6}), out);
    EXPECT_TRUE(r.Bg.isApproxToConstant(57.3, 1e-4));
    EXPECT_TRUE(r.R.allFinite());
    EXPECT_LT(((r.R.array() - 57.3) / 57.3).abs().maxCoeff(), 1e-3);
    const std::vector<std::string> l = lines(out.str());
    ASSERT_EQ(l.size(), 6u);
    // The start model already fits, so the misfit is zero before the first iteration; 57.3 is
    // printed without decimals.
    EXPECT_EQ(l[0].rfind("It 0: min/max=57/57 RMS=0.00%", 0), 0u) << l[0];
    EXPECT_EQ(l[5].rfind("It 5: tau=", 0), 0u) << l[5];
}
