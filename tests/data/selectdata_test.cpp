/*
 * Checks the selection of data by a quantity, a relation and a value, and the removal of data and
 * electrodes. The tests work on fresh copies of one fixture of five data, so they can strip
 * columns or delete rows without affecting each other. selectdata reports its choice as 1-based
 * data numbers, as a mask over the data and, for positions, as electrode numbers. Electrodes can
 * be deleted once no datum uses them, so delmeasurement has to run before delelectrodes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "data/selectdata.hpp"
#include "support/lines.hpp"

namespace veld {
namespace {

using Eigen::VectorXd;
using Eigen::VectorXi;

VectorXd col(std::initializer_list<double> v) {
    VectorXd out(static_cast<Eigen::Index>(v.size()));
    Eigen::Index i = 0;
    for (double x : v) out(i++) = x;
    return out;
}

// The vector is taken by value because the Map needs writable memory; the returned VectorXi is a
// copy and outlives it.
VectorXi ints(std::vector<int> v) { return Eigen::Map<VectorXi>(v.data(), static_cast<Eigen::Index>(v.size())); }

// Six electrodes at x = 0..5 and five data with every optional column.
DataSet fixture() {
    DataSet N = testing::dataSet(testing::electrodeLine(6), {{1, 2, 3, 4}, {2, 3, 4, 5}, {3, 4, 5, 6}, {1, 0, 2, 0},
                                                             {4, 0, 6, 5}});
    N.r = col({10, 20, 30, 40, 50});
    N.err = col({0.01, 0.02, 0.05, 0.03, 0.02});
    N.ip = col({1, 2, 3, 4, 5});
    // Datum 2 has a negative current and voltage, so a comparison that ignored the magnitude would
    // select other data: |-0.2| equals 0.2, but -0.2 does not.
    N.i = col({0.1, -0.2, 0.3, 0.2, 0.4});
    N.u = col({0.5, -0.05, 0.005, 0.1, 0.2});
    N.extra["rez"] = col({0.01, -0.04, 0.2, 0, 0.01});
    return N;
}

// The misfit is positive where the datum exceeds the response: 30 against 27 (datum 3) counts as
// above 5 %, 10 against 11 (datum 1) as below -5 %. Datum 2 fits exactly and falls in neither
// group.
const VectorXd kResponse = col({11, 20, 27, 44, 45});

std::vector<int> list(const VectorXi& v) { return {v.data(), v.data() + v.size()}; }

TEST(Selectdata, EachQuantityAndRelation) {
    const DataSet N = fixture();
    const double kPolePole = std::abs(N.k(3));  // datum 4; data 1-3 share one dipole-dipole factor
    struct Case {
        const char* what;
        int quantity, relation;
        double value;
        std::vector<int> fdel, eldel;
    };
    // Errors and reciprocity are stored as fractions but compared in percent: 0.05 and 0.03 exceed
    // 2.5, and -0.04 exceeds 3 by its magnitude. Above is strict, as r = 30 is not above 30. A
    // position selects the electrodes there and the data that use them in any role: x = 5 is
    // electrode 6, which is N of datum 3 and M of datum 5.
    const Case cases[] = {
        {"rho below", kQRho, kLess, 25, {1, 2}, {}},
        {"rho above", kQRho, kGreater, 30, {4, 5}, {}},
        {"rho equal", kQRho, kEqual, 30, {3}, {}},
        {"error above (%)", kQError, kGreater, 2.5, {3, 4}, {}},
        {"position beyond the right end", kQPosition, kGreater, 4.5, {3, 5}, {6}},
        {"position left of the line", kQPosition, kLess, 0.5, {1, 4}, {1}},
        {"position of electrode 3 as A, B or M", kQPosition, kEqual, 2, {1, 2, 3}, {3}},
        {"position between electrodes", kQPosition, kEqual, 2.5, {}, {}},
        {"position beyond every electrode", kQPosition, kGreater, 9, {}, {}},
        {"factor equal", kQFactor, kEqual, kPolePole, {4}, {}},
        {"factor above", kQFactor, kGreater, 15, {1, 2, 3}, {}},
        {"IP below", kQIp, kLess, 2.5, {1, 2}, {}},
        {"current (absolute) equal", kQCurrent, kEqual, 0.2, {2, 4}, {}},
        {"voltage (absolute) below", kQVoltage, kLess, 0.06, {2, 3}, {}},
        {"misfit above (%)", kQMisfit, kGreater, 5, {3, 5}, {}},
        {"misfit below (%)", kQMisfit, kLess, -5, {1, 4}, {}},
        {"reciprocity above (%)", kQReciprocity, kGreater, 3, {2, 3}, {}},
        {"not a number", kQRho, kLess, NAN, {}, {}},
        {"not a number as position", kQPosition, kEqual, NAN, {}, {}},
    };
    for (const Case& c : cases) {
        const DataSelection s = selectdata(N, kResponse, c.quantity, c.relation, c.value);
        EXPECT_EQ(list(s.fdel), c.fdel) << c.what;
        EXPECT_EQ(list(s.eldel), c.eldel) << c.what;
        // The mask has one entry per datum even when nothing is selected.
        ASSERT_EQ(s.zeig.size(), 5) << c.what;
        EXPECT_EQ(s.zeig.count(), static_cast<Eigen::Index>(c.fdel.size())) << c.what;
    }
}

TEST(Selectdata, MissingQuantitiesAreNamed) {
    DataSet N = fixture();
    N.err.reset();
    N.ip.reset();
    N.i.reset();
    N.u.reset();
    N.extra.clear();
    struct Case {
        int quantity;
        VectorXd R;
        const char* message;
    };
    // A response needs one value per datum, so an empty one and one of three values for five data
    // get the same message.
    const Case cases[] = {
        {kQError, kResponse, "The data set has no errors"},
        {kQIp, kResponse, "The data set has no IP values"},
        {kQCurrent, kResponse, "The data set has no currents"},
        {kQVoltage, kResponse, "The data set has no voltages"},
        {kQReciprocity, kResponse, "The data set has no reciprocity values"},
        {kQMisfit, VectorXd(), "No model response for the 5 data: compute the response first"},
        {kQMisfit, col({1, 2, 3}), "No model response for the 5 data: compute the response first"},
    };
    for (const Case& c : cases) {
        try {
            selectdata(N, c.R, c.quantity, kLess, 1);
            // Reached when nothing was thrown; it names the quantity that slipped through.
            ADD_FAILURE() << c.quantity << " accepted";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Selectdata, SingleCurrentStandsForEveryDatum) {
    DataSet N = fixture();
    N.i = col({0.2});
    // A column of length 1 applies to all five data. The response may be empty here because
    // currents do not need it.
    EXPECT_EQ(list(selectdata(N, VectorXd(), kQCurrent, kEqual, 0.2).fdel), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(quantityValues(N, VectorXd(), kQCurrent).size(), 5);
}

TEST(Delelectrodes, RenumbersTheRestAndKeepsAbsentElectrodes) {
    // Data 1, 2, 3 use electrode 3; deleting them frees it.
    const DataSet N = delmeasurement(fixture(), ints({1, 2, 3}));
    // Numbers above 3 move down by one: the remaining datum with A = 4, M = 6, N = 5 becomes 3, 5,
    // 4, while the one on electrodes 1 and 2 and the zeros keep their numbers.
    const DataSet D = delelectrodes(N, ints({3}));
    EXPECT_EQ(D.elec.rows(), 5);
    EXPECT_EQ(VectorXd(D.elec.col(0)), col({0, 1, 3, 4, 5}));
    EXPECT_EQ(list(D.a), (std::vector<int>{1, 3}));
    EXPECT_EQ(list(D.b), (std::vector<int>{0, 0}));
    EXPECT_EQ(list(D.m), (std::vector<int>{2, 5}));
    EXPECT_EQ(list(D.n), (std::vector<int>{0, 4}));
    EXPECT_EQ(D.r, N.r);

    EXPECT_THROW(delelectrodes(fixture(), ints({3})), Error);  // still in use
    // The set still has six electrodes, so 7 does not exist.
    EXPECT_THROW(delelectrodes(N, ints({7})), Error);
}

}  // namespace
}  // namespace veld
