#pragma once
// Comparisons counted: count_test.cpp stands in for memcmp in this test
// program, but under a sanitizer.
#include <cstdint>
#include <functional>

namespace veld::testing {

// The memcmp calls of this thread while f runs; none are counted where
// testing::systemAllocator() is false (a sanitizer's memcmp serves).
std::uint64_t memcmpCalls(const std::function<void()>& f);

}  // namespace veld::testing
