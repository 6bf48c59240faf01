#pragma once
// Line access to a text file for the readers: the whole file is read once,
// split at LF (a CR before it is dropped), a UTF-8 byte-order mark removed.
// Numbers are taken only as literals; nothing is ever evaluated.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/outputfile.hpp"
#include "base/textscan.hpp"

namespace veld::fileio {

class TextFile {
public:
    // Throws nothing; ok() tells whether the file could be read.
    explicit TextFile(const std::string& path);

    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }
    std::size_t lineCount() const { return lines_.size(); }
    // 0-based index; the line number for messages is index + 1.
    const std::string& line(std::size_t i) const { return lines_[i]; }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::string path_;
    std::vector<std::string> lines_;
    bool ok_ = false;
};

// At most this many data lines of a table are read.
inline constexpr std::size_t kMaxScanLines = 200000;

// The data lines of f from index first on, read by mytextscan with format
// (with the line of every row). Data lines beyond kMaxScanLines are not read;
// their count is reported with message().
ScannedTable scanDataLines(const TextFile& f, std::size_t first, std::string_view format);

// The line up to, and without, its first "#".
using veld::destrip;
bool isBlank(std::string_view s);
std::string_view trim(std::string_view s);

// One numeric literal (sign, digits, point, exponent, inf, nan); the whole
// text must be the literal.
std::optional<double> parseNumber(std::string_view word);
// Length of the numeric literal at the start of text (0: none).
std::size_t numberPrefix(std::string_view text, double* value);

// Splits at blanks and tabs, and at commas when commaIsSeparator.
std::vector<std::string_view> splitWords(std::string_view line, bool commaIsSeparator);

// Every word of the line as a number; nullopt when a word is not a literal.
std::optional<std::vector<double>> parseNumberList(std::string_view line, bool commaIsSeparator);

// Leading integer of a count line (after the comment cut); nullopt when the
// first word is not a whole, non-negative number.
std::optional<long long> leadingCount(std::string_view line);

// Whole number that fits an electrode index (>= 0).
std::optional<int> asIndex(double v);

using ::veld::num;

using ::veld::FileWrite;

// Writes text where path points (base/outputfile.hpp): a regular file is
// replaced whole or not at all, a link's file written, a device in place.
FileWrite writeFileAtomically(const std::string& path, const std::string& text);

// writeFileAtomically, a failure thrown as a FileError naming path:
// "<cannotCreate> (<reason>)" when the file cannot be created, "could not be
// written whole (<reason>)" when it was created but not written whole (the
// disk full, a file-size limit), "could not be written: <reason>" when it
// cannot take the old file's place.
void writeTextFile(const std::string& path, const std::string& text, const std::string& cannotCreate);

}  // namespace veld::fileio
