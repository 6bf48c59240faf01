#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/childrun.hpp"

// OpenBLAS says how it was built: 0 serial, 1 threads, 2 OpenMP.
extern "C" int openblas_get_parallel();

namespace {

// Every BLAS and LAPACK the process loaded: the programs and the solver
// libraries share the serial build, and no copy with threads is loaded.
TEST(Blas, OneSerialBuildServesTheWholeProcess) {
    EXPECT_EQ(openblas_get_parallel(), 0);
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps);
    std::string line;
    int serial = 0;
    while (std::getline(maps, line)) {
        if (line.find("openblas-serial") != std::string::npos) ++serial;
        EXPECT_EQ(line.find("openblas-pthread"), std::string::npos) << line;
        EXPECT_EQ(line.find("openblas-openmp"), std::string::npos) << line;
        EXPECT_EQ(line.find("/blas/libblas"), std::string::npos) << line;
    }
    EXPECT_GT(serial, 0);
}

// Nothing the libraries load starts a thread before main, whatever the
// environment asks of a BLAS: the test program started anew, with the thread
// counts a BLAS reads removed or set high, has one thread when it has run
// nothing yet.
TEST(Blas, StartsNoThreadBeforeMain) {
    if (veld::testing::runningAnew()) {
        int threads = 0;
        for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
        EXPECT_EQ(threads, 1);
        return;
    }
    using Env = std::vector<veld::testing::EnvSetting>;
    const Env envs[] = {{{"OPENBLAS_NUM_THREADS", {}}, {"OMP_NUM_THREADS", {}}, {"GOTO_NUM_THREADS", {}}},
                        {{"OPENBLAS_NUM_THREADS", "8"}, {"OMP_NUM_THREADS", "8"}, {"GOTO_NUM_THREADS", "8"}}};
    for (const Env& env : envs) {
        const veld::testing::ChildOutcome out = veld::testing::runTestAnew("Blas.StartsNoThreadBeforeMain", env);
        EXPECT_EQ(out.status, 0) << "OPENBLAS_NUM_THREADS " << env[0].value.value_or("unset") << ":\n" << out.text;
    }
}

}  // namespace
