/*
 * Walks the stored form of one variable element by element, testing stated sizes, types and counts
 * against each other before values are taken, and builds the value only when asked to. `head`
 * reads what precedes the contents, `array` picks the reader for the class, and `child` leads back
 * into `array` for nested values. They share one source that is only read or skipped forward, so
 * elements have to be taken in stored order. The bytes an array may still consume travel by
 * reference as `left`: `sub` charges a tag, `finishSub` the data and padding, and `array` refuses
 * a remainder.
 */
#include "matfile/level5check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "matfile/reading.hpp"
#include "matfile/sparse.hpp"
#include "matfile/text.hpp"

namespace veld::mat5 {

using namespace mattext;

namespace {

// Bounds the recursion from `array` through `cell` or `records` and `child` back to `array`, which
// the file's contents drive. The variable itself is depth 0, so a value at depth 64 is still read
// and one at 65 is refused.
constexpr int kMostNesting = 64;

MatValue unsupported(std::string what) { return MatValue(MatUnsupported{std::move(what)}); }

// Each number is loaded from its own byte offset, with its bytes swapped when asked, and then
// widened. A 64-bit integer beyond 2^53 may be rounded, as a double has no room for all its
// digits.
template <class T>
void loadAll(const unsigned char* p, bool swap, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(load<T>(p + i * sizeof(T), swap));
}

// n stored numbers of a numeric element type as doubles.
void storedToDoubles(const unsigned char* p, std::uint32_t type, bool swap, double* out, std::size_t n) {
    // A type not listed leaves `out` untouched. `numbers` gets here only with n above zero, after
    // its caller has refused values whose type `numberBytes` gives no size.
    switch (type) {
        case kMiInt8: loadAll<std::int8_t>(p, swap, out, n); break;
        case kMiUint8: loadAll<std::uint8_t>(p, swap, out, n); break;
        case kMiInt16: loadAll<std::int16_t>(p, swap, out, n); break;
        case kMiUint16: loadAll<std::uint16_t>(p, swap, out, n); break;
        case kMiInt32: loadAll<std::int32_t>(p, swap, out, n); break;
        case kMiUint32: loadAll<std::uint32_t>(p, swap, out, n); break;
        case kMiSingle: loadAll<float>(p, swap, out, n); break;
        case kMiDouble: loadAll<double>(p, swap, out, n); break;
        case kMiInt64: loadAll<std::int64_t>(p, swap, out, n); break;
        case kMiUint64: loadAll<std::uint64_t>(p, swap, out, n); break;
        default: break;
    }
}

// What reading makes of an array of class cls.
MatShape shapeOf(unsigned cls, bool complex, const std::vector<std::uint32_t>& dims, std::uint64_t n) {
    using Kind = MatValue::Kind;
    // The verdict rests on class, complexity and dimensions alone, so `header` can give it before
    // any value is read, and the readers below follow the same verdict when they build. An opaque
    // object comes with no dimensions and gets 0 rows and 0 columns.
    MatShape s;
    s.rank = dims.size();
    s.rows = dims.size() > 0 ? dims[0] : 0;
    s.cols = dims.size() > 1 ? dims[1] : 0;
    s.sparse = cls == 5;
    s.doubles = cls == 6;
    const bool twoD = dims.size() == 2;
    const bool vector = twoD && (dims[0] == 1 || dims[1] == 1);
    auto no = [&](std::string what) {
        s.kind = Kind::Unsupported;
        s.what = std::move(what);
    };
    switch (cls) {
        case 6: case 7: case 8: case 9: case 10:
        case 11: case 12: case 13: case 14: case 15:
            if (!twoD) no(fmt::format("{}-dimensional array", dims.size()));
            else if (complex) no("complex matrix");
            else s.kind = Kind::Dense;
            break;
        case 4:
            // An empty char array counts as text whatever its two dimensions are: 0x0 and 3x0 are
            // text, as is 1x5, while 3x5 is refused as a matrix of 3 rows.
            if (!twoD) no(fmt::format("{}-dimensional char array", dims.size()));
            else if (n == 0 || dims[0] == 1) s.kind = Kind::Text;
            else no(fmt::format("char matrix of {} rows", dims[0]));
            break;
        case 5:
            if (complex) no("complex sparse matrix");
            else s.kind = Kind::Sparse;
            break;
        case 1:
            if (twoD && (n == 0 || vector)) s.kind = Kind::List;
            else no("cell array that is not a vector");
            break;
        case 2:
            // One record is a Struct, none or several in a row or column a StructArray: 1x1 gives
            // the first, 0x0 and 1x4 the second, 2x2 neither.
            if (twoD && (n <= 1 || vector)) s.kind = n == 1 ? Kind::Struct : Kind::StructArray;
            else no("struct array that is not a vector");
            break;
        case 3: no("object"); break;
        case 16: no("function handle"); break;
        default: no("opaque object"); break;  // 17
    }
    return s;
}

}  // namespace

// Bytes from 0x80 up are accepted, so names in UTF-8 pass. The loop variable has to be unsigned:
// as a negative char such a byte would compare below 0x20 and be refused.
bool readableName(std::string_view name) {
    if (name.empty() || name.size() > kMostNameBytes) return false;
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// The name is tested after the walk, so damage found in the contents is reported first. `header`
// makes no such test; its caller looks at the name itself.
MatValue Parser::variable(std::uint64_t bytes, bool build) {
    MatValue v = array(bytes, 0, build);
    if (name_.empty()) throw Damaged{"it has no valid name"};
    return v;
}

// Rounds up to the next multiple of 8: 0 stays 0, 5 becomes 8, 12 becomes 16. The 64-bit argument
// keeps a 32-bit length near its maximum from wrapping to a small number.
std::uint64_t Parser::padded(std::uint64_t n) { return (n + 7) / 8 * 8; }

// Takes the 8-byte tag and charges it to `left`. A small element has its data inside these 8 bytes
// and is finished with that; the data of any other are still unread and uncharged, and the caller
// must end it with `finishSub` before the next `sub`.
Parser::Sub Parser::sub(std::uint64_t& left) {
    if (left < 8) throw Damaged{"an element runs past the end of its array"};
    unsigned char t[8];
    src_.read(t, 8);
    left -= 8;
    Sub e;
    const std::uint32_t first = order_.u32(t);
    // A nonzero upper half marks the small form, the length above and the type below: 0x00020004
    // is type 4 with 2 bytes. Its data fill the tag's second word, hence the limit of 4.
    if (first >> 16) {
        e.type = first & 0xFFFF;
        e.bytes = first >> 16;
        e.small = true;
        if (e.bytes > 4) throw Damaged{fmt::format("a small element states {} bytes", e.bytes)};
        std::memcpy(e.inl, t + 4, 4);
    } else {
        e.type = first;
        e.bytes = order_.u32(t + 4);
        // Padding counts as part of the element, so 12 bytes of data need 16 left. Passing this
        // test is what lets `finishSub` subtract from the unsigned `left` without wrapping.
        if (padded(e.bytes) > left)
            throw Damaged{fmt::format("an element states {} bytes, its array holds {} more", e.bytes, left)};
    }
    return e;
}

// `done` is how much of the data the caller has read, and must not exceed the padded length or the
// unsigned difference wraps. With 12 bytes read of 12, the 4 of padding are skipped and 16
// charged. A small element was read and charged by `sub`, so nothing remains to do.
void Parser::finishSub(const Sub& e, std::uint64_t done, std::uint64_t& left) {
    if (e.small) return;
    if (const std::uint64_t rest = padded(e.bytes) - done) src_.skip(rest);
    left -= padded(e.bytes);
}
void Parser::pass(const Sub& e, std::uint64_t& left) { finishSub(e, 0, left); }

// The string grows by pieces of at most 4096 bytes as they are read, so its memory follows the
// data that arrive and not the length the element states.
std::string Parser::bytesOf(const Sub& e, std::uint64_t& left) {
    if (e.small) return std::string(reinterpret_cast<const char*>(e.inl), e.bytes);
    std::string s;
    char buf[4096];
    for (std::uint64_t done = 0; done < e.bytes;) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, e.bytes - done));
        src_.read(buf, k);
        s.append(buf, k);
        done += k;
    }
    finishSub(e, e.bytes, left);
    return s;
}

// Expects n to be the count the element really holds, which `checkNumbers` or `sparse` has
// established; the division by `size` below depends on it too. Even with n zero the element is
// passed, or the next `sub` would start at the wrong byte.
void Parser::numbers(const Sub& e, double* out, std::size_t n, std::uint64_t& left) {
    if (n == 0) return pass(e, left);
    if (e.small) {
        storedToDoubles(e.inl, e.type, swap_, out, n);
        return;
    }
    const std::size_t size = numberBytes(e.type);
    // Doubles already in this machine's byte order need no conversion and no buffer in between.
    if (e.type == kMiDouble && !swap_) {
        src_.read(out, n * sizeof(double));  // straight into its own storage
    } else {
        unsigned char buf[1 << 14];
        // The buffer takes 2048 doubles or 16384 single bytes at a time. Number sizes of 1, 2, 4
        // and 8 divide it evenly, so no value is split between two reads.
        const std::size_t per = sizeof buf / size;
        for (std::size_t i = 0; i < n; i += per) {
            const std::size_t k = std::min(per, n - i);
            src_.read(buf, k * size);
            storedToDoubles(buf, e.type, swap_, out + i, k);
        }
    }
    finishSub(e, std::uint64_t(n) * size, left);
}

std::string Parser::dimsText(const std::vector<std::uint32_t>& dims) {
    std::string s;
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (i) s += 'x';
        s += std::to_string(dims[i]);
    }
    return s;
}

// Empty data for an empty array pass whatever their type. Otherwise the bytes must be exactly n
// values: a 2x3 array of doubles needs 48, and 40 are refused as 5 values against 6.
void Parser::checkNumbers(const Sub& e, std::uint64_t n, const std::vector<std::uint32_t>& dims) {
    if (n == 0 && e.bytes == 0) return;
    const std::size_t size = numberBytes(e.type);
    if (size == 0) throw Damaged{fmt::format("its values are stored as an unknown type ({})", e.type)};
    // Dividing the bytes avoids the product n * size, which could overflow because `head` lets n
    // reach 2^62.
    if (e.bytes % size != 0 || e.bytes / size != n)
        throw Damaged{fmt::format("its dimensions state {} values ({}), its data hold {}", n, dimsText(dims),
                                  e.bytes / size)};
}

// Reads flags, dimensions and name in that order and leaves `left` at the first element of the
// contents. In the flags the low byte is the class and 0x800 the complex bit, so 0x806 is a
// complex array of class 6.
Parser::Head Parser::head(std::uint64_t& left, int depth) {
    Head h;
    const Sub fl = sub(left);
    // Asking for 8 bytes also rules out the small form, which holds 4 at most, so the flags can be
    // read straight from the source.
    if (fl.type != kMiUint32 || fl.bytes != 8) throw Damaged{"its array flags are missing"};
    unsigned char f[8];
    src_.read(f, 8);
    finishSub(fl, 8, left);
    const std::uint32_t flags = order_.u32(f);
    h.cls = flags & 0xFF;
    h.complex = (flags & 0x800) != 0;

    if (h.cls == 17) {  // an opaque object: its name, then a layout of its own
        // `left` is bound by reference, so `readName` sees it with the tag already charged, in
        // whichever order the arguments are evaluated.
        readName(sub(left), left, depth);
        h.shape = shapeOf(h.cls, h.complex, h.dims, 0);
        return h;
    }

    const Sub dm = sub(left);
    // Eight bytes are two dimensions, the fewest accepted, so `dims[0]` and `dims[1]` exist for
    // each class that gets past this point.
    if (dm.type != kMiInt32 || dm.small || dm.bytes % 4 != 0 || dm.bytes < 8)
        throw Damaged{"its dimensions are not those of an array"};
    {
        unsigned char buf[4096];
        // Both the total and the buffer are multiples of 4, so each piece holds whole dimensions.
        for (std::uint64_t done = 0; done < dm.bytes;) {
            const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, dm.bytes - done));
            src_.read(buf, k);
            for (std::size_t i = 0; i < k; i += 4) {
                const auto d = static_cast<std::int32_t>(order_.u32(buf + i));
                if (d < 0) throw Damaged{fmt::format("it states a dimension of {}", d)};
                h.dims.push_back(static_cast<std::uint32_t>(d));
            }
            done += k;
        }
        finishSub(dm, dm.bytes, left);
    }
    // The count stops at 2^62 instead of overflowing: for three dimensions of 2^31 - 1, the
    // product of two is still exact and the third takes it to the cap. No element can hold that
    // many values, so the cap never matches real data. A zero anywhere makes the count 0, even
    // after the cap was reached.
    h.n = 1;
    for (std::uint32_t d : h.dims) {
        if (d == 0) {
            h.n = 0;
            break;
        }
        h.n = h.n > (std::uint64_t(1) << 62) / d ? std::uint64_t(1) << 62 : h.n * d;
    }
    readName(sub(left), left, depth);
    // The name has been read by now, so a refusal for the class can still be reported under the
    // variable's name.
    if (h.cls < 1 || h.cls > 16) throw Damaged{fmt::format("its class ({}) is unknown", h.cls)};
    h.shape = shapeOf(h.cls, h.complex, h.dims, h.n);
    return h;
}

// Stops before the contents; for a sparse matrix it takes one tag more, whose length gives the
// number of row indices at 4 bytes each. The position inside the array is lost on return, so
// reading the value means starting again from the variable's tag.
void Parser::header(std::uint64_t bytes) {
    std::uint64_t left = bytes;
    const Head h = head(left, 0);
    shape_ = h.shape;
    if (h.cls == 5) shape_.stored = sub(left).bytes / 4;  // the row indices: one an entry
}

// The same walk serves checking and building: without `build` the sizes are tested all the same
// and an empty value comes back. An array of zero bytes is accepted only inside another; at depth
// 0 it goes on to `head`, which refuses it.
MatValue Parser::array(std::uint64_t bytes, int depth, bool build) {
    if (bytes == 0 && depth > 0) return MatValue();  // [] as files from elsewhere store it
    if (depth > kMostNesting) throw Damaged{"its values nest too deep"};
    std::uint64_t left = bytes;
    const Head h = head(left, depth);
    // Nested arrays come through here as well and must not replace the shape of the variable.
    if (depth == 0) shape_ = h.shape;

    MatValue out;
    switch (h.cls) {
        case 6: case 7: case 8: case 9: case 10:
        case 11: case 12: case 13: case 14: case 15: out = numeric(h, left, build); break;
        case 4: out = chars(h, left, build); break;
        case 5: out = sparse(h, left, build, depth); break;
        case 1: out = cell(h, left, build, depth); break;
        // Objects are stored like structs after their class name, so `records` walks and checks
        // them too, and then gives them back as unsupported.
        case 2:
        case 3: out = records(h, left, build, depth); break;
        default:  // a function handle or an opaque object: a layout of its own
            src_.skip(left);
            left = 0;
            out = unsupported(h.shape.what);
            break;
    }
    // Each reader has charged what it took, so a remainder means the array states more bytes than
    // its class accounts for.
    if (left != 0) throw Damaged{fmt::format("its array holds {} bytes beyond its contents", left)};
    return out;
}

// The length is tested before anything is read, which bounds the string `bytesOf` makes. A name
// that is not readable is no error here: `name_` stays empty, and `variable` or the caller of
// `header` refuses the variable.
void Parser::readName(const Sub& e, std::uint64_t& left, int depth) {
    if (e.type != kMiInt8 && e.type != kMiUint8 && e.type != kMiUtf8) throw Damaged{"its name is missing"};
    if (!e.small && e.bytes > kMostNameBytes)
        throw Damaged{fmt::format("{} states {} bytes, a name holds {} at most", depth > 0 ? "a name inside it" : "its name",
                                  e.bytes, kMostNameBytes)};
    if (depth > 0) return pass(e, left);  // the name of a value inside another says nothing
    std::string name = bytesOf(e, left);
    if (readableName(name)) name_ = std::move(name);
}

// The real part is kept only for a dense matrix being built. Everything else is passed over after
// the same checks, the imaginary part included, so that the array's bytes add up.
MatValue Parser::numeric(const Head& h, std::uint64_t& left, bool build) {
    const auto& dims = h.dims;
    const std::uint64_t n = h.n;
    const bool complex = h.complex;
    const Sub re = sub(left);
    checkNumbers(re, n, dims);
    const bool keep = build && h.shape.kind == MatValue::Kind::Dense;
    MatValue out;
    // `checkNumbers` has tied n to the bytes of the element, so the matrix is at most eight times
    // their size, when each value is one byte. Eigen's default storage runs column by column as
    // the file does, so the numbers go in without reordering.
    if (keep) {
        Eigen::MatrixXd m(static_cast<Eigen::Index>(dims[0]), static_cast<Eigen::Index>(dims[1]));
        numbers(re, m.data(), static_cast<std::size_t>(n), left);
        out = MatValue(std::move(m));
    } else {
        pass(re, left);
    }
    if (complex) {
        const Sub im = sub(left);
        checkNumbers(im, n, dims);
        pass(im, left);
    }
    if (build && !keep) out = unsupported(h.shape.what);
    return out;
}

// Fixed-width text is settled by its length alone, while UTF-8 has to be decoded to count its
// characters. `unit` is the bytes a character takes, 0 standing for UTF-8 and for an empty array
// of a type not listed.
MatValue Parser::chars(const Head& h, std::uint64_t& left, bool build) {
    const auto& dims = h.dims;
    const std::uint64_t n = h.n;
    const Sub e = sub(left);
    std::size_t unit = 0;
    switch (e.type) {
        case kMiUint16:
        case kMiInt16:
        case kMiUtf16: unit = 2; break;
        case kMiUint8:
        case kMiInt8: unit = 1; break;
        case kMiUtf32: unit = 4; break;
        case kMiUtf8: unit = 0; break;
        default:
            if (n > 0 || e.bytes > 0) throw Damaged{fmt::format("its text is stored as an unknown type ({})", e.type)};
    }
    // UTF-8 takes one to four bytes a character.
    const bool fits = unit ? e.bytes % unit == 0 && e.bytes / unit == n : (e.bytes >= n && (std::uint64_t(e.bytes) + 3) / 4 <= n);
    // For UTF-8 this is only a range, the exact count following below: 3 characters may take 3 to
    // 12 bytes, and 13 are refused because (13 + 3) / 4 is 4.
    if (!fits)
        throw Damaged{fmt::format("its dimensions state {} characters ({}), its data hold {} bytes", n,
                                  dimsText(dims), e.bytes)};
    // The bytes are read even when nothing is built, since a wrong count or an invalid sequence
    // shows only in them.
    if (unit == 0 && n > 0) {
        // As many characters as its dimensions state: code points, or the
        // 16-bit units a char array holds (two for one beyond U+FFFF).
        const std::string raw = bytesOf(e, left);
        const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
        std::uint64_t points = 0, units = 0;
        for (std::size_t i = 0; i < raw.size();) {
            char32_t cp = 0;
            const std::size_t len = utf8Length(p, i, raw.size(), cp);
            // Besides reporting the bad byte, counted from 1, this keeps the loop moving: a length
            // of 0 would leave `i` where it is.
            if (len == 0) throw Damaged{fmt::format("its text is stored as UTF-8, its byte {} is none", i + 1)};
            ++points;
            units += cp >= 0x10000 ? 2 : 1;
            i += len;
        }
        // The letter a followed by one character beyond U+FFFF makes 2 points and 3 units, so a
        // stated count of 2 or 3 is accepted.
        if (points != n && units != n)
            throw Damaged{fmt::format("its dimensions state {} characters ({}), its text holds {}", n, dimsText(dims),
                                      points)};
        if (!build) return {};
        if (h.shape.kind != MatValue::Kind::Text) return unsupported(h.shape.what);
        return MatValue(raw);
    }
    // From here the length test has settled the count, so text not wanted is skipped unread, and
    // an empty one becomes an empty string.
    if (!build || h.shape.kind != MatValue::Kind::Text || n == 0) {
        pass(e, left);
        if (!build) return {};
        if (h.shape.kind != MatValue::Kind::Text) return unsupported(h.shape.what);
        return MatValue(std::string());
    }
    const std::string raw = bytesOf(e, left);
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    switch (unit) {
        case 2: {
            std::u16string u(static_cast<std::size_t>(n), u'\0');
            for (std::size_t i = 0; i < u.size(); ++i) u[i] = load<char16_t>(p + 2 * i, swap_);
            return MatValue(fromUtf16(u.data(), u.size()));
        }
        case 4: {
            std::string out;
            // A value above 0x10FFFF is no code point and becomes the replacement character
            // U+FFFD; the rest of the text is kept.
            for (std::size_t i = 0; i < n; ++i) {
                const auto cp = load<char32_t>(p + 4 * i, swap_);
                appendUtf8(out, cp <= 0x10FFFF ? cp : 0xFFFD);
            }
            return MatValue(std::move(out));
        }
        default: {
            // One-byte text is tried as UTF-8 first: the bytes C3 A9 stay as they are and read as
            // é, while a lone E9 is invalid and is converted from Latin-1 to the same letter.
            if (validUtf8(p, raw.size())) return MatValue(raw);
            std::string out;  // Latin-1
            for (unsigned char c : raw) appendUtf8(out, c);
            return MatValue(std::move(out));
        }
    }
}

// Takes row indices, column starts, real values and, for a complex matrix, imaginary values, in
// that stored order. Column j owns the entries from `jcv[j]` up to but not including `jcv[j + 1]`:
// starts of 0, 2, 2, 3 give columns of 2, 0 and 1 entries.
MatValue Parser::sparse(const Head& h, std::uint64_t& left, bool build, int depth) {
    const auto& dims = h.dims;
    const bool complex = h.complex;
    if (dims.size() != 2) throw Damaged{"its sparse matrix has more than 2 dimensions"};
    const std::uint64_t rows = dims[0], cols = dims[1];
    const auto indices = [](const Sub& e) {
        return (e.type == kMiInt32 || e.type == kMiUint32 || e.bytes == 0) && e.bytes % 4 == 0;
    };
    const Sub ir = sub(left);
    if (!indices(ir)) throw Damaged{"its row indices are not stored as 32-bit integers"};
    std::vector<std::uint32_t> irv;
    if (build) irv = intsOf(ir, left);
    else pass(ir, left);
    const Sub jc = sub(left);
    if (!indices(jc)) throw Damaged{"its column starts are not stored as 32-bit integers"};
    // There is one start more than columns, the last being the number of entries, so 3 columns
    // need 16 bytes. This is what makes `jcv[cols]` below a valid element.
    if (jc.bytes / 4 != cols + 1)
        throw Damaged{fmt::format("it states {} columns, its column starts hold {}", cols,
                                  jc.bytes / 4 == 0 ? std::string("none") : std::to_string(jc.bytes / 4 - 1))};
    std::vector<std::uint32_t> jcv;
    if (build) jcv = intsOf(jc, left);
    else pass(jc, left);
    const Sub pr = sub(left);
    const std::size_t size = numberBytes(pr.type);
    if (pr.bytes > 0 && (size == 0 || pr.bytes % size != 0))
        throw Damaged{fmt::format("its values are stored as an unknown type ({})", pr.type)};
    // Stays 0 for an unknown type, which gets this far only without data, and so avoids dividing
    // by zero.
    const std::size_t ndata = size ? pr.bytes / size : 0;
    if (depth == 0) shape_.stored = ir.bytes / 4;
    std::vector<double> vals;
    if (build && !complex) {
        vals.resize(ndata);
        numbers(pr, vals.data(), ndata, left);
    } else {
        pass(pr, left);
    }
    if (complex) {
        const Sub pi = sub(left);
        if (pi.bytes != 0 && (numberBytes(pi.type) == 0 || pi.bytes / numberBytes(pi.type) != ndata))
            throw Damaged{"its imaginary part does not match its real part"};
        pass(pi, left);
    }
    if (!build) return {};
    if (complex) return unsupported("complex sparse matrix");
    // The row indices and values may hold more than the column starts use; the surplus is ignored,
    // and only the first `nnz` are copied. Fewer would make the loops below read past their ends.
    const std::size_t nnz = jcv[cols];
    if (nnz > irv.size() || nnz > vals.size())
        throw Damaged{fmt::format("its column starts state {} entries, it stores {}", nnz,
                                  std::min(irv.size(), vals.size()))};
    for (std::size_t j = 0; j < cols; ++j) {
        // The upper bound must be tested before the inner loop, which uses these starts to index
        // `irv`.
        if (jcv[j] > jcv[j + 1] || jcv[j + 1] > nnz) throw Damaged{"its column starts do not ascend"};
        // Rows count from 0 in the file and from 1 in the message, where the `1ull` keeps the
        // largest 32-bit index from wrapping to 0.
        for (std::size_t k = jcv[j]; k < jcv[j + 1]; ++k)
            if (irv[k] >= rows)
                throw Damaged{fmt::format("it states {} rows, an entry lies in row {}", rows, irv[k] + 1ull)};
    }
    // Assembled where it is kept: a matrix of many rows costs no more than
    // its columns and entries.
    Eigen::SparseMatrix<double> s(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
    // Makes room before the copies, which write through raw pointers. An element of under 2^32
    // bytes holds fewer than 2^30 indices, and rows stay below 2^31, so the unsigned numbers all
    // fit Eigen's int indices.
    s.resizeNonZeros(static_cast<Eigen::Index>(nnz));
    std::copy(jcv.begin(), jcv.end(), s.outerIndexPtr());
    std::copy(irv.begin(), irv.begin() + static_cast<std::ptrdiff_t>(nnz), s.innerIndexPtr());
    std::copy(vals.begin(), vals.begin() + static_cast<std::ptrdiff_t>(nnz), s.valuePtr());
    matsparse::assemble(s);
    return MatValue(std::move(s));
}

// A negative index comes out as 2^31 or more, which exceeds any row count or number of entries
// possible here, so `sparse` refuses it without a test of its own.
std::vector<std::uint32_t> Parser::intsOf(const Sub& e, std::uint64_t& left) {
    const std::string raw = bytesOf(e, left);
    std::vector<std::uint32_t> v(raw.size() / 4);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = order_.u32(reinterpret_cast<const unsigned char*>(raw.data()) + 4 * i);
    return v;
}

// The nested array counts down its own length, not the parent's `left`. On return `array` has
// consumed exactly `c.bytes`, having refused a remainder, so `finishSub` only skips the padding
// and charges the whole to the parent.
MatValue Parser::child(std::uint64_t& left, int depth, bool build) {
    const Sub c = sub(left);
    if (c.type != kMiMatrix || c.small) throw Damaged{fmt::format("an element inside it (of type {}) is not an array", c.type)};
    MatValue v = array(c.bytes, depth, build);
    finishSub(c, c.bytes, left);
    return v;
}

MatValue Parser::cell(const Head& h, std::uint64_t& left, bool build, int depth) {
    const auto& dims = h.dims;
    const std::uint64_t n = h.n;
    // A cell takes at least its 8-byte tag, so 80 bytes hold 10 cells at most. This bounds both
    // the reservation and the loop by what the array states it holds.
    if (n > left / 8)
        throw Damaged{fmt::format("it states {} cells ({}), its array holds room for {} at most", n, dimsText(dims),
                                  left / 8)};
    const bool keep = build && h.shape.kind == MatValue::Kind::List;
    MatList list;
    if (keep) list.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        // Cells of an array that will be unsupported are walked without being built: checked, but
        // costing no memory for their values.
        MatValue v = child(left, depth + 1, keep);
        if (keep) list.push_back(std::move(v));
    }
    if (!build) return {};
    if (!keep) return unsupported(h.shape.what);
    return MatValue(std::move(list));
}

// After the optional class name come the length of a name slot, the names in slots of that length,
// and then the values. The names hold for all records and are stored once.
MatValue Parser::records(const Head& h, std::uint64_t& left, bool build, int depth) {
    const auto& dims = h.dims;
    const std::uint64_t n = h.n;
    if (h.cls == 3) {  // an object: its class name first
        const Sub cn = sub(left);
        if (cn.type != kMiInt8) throw Damaged{"its class name is missing"};
        if (!cn.small && cn.bytes > kMostNameBytes)
            throw Damaged{fmt::format("its class name states {} bytes, a name holds {} at most", cn.bytes,
                                      kMostNameBytes)};
        pass(cn, left);
    }
    const Sub fl = sub(left);
    if (fl.type != kMiInt32 || fl.bytes != 4) throw Damaged{"its length of field names is missing"};
    unsigned char lb[4];
    // The length is accepted in either form, so it is taken from the tag or from the source.
    if (fl.small) std::memcpy(lb, fl.inl, 4);
    else src_.read(lb, 4);
    finishSub(fl, 4, left);
    const auto length = static_cast<std::int32_t>(order_.u32(lb));
    if (length > static_cast<std::int32_t>(kMostNameBytes))
        throw Damaged{fmt::format("its field names take {} bytes each, a name holds {} at most", length,
                                  kMostNameBytes)};
    const Sub fn = sub(left);
    if (fn.type != kMiInt8 && fn.bytes > 0) throw Damaged{"its field names are missing"};
    // Names fill whole slots of their length.
    if (length <= 0 ? fn.bytes > 0 : fn.bytes % static_cast<std::uint32_t>(length) != 0)
        throw Damaged{fmt::format("its field names ({} bytes) are not of their length ({})", fn.bytes, length)};
    const std::string raw = bytesOf(fn, left);
    const auto slot = static_cast<std::size_t>(std::max(length, 0));
    const std::uint64_t nf = slot ? raw.size() / slot : 0;
    // A name ends at its first zero byte or fills the slot when there is none. The result is a
    // view into `raw`, which has to outlive it.
    const auto nameAt = [&](std::size_t k) {
        const std::string_view s = std::string_view(raw).substr(k * slot, slot);
        return s.substr(0, s.find('\0'));
    };
    // No field stored twice (the first in file order named): the slots in
    // order of their names, four bytes a name.
    {
        std::vector<std::uint32_t> order(static_cast<std::size_t>(nf));
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const std::string_view x = nameAt(a), y = nameAt(b);
            return x != y ? x < y : a < b;
        });
        std::uint64_t twice = nf;
        // Equal names stand together, ordered by slot, so the second of each run is its earliest
        // repetition, and the smallest of these is reported. Fields b, a, b, a sort to slots 1, 3,
        // 0, 2; the second ones are 3 and 2, so b in slot 2 is named.
        for (std::size_t k = 1; k < order.size(); ++k)
            if (nameAt(order[k]) == nameAt(order[k - 1]) && (k < 2 || nameAt(order[k - 2]) != nameAt(order[k])))
                twice = std::min<std::uint64_t>(twice, order[k]);
        if (twice < nf) throw Damaged{fmt::format("its field {} is stored twice", nameAt(static_cast<std::size_t>(twice)))};
    }
    // Records without fields hold no bytes: their count is all there is to
    // check, and they are held as their count, whatever it is.
    if (nf > 0 && n > left / 8 / nf)
        throw Damaged{fmt::format("it states {} records ({}) of {} fields, its array holds room for fewer", n,
                                  dimsText(dims), nf)};
    bool keep = build && (h.shape.kind == MatValue::Kind::Struct || h.shape.kind == MatValue::Kind::StructArray);
    // Without fields no bytes bound n, which may be as large as 2^62, so several such records are
    // reported by their number and never allocated.
    const bool counted = keep && nf == 0 && n > 1;
    keep = keep && !counted;
    // One list of names, shared by every record; held only for records
    // that are kept, each of whose fields takes an element of its own.
    std::shared_ptr<std::vector<std::string>> names;
    if (keep && n > 0 && nf > 0) {
        names = std::make_shared<std::vector<std::string>>();
        names->reserve(static_cast<std::size_t>(nf));
        for (std::size_t k = 0; k < nf; ++k) names->emplace_back(nameAt(k));
    }
    std::vector<MatStruct> elems;
    // The reservation is bounded either way: with fields by the room test above, without them
    // because at most one record is still kept.
    if (keep) elems.reserve(static_cast<std::size_t>(n));
    // Of records without fields, only one kept alone is built.
    const std::uint64_t walked = nf > 0 || keep ? n : 0;
    // Values lie record by record, the fields of each in the order of the names: two records with
    // fields x and y are stored as x1, y1, x2, y2. So the k-th value belongs to the k-th name.
    for (std::uint64_t e = 0; e < walked; ++e) {
        std::vector<MatValue> values;
        if (keep) values.reserve(static_cast<std::size_t>(nf));
        for (std::uint64_t k = 0; k < nf; ++k) {
            MatValue v = child(left, depth + 1, keep);
            if (keep) values.push_back(std::move(v));
        }
        if (keep) elems.push_back(MatReading::record(names, std::move(values)));
    }
    if (!build) return {};
    if (counted) return unsupported(fmt::format("array of {} records without fields", n));
    if (!keep) return unsupported(h.shape.what);
    // Exactly one record was kept in this case, so `elems[0]` exists. With none, an empty struct
    // array is returned, without its field names.
    if (n == 1) return MatValue(std::move(elems[0]));
    return MatValue(MatStructArray{std::move(elems)});
}

}  // namespace veld::mat5
