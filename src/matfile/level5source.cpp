/*
 * Feeds a variable's bytes to the walk, straight from the file or through zlib, and turns a short
 * read or a broken stream into an exception. Both sources borrow one InFile, whose position moves
 * with what they take, so the next reader starts where the last one stopped. The inflating source
 * gets its output through inflateInto alone, with ended_ and made_ carried from call to call.
 * finish comes after the variable's last byte has been taken.
 */
#include "matfile/level5source.hpp"

#include <new>

namespace veld::mat5 {

std::size_t numberBytes(std::uint32_t type) {
    switch (type) {
        case kMiInt8:
        case kMiUint8: return 1;
        case kMiInt16:
        case kMiUint16: return 2;
        case kMiInt32:
        case kMiUint32:
        case kMiSingle: return 4;
        case kMiDouble:
        case kMiInt64:
        case kMiUint64: return 8;
        default: return 0;
    }
}

bool InFile::read(void* p, std::size_t n) {
    const std::size_t got = std::fread(p, 1, n, f_);
    pos_ += got;
    return got == n;
}

bool InFile::seek(std::uint64_t to) {
    // Up to 65536 bytes ahead are read through and dropped, which keeps the stream's buffer: a gap
    // of 9000 takes reads of 4096, 4096 and 808. Going back or further ahead takes fseeko.
    if (to >= pos_ && to - pos_ <= kNear) {
        unsigned char buf[4096];
        while (pos_ < to)
            if (!read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, to - pos_)))) return false;
        return true;
    }
    if (fseeko(f_, static_cast<off_t>(to), SEEK_SET) != 0) return false;
    pos_ = to;
    return true;
}

void PlainSource::read(void* p, std::size_t n) {
    if (!f_.read(p, n)) throw Damaged{"its bytes cannot be read"};
}

void PlainSource::skip(std::uint64_t n) {
    if (!f_.seek(f_.pos() + n)) throw Damaged{"its bytes cannot be read"};
}

InflatedSource::InflatedSource(InFile& f, std::uint64_t bytes) : f_(f), inLeft_(bytes), in_(new unsigned char[kIn]) {
    if (inflateInit(&z_) != Z_OK) throw std::bad_alloc();
}

InflatedSource::~InflatedSource() { inflateEnd(&z_); }

void InflatedSource::read(void* p, std::size_t n) {
    auto* q = static_cast<unsigned char*>(p);
    while (n > 0) {
        // avail_out is a uInt, so a huge request goes in pieces of at most 1 GiB.
        const std::size_t k = std::min<std::size_t>(n, std::size_t(1) << 30);
        if (!inflateInto(q, k)) throw Undecodable{"its data end early"};
        q += k;
        n -= k;
    }
}

void InflatedSource::skip(std::uint64_t n) {
    unsigned char buf[1 << 14];
    while (n > 0) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buf));
        read(buf, k);
        n -= k;
    }
}

void InflatedSource::finish() {
    unsigned char extra;
    // One byte more is asked for because the stream's end mark and checksum may still be unread
    // when the last data byte is out.
    if (!ended_ && inflateInto(&extra, 1)) throw Damaged{"its compressed data hold more than the variable"};
    if (z_.avail_in > 0 || inLeft_ > 0) throw Damaged{"its compressed element goes on after its data"};
}

void InflatedSource::drain(std::uint64_t stated) {
    unsigned char buf[1 << 14];
    while (!ended_ && made_ < stated)
        if (!inflateInto(buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, stated - made_)))) break;
}

bool InflatedSource::inflateInto(unsigned char* p, std::size_t n) {
    z_.next_out = p;
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0) {
        if (ended_) return false;
        if (z_.avail_in == 0 && inLeft_ > 0) {
            // Capped by inLeft_ so that the next element's bytes stay in the file: 20000
            // compressed bytes come as 16384, then 3616.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(inLeft_, kIn));
            if (!f_.read(in_.get(), want)) throw Undecodable{"its data cannot be read"};
            inLeft_ -= want;
            z_.next_in = in_.get();
            z_.avail_in = static_cast<uInt>(want);
        }
        // Once every compressed byte is in, the stream may still make what it holds decoded.
        const uInt before = z_.avail_out;
        const int status = inflate(&z_, Z_NO_FLUSH);
        made_ += before - z_.avail_out;
        // Z_BUF_ERROR says only that no progress was possible; it is fatal just when no input is
        // left to supply.
        if (status == Z_STREAM_END) ended_ = true;
        else if (status == Z_BUF_ERROR && z_.avail_in == 0 && inLeft_ == 0) throw Undecodable{"its data end early"};
        else if (status != Z_OK && status != Z_BUF_ERROR) throw Undecodable{z_.msg ? z_.msg : "its data do not inflate"};
    }
    return true;
}

}  // namespace veld::mat5
