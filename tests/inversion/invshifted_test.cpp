/*
 * Checks shiftSequence and invshifted, which solves a damped least-squares problem for a falling
 * series of shifts and picks one of them. Each column of the sweep is compared with a direct
 * solution of the normal equations, and the pick with lkurv or with the index a chooser returns.
 * The fixture supplies a 40 x 25 random system, captures the messages and gives the sweep file a
 * folder, from which readMat loads it back.
 */
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/random.hpp"
#include <fmt/printf.h>
#include <matio.h>

#include "base/error.hpp"
#include "base/message.hpp"
#include "inversion/invshifted.hpp"
#include "inversion/lkurv.hpp"

using namespace veld;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

using veld::testing::randomMatrix;

// Assumes two-dimensional variables of type double. A file that cannot be opened gives an empty
// map, so callers check the number of entries before looking at any.
std::map<std::string, VectorXd> readMat(const std::filesystem::path& p) {
    std::map<std::string, VectorXd> out;
    mat_t* mat = Mat_Open(p.c_str(), MAT_ACC_RDONLY);
    if (!mat) return out;
    while (matvar_t* v = Mat_VarReadNext(mat)) {
        const auto n = static_cast<Eigen::Index>(v->dims[0] * v->dims[1]);
        // The assignment copies the numbers out of the mapped buffer, which Mat_VarFree releases
        // on the next line.
        out[v->name] = Eigen::Map<const VectorXd>(static_cast<const double*>(v->data), n);
        Mat_VarFree(v);
    }
    Mat_Close(mat);
    return out;
}

// Returns a preset index, or Cancel when pick is empty, and counts how often it was asked.
struct FixedChooser : LambdaChooser {
    std::optional<Eigen::Index> pick;
    int calls = 0;
    explicit FixedChooser(std::optional<Eigen::Index> p) : pick(p) {}
    std::optional<Eigen::Index> choose(const Sweep&) override {
        ++calls;
        return pick;
    }
};

class InvShiftedTest : public ::testing::Test {
protected:
    MatrixXd A = randomMatrix(40, 25, 31);
    VectorXd y = randomMatrix(40, 1, 32).col(0);
    LineListSink sink{100};
    ScopedMessageSink scope{&sink};
    // A folder of its own: the same test may run in another process meanwhile.
    const veld::testing::TempDir folder;
    const std::filesystem::path dir = folder.path();
    InvShiftedContext ctx;

    void SetUp() override {
        ctx.sweepFile = dir / "rhoeta.mat";
    }
};

}  // namespace

TEST(ShiftSequence, LengthsAndEnds) {
    const VectorXd a = shiftSequence(100, 0.001, 0.5);
    // The series ends with the first value below the minimum: 100 * 0.5^16 = 0.00153 is still
    // above 0.001, 100 * 0.5^17 = 0.00076 is not, which makes 18 values.
    ASSERT_EQ(a.size(), 18);
    EXPECT_DOUBLE_EQ(a(0), 100);
    EXPECT_DOUBLE_EQ(a(17), 100 * std::pow(0.5, 17));
    const VectorXd d = shiftSequence();
    ASSERT_EQ(d.size(), 36);
    EXPECT_NEAR(d(35), 4.06e-4, 1e-6);
    // Reaching the minimum exactly is not enough, so 0.5 follows the start value of 1.
    EXPECT_EQ(shiftSequence(1, 1, 0.5).size(), 2);
    // Refused are a start that is zero, below the minimum or NaN, a negative minimum, and factors
    // of 1 or 0. A factor of 1 would never get below the minimum.
    for (auto [s, m, k] : {std::tuple{0.0, 1e-3, 0.5}, {1.0, -1.0, 0.5}, {1.0, 1e-3, 1.0},
                            {1.0, 1e-3, 0.0}, {1e-3, 1.0, 0.5}, {NAN, 1e-3, 0.5}})
        EXPECT_THROW(shiftSequence(s, m, k), Error) << s << " " << m << " " << k;
}

// The automatic choice: the L-curve column, its message, the sweep file; every
// column is the direct damped solution of its shift.
TEST_F(InvShiftedTest, AutomaticChoiceByTheLCurve) {
    InvOptions INV;
    INV.lam = 7;
    // Unset, 1 and 2 must all lead to the automatic choice. Unlike in invers, 2 does not select a
    // fixed lam: INV.lam = 7 has no influence and is left unchanged.
    for (std::optional<double> mode : {std::optional<double>(), std::optional<double>(1.0), std::optional<double>(2.0)}) {
        INV.auto_ = mode;
        const InvShiftedResult r = invshifted(A, y, 10, 0.01, 0.5, INV, ctx);
        const Sweep& s = r.sweep;
        ASSERT_EQ(s.ak.size(), 11);
        for (Eigen::Index k = 0; k < s.ak.size(); ++k) {
            // The shift is added to the diagonal as it is, not squared. The series is 10 * 0.5^k
            // up to k = 10, whose 0.00977 is the first value below 0.01.
            const MatrixXd N = A.transpose() * A + s.ak(k) * MatrixXd::Identity(25, 25);
            const VectorXd ref = N.ldlt().solve(A.transpose() * y);
            EXPECT_LT((s.DM.col(k) - ref).norm(), 1e-6 * ref.norm()) << k;
        }
        // When lkurv finds no corner, the first shift is taken.
        const Eigen::Index want = lkurv(s.rho, s.eta, s.ak).value_or(0);
        EXPECT_EQ(r.chosen, want);
        EXPECT_EQ(r.x, s.DM.col(want));
        EXPECT_EQ(r.lambda, s.ak(want));
        // The choice is the last message, counted from one, and the line about the solved systems
        // comes directly before it.
        EXPECT_EQ(sink.lines().back(), fmt::sprintf("Choosing alpha_%d=%g", want + 1, s.ak(want)));
        EXPECT_EQ(sink.lines()[sink.lines().size() - 2].rfind("Solved shifted systems(lam=10.000-0.010, ", 0), 0u);
        auto file = readMat(ctx.sweepFile);
        ASSERT_EQ(file.size(), 3u);
        EXPECT_EQ(file["rho"], s.rho);
        EXPECT_EQ(file["eta"], s.eta);
        EXPECT_EQ(file["ak"], s.ak);
    }
    EXPECT_EQ(*INV.lam, 7);
}

// The interactive choice: the chooser's column, or the L-curve on Cancel;
// no choice message.
TEST_F(InvShiftedTest, InteractiveChoice) {
    InvOptions INV;
    INV.auto_ = 0;
    FixedChooser ok(3);
    ctx.chooser = &ok;
    const InvShiftedResult r = invshifted(A, y, 100, 0.001, 0.5, INV, ctx);
    EXPECT_EQ(ok.calls, 1);
    EXPECT_EQ(r.chosen, 3);
    // Index 3 means 100 * 0.5^3 = 12.5.
    EXPECT_EQ(r.lambda, 12.5);
    EXPECT_EQ(r.x, r.sweep.DM.col(3));
    EXPECT_EQ(sink.lines().back().rfind("Solved shifted systems", 0), 0u);

    FixedChooser cancel(std::nullopt);
    ctx.chooser = &cancel;
    const InvShiftedResult c = invshifted(A, y, 100, 0.001, 0.5, INV, ctx);
    EXPECT_EQ(c.chosen, lkurv(c.rho, c.eta, c.sweep.ak).value_or(0));

    // The series has 18 members, indices 0 to 17, so 18 is just outside.
    FixedChooser bad(18);
    ctx.chooser = &bad;
    EXPECT_THROW(invshifted(A, y, 100, 0.001, 0.5, INV, ctx), Error);
}

// Two shifts: no L-curve is possible, the first member is taken.
TEST_F(InvShiftedTest, TooShortForTheLCurveTakesTheFirst) {
    // 1 * 0.5 is already below 0.6, which leaves the shifts 1 and 0.5. The fallback is index 0,
    // whereas invers with two candidates takes the smaller misfit.
    const InvShiftedResult r = invshifted(A, y, 1, 0.6, 0.5, {}, ctx);
    ASSERT_EQ(r.sweep.ak.size(), 2);
    EXPECT_EQ(r.chosen, 0);
    EXPECT_EQ(r.lambda, 1);
}
