#pragma once
// Mutants of MAT files: bits flipped, bytes and 32-bit fields set to sizes
// and counts that mislead, bytes cut, repeated or removed; often inside a
// compressed variable, whose stream is made anew so that its checksum holds,
// and often near the start of an element, where its header lies (of a level-4
// file, near a variable's header). And mutants
// that keep every value (renamed, padded anew, packed otherwise), which must
// read to the values of the file they came from.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

namespace veld::mutate {

using Bytes = std::string;

inline std::uint32_t u32(const Bytes& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Top-level elements (offset of the tag, bytes after it) of a little-endian MAT-5 file.
inline std::vector<std::pair<std::size_t, std::size_t>> elements(const Bytes& b) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t at = 128; at + 8 <= b.size();) {
        const std::size_t n = u32(b, at + 4);
        if (at + 8 + n > b.size()) break;
        out.emplace_back(at, n);
        at += 8 + n;
    }
    return out;
}

inline bool inflateAll(const Bytes& in, Bytes& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[1 << 15];
    int st = Z_OK;
    while (st == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        st = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        if (out.size() > (std::size_t(1) << 28)) break;
    }
    inflateEnd(&z);
    return st == Z_STREAM_END;
}

inline Bytes deflateAll(const Bytes& in) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    Bytes out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
             static_cast<uLong>(in.size()));
    out.resize(n);
    return out;
}

// The padding after the elements inside the array element b[at, end): the
// bytes a reader skips.
inline void paddingIn(const Bytes& b, std::size_t at, std::size_t end, std::vector<std::pair<std::size_t, std::size_t>>& pads) {
    end = std::min(end, b.size());
    while (at + 8 <= end) {
        const std::uint32_t first = u32(b, at);
        if (first >> 16) {  // type, count and up to four bytes in eight
            at += 8;
            continue;
        }
        const std::size_t n = u32(b, at + 4), padded = (n + 7) / 8 * 8;
        if (at + 8 + padded > end) return;
        if (first == 14) paddingIn(b, at + 8, at + 8 + n, pads);
        else if (padded > n) pads.emplace_back(at + 8 + n, padded - n);
        at += 8 + padded;
    }
}

// Variables (offset of the header, bytes after its first eight) of a
// little-endian level-4 file, which has no file header.
inline std::vector<std::pair<std::size_t, std::size_t>> level4Variables(const Bytes& b) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t at = 0; at + 20 <= b.size();) {
        const std::uint32_t type = u32(b, at), rows = u32(b, at + 4), cols = u32(b, at + 8), name = u32(b, at + 16);
        static const std::size_t sizes[] = {8, 4, 4, 2, 2, 1};
        if (type > 52 || type / 10 % 10 > 5 || rows > (1u << 20) || cols > (1u << 20) || name > (1u << 20)) break;
        const std::size_t end = at + 20 + name + std::size_t(rows) * cols * sizes[type / 10 % 10] * (u32(b, at + 12) ? 2 : 1);
        if (end > b.size()) break;
        out.emplace_back(at, end - at - 8);
        at = end;
    }
    return out;
}

// Where a variable's name lies in its array element (tag first): offset and
// length; {0, 0} when the element holds none.
inline std::pair<std::size_t, std::size_t> nameIn(const Bytes& var) {
    const std::size_t dims = 24;
    if (var.size() < dims + 8) return {0, 0};
    const std::size_t at = dims + 8 + (std::size_t(u32(var, dims + 4)) + 7) / 8 * 8;
    if (at + 8 > var.size()) return {0, 0};
    const std::uint32_t first = u32(var, at);
    const std::pair<std::size_t, std::size_t> name =
        first >> 16 ? std::pair<std::size_t, std::size_t>{at + 4, first >> 16} : std::pair<std::size_t, std::size_t>{at + 8, u32(var, at + 4)};
    if (name.second == 0 || name.first + name.second > var.size()) return {0, 0};
    return name;
}

// A variable renamed, padded anew or packed otherwise: what a mutant that
// keeps every value did.
using Renames = std::vector<std::pair<std::string, std::string>>;

class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    Bytes mutate(const Bytes& seed) {
        Bytes b = seed;
        if (isMat73(b)) return mutate73(b);
        // A file of another kind (level 4): changed from its first byte, often near a variable's header.
        if (b.size() < 128 || (b.compare(124, 4, std::string("\x00\x01IM", 4)) != 0 &&
                               b.compare(124, 4, std::string("\x01\x00MI", 4)) != 0)) {
            change(b, 0, level4Variables(b));
            return b;
        }
        // Often inside a compressed variable, whose own bytes then pass its checksum.
        const auto els = elements(b);
        std::vector<std::pair<std::size_t, std::size_t>> compressed;
        for (const auto& e : els)
            if (u32(b, e.first) == 15) compressed.push_back(e);
        if (!compressed.empty() && pick(2) == 0) {
            const auto [at, n] = compressed[pick(compressed.size())];
            Bytes inner;
            if (inflateAll(b.substr(at + 8, n), inner) && !inner.empty()) {
                change(inner);
                const Bytes z = deflateAll(inner);
                Bytes tag(8, '\0');
                put32(tag, 0, 15);
                put32(tag, 4, static_cast<std::uint32_t>(z.size()));
                return b.substr(0, at) + tag + z + b.substr(at + 8 + n);
            }
        }
        change(b, 128, els);
        return b;
    }

    // A mutant of a well-formed file that keeps every value: a variable
    // renamed (its first letter, to a name no other holds), its padding
    // filled with other bytes, or a variable stored as it is that was
    // compressed, or the other way round. `renamed` receives the name changed.
    Bytes keepValues(const Bytes& seed, Renames& renamed) {
        renamed.clear();
        // Little-endian level 5 only.
        if (seed.size() < 128 || seed.compare(124, 4, std::string("\x00\x01IM", 4)) != 0) return seed;
        const auto els = elements(seed);
        if (els.empty()) return seed;
        const std::size_t kind = pick(3), which = pick(els.size());
        std::vector<Bytes> vars;
        std::vector<bool> packed;
        std::vector<std::string> names;
        for (const auto& [at, n] : els) {
            packed.push_back(u32(seed, at) == 15);
            Bytes var = seed.substr(at, 8 + n);
            if (packed.back()) {
                var.clear();
                if (!inflateAll(seed.substr(at + 8, n), var)) return seed;
            }
            const auto [name, len] = nameIn(var);
            if (len == 0) return seed;
            names.push_back(var.substr(name, len));
            vars.push_back(std::move(var));
        }
        if (kind == 0) {
            const auto [name, len] = nameIn(vars[which]);
            for (const char c : std::string("QXZqxzABCDEFGHIJKLMNOPRSTUVWYabcdefghijklmnoprstuvwy")) {
                std::string now = names[which];
                now[0] = c;
                if (std::find(names.begin(), names.end(), now) != names.end()) continue;
                vars[which].replace(name, len, now);
                renamed.emplace_back(names[which], now);
                break;
            }
        } else if (kind == 1) {
            for (Bytes& var : vars) {
                std::vector<std::pair<std::size_t, std::size_t>> pads;
                paddingIn(var, 8, var.size(), pads);
                for (const auto& [p, len] : pads)
                    for (std::size_t i = 0; i < len; ++i) var[p + i] = static_cast<char>(1 + pick(255));
            }
        } else {
            packed[which] = !packed[which];
        }
        Bytes out = seed.substr(0, 128);
        for (std::size_t k = 0; k < vars.size(); ++k) {
            if (!packed[k]) {
                out += vars[k];
                continue;
            }
            const Bytes z = deflateAll(vars[k]);
            Bytes tag(8, '\0');
            put32(tag, 0, 15);
            put32(tag, 4, static_cast<std::uint32_t>(z.size()));
            out += tag + z;
        }
        return out;
    }

    // A MAT v7.3 file: its MAT header (128 bytes), then HDF5 from byte 512.
    static bool isMat73(const Bytes& b) {
        return b.size() >= 128 && b.compare(124, 4, std::string("\x00\x02IM", 4)) == 0;
    }

    // A v7.3 file changed in its HDF5 part: often near a superblock or an
    // object's signature, where sizes, counts and addresses lie; often
    // inside a compressed chunk, inflated, changed and put back where it was
    // when it deflates to no more bytes than it had, so that libhdf5 inflates
    // it.
    Bytes mutate73(Bytes b) {
        constexpr std::size_t from = 512;
        if (pick(3) == 0) {
            std::vector<std::pair<std::size_t, std::size_t>> chunks;  // where a zlib stream starts, its bytes
            for (std::size_t at = from; at + 2 < b.size(); ++at) {
                if (static_cast<unsigned char>(b[at]) != 0x78 || ((0x78u << 8) | static_cast<unsigned char>(b[at + 1])) % 31)
                    continue;
                z_stream z{};
                if (inflateInit(&z) != Z_OK) continue;
                z.next_in = reinterpret_cast<Bytef*>(b.data() + at);
                z.avail_in = static_cast<uInt>(b.size() - at);
                char buf[1 << 14];
                int st = Z_OK;
                while (st == Z_OK) {
                    z.next_out = reinterpret_cast<Bytef*>(buf);
                    z.avail_out = sizeof buf;
                    st = inflate(&z, Z_NO_FLUSH);
                }
                if (st == Z_STREAM_END) chunks.emplace_back(at, z.total_in);
                inflateEnd(&z);
            }
            if (!chunks.empty()) {
                const auto [at, n] = chunks[pick(chunks.size())];
                Bytes inner;
                if (inflateAll(b.substr(at, n), inner) && !inner.empty()) {
                    change(inner);
                    const Bytes z = deflateAll(inner);
                    if (z.size() <= n) return b.replace(at, z.size(), z);
                }
            }
        }
        static const char* const signatures[] = {"\x89HDF", "OHDR", "OCHK", "TREE", "HEAP", "SNOD", "GCOL", "BTHD",
                                                 "BTLF", "FRHP", "FHDB", "FHIB", "FSHD", "FSSE", "EAHD", "EAIB",
                                                 "EADB", "FAHD", "FADB"};
        std::vector<std::pair<std::size_t, std::size_t>> heads;
        for (const char* sig : signatures)
            for (std::size_t at = b.find(sig, from); at != Bytes::npos; at = b.find(sig, at + 1)) heads.emplace_back(at, 0);
        change(b, from, heads);
        return b;
    }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    void change(Bytes& b, std::size_t from = 0, const std::vector<std::pair<std::size_t, std::size_t>>& els = {}) {
        if (b.size() <= from + 8) return;
        const int times = 1 + static_cast<int>(pick(3));
        for (int t = 0; t < times; ++t) {
            std::size_t at = from + pick(b.size() - from);
            if (!els.empty() && pick(2) == 0) at = std::min(b.size() - 1, els[pick(els.size())].first + pick(256));
            switch (pick(6)) {
                case 0: b[at] = static_cast<char>(b[at] ^ (1 << pick(8))); break;
                case 1: b[at] = static_cast<char>(pick(256)); break;
                case 2: {  // a size, count or type field
                    static const std::uint32_t values[] = {0,          1,          2,          4,          8,
                                                           0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0x10000,    100000,
                                                           14,         15,         0x7FFFFFF0, 0xFFFFFFF8, 1u << 20};
                    const std::size_t w = from + (at - from) / 4 * 4;
                    if (w + 4 <= b.size()) put32(b, w, values[pick(std::size(values))]);
                    break;
                }
                case 3: b.resize(at); return;
                case 4: b.insert(at, b.substr(from + pick(b.size() - from), 1 + pick(64))); break;
                default: b.erase(at, 1 + pick(std::min<std::size_t>(64, b.size() - at))); break;
            }
            if (b.size() <= from + 8) return;
        }
    }

    std::mt19937_64 rng_;
};

}  // namespace veld::mutate
