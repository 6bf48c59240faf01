/*
 * Converts between UTF-8 and UTF-16 one code point at a time. utf8Length decodes a single sequence
 * for both toUtf16 and validUtf8; fromUtf16 joins surrogate pairs and leaves the encoding to
 * appendUtf8. Bytes that do not decode make validUtf8 return false, whereas toUtf16 carries on
 * past them.
 */
#include "matfile/text.hpp"

namespace veld::mattext {

// Needs i < n, as p[i] is read unchecked. cp has a meaning only when the result is not 0: a failed
// decode may leave part of a code point in it.
std::size_t utf8Length(const unsigned char* p, std::size_t i, std::size_t n, char32_t& cp) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        len = 2;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        len = 3;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        len = 4;
    } else {
        return 0;
    }
    // Tested before the continuation bytes are read, so a sequence cut off by the end of the
    // buffer gives 0 without a read past n.
    if (i + len > n) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 0x03, and (0x03 << 6) | 0x29
        // gives 0xE9.
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    return len;
}

std::u16string toUtf16(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        std::size_t len = utf8Length(p, i, s.size(), cp);
        if (len == 0) {
            // cp is set anew because the failed decode may have changed it. One byte is consumed,
            // so decoding resumes at the very next one.
            cp = p[i];
            len = 1;
        }
        i += len;
        if (cp >= 0x10000) {
            // For 0x1F600 the rest is 0xF600: its upper ten bits 0x3D give the unit 0xD83D, its
            // lower ten 0x200 give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string fromUtf16(const char16_t* u, std::size_t n) {
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = u[i];
        // i + 1 < n comes before the reads of u[i + 1], so a high surrogate at the very end is not
        // looked past.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(u[i + 1]) - 0xDC00);
            ++i;
        }
        appendUtf8(out, cp);
    }
    return out;
}

bool validUtf8(const unsigned char* p, std::size_t n) {
    // Advances by whole sequences; with n = 0 the loop does not run and the result is true.
    for (std::size_t i = 0; i < n;) {
        char32_t cp = 0;
        const std::size_t len = utf8Length(p, i, n, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace veld::mattext
