#include "base/matlevel4.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/matcheck.hpp"

namespace veld::mat4 {

namespace {

constexpr std::uint64_t kHeaderBytes = 20;

std::int32_t stored(const unsigned char* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::int32_t turned(std::int32_t v) { return static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(v))); }

// What a variable's type states, taken as matio takes it: as it lies here,
// or turned round when it is out of range so.
struct Type {
    bool swap = false;  // the words after it are turned round to be read here
    std::uint64_t size = 0;  // bytes of one stored value
    bool text = false;
    bool sparse = false;
    bool doubles = false;  // stored as doubles
};

std::optional<Type> typeOf(std::int32_t word) {
    std::int32_t t = word;
    if (t < 0 || t > 4052) t = turned(t);
    if (t < 0 || t > 4052) return std::nullopt;
    const int order = t / 1000, zero = t / 100 % 10, number = t / 10 % 10, kind = t % 10;
    if (order > 1 || zero != 0 || number > 5 || kind > 2) return std::nullopt;
    static constexpr std::uint64_t sizes[] = {8, 4, 4, 2, 2, 1};
    return Type{(order == 1) != (std::endian::native == std::endian::big), sizes[number], kind == 1, kind == 2,
                number == 0};
}

struct Head {
    Type type;
    std::int32_t rows = 0, cols = 0;
    bool complex = false;
    std::int32_t nameBytes = 0;  // with its closing zero
};

// The header of a variable, or why it is none.
std::optional<Head> headOf(const unsigned char* p, std::string& why) {
    const std::optional<Type> t = typeOf(stored(p));
    if (!t) {
        why = "its header states no variable of a level-4 file";
        return std::nullopt;
    }
    const auto word = [&](int k) { return t->swap ? turned(stored(p + 4 * k)) : stored(p + 4 * k); };
    Head h{*t, word(1), word(2), stored(p + 12) != 0, word(4)};  // the flag is any word but zero
    if (h.complex && t->text) {
        why = "its header states complex text";
        return std::nullopt;
    }
    if (h.nameBytes < 1) {
        why = fmt::format("its header states a name of {} bytes", h.nameBytes);
        return std::nullopt;
    }
    return h;
}

// Whether the first n (< 20) bytes of a file could begin a variable's header.
bool beginsHeader(const unsigned char* p, std::size_t n) {
    if (n >= 4) {
        const std::optional<Type> t = typeOf(stored(p));
        return t && !(n >= 16 && t->text && stored(p + 12) != 0);
    }
    for (std::int32_t t = 0; t <= 4052; ++t) {
        if (!typeOf(t)) continue;
        for (const std::int32_t w : {t, turned(t)})
            if (std::memcmp(&w, p, n) == 0) return true;
    }
    return false;
}

// The double at byte `at`, read as matio reads it.
std::optional<double> doubleAt(std::FILE* f, std::uint64_t at, bool swap) {
    std::uint64_t bits;
    if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0 || std::fread(&bits, 8, 1, f) != 1) return std::nullopt;
    return std::bit_cast<double>(swap ? __builtin_bswap64(bits) : bits);
}

}  // namespace

std::optional<std::vector<Variable>> check(const std::string& path) {
    mat5::FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f || fseeko(f.get(), 0, SEEK_END) != 0) return std::nullopt;  // matio says why
    const auto size = static_cast<std::uint64_t>(ftello(f.get()));
    std::vector<Variable> vars;
    std::uint64_t at = 0;
    for (std::size_t k = 1; at < size; ++k) {
        unsigned char p[kHeaderBytes];
        const auto want = static_cast<std::size_t>(std::min(kHeaderBytes, size - at));
        if (fseeko(f.get(), static_cast<off_t>(at), SEEK_SET) != 0 || std::fread(p, 1, want, f.get()) != want)
            return std::nullopt;
        if (want < kHeaderBytes) {
            if (k == 1 && !beginsHeader(p, want)) return std::nullopt;
            throw IncompleteMatFile(path, fmt::format("the file is cut short: it ends at byte {}, inside the header "
                                                      "of variable {}",
                                                      size, k));
        }
        std::string why;
        const std::optional<Head> h = headOf(p, why);
        if (!h) {
            if (k == 1) return std::nullopt;
            throw IncompleteMatFile(path, fmt::format("its variable at byte {} is damaged: {}", at, why));
        }
        // Its name, for what is said of it, when the file holds it.
        const std::uint64_t data = at + kHeaderBytes + static_cast<std::uint64_t>(h->nameBytes);
        std::string name;
        if (data <= size && static_cast<std::uint64_t>(h->nameBytes) <= kMostNameBytes + 1) {
            name.resize(static_cast<std::size_t>(h->nameBytes) - 1);
            if (std::fread(name.data(), 1, name.size(), f.get()) != name.size()) return std::nullopt;
            name.resize(std::min(name.size(), name.find('\0')));
            if (!mat5::readableName(name)) name.clear();
        }
        const std::string called = name.empty() ? fmt::format("at byte {}", at) : name;
        if (h->rows < 0 || h->cols < 0)
            throw IncompleteMatFile(path, fmt::format("its variable {} is damaged: it states a dimension of {}", called,
                                                      std::min(h->rows, h->cols)));
        // Below 2^66: rows and columns below 2^31 each, 16 bytes a complex value.
        const unsigned __int128 end = data + static_cast<unsigned __int128>(h->rows) * static_cast<std::uint64_t>(h->cols) *
                                                 h->type.size * (h->complex ? 2 : 1);
        if (end > size)
            throw IncompleteMatFile(path, fmt::format("the file is cut short: its variable {} runs to byte {}, the "
                                                      "file ends at byte {}",
                                                      called, end, size));
        // matio reads a sparse matrix of doubles as 3 or 4 columns whatever
        // it states: in others, from bytes that are not its own.
        if (h->type.sparse && h->type.doubles && h->cols != 3 && h->cols != 4)
            throw IncompleteMatFile(path, fmt::format("its variable {} is damaged: a sparse matrix is stored in 3 or 4 "
                                                      "columns, not {}",
                                                      called, h->cols));
        Variable& v = vars.emplace_back();
        v.swapped = h->type.swap;
        // matio takes the last row's row and column, then allocates a start
        // for every column; it reads no other sparse matrix.
        if (h->type.sparse && h->type.doubles && h->rows >= 2) {
            const auto rows = static_cast<std::uint64_t>(h->rows);
            const std::uint64_t lastRow = data + 8 * (rows - 1), lastCol = data + 8 * (2 * rows - 1);
            if (lastCol + 8 <= size) {
                const std::optional<double> r = doubleAt(f.get(), lastRow, v.swapped), c = doubleAt(f.get(), lastCol, v.swapped);
                if (!r || !c) return std::nullopt;
                v.sparse = Sparse{rows - 1, *r, *c, h->cols == 4};
            }
        }
        at = static_cast<std::uint64_t>(end);
    }
    return vars;
}

}  // namespace veld::mat4
