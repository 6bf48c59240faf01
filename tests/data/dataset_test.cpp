#include <gtest/gtest.h>

#include "data/dataset.hpp"

namespace veld {
namespace {

TEST(DataSet, SizeFollowsElectrodeColumns) {
    DataSet N;
    EXPECT_TRUE(N.empty());
    N.a = Eigen::VectorXi::Constant(3, 1);
    EXPECT_EQ(N.size(), 3);
}

}  // namespace
}  // namespace veld
