/*
 * Checks the pairing of data that two sets share, where a datum is known by its four electrode
 * numbers in their given order. The two results run in parallel: i1[j] and i2[j] are zero-based
 * positions of the same quadruple.
 */
#include <gtest/gtest.h>

#include "data/commonconfigs.hpp"
#include "support/lines.hpp"

namespace veld {
namespace {

DataSet quads(const std::vector<testing::Quad>& q) { return testing::dataSet(testing::electrodeLine(8), q); }

TEST(CommonConfigurations, PairsOnlyTheSameQuadruplesInAscendingOrder) {
    const DataSet N = quads({{1, 4, 2, 3}, {2, 5, 3, 4}, {1, 2, 3, 4}, {3, 6, 4, 5}});
    struct Case {
        const char* name;
        DataSet N1;
        std::vector<Eigen::Index> i1, i2;
    };
    // Pairs are sorted by quadruple, not by position: in N, {1,2,3,4} at position 2 comes before
    // {1,4,2,3} at position 0.
    const std::vector<Case> cases = {
        {"identical", N, {2, 0, 1, 3}, {2, 0, 1, 3}},
        {"other order", quads({{3, 6, 4, 5}, {1, 2, 3, 4}, {2, 5, 3, 4}, {1, 4, 2, 3}}), {1, 3, 2, 0}, {2, 0, 1, 3}},
        {"one extra, one missing", quads({{2, 5, 3, 4}, {4, 7, 5, 6}, {1, 4, 2, 3}}), {2, 0}, {0, 1}},
        {"reciprocal and reversed do not pair", quads({{2, 3, 1, 4}, {4, 1, 2, 3}, {1, 2, 4, 3}}), {}, {}},
        {"a repeated quadruple pairs once", quads({{1, 4, 2, 3}, {1, 4, 2, 3}}), {0}, {0}},
    };
    for (const Case& c : cases) {
        const ConfigPairs p = commonConfigurations(c.N1, N);
        EXPECT_EQ(p.i1, c.i1) << c.name;
        EXPECT_EQ(p.i2, c.i2) << c.name;
    }
}

}  // namespace
}  // namespace veld
