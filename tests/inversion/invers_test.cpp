/*
 * Checks invers against models that the tests compute themselves, on a grid of 6 by 4 cells with
 * 40 random data. Many comparisons go through cglscdp with a regularisation matrix built in the
 * test; the other methods are held against a singular value decomposition or regcgls. The
 * fixture's ctx carries the grid, constraints, chooser and sweep file into the calls, and tests
 * change it between calls, so the blocks of one test depend on their order. Messages land in a
 * sink that hasLine searches, and the sweep file is read back for its variables.
 */
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/random.hpp"
#include <fmt/printf.h>

#include "base/error.hpp"
#include "matfile/matfile.hpp"
#include "base/message.hpp"
#include "eqsolve/cglscdp.hpp"
#include "eqsolve/cglsparcdp.hpp"
#include "eqsolve/regcgls.hpp"
#include "inversion/invers.hpp"
#include "inversion/lkurv.hpp"
#include "inversion/smooth.hpp"

using namespace veld;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

namespace {

using veld::testing::randomMatrix;

// Cells are numbered with x running fastest: column i of layer k is cell i + nx * k. The index
// arithmetic in the tests relies on this.
class InversTest : public ::testing::Test {
protected:
    static constexpr int nx = 6, nz = 4, cells = nx * nz, nd = 40;
    MatrixXd S = randomMatrix(nd, cells, 7, 0.0, 1.0);
    VectorXd dR = randomMatrix(nd, 1, 8).col(0);
    InversContext ctx;
    LineListSink sink;
    // The scope is given the sink's address, so sink has to be declared first: members are built
    // in this order and destroyed in reverse.
    ScopedMessageSink scope{&sink};
    // A folder of its own: the same test may run in another process meanwhile.
    const veld::testing::TempDir folder;
    const std::filesystem::path dir = folder.path();

    void SetUp() override {
        ctx.x = VectorXd::LinSpaced(nx + 1, 0, nx);
        // x and z hold cell boundaries, one more than there are cells. The layers are 1, 1, 1.5
        // and 1.5 thick, and the merging part of FixedAndGroupedCells needs the thicker ones at
        // the bottom.
        ctx.z.resize(nz + 1);
        ctx.z << 0, 1, 2, 3.5, 5;
        ctx.sweepFile = dir / "rhoeta.mat";
    }

    // With auto_ = 2 the given lam is used as it is, without a sweep or a choice, so the result
    // can be compared with reference() at the same lam.
    static InvOptions fixed(double lam, double weight) {
        InvOptions o;
        o.auto_ = 2;
        o.lam = lam;
        o.weight = weight;
        o.silent = 1;
        return o;
    }
    // Reference: the fixed-lambda CGLS with a given regularisation and parameters.
    VectorXd reference(double lam, const SpOrScalar& C, const SpOrScalar& P = 1.0, const VectorXd& dx = {},
                       double err = 0.1) {
        // invers weights each datum by 1 / log(1 + err); for err = 0.1 that is 1 / 0.09531 =
        // 10.492. The same factor has to go in here, or lam would balance against a differently
        // scaled misfit.
        return cglscdp(S, dR, lam, C, VectorXd::Constant(1, 1 / std::log1p(err)), P, dx, {}, 1000, true).x;
    }
    // Searches for a part of a line in everything captured so far. Nothing clears the sink between
    // calls, so a hit may come from an earlier call of the same test.
    bool hasLine(const std::string& text) const {
        for (const auto& l : sink.lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// An empty answer stands for Cancel. seen stays empty until choose is called, which lets a test
// tell whether the chooser was asked at all.
struct RecordingChooser : LambdaChooser {
    std::optional<Eigen::Index> answer;
    std::optional<Sweep> seen;
    std::optional<Eigen::Index> choose(const Sweep& s) override {
        seen = s;
        return answer;
    }
};

// Names and sizes of the variables in a .mat file.
std::map<std::string, size_t> matVariables(const std::filesystem::path& p) {
    // Every variable of the file becomes an entry, so comparing the whole map also catches a
    // variable that should not be there.
    std::map<std::string, size_t> out;
    const MatVars vars = readMat(p.string());
    for (const auto& [name, value] : vars.all())
        out[name] = static_cast<size_t>(vars.get(name).matrix(1, -1).size());
    return out;
}

}  // namespace

TEST(SweepLambdas, SizesOfTheSweep) {
    struct Case {
        double lam;
        Eigen::Index count;
        double last;
    };
    // The values are 1000 * 0.8^k and end with the first one below lam. For lam = 30, k = 15 gives
    // 35.184 and k = 16 gives 28.147, hence 17 values. Equality does not end the sweep, so lam =
    // 1000 still adds 800. For 0 and -3 the end is 1000 * 0.8^31 = 0.9904, the first value below
    // 1.
    for (const Case& c : {Case{0, 32, 0.9904}, Case{-3, 32, 0.9904}, Case{30, 17, 28.147}, Case{1000, 2, 800},
                          Case{1200, 1, 1000}, Case{1250, 1, 1000}}) {
        const VectorXd ak = sweepLambdas(c.lam);
        EXPECT_EQ(ak.size(), c.count) << c.lam;
        EXPECT_EQ(ak(0), 1000.0) << c.lam;
        EXPECT_NEAR(ak(ak.size() - 1), c.last, 1e-3) << c.lam;
    }
    EXPECT_THROW(sweepLambdas(5000), Error);
}

TEST_F(InversTest, DefaultCallSweepsAndAsksTheChooser) {
    RecordingChooser chooser;
    // The answer is a zero-based index, while the message counts from one: index 4 is reported as
    // lambda(5), with 1000 * 0.8^4 = 409.6.
    chooser.answer = 4;
    ctx.chooser = &chooser;
    const InversResult r = invers(S, dR, {}, VectorXd::Constant(1, 0.1), {}, ctx);
    ASSERT_TRUE(chooser.seen);
    ASSERT_EQ(chooser.seen->DM.cols(), 32);
    EXPECT_EQ(r.chosen.value(), 4);
    EXPECT_DOUBLE_EQ(r.lam, 1000 * std::pow(0.8, 4));
    EXPECT_TRUE(hasLine("Choosing lambda(5)=409.6"));
    // Weight 10.492 per datum, identity regularisation, no offset.
    EXPECT_LT((r.dM - reference(r.lam, 1.0)).norm(), 1e-6 * r.dM.norm());
    // The sweep file holds exactly rho, eta and ak of this sweep.
    const auto vars = matVariables(ctx.sweepFile);
    EXPECT_EQ(vars, (std::map<std::string, size_t>{{"ak", 32}, {"eta", 32}, {"rho", 32}}));
}

TEST_F(InversTest, CancelAndLCurveTakeTheCurveChoice) {
    RecordingChooser chooser;  // answers Cancel
    ctx.chooser = &chooser;
    InvOptions o;
    o.lam = 30;
    const InversResult viaCancel = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx);
    ASSERT_TRUE(viaCancel.sweep);
    EXPECT_EQ(viaCancel.sweep->DM.cols(), 17);
    const Sweep& sw = *viaCancel.sweep;
    // Cancel must end at the same index as the automatic L-curve, so both calls below are held
    // against lcurveChoice applied to the returned sweep.
    const Eigen::Index expected = lcurveChoice(sw.rho, sw.eta, sw.ak);
    EXPECT_EQ(viaCancel.chosen.value(), expected);
    // The chooser is still set, but with auto_ = 1 the index has to come from the curve. Lambda
    // falls along the sweep, so rho must not rise with the index.
    o.auto_ = 1;
    const InversResult lcurve = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx);
    EXPECT_EQ(lcurve.chosen.value(), expected);
    EXPECT_DOUBLE_EQ(lcurve.lam, sw.ak(expected));
    // The misfit grows with lambda along the sweep.
    for (Eigen::Index k = 1; k < sw.rho.size(); ++k) EXPECT_LE(sw.rho(k), sw.rho(k - 1) + 1e-9);
    // An answer outside the sweep is refused.
    chooser.answer = 17;
    o.auto_ = 0;
    // The sweep for lam = 30 has 17 members, indices 0 to 16, so 17 is the first index that does
    // not exist.
    EXPECT_THROW(invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx), Error);
}

TEST_F(InversTest, TwoCandidatesFallBackToSmallestMisfit) {
    InvOptions o;
    // lam = 1000 gives just the two lambdas 1000 and 800, too few for an L-curve. The smaller
    // misfit then decides, which is the smaller lambda at index 1.
    o.lam = 1000;
    o.auto_ = 1;
    const InversResult r = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx);
    ASSERT_EQ(r.sweep->ak.size(), 2);
    EXPECT_EQ(r.chosen.value(), 1);  // lambda 800 fits better than 1000
    EXPECT_DOUBLE_EQ(r.lam, 800);
    EXPECT_TRUE(hasLine("Only 2 candidates"));
}

// The type of the sensitivity tells its orientation: a MatrixXd is data x cells, a TransposedSens
// holds cells x data. Dimensions could not tell the two apart for a square matrix, which the
// middle block checks.
TEST_F(InversTest, StorageDecidesTheSolverNotTheShape) {
    const InvOptions o = fixed(0.5, 1);
    // Weight 1 selects this first-order smoothness, so the explicit C in the reference has to come
    // from the same smooth2d1st arguments.
    const SpMat C = smooth2d1st(ctx.x, ctx.z, true, 1).L;
    const VectorXd dense = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM;
    const VectorXd expected = reference(0.5, C);
    EXPECT_LT((dense - expected).norm(), 1e-9 * expected.norm());
    const TransposedSens St{SpMat(S.transpose().sparseView())};
    const VectorXd viaT = invers(St, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM;
    EXPECT_LT((viaT - expected).norm(), 1e-9 * expected.norm());

    // A square dense sensitivity stays data x cells.
    const MatrixXd Sq = S.topRows(cells);
    const VectorXd dq = dR.head(cells);
    const VectorXd sq = invers(Sq, dq, o, VectorXd::Constant(1, 0.1), {}, ctx).dM;
    // reference() is tied to S and dR, so the square system needs its own call with the same
    // weight and limits.
    const VectorXd sqRef =
        cglscdp(Sq, dq, 0.5, C, VectorXd::Constant(1, 1 / std::log1p(0.1)), 1.0, {}, {}, 1000, true).x;
    EXPECT_LT((sq - sqRef).norm(), 1e-9 * sqRef.norm());

    // The sweep also works on a transposed sensitivity.
    InvOptions s = o;
    s.auto_ = 1;
    s.lam = 100;
    // lam = 100 gives 12 lambdas, down to 1000 * 0.8^11 = 85.9, and whole model matrices are
    // compared, not just the chosen column.
    const InversResult a = invers(S, dR, s, VectorXd::Constant(1, 0.1), {}, ctx);
    const InversResult b = invers(St, dR, s, VectorXd::Constant(1, 0.1), {}, ctx);
    EXPECT_LT((a.sweep->DM - b.sweep->DM).norm(), 1e-4 * a.sweep->DM.norm());  // rounding may shift a stop
}

// Each weight has to select one regularisation matrix: 0 and 6 the identity, 3 the second-order
// smoothness C2'C2, 5 a diagonal of inverse coverages. The factor 0.5 given to smooth2d2nd must
// match o.rbzfak below, otherwise the case of weight 3 compares different matrices.
TEST_F(InversTest, RegularisationByWeight) {
    const double lam = 2;
    const SpMat C2 = smooth2d2nd(ctx.x, ctx.z, 1, true, 0.5);
    struct Case {
        double weight;
        SpOrScalar C;
    };
    // The coverage of a cell is the sum of the absolute sensitivities in its column. A poorly
    // covered cell gets a large entry in Ccov and is damped more strongly.
    const VectorXd cov = S.cwiseAbs().colwise().sum().transpose();
    SpMat Ccov(cells, cells);
    Ccov.setIdentity();
    Ccov = cov.cwiseInverse().asDiagonal() * Ccov;
    const Case cases[] = {{0, 1.0}, {6, 1.0}, {3, SpMat(SpMat(C2.transpose()) * C2)}, {5, Ccov}};
    for (const Case& c : cases) {
        InvOptions o = fixed(lam, c.weight);
        o.rbzfak = 0.5;
        const VectorXd dM = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM;
        const VectorXd expected = reference(lam, c.C);
        EXPECT_LT((dM - expected).norm(), 1e-8 * expected.norm()) << c.weight;
    }
    // Coverage weighting refuses a cell the data do not see.
    MatrixXd blind = S;
    // A zero column gives coverage 0, whose inverse would be infinite.
    blind.col(3).setZero();
    EXPECT_THROW(invers(blind, dR, fixed(lam, 5), VectorXd::Constant(1, 0.1), {}, ctx), Error);
}

TEST_F(InversTest, OffsetActsOnlyWithGlob) {
    const VectorXd dM0 = randomMatrix(cells, 1, 9).col(0);
    InvOptions o = fixed(3, 1);
    const SpMat C = smooth2d1st(ctx.x, ctx.z, true, 1).L;
    // dM0 is passed here too, but without glob the result has to match a reference that has no
    // offset.
    const VectorXd without = invers(S, dR, o, VectorXd::Constant(1, 0.1), dM0, ctx).dM;
    EXPECT_LT((without - reference(3, C)).norm(), 1e-9 * without.norm());
    o.glob = 1;
    const VectorXd with = invers(S, dR, o, VectorXd::Constant(1, 0.1), dM0, ctx).dM;
    const VectorXd expected = reference(3, C, 1.0, dM0);
    EXPECT_LT((with - expected).norm(), 1e-9 * expected.norm());
    // Guards against an empty test: if the offset hardly changed the model, both comparisons above
    // could pass without glob having an effect.
    EXPECT_GT((with - without).norm(), 1e-3 * with.norm());
}

TEST_F(InversTest, FixedAndGroupedCells) {
    InvOptions o = fixed(1, 1);
    const VectorXd free = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM;
    // FIX has one entry per cell: -1 keeps the cell's change at zero, a positive number makes all
    // cells with that number share one parameter, and 0 leaves the cell free.
    MatrixXd FIX = MatrixXd::Zero(nx, nz);
    FIX(1, 0) = -1;  // cell 1
    FIX(4, 2) = -1;  // cell 16
    FIX(0, 3) = 2;   // cells 18, 19 form group 2
    FIX(1, 3) = 2;
    FIX(2, 1) = 1;   // cells 8, 9, 10 form group 1
    FIX(3, 1) = 1;
    FIX(4, 1) = 1;
    ctx.constraints.FIX = FIX;
    const VectorXd dM = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM;
    EXPECT_EQ(dM(1), 0.0);
    EXPECT_EQ(dM(16), 0.0);
    EXPECT_DOUBLE_EQ(dM(8), dM(9));
    EXPECT_DOUBLE_EQ(dM(8), dM(10));
    EXPECT_DOUBLE_EQ(dM(18), dM(19));
    // The parameter layout: free single cells in order, then group 1, then group 2.
    std::vector<Eigen::Triplet<double>> t;
    // P maps parameters to cells. Seven of the 24 cells are fixed or grouped, which leaves 17 free
    // columns, 0 to 16; group 1 gets column 17 and group 2 column 18, so P is 24 x 19. Cells 1 and
    // 16 have no entry, their rows stay empty and their change is zero.
    int j = 0;
    for (int c = 0; c < cells; ++c)
        if (c != 1 && c != 16 && c != 8 && c != 9 && c != 10 && c != 18 && c != 19) t.emplace_back(c, j++, 1);
    for (int c : {8, 9, 10}) t.emplace_back(c, j, 1);
    ++j;
    for (int c : {18, 19}) t.emplace_back(c, j, 1);
    SpMat P(cells, j + 1);
    P.setFromTriplets(t.begin(), t.end());
    const VectorXd expected = reference(1, smooth2d1st(ctx.x, ctx.z, true, 1).L, P);
    EXPECT_LT((dM - expected).norm(), 1e-9 * expected.norm());

    // A group drops the lateral merging; without one, fixing a merged cell fixes its partners.
    o.redu = 2;  // layer 4 (thickness 1.5) merges pairs
    // Starting again from zeros removes the groups set above; a leftover group would switch the
    // merging off.
    ctx.constraints.FIX = MatrixXd::Zero(nx, nz);
    ctx.constraints.FIX(0, 3) = -1;
    const VectorXd merged = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM;
    EXPECT_EQ(merged(18), 0.0);
    EXPECT_EQ(merged(19), 0.0);
    EXPECT_DOUBLE_EQ(merged(20), merged(21));
    // A group of a single cell in the top layer is enough to drop the merging in the whole grid.
    // Cell 18 stays fixed by its own entry, while its former partner 19 becomes free.
    ctx.constraints.FIX(2, 0) = 1;
    const VectorXd grouped = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM;
    EXPECT_EQ(grouped(18), 0.0);
    EXPECT_NE(grouped(19), 0.0);
    EXPECT_NE(grouped(20), grouped(21));

    // A mis-sized FIX is ignored.
    ctx.constraints.FIX = MatrixXd::Constant(nx, nz - 1, -1);
    // Were the -1 entries applied, they would hold cells at zero. The result must instead equal
    // the unconstrained model, and redu returns to 0 because free was computed without merging.
    o.redu = 0;
    const VectorXd ignored = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM;
    EXPECT_LT((ignored - free).norm(), 1e-12 * free.norm());
}

// XX holds one entry per lateral boundary (nx - 1 by nz), ZZ one per vertical boundary (nx by nz -
// 1). An entry of 0 keeps the coupling, 1 removes it and 0.5 halves the weight of that boundary's
// row.
TEST_F(InversTest, DecoupledBoundaries) {
    const InvOptions o = fixed(5, 1);
    const FirstOrderSmoothness s = smooth2d1st(ctx.x, ctx.z, true, 1);
    // XX all ones: only the vertical coupling remains.
    ctx.constraints.XX = MatrixXd::Ones(nx - 1, nz);
    VectorXd dM = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM;
    VectorXd expected = reference(5, SpMat(SpMat(s.Cz.transpose()) * s.Cz));
    EXPECT_LT((dM - expected).norm(), 1e-9 * expected.norm());
    // One vertical boundary halved (cell 7 to cell 13).
    ctx.constraints.XX = MatrixXd();
    ctx.constraints.ZZ = MatrixXd::Zero(nx, nz - 1);
    ctx.constraints.ZZ(1, 1) = 0.5;
    dM = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM;
    VectorXd w = VectorXd::Ones(s.Cz.rows());
    // Rows of Cz are numbered like the upper cell of the boundary, so ZZ(1, 1) belongs to row 1 +
    // 1 * 6 = 7.
    w(1 + 1 * nx) = 0.5;
    // The weight scales the row before the product is formed, so a halved boundary enters Cz'Cz
    // with a quarter of its strength.
    const SpMat Cz = w.asDiagonal() * s.Cz;
    expected = reference(5, SpMat(SpMat(s.Cx.transpose()) * s.Cx + SpMat(Cz.transpose()) * Cz));
    EXPECT_LT((dM - expected).norm(), 1e-9 * expected.norm());
    // Mis-sized arrays are ignored.
    ctx.constraints.ZZ = MatrixXd::Ones(nx - 1, nz);
    // Each array now has a size that does not fit its kind of boundary. The full smoothness s.L
    // must come back, although XX is all ones.
    ctx.constraints.XX = MatrixXd::Ones(nx, nz);
    dM = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM;
    expected = reference(5, s.L);
    EXPECT_LT((dM - expected).norm(), 1e-9 * expected.norm());
}

TEST_F(InversTest, BlockyReweighting) {
    InvOptions o = fixed(5, 1);
    o.blocky = 1;
    const FirstOrderSmoothness s = smooth2d1st(ctx.x, ctx.z, true, 1);
    // Without glob the offset is zero and every weight 1.
    const VectorXd plain = invers(S, dR, fixed(5, 1), VectorXd::Constant(1, 0.1), {}, ctx).dM;
    // Columns 0 to 2 are 0 and columns 3 to 5 are 1, so each of the four layers has one lateral
    // jump of 1 and there is no vertical one.
    VectorXd step = VectorXd::Zero(cells);
    for (int c = 0; c < cells; ++c)
        if (c % nx >= 3) step(c) = 1;  // a vertical contact between columns 3 and 4
    EXPECT_LT((invers(S, dR, o, VectorXd::Constant(1, 0.1), step, ctx).dM - plain).norm(), 1e-12);
    // With glob the boundaries across the contact are weakened; XX is not applied.
    o.glob = 1;
    // If XX were applied, the lateral coupling would vanish and the last check of this test,
    // against the full s.L, would fail.
    ctx.constraints.XX = MatrixXd::Ones(nx - 1, nz);
    const VectorXd dM = invers(S, dR, o, VectorXd::Constant(1, 0.1), step, ctx).dM;
    MatrixXd Cxzd(s.Cx.rows() + s.Cz.rows(), cells);
    Cxzd << MatrixXd(s.Cx), MatrixXd(s.Cz);
    const SpMat Cxz = Cxzd.sparseView();
    const VectorXd sm = (Cxz * step).cwiseAbs();
    // Four boundaries of roughness 1: weights (4/4)/1 = 1 there; a stronger jump is weakened.
    EXPECT_DOUBLE_EQ(sm.sum(), nz);
    // Equal jumps alone never lower a weight: four jumps of 2 give 16 / 8 = 2, and 2 / 2 = 1. A
    // jump of another size is needed for a weight below 1.
    VectorXd step2 = 2 * step;
    step2(5) = 5;  // one larger jump in the top layer
    const VectorXd sm2 = (Cxz * step2).cwiseAbs();
    VectorXd w = VectorXd::Ones(sm2.size());
    const double ratio = sm2.squaredNorm() / sm2.sum();
    // Boundaries without a jump keep weight 1, which also avoids dividing by zero.
    for (Eigen::Index i = 0; i < sm2.size(); ++i)
        if (sm2(i) != 0) w(i) = std::min(1.0, ratio / sm2(i));
    EXPECT_LT(w.minCoeff(), 1.0);
    const SpMat Cw = w.asDiagonal() * Cxz;
    const VectorXd dM2 = invers(S, dR, o, VectorXd::Constant(1, 0.1), step2, ctx).dM;
    const VectorXd expected = reference(5, SpMat(SpMat(Cw.transpose()) * Cw), 1.0, step2);
    EXPECT_LT((dM2 - expected).norm(), 1e-9 * expected.norm());
    EXPECT_LT((dM - reference(5, s.L, 1.0, step)).norm(), 1e-9 * dM.norm());
}

TEST_F(InversTest, TruncatedSvd) {
    InvOptions o;
    o.method = 1;
    o.auto_ = 2;
    // The decomposition has to be of the weighted system, because the weights change the singular
    // vectors and the order of the levels.
    const MatrixXd DS = S / std::log1p(0.1);
    Eigen::JacobiSVD<MatrixXd> svd(DS, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const VectorXd beta = svd.matrixU().transpose() * (dR / std::log1p(0.1));
    // Keeps the first k terms of the expansion, x = sum of beta(i) / s(i) * v(i). The sign of a
    // vector pair cancels in each term, so x can be compared directly.
    auto truncated = [&](int k) {
        VectorXd x = VectorXd::Zero(cells);
        for (int i = 0; i < k; ++i) x += beta(i) / svd.singularValues()(i) * svd.matrixV().col(i);
        return x;
    };
    // Here lam is the number of kept terms, rounded to the nearest integer: 0.4 becomes 0 and
    // gives a zero model, 7.6 becomes 8.
    o.lam = 0.4;
    EXPECT_TRUE(invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM.isZero());
    o.lam = 7.6;
    const VectorXd eight = truncated(8);
    EXPECT_LT((invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM - eight).norm(), 1e-9 * eight.norm());
    o.lam = 21;  // above nd / 2
    EXPECT_THROW(invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx), Error);

    // Sweep: r = nd / 2 levels; the misfit of level k is the plain sum of
    // beta(k .. r), whose terms carry the sign of the decomposition's vectors.
    o.auto_ = 1;
    const InversResult r = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx);
    const Eigen::Index levels = nd / 2;
    ASSERT_EQ(r.sweep->DM.cols(), levels);
    // Neighbouring misfit sums differ by one term, rho(k) - rho(k + 1) = beta(k); the last one is
    // a single term. Absolute values are compared because the sign of beta depends on the
    // decomposition. eta(k) is the squared norm of the model with k + 1 terms.
    for (Eigen::Index k = 0; k < levels; ++k) {
        const double term = k + 1 < levels ? r.sweep->rho(k) - r.sweep->rho(k + 1) : r.sweep->rho(k);
        EXPECT_NEAR(std::abs(term), std::abs(beta(k)), 1e-8) << k;
        EXPECT_NEAR(r.sweep->eta(k), truncated(static_cast<int>(k) + 1).squaredNorm(), 1e-8) << k;
    }
    EXPECT_EQ(r.lam, static_cast<double>(r.chosen.value() + 1));
    EXPECT_TRUE(hasLine("ready("));
    EXPECT_TRUE(hasLine(fmt::sprintf("Choosing r=%d", r.chosen.value() + 1)));
}

TEST_F(InversTest, SirtAndIterationMethods) {
    InvOptions o;
    o.method = 2;
    o.lam = 30;
    const InversResult s = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx);
    EXPECT_EQ(s.lam, 0.0);
    EXPECT_TRUE(hasLine("SIRT Iterative Step"));

    o.method = 3;
    o.auto_ = 2;
    const double w = 1 / std::log1p(0.1);
    // lam is still 30 from above and serves as the iteration limit given to regcgls.
    const VectorXd fixed30 = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx).dM;
    EXPECT_LT((fixed30 - regcgls(MatrixXd(w * S), VectorXd(w * dR), 1.0, 1e-6, 30).x).norm(), 1e-12);

    RecordingChooser chooser;
    chooser.answer = 2;
    ctx.chooser = &chooser;
    o.auto_ = 0;
    const InversResult it = invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx);
    // The last argument requests the history X, one column per iteration. Its column 2 is the
    // third iterate, which is why lam is reported as 3.
    const RegCglsResult h = regcgls(MatrixXd(w * S), VectorXd(w * dR), 0.1, 1e-6, 100, {}, true);
    EXPECT_EQ(it.sweep->DM.cols(), h.j);
    EXPECT_EQ(it.lam, 3.0);
    EXPECT_LT((it.dM - h.X.col(2)).norm(), 1e-12);
    EXPECT_EQ(matVariables(ctx.sweepFile).at("ak"), static_cast<size_t>(h.j));

    o.method = 4;
    EXPECT_THROW(invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, ctx), Error);
}

TEST_F(InversTest, RecoversModelOfSyntheticData) {
    // Overdetermined synthetic data with 1 % noise; a small fixed lambda.
    const int m = 200;
    const MatrixXd A = randomMatrix(m, cells, 11, 0.0, 1.0);
    VectorXd mtrue(cells);
    // c % nx is the column and the integer division c / nx the layer, so the model is a sine along
    // x plus a step of 0.1 per layer.
    for (int c = 0; c < cells; ++c) mtrue(c) = 0.3 * std::sin(0.5 * (c % nx)) + 0.1 * (c / nx);
    const VectorXd clean = A * mtrue;
    // The generator's seed is fixed, but the standard leaves the algorithm of normal_distribution
    // open, so the noise may differ between libraries and the limits below are wide.
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0.0, 0.01);
    VectorXd d = clean;
    for (int i = 0; i < m; ++i) d(i) += noise(gen);
    InvOptions o = fixed(1e-4, 1);
    const InversResult r = invers(A, d, o, VectorXd::Constant(m, 0.01), {}, ctx);
    // With 24 cells fitted to 200 data, about (200 - 24) / 200 = 0.88 is expected, far enough
    // below the limit of 1.5.
    const double chi2 = ((A * r.dM - d) / std::log1p(0.01)).squaredNorm() / m;
    EXPECT_LT(chi2, 1.5);
    EXPECT_LT((r.dM - mtrue).norm(), 0.1 * mtrue.norm());
}

TEST_F(InversTest, BadInputIsRefused) {
    const InvOptions o = fixed(1, 1);
    EXPECT_THROW(invers(S, dR.head(nd - 1), o, VectorXd::Constant(1, 0.1), {}, ctx), Error);
    // An error of 0 would give log(1 + 0) = 0 and an infinite weight.
    EXPECT_THROW(invers(S, dR, o, VectorXd::Zero(1), {}, ctx), Error);
    EXPECT_THROW(invers(S, dR, o, VectorXd::Constant(nd - 1, 0.1), {}, ctx), Error);
    InvOptions g = o;
    // The offset's length matters only once glob uses it, so glob has to be set for this case.
    g.glob = 1;
    EXPECT_THROW(invers(S, dR, g, VectorXd::Constant(1, 0.1), VectorXd::Ones(3), ctx), Error);
    // Works on a copy, so the later call still has the right grid. Three z values make two layers,
    // 12 cells against the 24 columns of S.
    InversContext wrongGrid = ctx;
    wrongGrid.z = VectorXd::LinSpaced(3, 0, 2);
    EXPECT_THROW(invers(S, dR, o, VectorXd::Constant(1, 0.1), {}, wrongGrid), Error);
    InvOptions tooLarge;
    tooLarge.lam = 5000;
    tooLarge.auto_ = 1;
    EXPECT_THROW(invers(S, dR, tooLarge, VectorXd::Constant(1, 0.1), {}, ctx), Error);
}
