#include "forward/electrodes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "support/lines.hpp"

namespace veld {
namespace {

DataSet lineWith(const Eigen::MatrixXd& extra) {
    Eigen::MatrixXd elec(21 + extra.rows(), 2);
    elec << testing::electrodeLine(21, 2.0), extra;
    std::vector<testing::Quad> q = testing::wennerQuads(21, 3);
    q.push_back({10, 13, 11, 22});
    return testing::dataSet(elec, q);
}

TEST(Electrodes, PairsCloserThanAMillimetreButNotAtOnePlaceAreRefusedNamingBoth) {
    struct Case {
        double x, z;
        const char* refusal;  // nullptr: taken
    } cases[] = {
        {20, 0, nullptr},          // one place: the two numbers share it
        {20 + 1e-7, 0, nullptr},   // one place within the merging tolerance
        {20.001, 0, nullptr},      // a millimetre apart
        {20.0001, 0, "electrodes 11 and 22 lie 0.0001 m apart (x=20 and x=20.0001 m): electrodes closer than 1 mm "
                     "cannot be told apart; give them one position or their true ones"},
        {20.00099, 0, "electrodes 11 and 22 lie 0.00099 m apart"},
        {19.9995, 0.0001, "electrodes 11 and 22 lie 0.000509902 m apart (x=20, z=0 and x=19.9995, z=0.0001 m)"},
        {20 + 2e-6, 0, "electrodes 11 and 22 lie 2e-06 m apart"},
        // A millimetre decides alike wherever the pair lies on the line.
        {0.001, 0, nullptr},
        {10.001, 0, nullptr},
        {39.999, 0, nullptr},
        {40.001, 0, nullptr},
        {9.9991, 0, "electrodes 6 and 22 lie 0.0009 m apart (x=10 and x=9.9991 m)"},
        {40.0009, 0, "electrodes 21 and 22 lie 0.0009 m apart (x=40 and x=40.0009 m)"},
        // So does one place, as written.
        {0.000001, 0, nullptr},
        {20.000001, 0, nullptr},
        {40.000001, 0, nullptr},
        // Distances and positions with the digits that tell them apart.
        {20.0000015, 0, "electrodes 11 and 22 lie 1.5e-06 m apart (x=20 and x=20.0000015 m)"},
        {20.0009999999, 0, "electrodes 11 and 22 lie 0.0009999999 m apart (x=20 and x=20.0009999999 m)"},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd extra(1, 2);
        extra << c.x, c.z;
        const DataSet N = lineWith(extra);
        if (!c.refusal) {
            EXPECT_NO_THROW(requireSeparateElectrodes(N)) << c.x;
            continue;
        }
        try {
            requireSeparateElectrodes(N);
            ADD_FAILURE() << "taken: " << c.x;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.refusal, 0), 0u) << e.what();
        }
    }
}

TEST(Electrodes, TheClosestOfSeveralPairsIsNamed) {
    Eigen::MatrixXd extra(2, 2);
    extra << 30.0005, 0, 10.0002, 0;
    try {
        requireSeparateElectrodes(lineWith(extra));
        FAIL() << "taken";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("electrodes 6 and 23 lie 0.0002 m apart (x=10 and x=10.0002 m)", 0),
                  0u)
            << e.what();
    }
}

// A datum two of whose electrodes lie at one place, as the reading takes it,
// cannot be computed: the pair is named with its roles in the datum.
TEST(Electrodes, ADatumWithTwoElectrodesAtOnePlaceIsNamed) {
    struct Case {
        double x;  // of electrode 22, beside a line of 21 electrodes from 0 to 40 m
        testing::Quad q;
        const char* refusal;  // behind "datum 1 "; nullptr: taken
    } cases[] = {
        {1e-7, {1, 21, 22, 20},
         "(A=1, B=21, M=22, N=20) has coincident electrodes A and M: electrodes 1 and 22 lie 1e-07 m apart (x=0 "
         "and x=1e-07 m), at one place"},
        {0, {1, 21, 22, 20}, "(A=1, B=21, M=22, N=20) has coincident electrodes A and M: electrodes 1 and 22 lie 0 m"},
        {1e-6, {1, 21, 22, 20}, "(A=1, B=21, M=22, N=20) has coincident electrodes A and M: electrodes 1 and 22 lie "
                                "1e-06 m apart"},
        {40 + 1e-6, {22, 1, 2, 21}, "(A=22, B=1, M=2, N=21) has coincident electrodes A and N: electrodes 22 and 21"},
        {20 - 1e-7, {3, 22, 11, 4}, "(A=3, B=22, M=11, N=4) has coincident electrodes B and M"},
        {1e-7, {1, 0, 22, 0}, "(A=1, M=22) has coincident electrodes A and M"},
        {30, {16, 22, 5, 6}, "(A=16, B=22, M=5, N=6) has coincident electrodes A and B and so no potential "
                             "difference in a half-space"},
        {30, {1, 2, 16, 22}, "(A=1, B=2, M=16, N=22) has coincident electrodes M and N and so no potential "
                             "difference in a half-space"},
        {5, {3, 6, 3, 4}, "(A=3, B=6, M=3, N=4) has coincident electrodes A and M: both are electrode 3"},
        // Farther apart: left to the millimetre check, or apart.
        {2e-6, {1, 21, 22, 20}, nullptr},
        {1e-7, {2, 21, 3, 20}, nullptr},
        {1, {1, 21, 22, 20}, nullptr},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd elec(22, 2);
        elec << testing::electrodeLine(21, 2.0), c.x, 0;
        std::vector<testing::Quad> quads = testing::wennerQuads(21, 2);
        const DataSet one = testing::dataSet(elec, {c.q});
        quads.push_back(c.q);
        const DataSet all = testing::dataSet(elec, quads);
        if (!c.refusal) {
            EXPECT_EQ(coincidentElectrodes(one, 0), "") << c.x;
            EXPECT_NO_THROW(requireDatumElectrodesApart(all)) << c.x;
            continue;
        }
        const std::string text = coincidentElectrodes(one, 0);
        EXPECT_EQ(text.rfind(std::string("datum 1 ") + c.refusal, 0), 0u) << text;
        try {
            requireDatumElectrodesApart(all);
            ADD_FAILURE() << "taken: " << c.refusal;
        } catch (const Error& e) {
            // Named as the data set numbers it.
            EXPECT_EQ(std::string(e.what()), "datum " + std::to_string(quads.size()) + text.substr(7)) << e.what();
        }
    }
}

}  // namespace
}  // namespace veld
