#include "matfile/level4.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#include "base/inputfile.hpp"
#include "matfile/level5check.hpp"
#include "matfile/sparse.hpp"
#include "base/textscan.hpp"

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

// The n doubles from byte `at`, read as matio reads them; false where the
// file does not give them.
bool doublesAt(std::FILE* f, std::uint64_t at, bool swap, double* out, std::size_t n) {
    if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0 || std::fread(out, 8, n, f) != n) return false;
    if (swap)
        for (std::size_t i = 0; i < n; ++i)
            out[i] = std::bit_cast<double>(__builtin_bswap64(std::bit_cast<std::uint64_t>(out[i])));
    return true;
}

std::string shown(double x) { return std::isfinite(x) ? fmt::format("{}", x) : num("%g", x); }

bool whole(double x) { return std::isfinite(x) && x >= 0 && x == std::floor(x); }

// What is damaged in a sparse matrix of doubles of `stored` rows (its
// entries, then the row that states its dimensions) from byte `data`:
// dimensions that are no whole numbers, or an entry outside them (rows and
// columns counted from 1). Empty when nothing is; nullopt where the file
// does not give its bytes. Read in proportion to its entries.
std::optional<std::string> sparseFault(std::FILE* f, std::uint64_t data, std::uint64_t stored, bool swap,
                                       double& rows, double& cols) {
    double last[1];
    if (!doublesAt(f, data + 8 * (stored - 1), swap, last, 1)) return std::nullopt;
    rows = last[0];
    if (!doublesAt(f, data + 8 * (2 * stored - 1), swap, last, 1)) return std::nullopt;
    cols = last[0];
    if (!whole(rows)) return fmt::format("its last row states {} rows", shown(rows));
    if (!whole(cols)) return fmt::format("its last row states {} columns", shown(cols));
    std::vector<double> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(stored - 1, 8192)));
    for (const auto& [column, most, what] : {std::tuple{0, rows, "row"}, std::tuple{1, cols, "column"}}) {
        for (std::uint64_t k = 0; k + 1 < stored; k += chunk.size()) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), stored - 1 - k));
            if (!doublesAt(f, data + 8 * (column * stored + k), swap, chunk.data(), n)) return std::nullopt;
            for (std::size_t i = 0; i < n; ++i) {
                const double x = chunk[i];
                if (x >= 1 && x <= most && x == std::floor(x)) continue;
                if (x > most) return fmt::format("it states {} {}s, an entry lies in {} {}", shown(most), what, what, shown(x));
                return fmt::format("an entry lies in {} {}", what, shown(x));
            }
        }
    }
    return std::string();
}

}  // namespace

std::optional<std::vector<Variable>> check(const std::string& path) {
    mat5::FilePtr f(fopenToRead(path));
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
        // One limit of a name at every level: a name that states more is not read.
        if (static_cast<std::uint64_t>(h->nameBytes) - 1 > kMostNameBytes)
            throw IncompleteMatFile(path, fmt::format("its variable at byte {} is damaged: its name states {} bytes, a "
                                                      "name holds {} at most",
                                                      at, h->nameBytes - 1, kMostNameBytes));
        // Its name, for what is said of it, when the file holds it.
        const std::uint64_t data = at + kHeaderBytes + static_cast<std::uint64_t>(h->nameBytes);
        std::string name;
        if (data <= size) {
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
        // for every column; it reads no other sparse matrix. Its entries are
        // found to lie within them first: matio would move or drop one that
        // does not.
        if (h->type.sparse && h->type.doubles && h->rows >= 1) {
            double rows = 0, cols = 0;
            const std::optional<std::string> fault =
                sparseFault(f.get(), data, static_cast<std::uint64_t>(h->rows), v.swapped, rows, cols);
            if (!fault) return std::nullopt;
            if (!fault->empty())
                throw IncompleteMatFile(path, fmt::format("its variable {} is damaged: {}", called, *fault));
            v.sparse = Sparse{static_cast<std::uint64_t>(h->rows) - 1, rows, cols, h->cols == 4, data};
        }
        at = static_cast<std::uint64_t>(end);
    }
    return vars;
}

Eigen::SparseMatrix<double> readSparse(const std::string& path, const std::string& name, const Variable& v) {
    const Sparse& sp = *v.sparse;
    const auto rows = static_cast<Eigen::Index>(sp.rows), cols = static_cast<Eigen::Index>(sp.cols);
    const std::uint64_t n = sp.entries, stored = n + 1;
    mat5::FilePtr f(fopenToRead(path));
    if (!f) throw FileError(path, "cannot be read");
    // A file changed since it was checked is refused, never read beyond.
    const auto changed = [&] {
        return IncompleteMatFile(path, fmt::format("its variable {} changed while it was read", name));
    };
    constexpr std::size_t kChunk = 8192;
    std::vector<double> at(kChunk), in(kChunk), value(kChunk);
    // Reads the rows [k, k + m) of the first `columns` of the table.
    const auto chunk = [&](std::uint64_t k, std::size_t m, int columns) {
        double* into[] = {in.data(), at.data(), value.data()};
        for (int c = 0; c < columns; ++c)
            if (!doublesAt(f.get(), sp.data + 8 * (c * stored + k), v.swapped, into[c], m)) throw changed();
    };
    // The entries of each column counted, then each put in its column's place.
    Eigen::SparseMatrix<double> s(rows, cols);
    std::vector<int> next(static_cast<std::size_t>(cols) + 1, 0);
    for (std::uint64_t k = 0; k < n; k += kChunk) {
        const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, n - k));
        chunk(k, m, 2);
        for (std::size_t i = 0; i < m; ++i) {
            if (!(at[i] >= 1 && at[i] <= double(cols))) throw changed();
            ++next[static_cast<std::size_t>(at[i])];
        }
    }
    for (std::size_t j = 1; j < next.size(); ++j) next[j] += next[j - 1];
    s.resizeNonZeros(static_cast<Eigen::Index>(n));
    int* const outer = s.outerIndexPtr();
    int* const inner = s.innerIndexPtr();
    double* const val = s.valuePtr();
    std::copy(next.begin(), next.end(), outer);
    for (std::uint64_t k = 0; k < n; k += kChunk) {
        const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, n - k));
        chunk(k, m, 3);
        for (std::size_t i = 0; i < m; ++i) {
            if (!(at[i] >= 1 && at[i] <= double(cols) && in[i] >= 1 && in[i] <= double(rows))) throw changed();
            const int w = next[static_cast<std::size_t>(at[i]) - 1]++;
            inner[w] = static_cast<int>(in[i]) - 1;
            val[w] = value[i];
        }
    }
    matsparse::assemble(s);
    return s;
}

}  // namespace veld::mat4
