#pragma once
// The text coding of MAT char arrays: UTF-8 (as the programs hold texts)
// to and from the 16-bit units a char array stores.
#include <cstddef>
#include <string>

namespace veld::mattext {

// Length of the UTF-8 sequence at p[i] (of n bytes), its code point in cp; 0
// when the bytes there are not one.
std::size_t utf8Length(const unsigned char* p, std::size_t i, std::size_t n, char32_t& cp);

// UTF-8 to the 16-bit units of a MAT char array; a byte that is not part of a
// UTF-8 sequence is taken as Latin-1.
std::u16string toUtf16(const std::string& s);

// Appends the UTF-8 bytes of one code point.
void appendUtf8(std::string& out, char32_t cp);

// n 16-bit units (surrogate pairs joined) as UTF-8.
std::string fromUtf16(const char16_t* u, std::size_t n);

// Whether n bytes are UTF-8 throughout.
bool validUtf8(const unsigned char* p, std::size_t n);

}  // namespace veld::mattext
