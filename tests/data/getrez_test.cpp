/*
 * Checks how getrezpairs finds reciprocal measurements, in which the current and potential
 * electrode pairs have changed places, and how getrez turns them into deviations. The pairs come
 * back as two parallel vectors of one-based data numbers, fi1 for the normal measurement and fi2
 * for its reverse. The sets are built on a straight line by lineSet, from short hand-made lists up
 * to a long survey whose pairs are verified by their electrodes.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "base/error.hpp"
#include "data/getrez.hpp"

namespace veld {
namespace {

using Quad = std::array<int, 4>;  // a, b, m, n

// Electrode e + 1 stands at x = e, so electrode 2 is at x = 1. The values r rise by one from 10
// unless a test overwrites them.
DataSet lineSet(int ne, const std::vector<Quad>& data) {
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(ne, 2);
    for (int e = 0; e < ne; ++e) N.elec(e, 0) = e;
    const auto nd = static_cast<Eigen::Index>(data.size());
    N.a.resize(nd);
    N.b.resize(nd);
    N.m.resize(nd);
    N.n.resize(nd);
    for (Eigen::Index i = 0; i < nd; ++i) {
        N.a[i] = data[i][0];
        N.b[i] = data[i][1];
        N.m[i] = data[i][2];
        N.n[i] = data[i][3];
    }
    N.r = Eigen::VectorXd::LinSpaced(nd, 10, 10 + nd - 1);
    return N;
}

// The two pointers select the iterator constructor of std::vector. Vectors of different length
// then simply compare unequal, whereas Eigen's == requires equal sizes.
std::vector<int> vec(const Eigen::VectorXi& v) { return {v.data(), v.data() + v.size()}; }

// In the pairs listed, fi1 names the datum whose larger current electrode is below its larger
// potential electrode, wherever it stands in the data. In the last case data 3 and 5 are both 1-2
// / 5-6, and only 3 is paired with datum 1; 1-2 / 3-4 sorts ahead of it.
TEST(Getrez, PairsSwappedElectrodePairs) {
    struct Case {
        const char* name;
        std::vector<Quad> data;
        std::vector<int> fi1, fi2;
    };
    const std::vector<Case> cases = {
        {"reversed order within pairs", {{4, 3, 2, 1}, {1, 2, 3, 4}}, {2}, {1}},
        {"same order within pairs", {{1, 2, 3, 4}, {3, 4, 1, 2}}, {1}, {2}},
        {"pole-pole", {{5, 0, 1, 0}, {1, 0, 5, 0}}, {2}, {1}},
        {"pole-dipole", {{1, 0, 3, 4}, {4, 3, 1, 0}}, {1}, {2}},
        {"none", {{1, 2, 3, 4}, {2, 3, 4, 5}, {1, 0, 2, 0}}, {}, {}},
        // Larger current and potential electrode the same: in no pair.
        {"shared largest electrode", {{1, 5, 2, 5}, {2, 5, 1, 5}}, {}, {}},
        // Pairs in ascending order of the normal quadruple; repeats give one pair.
        {"order and repeats", {{6, 5, 2, 1}, {2, 1, 3, 4}, {1, 2, 5, 6}, {3, 4, 1, 2}, {1, 2, 6, 5}},
         {2, 3}, {4, 1}},
    };
    for (const auto& c : cases) {
        const ReciprocalPairs P = getrezpairs(lineSet(8, c.data));
        EXPECT_EQ(vec(P.fi1), c.fi1) << c.name;
        EXPECT_EQ(vec(P.fi2), c.fi2) << c.name;
    }
}

// The deviation is (normal - reverse) / (normal + reverse), here (100 - 200) / 300 = -1/3, written
// with the same sign to both partners. Data without a partner get 0.
TEST(Getrez, DeviationOnBothPartners) {
    DataSet N = lineSet(6, {{1, 2, 3, 4}, {1, 2, 4, 5}, {3, 4, 1, 2}, {6, 0, 1, 0}, {1, 0, 6, 0}});
    N.r << 100, 7, 200, 50, 50;
    const Reciprocity R = getrez(N);
    // The pole-pole 1-0 / 6-0 sorts before 1-2 / 3-4, so datum 5 comes ahead of datum 1.
    EXPECT_EQ(vec(R.fi1), (std::vector<int>{5, 1}));
    EXPECT_EQ(vec(R.fi2), (std::vector<int>{4, 3}));
    ASSERT_EQ(R.rez.size(), 5);
    EXPECT_DOUBLE_EQ(R.rez[0], -1.0 / 3);
    EXPECT_DOUBLE_EQ(R.rez[2], -1.0 / 3);
    EXPECT_EQ(R.rez[1], 0.0);
    EXPECT_EQ(R.rez[3], 0.0);
    EXPECT_EQ(R.rez[4], 0.0);

    // Other values than the apparent resistivities.
    Eigen::VectorXd ip(5);
    ip << 3, 0, 1, 2, 2;
    // Data 1 and 3 hold 3 and 1: (3 - 1) / (3 + 1) = 0.5.
    EXPECT_DOUBLE_EQ(getrez(N, ip).rez[0], 0.5);
    EXPECT_THROW(getrez(N, Eigen::VectorXd::Ones(2)), Error);

    const Reciprocity none = getrez(lineSet(6, {{1, 2, 3, 4}, {1, 2, 4, 5}}));
    EXPECT_EQ(none.fi1.size(), 0);
    EXPECT_TRUE(none.rez.isZero());
}

TEST(Getrez, LongLineHasNoFalsePairs) {
    const int ne = 120;
    std::vector<Quad> data;
    // Dipole-dipole over the whole line, spacings 1..3, separations 1..6.
    for (int s = 1; s <= 3; ++s)
        for (int k = 1; k <= 6; ++k)
            for (int a = 1; a + 2 * s + k * s <= ne; ++a) data.push_back({a, a + s, a + s + k * s, a + 2 * s + k * s});
    // Taken before the reverses are appended: it bounds the next loop while data grows, and later
    // tells normals from reverses by index.
    const size_t normals = data.size();
    // Reverse measurements of every fifth datum, roles and order within pairs swapped.
    size_t reverses = 0;
    for (size_t i = 0; i < normals; i += 5, ++reverses) {
        // The new quadruple is built from q before push_back can reallocate, so the reference is
        // not read after it becomes invalid.
        const Quad& q = data[i];
        data.push_back({q[3], q[2], q[1], q[0]});
    }
    // Electrode numbers past 98 whose weighted keys would coincide:
    // 4-5 / 99-100 and the pole-dipole 101 / 5-4 have equal normal and swapped keys.
    const int trap = static_cast<int>(data.size()) + 1;
    data.push_back({4, 5, 99, 100});
    data.push_back({101, 0, 5, 4});

    const DataSet N = lineSet(ne, data);
    const ReciprocalPairs P = getrezpairs(N);
    // There are 1962 normals, so i = 0, 5, ..., 1960 gives 393 reverses.
    ASSERT_EQ(static_cast<size_t>(P.fi1.size()), reverses);
    std::set<int> seen;
    for (Eigen::Index j = 0; j < P.fi1.size(); ++j) {
        const int p = P.fi1[j] - 1, q = P.fi2[j] - 1;
        // minmax drops the order within a pair, so this and the next check ask only that the two
        // electrode pairs have swapped roles.
        EXPECT_EQ(std::minmax(N.a[p], N.b[p]), std::minmax(N.m[q], N.n[q])) << "pair " << j;
        EXPECT_EQ(std::minmax(N.m[p], N.n[p]), std::minmax(N.a[q], N.b[q])) << "pair " << j;
        EXPECT_LT(p, static_cast<int>(normals));
        EXPECT_NE(P.fi1[j], trap);
        // insert reports false for a number already present, so no normal may appear in two pairs.
        EXPECT_TRUE(seen.insert(p).second);
    }
}

TEST(Getrez, ElectrodesInOnePlaceCountAsOne) {
    // Electrode 6 stands where electrode 2 stands.
    DataSet N = lineSet(6, {{1, 2, 3, 4}, {3, 4, 1, 6}});
    // A distance of 1e-9 still counts as the same place, so 3-4 / 1-6 is read as 3-4 / 1-2, the
    // reverse of datum 1.
    N.elec(5, 0) = 1 + 1e-9;
    const ReciprocalPairs P = getrezpairs(N);
    EXPECT_EQ(vec(P.fi1), std::vector<int>{1});
    EXPECT_EQ(vec(P.fi2), std::vector<int>{2});

    // Back at a place of its own, electrode 6 no longer stands in for 2 and the pair is gone.
    N.elec(5, 0) = 5;
    EXPECT_EQ(getrezpairs(N).fi1.size(), 0);

    N.n[1] = 7;
    EXPECT_THROW(getrezpairs(N), Error);
}

}  // namespace
}  // namespace veld
