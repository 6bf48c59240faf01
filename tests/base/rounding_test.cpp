#include <gtest/gtest.h>

#include <cmath>

#include "base/error.hpp"
#include "base/rounding.hpp"

namespace veld {
namespace {

TEST(Rndig, SignificantDigits) {
    struct Case {
        double a, n, expected;
    };
    const Case cases[] = {
        {1234, 2, 1200},     {12345, 2, 12000}, {0.012345, 2, 0.012}, {3.14159, 2, 3.1}, {150, 2, 150},
        {100, 2, 100},       {99.6, 2, 100},    {0.0996, 2, 0.1},     {-7.25, 2, -7.3},  {0.5, 2, 0.5},
        {3.14159, 3, 3.14},  {2.71828, 3, 2.72}, {1234.5, 3, 1230},   {-0.000123456, 4, -0.0001235},
        {1e300, 2, 1e300},
    };
    for (const auto& c : cases) EXPECT_NEAR(rndig(c.a, c.n), c.expected, 1e-12 * std::fabs(c.expected)) << c.a;
    // the result carries the error of the single steps of ten: 12 / 0.001
    EXPECT_EQ(rndig(12345.0), 12.0 / (1.0 / 10 / 10 / 10));
}

TEST(Rndig, SpecialValuesAndShape) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(rndig(0.0), 0.0);
    EXPECT_EQ(rndig(inf), inf);
    EXPECT_EQ(rndig(-inf), -inf);
    EXPECT_TRUE(std::isnan(rndig(std::nan(""))));
    EXPECT_EQ(rndig(Eigen::MatrixXd(0, 3)).cols(), 3);
    Eigen::Matrix<double, 2, 3> m;
    m << 1234, 0, -7.25, 0.0996, 3.14159, 150;
    Eigen::Matrix<double, 2, 3> e;
    e << 1200, 0, -7.3, 0.1, 3.1, 150;
    const Eigen::MatrixXd r = rndig(m);
    ASSERT_EQ(r.rows(), 2);
    ASSERT_EQ(r.cols(), 3);
    for (Eigen::Index k = 0; k < 6; ++k)
        EXPECT_NEAR(r(k % 2, k / 2), e(k % 2, k / 2), 1e-12) << k;
    // absurd digit counts still end: the scaled value overflows or underflows
    EXPECT_FALSE(std::isfinite(rndig(5.0, 400)));
    EXPECT_FALSE(std::isfinite(rndig(5.0, -400)));
}

TEST(Num2strcell, FormatsAndShortExponents) {
    EXPECT_EQ(num2strcell(std::vector<double>{1, 2.5, 1000000}), (std::vector<std::string>{"1", "2.5", "1e+06"}));
    EXPECT_EQ(num2strcell(std::vector<double>{0.5, 12}, "%.1f"), (std::vector<std::string>{"0.5", "12.0"}));
    // three exponent digits are shortened, two or more significant ones are not
    EXPECT_EQ(num2strcell(std::vector<double>{1e100, 1e-5, 1.0}, "%.0e"),
              (std::vector<std::string>{"1e+100", "1e-05", "1e+"}));
    EXPECT_TRUE(num2strcell(std::vector<double>{}).empty());
    // a matrix gives its first elements in column order, as many as its longest side
    Eigen::Matrix<double, 2, 3> m;
    m << 1, 2, 3, 4, 5, 6;
    EXPECT_EQ(num2strcell(m), (std::vector<std::string>{"1", "4", "2"}));
    EXPECT_THROW(num2strcell(std::vector<double>{1}, "%s %s"), Error);
}

}  // namespace
}  // namespace veld
