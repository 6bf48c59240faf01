#include <gtest/gtest.h>

#include <vector>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "data/midkonf2d.hpp"

namespace veld {
namespace {

// Electrode positions of a datum; NaN marks an absent B or N.
struct Pos {
    double a, b, m, n;
};
constexpr double none = std::numeric_limits<double>::quiet_NaN();

// A data set on the given electrode positions; each datum names its
// electrodes by x (which must be one of `xs`).
DataSet onLine(const std::vector<double>& xs, const std::vector<Pos>& data) {
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(xs.size()), 2);
    for (size_t e = 0; e < xs.size(); ++e) N.elec(e, 0) = xs[e];
    auto num = [&](double x) {
        if (std::isnan(x)) return 0;
        for (size_t e = 0; e < xs.size(); ++e)
            if (xs[e] == x) return static_cast<int>(e) + 1;
        ADD_FAILURE() << "no electrode at x = " << x;
        return 0;
    };
    const auto nd = static_cast<Eigen::Index>(data.size());
    N.a.resize(nd);
    N.b.resize(nd);
    N.m.resize(nd);
    N.n.resize(nd);
    for (Eigen::Index i = 0; i < nd; ++i) {
        N.a[i] = num(data[i].a);
        N.b[i] = num(data[i].b);
        N.m[i] = num(data[i].m);
        N.n[i] = num(data[i].n);
    }
    return N;
}

std::vector<double> unitLine() {
    std::vector<double> xs;
    for (int x = 0; x <= 10; ++x) xs.push_back(x);
    return xs;
}

struct CodeCase {
    const char* name;
    std::vector<Pos> data;
    std::vector<double> code, midpoint;
};

TEST(Midkonf2d, ConfigurationCodes) {
    const Pos wenner{0, 6, 2, 4}, dd{0, 1, 3, 4}, gradient{0, 10, 2, 3};
    const std::vector<CodeCase> cases = {
        {"pole-pole", {{0, none, 3, none}}, {3}, {1.5}},
        {"pole-dipole", {{0, none, 2, 3}, {5, none, 2, 3}}, {10002, 20003}, {2.5, 2.5}},
        {"wenner types", {wenner, {0, 5, 1, 4}}, {30002, 30201}, {3, 2.5}},
        {"schlumberger", {{0, 7, 3, 4}, {0, 8, 3, 5}}, {40003, 40103}, {3.5, 4}},
        {"single schlumberger", {{0, 7, 3, 4}}, {70001}, {3.5}},
        {"dipole-dipole", {dd}, {50002}, {2}},
        {"gradient set", {gradient, wenner, dd}, {81102.5, 70700, 50104}, {2.5, 3, 2}},
        // MN centre right of the AB centre: class 7.
        {"gradient right", {{0, 10, 7, 8}}, {71102.5}, {7.5}},
        // B without N: coded as the pole-dipole with the pole at M.
        {"dipole-pole", {{0, 1, 3, none}, {3, none, 0, 1}}, {20003, 20003}, {0.5, 0.5}},
    };
    for (const auto& c : cases) {
        const PseudoPositions P = midkonf2d(onLine(unitLine(), c.data));
        ASSERT_EQ(P.kk.size(), static_cast<Eigen::Index>(c.code.size())) << c.name;
        for (size_t i = 0; i < c.code.size(); ++i) {
            ASSERT_GE(P.kk[i], 1) << c.name;
            ASSERT_LE(P.kk[i], P.seps.size()) << c.name;
            EXPECT_NEAR(P.seps[P.kk[i] - 1], c.code[i], 1e-9) << c.name << " datum " << i + 1;
            EXPECT_NEAR(P.midpoint[i], c.midpoint[i], 1e-12) << c.name << " datum " << i + 1;
        }
        for (Eigen::Index j = 1; j < P.seps.size(); ++j) EXPECT_LT(P.seps[j - 1], P.seps[j]) << c.name;
    }
}

TEST(Midkonf2d, CodesInUnitsOfTheMedianSpacing) {
    // Gaps 2, 2, 2, 5; electrodes 0.01 mm apart leave no gap: dx = 2.
    const std::vector<double> xs = {0, 2, 4, 4.00001, 6, 11};
    const PseudoPositions P = midkonf2d(onLine(xs, {{0, none, 4, 6}, {0, none, 11, none}}));
    EXPECT_NEAR(P.seps[P.kk[0] - 1], 10002, 1e-9);
    EXPECT_NEAR(P.seps[P.kk[1] - 1], 5.5, 1e-9);
}

TEST(Midkonf2d, ColumnGrid) {
    {
        // One datum: step 1, its midpoint on the half grid.
        const PseudoPositions P = midkonf2d(onLine({0, 1.3}, {{0, none, 1.3, none}}));
        EXPECT_EQ(P.dm, 1);
        ASSERT_EQ(P.mids.size(), 1);
        EXPECT_DOUBLE_EQ(P.mids[0], 0.5);
        EXPECT_EQ(P.ii[0], 1);
        EXPECT_EQ(P.kk[0], 1);
        EXPECT_DOUBLE_EQ(P.midpoint[0], 0.65);
    }
    {
        // Midpoints 0, 0.5 and 1.25: the last lies off the grid.
        const PseudoPositions P =
            midkonf2d(onLine({-1, 0, 1, 2, 2.5}, {{-1, none, 1, none}, {-1, none, 2, none}, {0, none, 2.5, none}}));
        EXPECT_DOUBLE_EQ(P.dm, 0.5);
        ASSERT_EQ(P.mids.size(), 3);
        EXPECT_DOUBLE_EQ(P.mids[2], 1.0);
        EXPECT_EQ(P.ii, Eigen::Vector3i(1, 2, 0));
    }
    {
        // A tiny gap over a long line falls back to 1 m columns.
        const PseudoPositions P = midkonf2d(
            onLine({-1, 1, 1.02, 41}, {{-1, none, 1, none}, {-1, none, 1.02, none}, {-1, none, 41, none}}));
        EXPECT_EQ(P.dm, 1);
        ASSERT_EQ(P.mids.size(), 21);
        EXPECT_EQ(P.ii, Eigen::Vector3i(1, 1, 21));
    }
    {
        // Many columns: every midpoint on a regular line lands on its column.
        std::vector<double> xs;
        std::vector<Pos> data;
        for (int e = 0; e < 60; ++e) xs.push_back(0.7 * e);
        for (int e = 0; e + 3 < 60; ++e) data.push_back({xs[e], xs[e + 3], xs[e + 1], xs[e + 2]});
        const PseudoPositions P = midkonf2d(onLine(xs, data));
        EXPECT_DOUBLE_EQ(P.dm, 0.7);
        ASSERT_EQ(P.mids.size(), 57);
        for (Eigen::Index i = 0; i < P.ii.size(); ++i) EXPECT_EQ(P.ii[i], i + 1);
        EXPECT_EQ(P.seps.size(), 1);
        EXPECT_NEAR(P.seps[0], 30001, 1e-9);
    }
}

TEST(Midkonf2d, EmptyAndBadData) {
    const PseudoPositions P = midkonf2d(onLine(unitLine(), {}));
    EXPECT_EQ(P.seps.size(), 0);
    EXPECT_EQ(P.mids.size(), 0);
    EXPECT_EQ(P.ii.size(), 0);

    DataSet N = onLine(unitLine(), {{0, none, 3, none}});
    N.m[0] = 12;
    EXPECT_THROW(midkonf2d(N), Error);
    N.m[0] = 0;
    EXPECT_THROW(midkonf2d(N), Error);
}

// A line 0..40 m (2 m apart) whose electrodes `far` lie at the given x;
// Wenner data over every electrode, so the far ones are potential electrodes too.
DataSet lineWithFar(const std::vector<std::pair<int, double>>& far) {
    std::vector<double> xs;
    for (int e = 0; e <= 20; ++e) xs.push_back(2.0 * e);
    std::vector<Pos> data;
    for (int a = 1; 3 * a <= 20; ++a)
        for (int e = 0; e + 3 * a <= 20; ++e) data.push_back({xs[e], xs[e + 3 * a], xs[e + a], xs[e + 2 * a]});
    DataSet N = onLine(xs, data);
    for (auto [e, x] : far) N.elec(e - 1, 0) = x;
    return N;
}

// Electrodes 0, 1, 2 and two more at `last` - 1 and `last`: pole-pole data one
// metre apart, so the columns run 1 m apart over `last` m.
DataSet spread(double last) {
    return onLine({0, 1, 2, last - 1, last}, {{0, none, 1, none}, {1, none, 2, none}, {last - 1, none, last, none}});
}

// The columns are bounded by the memory they need, not by their count: a far
// electrode, or a spread too wide for the column step, is refused before the
// columns are built, naming the electrode (or the spread), the columns, the
// need and what is available.
TEST(Midkonf2d, ColumnsBeyondTheMemoryAreRefusedNamingTheElectrode) {
    struct Case {
        const char* name;
        DataSet N;
        double cap;        // bytes available
        const char* says;  // empty: accepted
    };
    const Case cases[] = {
        {"x = 2^32 + 1", lineWithFar({{8, 4294967297.0}}), 1e9,
         "electrode 8 at x=4.29497e+09 m lies 4.29497e+09 m from its neighbour: the pseudosection of 2147483659 "
         "columns would need 17 GB; 1.0 GB are available"},
        {"x = 2.5e9", lineWithFar({{8, 2.5e9}}), 1e9, "electrode 8 at x=2.5e+09 m"},
        {"two far electrodes", lineWithFar({{8, 4294967297.0}, {15, 2.5e9}}), 1e9, "electrode 15 at x=2.5e+09 m"},
        {"20001 columns", spread(20001), 1e9, ""},
        {"20001 columns, 100 kB", spread(20001), 1e5,
         "the electrodes span 20001 m in x with a column step of 1 m: the pseudosection of 20001 columns would need "
         "160 kB; 100 kB are available"},
    };
    for (const Case& c : cases) {
        MemoryCap cap(c.cap);
        if (!*c.says) {
            EXPECT_EQ(midkonf2d(c.N).mids.size(), 20001) << c.name;
            continue;
        }
        try {
            midkonf2d(c.N);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const MemoryShortage& e) {
            // What is available is the cap less what the resident memory grew
            // by since it was set: pages the counting faulted in (code read
            // again after the system took it back under load, a sanitizer's
            // shadow and redzones). The figure after "; " is that one, within
            // the cap.
            const std::string says = c.says, head = says.substr(0, says.rfind("; ")), what = e.what();
            EXPECT_NE(what.find(head), std::string::npos) << c.name << ": " << what;
            if (head.size() < says.size()) {
                EXPECT_EQ(what.substr(what.rfind("; ")), "; " + byteText(e.available(), e.need()) + " are available")
                    << c.name;
                EXPECT_LE(e.available(), c.cap) << c.name;
            }
        }
    }
    // Columns beyond a column index are refused whatever the memory.
    try {
        midkonf2d(lineWithFar({{8, 4294967297.0}}));
        ADD_FAILURE() << "2^32 + 1 accepted";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("electrode 8 at x=4.29497e+09 m lies 4.29497e+09 m from its neighbour: "
                                              "the pseudosection of 2147483659 columns",
                                              0),
                  0u)
            << e.what();
    }
}

}  // namespace
}  // namespace veld
