#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

#include <fmt/format.h>

#include "matfile/matfile.hpp"
#include "support/files.hpp"

namespace veld {
namespace {

// A level-4 variable of doubles, little-endian: its header (type, rows,
// columns, imaginary flag, name length), its name and its data.
std::string level4(std::int32_t type, std::int32_t rows, std::int32_t cols, const std::string& name,
                   std::initializer_list<double> values) {
    std::string b;
    for (const std::int32_t v : {type, rows, cols, std::int32_t(0), static_cast<std::int32_t>(name.size() + 1)})
        b.append(reinterpret_cast<const char*>(&v), 4);
    b += name + std::string(1, '\0');
    for (const double v : values) b.append(reinterpret_cast<const char*>(&v), 8);
    return b;
}

// What a read refuses the file with: IncompleteMatFile's text.
template <class Read>
std::string refusal(Read&& read) {
    try {
        read();
    } catch (const IncompleteMatFile& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("refused otherwise: ") + e.what();
    }
    return "read";
}

// A level-4 variable that states a negative dimension is refused as damaged,
// naming it and the dimension, also where the other dimension is 0 and the
// size it states is no byte at all; in a full read, and where only the
// variable after it is asked for.
TEST(Level4Files, ANegativeDimensionIsRefusedEvenWithNoBytesStated) {
    const testing::TempDir dir;
    struct Case {
        std::int32_t type, rows, cols;
        int dimension;  // the one named
    } cases[] = {
        {0, 0, -5, -5},   // doubles
        {0, -5, 0, -5},
        {0, -3, 2, -3},
        {0, 2, -1, -1},
        {51, 0, -5, -5},  // text
        {2, -5, 0, -5},   // sparse
        {2, 0, -5, -5},
    };
    const std::string file = dir.file("negative.mat");
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("type {}, {} x {}", c.type, c.rows, c.cols));
        testing::TempDir::writeTo(file, level4(0, 1, 1, "a", {1}) + level4(c.type, c.rows, c.cols, "v", {}) +
                                            level4(0, 1, 2, "b", {2, 3}));
        const std::string says = fmt::format("{}: its variable v is damaged: it states a dimension of {}", file, c.dimension);
        EXPECT_EQ(refusal([&] { readMat(file); }), says);
        EXPECT_EQ(refusal([&] { readMat(file, {"b"}); }), says);
    }
}

}  // namespace
}  // namespace veld
