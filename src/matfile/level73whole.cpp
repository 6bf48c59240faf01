/*
 * Compares the end of file address in a v7.3 file's HDF5 superblock with the size on disk, reading
 * only small pieces of the file. checkWhole goes from the version in the MAT header to the
 * superblock's signature, then to the width of its addresses, and from that to where the end
 * address lies. Each step makes sure that the bytes it needs were read. A file that does not open
 * or is no v7.3 file returns quietly; a superblock that is missing, cut or malformed throws.
 */
#include "matfile/level73whole.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/inputfile.hpp"
#include "matfile/matfile.hpp"
#include "matfile/level5source.hpp"

namespace veld::mat73 {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

// The bytes of the file at `at` (fewer at its end).
std::size_t readAt(std::FILE* f, std::uint64_t at, unsigned char* out, std::size_t n) {
    // A failed seek gives 0 bytes, which callers treat like a short read.
    if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) return 0;
    return std::fread(out, 1, n, f);
}

// A little-endian address of `bytes` bytes; nullopt when undefined (all ones).
std::optional<std::uint64_t> address(const unsigned char* p, unsigned bytes) {
    // Bytes 00 08 00 00 give 0x800, or 2048. At most 8 bytes may be passed, or the shift would
    // reach the width of v.
    std::uint64_t v = 0;
    bool ones = true;
    for (unsigned i = 0; i < bytes; ++i) {
        v |= std::uint64_t(p[i]) << (8 * i);
        ones = ones && p[i] == 0xff;
    }
    if (ones) return std::nullopt;
    return v;
}

}  // namespace

void checkWhole(const std::string& path) {
    mat5::FilePtr f(fopenToRead(path));
    if (!f || fseeko(f.get(), 0, SEEK_END) != 0) return;  // the reader says why
    const auto size = static_cast<std::uint64_t>(ftello(f.get()));
    unsigned char head[128];
    if (readAt(f.get(), 0, head, sizeof head) != sizeof head) return;
    const bool little = head[126] == 'I' && head[127] == 'M', big = head[126] == 'M' && head[127] == 'I';
    const unsigned version = little ? head[124] | head[125] << 8 : big ? head[125] | head[124] << 8 : 0;
    if (version != 0x0200) return;

    // The superblock: its signature, version and the sizes of its fields,
    // then (after some more of version 0 or 1) the base address, one more
    // address and the end of file address.
    std::uint64_t at = 0;
    // Enough for the longest case below: version 1 with 8-byte addresses ends at 28 + 16 + 8 = 52.
    unsigned char sb[64];
    std::size_t got = 0;
    for (;; at = at == 0 ? 512 : 2 * at) {
        // A MAT file's superblock lies at byte 512.
        if (at == 512 && size < 512 + 8)
            throw IncompleteMatFile(path, fmt::format("the file is cut short: it ends at byte {}, before its HDF5 "
                                                      "superblock",
                                                      size));
        if (at >= size) throw IncompleteMatFile(path, "the file is damaged: it holds no HDF5 superblock");
        got = readAt(f.get(), at, sb, sizeof sb);
        if (got >= 8 && std::memcmp(sb, kSignature, 8) == 0) break;
    }
    const auto cut = [&](std::uint64_t end) {
        return IncompleteMatFile(path, fmt::format("the file is cut short: it ends at byte {}, inside its HDF5 "
                                                   "superblock, which runs to byte {} at least",
                                                   size, end));
    };
    // Makes sure that bytes 8, 9 and 13, used next, were read.
    if (got < 16) throw cut(at + 16);
    const unsigned sbVersion = sb[8];
    unsigned offsets = 0, first = 0;
    switch (sbVersion) {
        case 0: offsets = sb[13], first = 24; break;
        case 1: offsets = sb[13], first = 28; break;
        case 2:
        case 3: offsets = sb[9], first = 12; break;
        default:
            throw IncompleteMatFile(path, fmt::format("the file is damaged: its HDF5 superblock states version {}", sbVersion));
    }
    // Keeps the reads inside sb and the shifts in address() below 64.
    if (offsets != 2 && offsets != 4 && offsets != 8)
        throw IncompleteMatFile(path, fmt::format("the file is damaged: its HDF5 superblock states addresses of {} bytes",
                                                  offsets));
    // The end address is the third one: version 0 with 8-byte addresses has it at 24 + 16 = 40.
    const std::size_t endAt = first + 2 * offsets;
    if (got < endAt + offsets) throw cut(at + endAt + offsets);
    const std::optional<std::uint64_t> end = address(sb + endAt, offsets);
    if (!end) throw IncompleteMatFile(path, "the file is damaged: its HDF5 superblock states no end of file");
    // Only a file shorter than stated is refused; bytes after the stated end are accepted.
    if (*end > size)
        throw IncompleteMatFile(path, fmt::format("the file is cut short: it ends at byte {}, its HDF5 data run to "
                                                  "byte {}",
                                                  size, *end));
}

}  // namespace veld::mat73
