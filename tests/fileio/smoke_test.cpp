/*
 * Reads the permafrost example and checks its datum and electrode counts.
 */
#include <gtest/gtest.h>
#include "fileio/datafiles.hpp"
TEST(Smoke, Example) {
    auto N = veld::readres2dinvfile(VELD_SOURCE_DIR "/examples/permafrost-wenner.dat");
    EXPECT_EQ(N.size(), 360);
    EXPECT_EQ(N.elec.rows(), 48);
}
