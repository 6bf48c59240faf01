/*
 * Loads text files as lines, cuts lines into words and numbers, and writes finished text back.
 * TextFile holds the lines that scanDataLines passes to the table scanner. The list and count
 * parsers go through splitWords and parseNumber down to numberPrefix, which alone converts text to
 * a floating-point value. Both writers hand the complete text to an OutputFile and differ in how
 * they report failure.
 */
#include "fileio/textfile.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "base/error.hpp"
#include "base/inputfile.hpp"
#include "base/message.hpp"

namespace veld::fileio {

// If reading fails, ok_ stays false and there are no lines; an empty file is ok with zero lines.
TextFile::TextFile(const std::string& path) : path_(path) {
    std::string text;
    if (readWhole(path, text) != 0) return;
    std::size_t start = 0;
    // The casts are needed because plain char may be signed, and then a byte such as 0xEF would
    // compare as negative.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        start = 3;
    // An LF at the very end adds no empty line: "a\nb\n" gives two lines, while "a\n\n" gives "a"
    // and an empty one.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t stop = end;
        // The test against start keeps an empty line from looking back into the line before it.
        if (stop > start && text[stop - 1] == '\r') --stop;
        lines_.emplace_back(text, start, stop - start);
        start = end + 1;
    }
    ok_ = true;
}

ScannedTable scanDataLines(const TextFile& f, std::size_t first, std::string_view format) {
    TextLineReader reader(f.lines(), first, f.path());
    ScannedTable t = scantable(reader, format, kMaxScanLines);
    // Counting goes on with the same reader, so it relies on scantable having left it just after
    // the last line it took.
    std::size_t beyond = 0;
    std::string line;
    while (reader.next(line))
        if (!isBlank(destrip(line))) ++beyond;
    if (beyond > 0)
        message(fmt::sprintf("%s: %d data lines after the first %d not read", f.path(), beyond, kMaxScanLines));
    return t;
}

bool isBlank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') return false;
    return true;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\v\f\n";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// The length includes the sign: "-3.5" gives 4, "12abc" gives 2 and "+-3" gives 0. On 0 the value
// is left untouched.
std::size_t numberPrefix(std::string_view text, double* value) {
    std::size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        ++i;
    }
    // from_chars takes no leading '+', and a second sign is not a literal.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0;
    double v = 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    auto res = std::from_chars(first, last, v, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow: a literal all the same; keep its magnitude as infinity
        // or zero the way strtod would.
        std::string tmp(first, res.ptr);
        // from_chars leaves v unchanged when out of range, though ptr is already past the literal.
        // strtod needs a terminated string, hence the copy; 1e999 becomes infinity.
        v = std::strtod(tmp.c_str(), nullptr);
    } else if (res.ec != std::errc()) {
        return 0;
    }
    if (value) *value = neg ? -v : v;
    return static_cast<std::size_t>(res.ptr - text.data());
}

std::optional<double> parseNumber(std::string_view word) {
    double v = 0;
    const std::size_t n = numberPrefix(word, &v);
    // An empty word has n equal to its size, so the test for 0 is what refuses it.
    if (n == 0 || n != word.size()) return std::nullopt;
    return v;
}

// Runs of separators count as one, so "1,,2" split at commas gives two words, not an empty one
// between. The words are views into line.
std::vector<std::string_view> splitWords(std::string_view line, bool commaIsSeparator) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    auto sep = [&](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' ||
               (commaIsSeparator && c == ',');
    };
    while (i < line.size()) {
        while (i < line.size() && sep(line[i])) ++i;
        if (i >= line.size()) break;
        std::size_t j = i;
        while (j < line.size() && !sep(line[j])) ++j;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// A blank line gives an empty list, not nullopt, so callers must check the size themselves.
std::optional<std::vector<double>> parseNumberList(std::string_view line, bool commaIsSeparator) {
    std::vector<double> out;
    for (auto w : splitWords(line, commaIsSeparator)) {
        auto v = parseNumber(w);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

std::optional<long long> leadingCount(std::string_view line) {
    auto words = splitWords(destrip(line), false);
    if (words.empty()) return std::nullopt;
    double v = 0;
    // "12" and "12.0" count; text glued to the number ("12abc") does not.
    auto p = parseNumber(words.front());
    if (!p) return std::nullopt;
    v = *p;
    // The upper bound keeps the cast within long long and in the range where a double holds whole
    // numbers exactly.
    if (!std::isfinite(v) || v < 0 || v != std::floor(v) || v > 1e15) return std::nullopt;
    return static_cast<long long>(v);
}

std::optional<int> asIndex(double v) {
    if (!std::isfinite(v) || v < 0 || v != std::floor(v) ||
        v > static_cast<double>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(v);
}

FileWrite writeFileAtomically(const std::string& path, const std::string& text) {
    OutputFile out(path);
    out.write(text.data(), text.size());
    return out.commit();
}

// The result of commit can be dropped because throwIfFailed reports the failure; it must therefore
// come after commit.
void writeTextFile(const std::string& path, const std::string& text, const std::string& cannotCreate) {
    OutputFile out(path);
    out.write(text.data(), text.size());
    out.commit();
    out.throwIfFailed(cannotCreate);
}

}  // namespace veld::fileio
