#pragma once
// The bytes of a level-5 MAT file as its reader takes them: the element types
// and byte order of the format, the file read in order, and one variable's
// array element as it is stored or inflated from its compressed bytes.
//
// A level-5 file is a header of 128 bytes, then one element per variable: a
// tag of type and byte count, then the bytes; a compressed one holds a zlib
// stream of the variable's own element.
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace veld::mat5 {

constexpr std::uint32_t kMiInt8 = 1, kMiUint8 = 2, kMiInt16 = 3, kMiUint16 = 4, kMiInt32 = 5, kMiUint32 = 6,
                        kMiSingle = 7, kMiDouble = 9, kMiInt64 = 12, kMiUint64 = 13, kMiMatrix = 14,
                        kMiCompressed = 15, kMiUtf8 = 16, kMiUtf16 = 17, kMiUtf32 = 18;
constexpr std::size_t kHeaderBytes = 128;

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Numbers as the file stores them.
struct ByteOrder {
    bool big = false;
    std::uint32_t u32(const unsigned char* p) const {
        return big ? (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]
                   : (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
    }
    std::uint16_t u16(const unsigned char* p) const {
        return static_cast<std::uint16_t>(big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    }
    // Whether values must be turned round to be read here.
    bool swap() const { return big != (std::endian::native == std::endian::big); }
};

// Bytes of one value of a numeric element type; 0 for other types.
std::size_t numberBytes(std::uint32_t type);

// One value as stored, turned round when `swap`.
template <class T>
T load(const unsigned char* p, bool swap) {
    unsigned char b[sizeof(T)];
    if (swap) std::reverse_copy(p, p + sizeof(T), b);
    else std::memcpy(b, p, sizeof(T));
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// A variable that does not hold what it states.
struct Damaged {
    std::string what;
};
// Compressed data that do not inflate to their end.
struct Undecodable {
    std::string what;
};

// A file read in order, seeking only where it must: a seek drops what the
// stream has buffered.
class InFile {
public:
    InFile(std::FILE* f, std::uint64_t pos) : f_(f), pos_(pos) {}
    std::uint64_t pos() const { return pos_; }
    bool read(void* p, std::size_t n);
    bool seek(std::uint64_t to);

private:
    static constexpr std::uint64_t kNear = std::uint64_t(1) << 16;
    std::FILE* f_;
    std::uint64_t pos_;
};

// The bytes of one variable's array element, in order. The walk never asks
// for more than the element states.
class Source {
public:
    virtual ~Source() = default;
    virtual void read(void* p, std::size_t n) = 0;
    virtual void skip(std::uint64_t n) = 0;
};

// Stored as it is; the element lies within the file.
class PlainSource : public Source {
public:
    explicit PlainSource(InFile& f) : f_(f) {}
    void read(void* p, std::size_t n) override;
    void skip(std::uint64_t n) override;

private:
    InFile& f_;
};

// Inflated from the compressed bytes that follow in the file, as far as they
// are asked for: what the stream would make beyond is never made.
class InflatedSource : public Source {
public:
    InflatedSource(InFile& f, std::uint64_t bytes);
    ~InflatedSource() override;
    InflatedSource(const InflatedSource&) = delete;
    InflatedSource& operator=(const InflatedSource&) = delete;

    void read(void* p, std::size_t n) override;
    void skip(std::uint64_t n) override;
    // Once the variable is read: its stream ends there, and so do its compressed bytes.
    void finish();
    // Inflates what is left, to tell compressed data that do not decode from
    // a variable that states what it does not hold: as far as the stream
    // states it holds (`stated` bytes in all), never beyond.
    void drain(std::uint64_t stated);

private:
    static constexpr std::size_t kIn = std::size_t(1) << 14;

    // Fills p[0..n); false when the stream ends first.
    bool inflateInto(unsigned char* p, std::size_t n);

    InFile& f_;
    std::uint64_t inLeft_;
    std::unique_ptr<unsigned char[]> in_;
    z_stream z_{};
    bool ended_ = false;
    std::uint64_t made_ = 0;  // bytes inflated so far
};

}  // namespace veld::mat5
