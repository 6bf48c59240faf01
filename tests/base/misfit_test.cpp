/*
 * Checks the misfit measures and the logarithmic parameter transform against values worked out by
 * hand. The misfits compare data with a response element by element, so the tests cover shape,
 * order and unequal lengths as well as the numbers. The transform is tested forwards first, then
 * through its inverse, including the bounds, where the transformed value is infinite.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/error.hpp"
#include "base/misfit.hpp"

namespace veld {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(Chi2, LogarithmicAndLinearForms) {
    const Eigen::Vector3d d(100, 20, 5);
    EXPECT_EQ(chi2(d, d), 0.0);
    EXPECT_EQ(chi2(d, d, 0.1, 0), 0.0);

    const Eigen::VectorXd soll = Eigen::VectorXd::Constant(1, 100), ist = Eigen::VectorXd::Constant(1, 103);
    EXPECT_NEAR(chi2(soll, ist), 1.0, 1e-12);  // default error 3 %, logarithmic
    // A last argument of 0 takes the error as absolute: (103 - 100) / 3 = 1.
    EXPECT_NEAR(chi2(soll, ist, 3.0, 0), 1.0, 1e-15);

    // mean over data, each with its own error
    const Eigen::Vector2d s2(100, 100), i2(103, 100 * 1.1 * 1.1);
    const Eigen::Vector2d e2(0.03, 0.1);
    // Logarithmic residuals: ln 1.03 / ln 1.03 = 1 and ln 1.21 / ln 1.1 = 2, squared and averaged
    // to 2.5.
    EXPECT_NEAR(chi2(s2, i2, e2, 1), (1.0 + 4.0) / 2, 1e-12);
}

TEST(Chi2, ComparesElementsInColumnOrderWhateverTheShape) {
    Eigen::Matrix2d a;
    a << 1, 3, 2, 4;  // column order 1 2 3 4
    const Eigen::RowVector4d b(1, 2, 3, 5);
    // Only the last pair differs, 4 against 5, so one squared residual of 1 is spread over four
    // elements.
    EXPECT_NEAR(chi2(a, b, 1.0, 0), 1.0 / 4, 1e-15);
}

TEST(Chi2, MismatchedLengthsAreErrors) {
    const Eigen::Vector3d d(1, 2, 3);
    const Eigen::Vector2d r(1, 2);
    EXPECT_THROW(chi2(d, r), Error);
    EXPECT_THROW(chi2(d, d, Eigen::Vector2d(0.1, 0.1), 1), Error);
    EXPECT_THROW(rms(d, r), Error);
}

TEST(Rms, RelativeToTheData) {
    // Deviations of +10 % and -10 % do not cancel: the root of their mean square is 10, in
    // percent.
    EXPECT_NEAR(rms(Eigen::Vector2d(100, 200), Eigen::Vector2d(110, 180)), 10.0, 1e-12);
    EXPECT_EQ(rms(Eigen::Vector2d(100, 200), Eigen::Vector2d(100, 200)), 0.0);
}

TEST(LogTransform, ValuesAndBounds) {
    struct Case {
        double p, l, u, m;
    };
    const Case cases[] = {
        {1, 0, -inf, 0},
        {std::exp(1.0), 0, -inf, 1},
        {10, 1, 1000, std::log(9.0) - std::log(990.0)},
        {5, 0, 0, std::log(5.0)},  // u = l = 0: no upper bound
        {5, 2, 1, std::log(3.0)},  // u < l: no upper bound
        {1, 1, 1000, -inf},        // p = l
        {1000, 1, 1000, inf},      // p = u
    };
    for (const auto& c : cases) {
        const double m = logtrans(c.p, c.l, c.u);
        // Infinite values need EXPECT_EQ, because the difference of two equal infinities is NaN
        // and no tolerance would accept it.
        if (std::isinf(c.m))
            EXPECT_EQ(m, c.m) << c.p;
        else
            EXPECT_NEAR(m, c.m, 1e-12) << c.p;
    }
    EXPECT_NEAR(logtrans(10, 1, 1000), -4.70048, 5e-6);
}

TEST(LogTransform, InverseRestoresValuesAndBounds) {
    struct Case {
        double p, l, u;
    };
    const Case cases[] = {{10, 1, 1000}, {999.5, 1, 1000}, {1.001, 1, 1000}, {250, 0, -inf}, {0.3, 0.1, 0}};
    for (const auto& c : cases) EXPECT_NEAR(ilogtrans(logtrans(c.p, c.l, c.u), c.l, c.u), c.p, 1e-9 * c.p) << c.p;

    EXPECT_EQ(ilogtrans(-inf, 2, 1000), 2);  // p = l in both forms
    EXPECT_EQ(ilogtrans(-inf, 2), 2);
    EXPECT_EQ(ilogtrans(inf, 2, 1000), 1000);
    // A quotient of two overflowed exponentials would be NaN, so this holds the inverse to its
    // limit.
    EXPECT_EQ(ilogtrans(800, 2, 1000), 1000);  // exp overflows: the upper bound, not NaN

    Eigen::Matrix<double, 2, 3> p;
    p << 10, 20, 30, 40, 50, 60;
    const Eigen::MatrixXd m = logtrans(p, 1, 100);
    ASSERT_EQ(m.rows(), 2);
    ASSERT_EQ(m.cols(), 3);
    EXPECT_NEAR(m(1, 2), logtrans(60, 1, 100), 0);
    EXPECT_TRUE(ilogtrans(m, 1, 100).isApprox(Eigen::MatrixXd(p), 1e-12));
}

}  // namespace
}  // namespace veld
