#include "forward/dcfwd2d.hpp"

#include "base/error.hpp"
#include "base/message.hpp"
#include "data/getkonf.hpp"
#include "forward/elementmesh.hpp"
#include "forward/forwardgrid.hpp"
#include "forward/fwd2d1d.hpp"
#include "forward/modelgrid.hpp"
#include "support/surveys.hpp"

#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace veld;
using namespace veld::testing;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Quad {
    int a, b, m, n;  // 1-based electrode numbers, 0 = absent
};

DataSet makeData(const MatrixXd& elec, const std::vector<Quad>& q) {
    DataSet N;
    N.elec = elec;
    const Eigen::Index nd = static_cast<Eigen::Index>(q.size());
    N.a.resize(nd);
    N.b.resize(nd);
    N.m.resize(nd);
    N.n.resize(nd);
    for (Eigen::Index l = 0; l < nd; ++l) {
        N.a[l] = q[l].a;
        N.b[l] = q[l].b;
        N.m[l] = q[l].m;
        N.n[l] = q[l].n;
    }
    N.k = getkonf2d(N);
    N.r = VectorXd::Constant(nd, 100.0);
    return N;
}

MatrixXd surfaceLine(int ne, double spacing = 1.0) {
    MatrixXd e = MatrixXd::Zero(ne, 2);
    for (int i = 0; i < ne; ++i) e(i, 0) = i * spacing;
    return e;
}

// Wenner (all spacings), dipole-dipole (n = 1..8) and pole-pole data of a line.
std::vector<Quad> standardArrays(int ne) {
    std::vector<Quad> q;
    for (int a = 1; 3 * a < ne; ++a)
        for (int i = 1; i + 3 * a <= ne; ++i) q.push_back({i, i + 3 * a, i + a, i + 2 * a});
    for (int n = 1; n <= 8; ++n)
        for (int i = 1; i + n + 2 <= ne; ++i) q.push_back({i, i + 1, i + n + 1, i + n + 2});
    for (int s = 1; s < ne; ++s)
        for (int i = 1; i + s <= ne; ++i) q.push_back({i, 0, i + s, 0});
    return q;
}

ForOptions quiet() {
    ForOptions f;
    f.silent = 1;
    return f;
}

}  // namespace

TEST(Dcfwd2d, HomogeneousHalfSpaceUnderEveryMethod) {
    struct Case {
        const char* name;
        MatrixXd elec;
    };
    // A surface line, and the same line buried 1.5 m deep (a lake bottom).
    MatrixXd buried = surfaceLine(16);
    buried.col(1).setConstant(1.5);
    for (const Case& c : {Case{"surface", surfaceLine(16)}, Case{"buried", buried}}) {
        std::vector<Quad> q = standardArrays(16);
        q.push_back({2, 0, 5, 9});   // pole-dipole
        q.push_back({3, 8, 12, 0});  // dipole-pole
        const DataSet N = makeData(c.elec, q);
        const Model mod = modelfromdata2d(N);
        const double rho = 73.0;
        const MatrixXd M = MatrixXd::Constant(mod.M.rows(), mod.M.cols(), rho);
        const VectorXd Lay = VectorXd::Constant(1, rho);
        for (double method : {1.0, 2.0, 3.0}) {
            ForOptions f = quiet();
            f.method = method;
            const ForwardResponse all = dcfwd2dAll(mod.x, mod.z, M, Lay, N, f);
            const VectorXd R = dcfwd2d(mod.x, mod.z, M, Lay, N, f);
            for (Eigen::Index l = 0; l < N.size(); ++l) {
                EXPECT_NEAR(all.R[l] / rho, 1.0, 1e-6) << c.name << " method " << method << " datum " << l;
                EXPECT_NEAR(R[l] / rho, 1.0, 1e-6) << c.name << " method " << method << " datum " << l;
            }
        }
    }
}

TEST(Dcfwd2d, TwoLayerEarthMatchesLayeredResponse) {
    const int ne = 32;
    const DataSet N = makeData(surfaceLine(ne), standardArrays(ne));
    const Model mod = modelfromdata2d(N);
    // The layer boundary on the model node nearest to 3 m.
    Eigen::Index kb = 1;
    for (Eigen::Index k = 1; k < mod.z.size(); ++k)
        if (std::fabs(mod.z[k] - 3) < std::fabs(mod.z[kb] - 3)) kb = k;
    const double h = mod.z[kb];
    for (double rho2 : {10.0, 1000.0}) {
        const double rho1 = 100;
        MatrixXd M(mod.M.rows(), mod.M.cols());
        VectorXd Lay(mod.z.size());
        for (Eigen::Index k = 0; k < mod.z.size(); ++k) Lay[k] = k < kb ? rho1 : rho2;
        for (Eigen::Index k = 0; k < M.cols(); ++k) M.col(k).setConstant(Lay[k]);
        const VectorXd R = dcfwd2d(mod.x, mod.z, M, Lay, N, quiet());
        VectorXd rho(2), zb(2);
        rho << rho1, rho2;
        zb << 0, h;
        const VectorXd R1 = fwd2d1d(N, rho, zb);
        double worst = 0;
        for (Eigen::Index l = 0; l < N.size(); ++l) worst = std::max(worst, std::fabs(R[l] / R1[l] - 1));
        EXPECT_LT(worst, 0.005) << "rho2 " << rho2;
    }
}

TEST(Dcfwd2d, VerticalContactMatchesImageSolution) {
    const int ne = 32;
    const DataSet N = makeData(surfaceLine(ne), standardArrays(ne));
    const Model mod = modelfromdata2d(N);
    const double rho1 = 100, rho2 = 10, xc = 15;  // the contact runs through electrode 16
    MatrixXd M(mod.M.rows(), mod.M.cols());
    for (Eigen::Index i = 0; i < M.rows(); ++i) M.row(i).setConstant(mod.x[i] < xc ? rho1 : rho2);
    ForOptions f = quiet();
    f.fillup = 1;  // the boundary cells continue the edge cells
    const VectorXd R = dcfwd2d(mod.x, mod.z, M, VectorXd::Zero(1), N, f);
    auto U = [&](int p, int s) {
        return (p > 0 && s > 0) ? contactPotential(N.elec(s - 1, 0), N.elec(p - 1, 0), xc, rho1, rho2) : 0.0;
    };
    double sum = 0, worst = 0;
    for (Eigen::Index l = 0; l < N.size(); ++l) {
        const int a = N.a[l], b = N.b[l], m = N.m[l], n = N.n[l];
        const double ra = N.k[l] * (U(m, a) - U(m, b) - U(n, a) + U(n, b));
        const double e = std::fabs(R[l] / ra - 1);
        sum += e;
        worst = std::max(worst, e);
    }
    EXPECT_LT(sum / N.size(), 0.01);
    // Also the dipoles of 1 m right beside the contact (A, B on one side, M, N on the other).
    EXPECT_LT(worst, 0.05);
}

// Large-n dipoles over a conductive layer near the surface magnify the error
// of the transform along strike; beside a contact between two electrodes the
// elements must follow the jump.
TEST(Dcfwd2d, SurveyOverThinConductiveLayerAndBesideContactBetweenElectrodes) {
    const DataSet N = survey1026();
    ASSERT_EQ(N.size(), 1026);
    struct Case {
        KnownModel m;
        double bound;
    };
    // Two layers, the boundary at 2 m; a vertical contact at x = 23.5 m,
    // between electrodes 24 and 25.
    for (const Case& c : {Case{twoLayers(N, 100, 10, 2), 0.0015},
                          Case{verticalContact(N, 23.5, 100, 10), 0.01}}) {
        const VectorXd R = dcfwd2d(c.m.x, c.m.z, c.m.M, c.m.Lay, N, c.m.FOR);
        EXPECT_LT(worstDeviation(R, c.m), c.bound) << c.m.name;
    }
}

namespace {

// A 100 Ohm m line model with a 20 Ohm m and a 500 Ohm m block.
MatrixXd blocks(const Model& mod) {
    MatrixXd M = MatrixXd::Constant(mod.M.rows(), mod.M.cols(), 100.0);
    for (Eigen::Index i = 0; i < M.rows(); ++i)
        for (Eigen::Index k = 0; k < M.cols(); ++k) {
            const double xc = 0.5 * (mod.x[i] + mod.x[i + 1]), zc = 0.5 * (mod.z[k] + mod.z[k + 1]);
            if (xc > 4 && xc < 8 && zc < 2) M(i, k) = 20;
            if (xc > 12 && xc < 17 && zc > 1 && zc < 4) M(i, k) = 500;
        }
    return M;
}

}  // namespace

TEST(Dcfwd2d, ReciprocityOfHeterogeneousModelAndItsMessages) {
    const DataSet N = makeData(surfaceLine(24), standardArrays(24));
    const Model mod = modelfromdata2d(N);
    const MatrixXd M = blocks(mod);
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    const ForwardResponse r = dcfwd2dAll(mod.x, mod.z, M, VectorXd::Constant(1, 100.0), N);
    const Eigen::ArrayXd dev = 2 * (r.R - r.Rrez).array() / (r.R + r.Rrez).array();
    const double sd = std::sqrt((dev - dev.mean()).square().sum() / (dev.size() - 1));
    EXPECT_LT(sd, 0.005);
    ASSERT_EQ(sink.lines().size(), 3u);
    EXPECT_EQ(sink.lines()[0].rfind("Adding boundaries x=", 0), 0u);
    EXPECT_EQ(sink.lines()[1].rfind("Forward Calculation with ", 0), 0u);
    EXPECT_EQ(sink.lines()[2].rfind("ready(", 0), 0u);
    EXPECT_NE(sink.lines()[2].find(fmt::sprintf("), reciprocity error: sd=%.1f%%, max %.1f%%", 100 * sd,
                                                100 * dev.abs().maxCoeff())),
              std::string::npos)
        << sink.lines()[2];
    // R alone is the geometric mean; the message is the same.
    const VectorXd R = dcfwd2d(mod.x, mod.z, M, VectorXd::Constant(1, 100.0), N);
    for (Eigen::Index l = 0; l < N.size(); ++l) EXPECT_NEAR(R[l], std::sqrt(r.R[l] * r.Rrez[l]), 1e-9 * R[l]);
    EXPECT_EQ(sink.lines().back().substr(sink.lines().back().find(')')), sink.lines()[2].substr(sink.lines()[2].find(')')));
}

// An electrode a hair beside another (a position typed with one digit too
// many): the response keeps the reciprocity of the plain line, and the
// element mesh stays within a few times the plain line's.
TEST(Dcfwd2d, AnElectrodeCloseBesideAnotherKeepsReciprocityAndTheMeshSmall) {
    const int ne = 21;
    const MatrixXd line = surfaceLine(ne, 2.0);
    const DataSet plain = makeData(line, standardArrays(ne));
    // Cells of 1 m under thin layers, as the batch program builds them.
    Model mod;
    mod.x = VectorXd::LinSpaced(51, -5, 45);
    mod.z.resize(12);
    mod.z << 0, 0.3, 0.6, 0.9, 1.21, 1.51, 1.81, 2.11, 2.55, 3.1, 3.9, 5.1;
    // Resistivities that change from cell to cell, as an inverted model's do.
    MatrixXd M(50, 11);
    for (Eigen::Index i = 0; i < M.rows(); ++i)
        for (Eigen::Index k = 0; k < M.cols(); ++k)
            M(i, k) = 100 * (1 + 0.4 * std::sin(mod.x[i] / 3)) * (1 + 0.2 * std::cos(mod.z[k] + 0.5 * i));
    const VectorXd Lay = VectorXd::Constant(1, 100.0);
    auto worst = [&](const DataSet& N) {
        const ForwardResponse r = dcfwd2dAll(mod.x, mod.z, M, Lay, N, quiet());
        return (2 * (r.R - r.Rrez).array() / (r.R + r.Rrez).array()).abs().maxCoeff();
    };
    auto meshNodes = [&](const DataSet& N) {
        const ForwardGrid G = forwardgrid(mod.x, mod.z, M, Lay, N.elec, quiet());
        const VectorXd ex = N.elec.col(0), ez = N.elec.col(1);
        return fe::elementMesh(G.X, G.Z, G.Sigmac, ex, ez, ex, ez, PotkernSettings{}).nodes();
    };
    const double plainWorst = worst(plain);
    const int plainNodes = meshNodes(plain);
    for (double d : {0.01, 0.001, 1e-4}) {
        MatrixXd elec(ne + 1, 2);
        elec << line, Eigen::RowVector2d(20 + d, 0);
        std::vector<Quad> q = standardArrays(ne);
        q.push_back({10, 13, 11, ne + 1});  // the close pair as the potential dipole
        q.push_back({ne + 1, 14, 12, 13});  // the added electrode as a current electrode
        const DataSet N = makeData(elec, q);
        EXPECT_LT(worst(N), std::max(2 * plainWorst, 0.005)) << "d = " << d;
        EXPECT_LT(meshNodes(N), 3 * plainNodes) << "d = " << d;
    }
}

TEST(Dcfwd2d, SourcesAndSumsOfEachMethod) {
    // Pole-pole, pole-dipole and dipole-dipole data of an 8-electrode line.
    const DataSet N = makeData(surfaceLine(8), {{1, 0, 3, 0}, {2, 0, 4, 6}, {5, 6, 8, 7}, {3, 0, 7, 0}});
    const Model mod = modelfromdata2d(N);
    const MatrixXd M = blocks(mod);
    const VectorXd Lay = VectorXd::Constant(1, 100.0);
    const ForwardResponse all = dcfwd2dAll(mod.x, mod.z, M, Lay, N, quiet());
    ASSERT_EQ(all.MEA.rows(), 8);
    ASSERT_EQ(all.MEA.cols(), 8);
    for (int e = 0; e < 8; ++e) EXPECT_EQ(all.MEA(e, e), 0.0);
    // Pole-pole: the normal sum is k U(M, A), the reciprocal one k U(A, M).
    EXPECT_DOUBLE_EQ(all.R[0], N.k[0] * all.MEA(2, 0));
    EXPECT_DOUBLE_EQ(all.Rrez[0], N.k[0] * all.MEA(0, 2));
    EXPECT_DOUBLE_EQ(all.R[1], N.k[1] * (all.MEA(3, 1) - all.MEA(5, 1)));
    EXPECT_DOUBLE_EQ(all.Rrez[1], N.k[1] * (all.MEA(1, 3) - all.MEA(1, 5)));

    // Method 1: the sources are the distinct A and B electrodes (1, 2, 3, 5, 6).
    ForOptions f1 = quiet();
    f1.method = 1;
    const ForwardResponse cur = dcfwd2dAll(mod.x, mod.z, M, Lay, N, f1);
    ASSERT_EQ(cur.MEA.cols(), 5);
    EXPECT_DOUBLE_EQ(cur.R[1], N.k[1] * (cur.MEA(3, 1) - cur.MEA(5, 1)));
    EXPECT_DOUBLE_EQ(cur.R[2], N.k[2] * (cur.MEA(7, 3) - cur.MEA(7, 4) - cur.MEA(6, 3) + cur.MEA(6, 4)));
    for (Eigen::Index l = 0; l < N.size(); ++l) EXPECT_NEAR(cur.R[l] / all.R[l], 1.0, 2e-3);

    // Method 2: sources at M and N (3, 4, 6, 7, 8); R is the reciprocal sum.
    ForOptions f2 = quiet();
    f2.method = 2;
    const ForwardResponse pot = dcfwd2dAll(mod.x, mod.z, M, Lay, N, f2);
    ASSERT_EQ(pot.MEA.cols(), 5);
    EXPECT_EQ(pot.R, pot.Rrez);
    EXPECT_DOUBLE_EQ(pot.R[0], N.k[0] * pot.MEA(0, 0));
    for (Eigen::Index l = 0; l < N.size(); ++l) EXPECT_NEAR(pot.R[l] / all.Rrez[l], 1.0, 2e-3);

    // Any other method is every electrode a source.
    ForOptions f3 = quiet();
    f3.method = 3;
    EXPECT_EQ(dcfwd2dAll(mod.x, mod.z, M, Lay, N, f3).MEA, all.MEA);
}

TEST(Dcfwd2d, BuriedElectrodesKeepTheOneSidedResponse) {
    // A surface line with electrodes 3 and 6 buried (a borehole, a lake bottom).
    MatrixXd elec = surfaceLine(8);
    elec(2, 1) = 1.5;
    elec(5, 1) = 2.0;
    // 0: M buried, no B; 1: A buried, no N; 2: both rules, the A rule wins;
    // 3: M buried but B present; 4: surface dipole-dipole.
    const DataSet N = makeData(elec, {{1, 0, 3, 4}, {6, 7, 2, 0}, {3, 0, 6, 0}, {1, 2, 6, 7}, {1, 2, 4, 5}});
    const Model mod = modelfromdata2d(N);
    MatrixXd Mh = MatrixXd::Constant(mod.M.rows(), mod.M.cols(), 100.0);
    Mh.topRows(Mh.rows() / 2).array() *= 3.0;  // left half more resistive
    const VectorXd Lay = VectorXd::Zero(1);
    ForOptions f = quiet();
    f.fillup = 1;
    const ForwardResponse all = dcfwd2dAll(mod.x, mod.z, Mh, Lay, N, f);
    const VectorXd R = dcfwd2d(mod.x, mod.z, Mh, Lay, N, f);
    EXPECT_DOUBLE_EQ(R[0], all.R[0]);
    EXPECT_DOUBLE_EQ(R[1], all.Rrez[1]);
    EXPECT_DOUBLE_EQ(R[2], all.Rrez[2]);
    EXPECT_DOUBLE_EQ(R[3], std::sqrt(std::fabs(all.R[3] * all.Rrez[3])));
    EXPECT_DOUBLE_EQ(R[4], std::sqrt(std::fabs(all.R[4] * all.Rrez[4])));
    EXPECT_GE(R.minCoeff(), 0.0);
}

TEST(Dcfwd2d, SilentWritesNothingAndBadResistivitiesAreErrors) {
    const DataSet N = makeData(surfaceLine(6), {{1, 2, 4, 5}, {1, 0, 3, 0}});
    const Model mod = modelfromdata2d(N);
    MatrixXd M = MatrixXd::Constant(mod.M.rows(), mod.M.cols(), 50.0);
    const VectorXd Lay = VectorXd::Constant(1, 50.0);
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    const VectorXd R = dcfwd2d(mod.x, mod.z, M, Lay, N, quiet());
    EXPECT_TRUE(sink.lines().empty());
    EXPECT_NEAR(R[0] / 50.0, 1.0, 1e-6);
    for (double bad : {0.0, -10.0, std::numeric_limits<double>::quiet_NaN()}) {
        MatrixXd Mb = M;
        Mb(2, 1) = bad;
        EXPECT_THROW(dcfwd2d(mod.x, mod.z, Mb, Lay, N, quiet()), Error) << bad;
    }
}

// A response that is not a finite number (a factor that overflows, or is
// none) ends the calculation naming its datum, before its reciprocity is
// reported, under every choice of sources.
TEST(Dcfwd2d, AResponseThatIsNotFiniteIsAnErrorNamingItsDatum) {
    const DataSet N = makeData(surfaceLine(8), {{1, 4, 2, 3}, {2, 5, 3, 4}, {3, 0, 5, 6}, {5, 8, 6, 7}});
    const Model mod = modelfromdata2d(N);
    const MatrixXd M = MatrixXd::Constant(mod.M.rows(), mod.M.cols(), 50.0);
    const VectorXd Lay = VectorXd::Constant(1, 50.0);
    struct Case {
        Eigen::Index datum;
        double k;
        std::string err;
    };
    const Case cases[] = {
        {0, 1.7e308, "datum 1 (A=1, B=4, M=2, N=3) has a forward response that is not finite: Inf"},
        {1, std::numeric_limits<double>::quiet_NaN(),
         "datum 2 (A=2, B=5, M=3, N=4) has a forward response that is not finite: NaN"},
        {2, -std::numeric_limits<double>::infinity(), "datum 3 (A=3, M=5, N=6) has a forward response that is not "
                                                      "finite: "},
    };
    for (const Case& c : cases)
        for (double method : {1.0, 2.0, 3.0}) {
            DataSet bad = N;
            bad.k(c.datum) = c.k;
            ForOptions f;
            f.method = method;
            LineListSink sink;
            ScopedMessageSink scope(&sink);
            try {
                dcfwd2d(mod.x, mod.z, M, Lay, bad, f);
                ADD_FAILURE() << "taken: " << c.err << ", method " << method;
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()).rfind(c.err, 0), 0u) << e.what();
            }
            for (const std::string& line : sink.lines()) EXPECT_EQ(line.find("ready"), std::string::npos) << line;
        }
}

TEST(Dcfwd2d, BoundaryCellsWithinTheirBoundsKeepTheResponseAndBeyondThemAreRefused) {
    // A block of 73 Ohm m in a background of 100: the boundary cells carry the background.
    const DataSet N = makeData(surfaceLine(12), standardArrays(12));
    const Model mod = modelfromdata2d(N);
    const MatrixXd M = MatrixXd::Constant(mod.M.rows(), mod.M.cols(), 73.0);
    auto response = [&](double zusatz, double rand, double prolong) {
        ForOptions f = quiet();
        f.zusatz = zusatz;
        f.rand = rand;
        f.prolong = prolong;
        return dcfwd2d(mod.x, mod.z, M, VectorXd(), N, f);
    };
    const VectorXd R0 = response(2, 4, 4);
    struct Case {
        double zusatz, rand, prolong;
        bool taken;
    };
    for (const Case& c : {Case{0, 1, 1000, true}, Case{2, 9, 4, true}, Case{0, 1, 1e6, false},
                          Case{2, 10, 4, false}, Case{2, 400, 10, false}, Case{2, 1000, 1000, false}}) {
        if (!c.taken) {
            EXPECT_THROW(response(c.zusatz, c.rand, c.prolong), Error) << c.rand << " " << c.prolong;
            continue;
        }
        const VectorXd R = response(c.zusatz, c.rand, c.prolong);
        for (Eigen::Index l = 0; l < N.size(); ++l)
            EXPECT_NEAR(R[l] / R0[l], 1.0, 5e-3) << c.rand << " " << c.prolong << " datum " << l;
    }
}

TEST(Geo2d, FillsMissingPositions) {
    const VectorXd x = VectorXd::LinSpaced(21, -10, 10), z = VectorXd::LinSpaced(11, 0, 10);
    const MatrixXd sig = MatrixXd::Constant(10, 20, 0.01);
    VectorXd sx(2), sz(2), px(3);
    sx << -2, 3;
    sz << 0, 0;
    px << -1, 0, 4;
    const MatrixXd full = geo2d(x, z, sig, sx, sz, px, VectorXd::Zero(3));
    EXPECT_EQ(geo2d(x, z, sig, sx, sz, px), full);
    EXPECT_EQ(geo2d(x, z, sig, sx), geo2d(x, z, sig, sx, sz, sx, sz));
    EXPECT_EQ(geo2d(x, z, sig, sx, sz), geo2d(x, z, sig, sx, sz, sx, sz));
    EXPECT_NEAR(full(1, 1), 100.0 / (2 * kPi * 3), 1e-9);
}
