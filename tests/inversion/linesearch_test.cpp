/*
 * Checks linesearch, which looks for the fraction tauopt of a model step whose interpolated
 * response appR fits the data best. The responses are constructed so that the best fraction is
 * known beforehand, in logarithmic and in linear interpolation.
 */
#include <gtest/gtest.h>

#include "inversion/linesearch.hpp"

namespace veld {
namespace {

// Equal errors weight the data alike; err has to be set, since linesearch refuses data without it.
DataSet dataOf(const Eigen::VectorXd& r) {
    DataSet N;
    N.r = r;
    N.err = Eigen::VectorXd::Constant(r.size(), 0.03);
    return N;
}

TEST(Linesearch, CaseTable) {
    const Eigen::VectorXd data = Eigen::Vector3d(100, 200, 50);
    const DataSet N = dataOf(data);
    const Eigen::VectorXd oldR = Eigen::Vector3d(80, 150, 70);
    struct Case {
        const char* name;
        Eigen::VectorXd R;
        bool islog;
        int num;
        double tau;
    };
    // The fractions tried are 1/num, 2/num and so on up to 1. A tie goes to the first, 1/20 =
    // 0.05. An overshooting response places the optimum: 4/3 of the way to the data fits at 0.75,
    // since 0.75 * 4/3 = 1, and squaring the ratio in the logarithmic case fits at 0.5.
    const Case cases[] = {
        {"unchanged response: first fraction", oldR, true, 20, 0.05},
        {"full step fits exactly", data, true, 20, 1.0},
        {"every step worse", Eigen::Vector3d(60, 110, 100), true, 20, 0.0},
        {"half way best (log)", (oldR.array() * (data.array() / oldR.array()).square()).matrix(), true, 20, 0.5},
        {"half way best (linear)", oldR + 2 * (data - oldR), false, 20, 0.5},
        {"four candidates", oldR + 4.0 / 3.0 * (data - oldR), false, 4, 0.75},
    };
    for (const auto& c : cases) {
        const auto res = linesearch(N, oldR, c.R, c.islog, c.num);
        EXPECT_NEAR(res.tauopt, c.tau, 1e-12) << c.name;
        // A fraction of 0 means no step helped, and the old response must come back unchanged.
        if (res.tauopt == 0) {
            EXPECT_EQ(res.appR, oldR) << c.name;
        }
    }
}

TEST(Linesearch, FullStepReturnsTheResponse) {
    const Eigen::VectorXd data = Eigen::Vector2d(100, 200);
    const auto res = linesearch(dataOf(data), Eigen::Vector2d(90, 230), data);
    EXPECT_EQ(res.tauopt, 1);
    EXPECT_NEAR((res.appR - data).norm(), 0, 1e-9);
}

TEST(Linesearch, BadInputIsAnError) {
    DataSet N = dataOf(Eigen::Vector2d(1, 2));
    EXPECT_THROW(linesearch(N, Eigen::Vector3d(1, 2, 3), Eigen::Vector2d(1, 2)), std::runtime_error);
    N.err.reset();
    EXPECT_THROW(linesearch(N, Eigen::Vector2d(1, 2), Eigen::Vector2d(1, 2)), std::runtime_error);
}

}  // namespace
}  // namespace veld
