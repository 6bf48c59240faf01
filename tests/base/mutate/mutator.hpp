/*
 * Makes one damaged copy of a MAT file per call, drawing its choices from a seeded generator. A
 * call lists the top-level elements, then either unpacks one compressed element, changes its
 * contents and packs it again under a new tag, or changes the raw bytes behind the file header.
 * Both ways end in the same routine, which applies a few random edits. The generator's state
 * carries on from call to call, so a given mutant depends on the calls before it.
 */
#pragma once
// Mutants of MAT files: bits flipped, bytes and 32-bit fields set to sizes
// and counts that mislead, bytes cut, repeated or removed; often inside a
// compressed variable, whose stream is made anew so that its checksum holds,
// and often near the start of an element, where its header lies.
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

// Copies the bytes because the offset need not be aligned. The caller makes sure that four bytes
// follow it; the value is in the machine's byte order.
inline std::uint32_t u32(const Bytes& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Top-level elements (offset of the tag, bytes after it) of a little-endian MAT-5 file.
inline std::vector<std::pair<std::size_t, std::size_t>> elements(const Bytes& b) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    // Starts behind the 128-byte header. An element at 128 with 56 bytes of data puts the next at
    // 128 + 8 + 56 = 192; the first whose size runs past the end stops the list.
    for (std::size_t at = 128; at + 8 <= b.size();) {
        const std::size_t n = u32(b, at + 4);
        if (at + 8 + n > b.size()) break;
        out.emplace_back(at, n);
        at += 8 + n;
    }
    return out;
}

// True only if the stream reached its proper end. Input that is cut short or damaged makes inflate
// return an error, which ends the loop; out then holds what was unpacked so far.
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
        // Bounds the memory at about 256 MB; a stream still unfinished here counts as failed.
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
    // compress has set n to the length really used, at most the bound allocated above.
    out.resize(n);
    return out;
}

class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    Bytes mutate(const Bytes& seed) {
        Bytes b = seed;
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
                // The new tag carries the new packed size, so the elements behind it are still
                // found although they have moved.
                return b.substr(0, at) + tag + z + b.substr(at + 8 + n);
            }
        }
        // Also reached when the chosen element could not be unpacked. The header's 128 bytes stay
        // as they are.
        change(b, 128, els);
        return b;
    }

private:
    // A number from 0 to n - 1; n must not be 0, as n - 1 would wrap round.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    void change(Bytes& b, std::size_t from = 0, const std::vector<std::pair<std::size_t, std::size_t>>& els = {}) {
        if (b.size() <= from + 8) return;
        const int times = 1 + static_cast<int>(pick(3));
        for (int t = 0; t < times; ++t) {
            std::size_t at = from + pick(b.size() - from);
            // The offsets in els date from before the first edit and may be stale after an
            // insertion or removal, hence the limit to the last byte.
            if (!els.empty() && pick(2) == 0) at = std::min(b.size() - 1, els[pick(els.size())].first + pick(256));
            switch (pick(6)) {
                case 0: b[at] = static_cast<char>(b[at] ^ (1 << pick(8))); break;
                case 1: b[at] = static_cast<char>(pick(256)); break;
                case 2: {  // a size, count or type field
                    static const std::uint32_t values[] = {0,          1,          2,          4,          8,
                                                           0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0x10000,    100000,
                                                           14,         15,         0x7FFFFFF0, 0xFFFFFFF8, 1u << 20};
                    // Rounds down to a 32-bit boundary counted from the start of the range: from
                    // 128, position 135 gives 128 + 7 / 4 * 4 = 132.
                    const std::size_t w = from + (at - from) / 4 * 4;
                    if (w + 4 <= b.size()) put32(b, w, values[pick(std::size(values))]);
                    break;
                }
                case 3: b.resize(at); return;
                case 4: b.insert(at, b.substr(from + pick(b.size() - from), 1 + pick(64))); break;
                default: b.erase(at, 1 + pick(std::min<std::size_t>(64, b.size() - at))); break;
            }
            // An edit may have shortened the data, and the next round needs a range that is not
            // empty to pick from.
            if (b.size() <= from + 8) return;
        }
    }

    std::mt19937_64 rng_;
};

}  // namespace veld::mutate
