#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "matfile/matfile.hpp"
#include "memcmpcount.hpp"
#include "support/childrun.hpp"
#include "support/files.hpp"

// Two names of the same length are told apart by memcmp, however the code
// compares them (==, a search, a hash table's look-up): in this test program
// memcmp counts its calls on a thread that asks it to, and compares as the C
// library's does. Not under a sanitizer, whose memcmp checks its arguments.
namespace {
thread_local std::uint64_t* t_memcmpCalls = nullptr;
}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" int memcmp(const void* a, const void* b, std::size_t n) noexcept {
    if (t_memcmpCalls) ++*t_memcmpCalls;
    const auto* p = static_cast<const unsigned char*>(a);
    const auto* q = static_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++p, ++q)
        if (*p != *q) return *p < *q ? -1 : 1;
    return 0;
}
#endif

namespace veld {

std::uint64_t testing::memcmpCalls(const std::function<void()>& f) {
    std::uint64_t calls = 0;
    t_memcmpCalls = &calls;
    try {
        f();
    } catch (...) {
        t_memcmpCalls = nullptr;
        throw;
    }
    t_memcmpCalls = nullptr;
    return calls;
}

namespace {

// A level-4 variable, a 1 x 2 double [k 1].
std::string level4Pair(const std::string& name, double k) {
    std::string b;
    for (const std::int32_t v : {0, 1, 2, 0, static_cast<std::int32_t>(name.size() + 1)})
        b.append(reinterpret_cast<const char*>(&v), 4);
    b += name + std::string(1, '\0');
    for (const double v : {k, 1.0}) b.append(reinterpret_cast<const char*>(&v), 8);
    return b;
}

// The variables of a file are found by their names in comparisons in
// proportion to their count, not to its square: a file of four times as many
// variables, all of names of one length, takes at most five times the name
// comparisons to read whole, or to read every other one by name (with a name
// it lacks and one asked twice), the others checked. Level 5 stored as it is
// and compressed, and level 4.
TEST(MatFileCounts, NamesAreFoundInComparisonsInProportionToTheVariables) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's memcmp serves this build: its calls are not counted";
    const testing::TempDir dir;
    enum Kind { Plain, Compressed, Level4 };
    for (const Kind kind : {Plain, Compressed, Level4}) {
        SCOPED_TRACE(kind == Plain ? "level 5" : kind == Compressed ? "level 5 compressed" : "level 4");
        std::uint64_t full[2] = {}, named[2] = {};
        for (const int size : {0, 1}) {
            const int count = size == 0 ? 500 : 2000;
            const std::string file = dir.file(fmt::format("many-{}-{}.mat", int(kind), count));
            const auto nameOf = [](int k) { return fmt::format("v{:05}", k); };
            if (kind == Level4) {
                std::string bytes;
                for (int k = 1; k <= count; ++k) bytes += level4Pair(nameOf(k), k);
                testing::TempDir::writeTo(file, bytes);
            } else {
                std::vector<MatValue> values;
                values.reserve(std::size_t(count));
                std::vector<MatOut> vars;
                for (int k = 1; k <= count; ++k) {
                    values.push_back(MatValue::row({double(k), 1}));
                    vars.emplace_back(nameOf(k), values.back());
                    vars.back().compressed = kind == Compressed;
                }
                writeMat(file, vars);
            }
            std::vector<std::string> asked{"x00000", nameOf(1)};
            for (int k = 1; k <= count; k += 2) asked.push_back(nameOf(k));
            MatVars all, some;
            full[size] = testing::memcmpCalls([&] { all = readMat(file); });
            named[size] = testing::memcmpCalls([&] { some = readMat(file, asked); });
            ASSERT_EQ(all.size(), std::size_t(count));
            ASSERT_EQ(some.size(), std::size_t(count / 2));
            EXPECT_EQ(some.all().back().first, nameOf(count - 1));
            EXPECT_EQ(some.get(nameOf(count - 1)).numbers(), (std::vector<double>{double(count - 1), 1}));
        }
        EXPECT_LE(full[1], 5 * full[0]) << full[0] << " comparisons for 500 variables";
        EXPECT_LE(named[1], 5 * named[0]) << named[0] << " comparisons for 500 variables";
    }
}

}  // namespace
}  // namespace veld
