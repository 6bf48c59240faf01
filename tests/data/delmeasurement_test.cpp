/*
 * Checks the removal of data from a set, by position, by mask or because a value is unusable, and
 * the removal of electrodes that no datum uses. Most tests start from fiveData(), whose columns
 * encode the datum number, and hand the result to expectData(), which recomputes each value from
 * the numbers that should be left. A column that was forgotten or cut at the wrong place thus
 * shows up as a wrong length or value. Tests of neglectInvalidData also capture the messages,
 * since the count it reports per quantity is part of the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "base/error.hpp"
#include "data/delmeasurement.hpp"
#include "support/files.hpp"

namespace veld {
namespace {

// Builds an integer column from a list in braces; an empty list gives length 0.
Eigen::VectorXi vi(std::initializer_list<int> v) {
    Eigen::VectorXi out(static_cast<Eigen::Index>(v.size()));
    Eigen::Index i = 0;
    for (int x : v) out[i++] = x;
    return out;
}

// Five data whose every per-datum value encodes the datum number d (1..5).
DataSet fiveData() {
    DataSet N;
    N.elec.resize(6, 2);
    for (int e = 0; e < 6; ++e) N.elec.row(e) << e, 0;
    N.a = Eigen::VectorXi::LinSpaced(5, 1, 5);
    N.b = Eigen::VectorXi::Zero(5);
    N.m = N.a.array() + 1;
    N.n = Eigen::VectorXi::Zero(5);
    N.r = Eigen::VectorXd::LinSpaced(5, 10, 50);
    N.k = Eigen::VectorXd::LinSpaced(5, 1, 5);
    N.err = N.k * 0.01;
    N.ip = N.k * 2;
    // The offset keeps these values apart from k, so a mix-up of the two columns cannot pass
    // unseen.
    N.konf = N.k.array() + 10000;
    Eigen::MatrixXd gates(5, 3);
    // Row d holds d, 10d and 100d for datum d counted from 1, so datum 3 has 3, 30, 300. A row
    // moved without its last gate would be noticed.
    for (int d = 0; d < 5; ++d) gates.row(d) << d + 1, 10 * (d + 1), 100 * (d + 1);
    N.allip = gates;
    N.extra["t"] = N.k * 60;
    N.extra["profile"] = Eigen::MatrixXd::Constant(2, 1, 7);  // not per datum
    N.topo = Eigen::MatrixXd::Zero(5, 2);                     // as many points as data
    N.names = std::vector<std::string>{"p1", "p2", "p3", "p4", "p5"};
    return N;
}

// Checks that N holds exactly the data `left` (1-based numbers of fiveData()).
void expectData(const DataSet& N, const std::vector<int>& left) {
    // The lengths are asserted before the loop reads by index. A failed ASSERT leaves only this
    // helper, which is why it returns void, and the calling test goes on.
    const auto nd = static_cast<Eigen::Index>(left.size());
    ASSERT_EQ(N.size(), nd);
    ASSERT_EQ(N.b.size(), nd);
    ASSERT_EQ(N.m.size(), nd);
    ASSERT_EQ(N.n.size(), nd);
    ASSERT_EQ(N.r.size(), nd);
    ASSERT_EQ(N.k.size(), nd);
    ASSERT_EQ(N.err->size(), nd);
    ASSERT_EQ(N.ip->size(), nd);
    ASSERT_EQ(N.konf->size(), nd);
    ASSERT_EQ(N.allip->rows(), nd);
    ASSERT_EQ(N.extra.at("t").rows(), nd);
    for (Eigen::Index j = 0; j < nd; ++j) {
        const int d = left[j];
        EXPECT_EQ(N.a[j], d);
        EXPECT_EQ(N.m[j], d + 1);
        EXPECT_EQ(N.r[j], 10.0 * d);
        EXPECT_EQ(N.k[j], d);
        EXPECT_DOUBLE_EQ((*N.err)[j], 0.01 * d);
        EXPECT_EQ((*N.ip)[j], 2.0 * d);
        EXPECT_EQ((*N.konf)[j], 10000.0 + d);
        EXPECT_EQ((*N.allip)(j, 2), 100.0 * d);
        EXPECT_EQ(N.extra.at("t")(j, 0), 60.0 * d);
    }
    // Fields that are not per-datum columns stay as they are.
    EXPECT_EQ(N.elec.rows(), 6);
    EXPECT_EQ(N.topo->rows(), 5);
    EXPECT_EQ(N.names->size(), 5u);
    EXPECT_EQ(N.extra.at("profile").rows(), 2);
}

TEST(Delmeasurement, ByPositions) {
    const DataSet N = fiveData();
    // Positions count from 1, may come in any order and may repeat: 3 given twice removes datum 3
    // once, and the rest keep their order.
    expectData(delmeasurement(N, vi({3, 1, 3})), {2, 4, 5});
    expectData(delmeasurement(N, Eigen::VectorXi()), {1, 2, 3, 4, 5});
    expectData(delmeasurement(N, Eigen::VectorXi::LinSpaced(5, 1, 5)), {});
}

TEST(Delmeasurement, ByMask) {
    const DataSet N = fiveData();
    DeleteMask mask(5);
    mask << false, true, false, true, false;
    expectData(delmeasurement(N, mask), {1, 3, 5});
    // Every marked datum goes, also when all are marked.
    expectData(delmeasurement(N, DeleteMask::Constant(5, true)), {});
    expectData(delmeasurement(N, DeleteMask::Constant(5, false)), {1, 2, 3, 4, 5});
    // The readers' search over the apparent resistivities.
    expectData(delmeasurement(N, N.r.array() > 25), {1, 2});
}

TEST(Delmeasurement, SingleValuesOfOtherLength) {
    DataSet ring = fiveData();
    // A column of length 1 beside five data is not per datum, so it must survive the removal
    // uncut.
    ring.k = Eigen::VectorXd::Ones(1);  // one factor for a whole ring layout
    const DataSet out = delmeasurement(ring, vi({1, 2}));
    EXPECT_EQ(out.size(), 3);
    EXPECT_EQ(out.k.size(), 1);

    // With one datum, a single value is that datum's and goes with it.
    const DataSet one = delmeasurement(fiveData(), vi({2, 3, 4, 5}));
    ASSERT_EQ(one.size(), 1);
    DataSet single = one;
    single.extra["scalar"] = Eigen::MatrixXd::Constant(1, 1, 3.0);
    // The list holds the single position 1, the only datum there is.
    const DataSet none = delmeasurement(single, Eigen::VectorXi::Ones(1));
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(none.k.size(), 0);
    EXPECT_EQ(none.extra.at("scalar").rows(), 0);
}

TEST(Delmeasurement, BadPositionsAndMasks) {
    const DataSet N = fiveData();
    // One position lies just below the range 1 to 5 and the next just above it. Each comes with a
    // valid one, which must not hide it.
    EXPECT_THROW(delmeasurement(N, vi({0, 3})), Error);
    EXPECT_THROW(delmeasurement(N, vi({2, 6})), Error);
    // A mask must have one entry per datum; four for five data is an error, not a mask for the
    // first four.
    EXPECT_THROW(delmeasurement(N, DeleteMask::Constant(4, true)), Error);
}

// Electrodes 2, 5, 7 and 9 are in use and become 1, 2, 3 and 4 in their old order. A number in a,
// b, m or n is replaced by its new one, while 0, the absent electrode, stays 0.
TEST(Deldeadelecs, DropsUnusedElectrodesAndRenumbers) {
    DataSet N;
    N.elec.resize(10, 2);
    for (int e = 0; e < 10; ++e) N.elec.row(e) << 2.0 * e, 0.1 * e;
    // Electrode 2 is used only as B, electrode 7 only as N.
    N.a = vi({5, 5, 5});
    N.b = vi({0, 2, 0});
    N.m = vi({9, 9, 9});
    N.n = vi({0, 7, 7});
    N.r = Eigen::VectorXd::LinSpaced(3, 1, 3);
    N.topo = Eigen::MatrixXd::Ones(4, 2);
    const DataSet NN = deldeadelecs(N);
    ASSERT_EQ(NN.elec.rows(), 4);
    // Row indices count from 0 and electrode numbers from 1, so old electrode 2 is row 1.
    EXPECT_EQ(NN.elec.row(0), N.elec.row(1));
    EXPECT_EQ(NN.elec.row(1), N.elec.row(4));
    EXPECT_EQ(NN.elec.row(2), N.elec.row(6));
    EXPECT_EQ(NN.elec.row(3), N.elec.row(8));
    EXPECT_EQ(NN.a, vi({2, 2, 2}));
    EXPECT_EQ(NN.b, vi({0, 1, 0}));
    EXPECT_EQ(NN.m, vi({4, 4, 4}));
    EXPECT_EQ(NN.n, vi({0, 3, 3}));
    EXPECT_EQ(NN.r, N.r);
    ASSERT_TRUE(NN.topo.has_value());
    EXPECT_EQ(NN.topo->rows(), 4);

    // Nothing to drop: unchanged.
    const DataSet again = deldeadelecs(NN);
    EXPECT_EQ(again.elec, NN.elec);
    EXPECT_EQ(again.a, NN.a);
    EXPECT_EQ(again.n, NN.n);

    // No data, no electrodes in use.
    DataSet empty;
    empty.elec = N.elec;
    EXPECT_EQ(deldeadelecs(empty).elec.rows(), 0);

    // The table has 10 rows, so 11 names no electrode and cannot be renumbered.
    N.a[1] = 11;
    EXPECT_THROW(deldeadelecs(N), Error);
}

}  // namespace
}  // namespace veld

namespace veld {
namespace {

TEST(NeglectInvalidData, EveryDatumWithAValueThatIsNotFiniteGoesOnce) {
    veld::testing::CaptureMessages msgs;
    DataSet N = fiveData();
    N.r(1) = NAN;
    (*N.err)(1) = NAN;  // the same datum: counted once, with the apparent resistivity
    N.k(2) = INFINITY;  // symmetric layout: no apparent resistivity either
    // The product takes over the NaN of datum 2, which already counts as an apparent resistivity.
    // Only the -Inf set next, for datum 4, is left for the resistances to report.
    N.rho = N.r * 0.1;
    (*N.rho)(3) = -INFINITY;
    N.i = Eigen::VectorXd::Constant(1, INFINITY);  // one value for all data: not a datum's
    // Data 2 and 3 go with the apparent resistivity and datum 4 with the resistance: 2 + 1 = 3.
    EXPECT_EQ(neglectInvalidData(N), 3);
    expectData(N, {1, 5});
    EXPECT_EQ(msgs.lines(), (std::vector<std::string>{"Found invalid (Inf,NaN) app. res.! Neglecting 2 data",
                                                      "Found invalid (Inf,NaN) resistances! Neglecting 1 data"}));

    DataSet clean = fiveData();
    EXPECT_EQ(neglectInvalidData(clean), 0);
    expectData(clean, {1, 2, 3, 4, 5});
    DataSet ring = fiveData();
    ring.k = Eigen::VectorXd::Ones(1);
    EXPECT_EQ(neglectInvalidData(ring), 0);
    EXPECT_EQ(ring.size(), 5);
    // Still the two lines of the first call: a set that loses nothing writes no message.
    EXPECT_EQ(msgs.lines().size(), 2u);
}

// Each per-datum quantity alone: its datum goes with the message naming it.
// An IP value is not the resistivity's: its datum stays.
TEST(NeglectInvalidData, EachQuantityOnItsOwn) {
    struct Case {
        const char* message;  // nullptr: nothing goes
        std::function<void(DataSet&)> spoil;
    };
    // Index 2 is datum 3, so the cases that lose a datum leave 1, 2, 4 and 5. Columns that
    // fiveData() leaves unset are filled with good values first, so that just one entry is bad.
    const Case cases[] = {
        {"app. res.", [](DataSet& N) { N.r(2) = NAN; }},
        {"app. res.", [](DataSet& N) { N.k(2) = -INFINITY; }},
        {"resistances", [](DataSet& N) { N.rho = N.r * 0.1, (*N.rho)(2) = NAN; }},
        {"errors", [](DataSet& N) { (*N.err)(2) = INFINITY; }},
        {"currents", [](DataSet& N) { N.i = N.k, (*N.i)(2) = NAN; }},
        {"voltages", [](DataSet& N) { N.u = N.k, (*N.u)(2) = -INFINITY; }},
        {nullptr, [](DataSet& N) { (*N.ip)(2) = NAN; }},
        {nullptr, [](DataSet& N) { (*N.ip)(2) = INFINITY; }},
    };
    for (const Case& c : cases) {
        veld::testing::CaptureMessages msgs;
        DataSet N = fiveData();
        c.spoil(N);
        SCOPED_TRACE(c.message ? c.message : "IP values");
        if (c.message) {
            EXPECT_EQ(neglectInvalidData(N), 1);
            expectData(N, {1, 2, 4, 5});
            const std::string line = std::string("Found invalid (Inf,NaN) ") + c.message + "! Neglecting 1 data";
            EXPECT_EQ(msgs.lines(), std::vector<std::string>{line});
        } else {
            EXPECT_EQ(neglectInvalidData(N), 0);
            EXPECT_EQ(N.size(), 5);
            // NaN is unequal to itself, so the kept value is checked for not being finite rather
            // than compared with a copy.
            EXPECT_FALSE(std::isfinite((*N.ip)(2)));
            EXPECT_TRUE(msgs.lines().empty());
        }
    }
}

// A finite value beyond what the arithmetic after reading takes goes as Inf
// does; the bounds themselves, and 0, stay.
TEST(NeglectInvalidData, ValuesBeyondTheArithmeticGoAsInfDoes) {
    struct Case {
        const char* message;  // nullptr: nothing goes
        std::function<void(DataSet&)> spoil;
    };
    // The bounds apply to the size of a value, whatever its sign: above 1e50 or below 1e-50 it
    // goes, and 0 is the exception that stays. So 1.0000001e50 and 0.99e-50 fall just outside,
    // while 1e50 and -1e-50 are kept. IP values are not held to these bounds.
    const Case cases[] = {
        {"app. res.", [](DataSet& N) { N.r(2) = 1e308; }},
        {"app. res.", [](DataSet& N) { N.r(2) = 1.0000001e50; }},
        {"app. res.", [](DataSet& N) { N.r(2) = 0.99e-50; }},
        {"app. res.", [](DataSet& N) { N.k(2) = -1e51; }},
        {"resistances", [](DataSet& N) { N.rho = N.r * 0.1, (*N.rho)(2) = -4e-320; }},
        {"errors", [](DataSet& N) { (*N.err)(2) = 1e-300; }},
        {"currents", [](DataSet& N) { N.i = N.k, (*N.i)(2) = 1e200; }},
        {"voltages", [](DataSet& N) { N.u = N.k, (*N.u)(2) = -1e-60; }},
        {nullptr, [](DataSet& N) { N.r(2) = 1e50, N.k(1) = -1e-50; }},
        {nullptr, [](DataSet& N) { N.u = N.k, (*N.u)(2) = 0, (*N.err)(3) = 0; }},
        {nullptr, [](DataSet& N) { (*N.ip)(2) = 1e308; }},
    };
    for (const Case& c : cases) {
        veld::testing::CaptureMessages msgs;
        DataSet N = fiveData();
        c.spoil(N);
        // Taken after the spoiling, so that the kept cases can show that the odd value itself was
        // left as it was. The values are finite here, and a plain comparison works.
        const DataSet spoiled = N;
        SCOPED_TRACE(c.message ? c.message : "kept");
        if (c.message) {
            EXPECT_EQ(neglectInvalidData(N), 1);
            expectData(N, {1, 2, 4, 5});
            const std::string line = std::string("Found invalid (Inf,NaN) ") + c.message + "! Neglecting 1 data";
            EXPECT_EQ(msgs.lines(), std::vector<std::string>{line});
        } else {
            EXPECT_EQ(neglectInvalidData(N), 0);
            EXPECT_EQ(N.r, spoiled.r);
            EXPECT_EQ(N.k, spoiled.k);
            EXPECT_TRUE(msgs.lines().empty());
        }
    }
}

}  // namespace
}  // namespace veld
