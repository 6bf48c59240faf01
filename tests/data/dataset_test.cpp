/*
 * Checks the test of electrode numbers that a data set has to pass. Each case builds a set with a
 * single datum, and checked() turns a thrown Error into its text, so that passing and failing
 * cases compare the same way.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"
#include "data/dataset.hpp"

namespace veld {
namespace {

// Three electrodes; one datum a, b, m, n.
DataSet oneDatum(int a, int b, int m, int n) {
    DataSet N;
    // Only the row count matters here: three rows make 3 the highest number a datum may name.
    N.elec = Eigen::MatrixXd::Zero(3, 2);
    N.a = Eigen::VectorXi::Constant(1, a);
    N.b = Eigen::VectorXi::Constant(1, b);
    N.m = Eigen::VectorXi::Constant(1, m);
    N.n = Eigen::VectorXi::Constant(1, n);
    return N;
}

// The error text, or "" when the check passes.
std::string checked(const DataSet& N, bool presentAM) {
    try {
        checkElectrodeNumbers(N, "who", presentAM);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST(DataSet, ElectrodeNumbersAreAbsentOrRowsOfTheTable) {
    struct Case {
        std::array<int, 4> abmn;
        bool presentAM;
        const char* error;
    };
    // 0 stands for an absent electrode. With presentAM set, A and M may not be absent, so
    // {0,1,2,3} passes without the flag and fails with it.
    const Case cases[] = {
        {{1, 2, 3, 0}, false, ""},
        {{1, 0, 3, 0}, true, ""},  // B and N may be absent
        {{0, 1, 2, 3}, false, ""},
        {{0, 1, 2, 3}, true, "who: datum 1 has no electrode A"},
        {{1, 2, 0, 3}, true, "who: datum 1 has no electrode M"},
        {{1, 2, 3, 4}, false, "who: datum 1 names electrode 4 as N, but there are 3 electrodes"},
        {{1, -1, 3, 0}, false, "who: datum 1 names electrode -1 as B, but there are 3 electrodes"},
        {{4, 0, 1, 0}, true, "who: datum 1 names electrode 4 as A, but there are 3 electrodes"},
    };
    for (const auto& c : cases) {
        const auto [a, b, m, n] = c.abmn;
        EXPECT_EQ(checked(oneDatum(a, b, m, n), c.presentAM), c.error) << a << b << m << n;
    }

    DataSet ragged = oneDatum(1, 2, 3, 0);
    ragged.n.resize(0);
    EXPECT_EQ(checked(ragged, false), "who: the electrode columns differ in length (a 1, b 1, m 1, n 0)");
    // No electrodes and no data are consistent, even when A and M are required.
    EXPECT_EQ(checked(DataSet{}, true), "");
}

}  // namespace
}  // namespace veld
