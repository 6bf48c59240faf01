#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include "base/allocator.hpp"

namespace veld {
namespace {

TEST(KeepFreedMemory, AFreedLargeBlockStaysInTheProcess) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    keepFreedMemory();
    constexpr std::size_t size = std::size_t(20) << 20;
    void* p = std::malloc(size);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, size);
    std::free(p);
    // Without the settings a block of this size is mapped on its own and
    // handed back at once.
    EXPECT_GE(mallinfo2().fordblks, size);
#else
    GTEST_SKIP() << "no glibc allocator statistics";
#endif
}

}  // namespace
}  // namespace veld
