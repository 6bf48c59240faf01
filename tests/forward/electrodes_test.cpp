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

}  // namespace
}  // namespace veld
