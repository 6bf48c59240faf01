/*
 * Reads numeric tables from text by a scanf-like format. A TextLineReader hands out lines from a
 * stream, a file or a list and counts them; scantable compiles the format once, then strips, scans
 * and stores line by line. scanLine returns a Stop beside the numbers, from which reason() words
 * the error when a line gave too few. The reader keeps its place between calls, so a later scan
 * goes on where the last one ended.
 */
#include "base/textscan.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <fmt/printf.h>

#include "base/error.hpp"

namespace veld {

std::string_view destrip(std::string_view zeile, std::string_view marker) {
    // An empty marker is found at position 0 and would cut away the whole line.
    if (marker.empty()) return zeile;
    const auto p = zeile.find(marker);
    return p == std::string_view::npos ? zeile : zeile.substr(0, p);
}

std::string num(const char* format, double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    if (v == 0) v = 0.0;  // no "-0"
    return fmt::sprintf(format, v);
}

std::string lower(std::string_view s) {
    std::string r(s);
    // tolower is undefined for negative values, which a plain char above 127 may have.
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// ---------------------------------------------------------------- lines

TextLineReader::TextLineReader(std::istream& in, std::string file, long linesBefore)
    : in_(&in), file_(std::move(file)), line_(linesBefore) {}

// Opened in binary, so that line ends arrive as stored and next() alone deals with a carriage
// return.
TextLineReader::TextLineReader(const std::string& path)
    : owned_(std::make_unique<std::ifstream>(path, std::ios::binary)), in_(owned_.get()), file_(path), line_(0) {
    if (!*owned_) throw FileError(path, "cannot be opened");
}

// The list is borrowed, not copied, and must outlive the reader. first is the index of the first
// line to hand out and also the number of lines before it, so numbering matches the list.
TextLineReader::TextLineReader(const std::vector<std::string>& lines, std::size_t first, std::string file)
    : lines_(&lines), file_(std::move(file)), line_(static_cast<long>(first)) {}

// line_ counts the lines passed so far: before the increment it is the index of the next list
// entry, after it the 1-based number of the line just returned, which fail() reports.
bool TextLineReader::next(std::string& line) {
    if (lines_) {
        if (static_cast<std::size_t>(line_) >= lines_->size()) return false;
        line = (*lines_)[static_cast<std::size_t>(line_)];
    } else if (!std::getline(*in_, line)) {
        // Only a real read error throws; the plain end of the input returns false.
        if (in_->bad()) fail("read error");
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A byte order mark can stand only at the very start, so a reader begun further down does not
    // look for one.
    if (line_ == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    ++line_;
    return true;
}

void TextLineReader::fail(const std::string& what) const { throw FileError(file_, line_, what); }

// ---------------------------------------------------------------- format

namespace {

enum class ItemType { Blank, Literal, Int, Float, Text, Char };

// One step of a compiled format. Only Int and Float yield numbers; Text and Char merely move past
// their input, with or without suppress.
struct Item {
    ItemType type;
    char literal = 0;
    bool suppress = false;
    std::size_t width = 0;  // 0: none
};

struct Format {
    std::vector<Item> items;
    std::size_t ncols = 0;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Turns the format into items in order. A run of blanks becomes one Blank, which matches any
// number of blanks, none included; "%%" becomes a literal percent sign.
Format compile(std::string_view f) {
    Format out;
    std::size_t i = 0;
    while (i < f.size()) {
        const char c = f[i];
        if (isBlank(c)) {
            while (i < f.size() && isBlank(f[i])) ++i;
            out.items.push_back({ItemType::Blank});
            continue;
        }
        if (c != '%') {
            out.items.push_back({ItemType::Literal, c});
            ++i;
            continue;
        }
        const std::size_t start = i++;
        if (i < f.size() && f[i] == '%') {
            out.items.push_back({ItemType::Literal, '%'});
            ++i;
            continue;
        }
        Item it{ItemType::Float};
        if (i < f.size() && f[i] == '*') {
            it.suppress = true;
            ++i;
        }
        while (i < f.size() && isDigit(f[i])) {
            it.width = it.width * 10 + static_cast<std::size_t>(f[i] - '0');
            // Checked after each digit, so the width cannot overflow however many digits follow.
            if (it.width > 1000000) throw Error(fmt::format("The table reader: field width too large in \"{}\"", f));
            ++i;
        }
        if (i >= f.size()) throw Error(fmt::format("The table reader: incomplete field at the end of \"{}\"", f));
        switch (f[i]) {
            case 'd':
            case 'i':
            case 'u': it.type = ItemType::Int; break;
            case 'f':
            case 'e':
            case 'g':
            case 'E':
            case 'G': it.type = ItemType::Float; break;
            case 's': it.type = ItemType::Text; break;
            case 'c': it.type = ItemType::Char; break;
            default:
                throw Error(fmt::format("The table reader: unsupported field \"{}\" in \"{}\"",
                                        f.substr(start, i - start + 1), f));
        }
        ++i;
        const std::string_view spec = f.substr(start, i - start);
        // Only the exact spellings count as columns: "%f %*s %d" has two.
        if (spec == "%d" || spec == "%f") ++out.ncols;
        out.items.push_back(it);
    }
    if (out.ncols == 0) throw Error(fmt::format("The table reader: the format \"{}\" has no %d or %f field", f));
    return out;
}

// word must be in lower case, as only the text is folded, and i must not exceed end, as the
// difference is unsigned.
std::size_t matchWord(std::string_view s, std::size_t i, std::size_t end, std::string_view word) {
    if (end - i < word.size()) return 0;
    for (std::size_t k = 0; k < word.size(); ++k) {
        char c = s[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[k]) return 0;
    }
    return word.size();
}

// A decimal number at s[pos, end): sign, digits with an optional point and
// exponent, or inf/infinity/nan. Returns the length read (0: none).
std::size_t lexNumber(std::string_view s, std::size_t pos, std::size_t end, bool integer) {
    std::size_t i = pos;
    if (i < end && (s[i] == '+' || s[i] == '-')) ++i;
    if (!integer) {
        // The longer word goes first: "inf" would match the front of "infinity" and leave "inity"
        // behind.
        if (std::size_t n = matchWord(s, i, end, "infinity")) return i + n - pos;
        if (std::size_t n = matchWord(s, i, end, "inf")) return i + n - pos;
        if (std::size_t n = matchWord(s, i, end, "nan")) return i + n - pos;
    }
    std::size_t digits = 0;
    while (i < end && isDigit(s[i])) ++i, ++digits;
    // For a whole number the scan ends at the point: "2.5" gives length 1 and leaves ".5" to the
    // next item.
    if (integer) return digits ? i - pos : 0;
    if (i < end && s[i] == '.') {
        ++i;
        while (i < end && isDigit(s[i])) ++i, ++digits;
    }
    // Digits on both sides of the point count together, so ".5" and "5." are numbers and "." is
    // not.
    if (digits == 0) return 0;
    if (i < end && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < end && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t exp = 0;
        while (j < end && isDigit(s[j])) ++j, ++exp;
        // An exponent belongs to the number only if it has digits: of "3em" just "3" is read.
        if (exp) i = j;
    }
    return i - pos;
}

// Expects text that lexNumber accepted. The sign is taken off first, because from_chars refuses a
// plus.
double toNumber(std::string_view t) {
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // out of range: the nearest double (from_chars leaves v unset then)
    if (r.ec == std::errc::result_out_of_range) {
        // The error code is the same for too large and too small; a minus after the exponent
        // letter tells them apart, so 1e-400 becomes 0 and 1e400 infinity.
        const bool tiny = t.find_first_of("eE") != std::string_view::npos &&
                          t.find('-', t.find_first_of("eE")) != std::string_view::npos;
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -v : v;
}

// Where and why the scan of a line ended.
struct Stop {
    bool lineEnd = false;          // the line ended inside the format
    // Points into the Format's items, so a Stop must not outlive the Format it came from.
    const Item* item = nullptr;    // the item that did not match (null: none)
    std::size_t pos = 0;           // position in the line
    std::size_t field = 0;         // 1-based conversion of the pass that stopped
    // Kept so that reason() can quote a decimal number whole of which %d took only the front.
    std::size_t lastStart = 0, lastEnd = 0, lastField = 0;  // the number read before it
    bool lastInt = false, haveLast = false;
};

// The numbers the format reads from one line, applying it again while the
// line lasts.
Stop scanLine(const Format& f, std::string_view s, std::vector<double>& mess) {
    std::size_t pos = 0;
    const std::size_t n = s.size();
    Stop stop;
    for (;;) {
        // A pass that moves nothing on ends the scan, which would otherwise repeat it forever.
        const std::size_t passStart = pos;
        std::size_t field = 0;
        bool stopped = false;
        for (const Item& it : f.items) {
            if (it.type == ItemType::Blank) {
                while (pos < n && isBlank(s[pos])) ++pos;
                continue;
            }
            if (it.type == ItemType::Literal) {
                if (pos < n && s[pos] == it.literal) {
                    ++pos;
                    continue;
                }
                stopped = true;
                stop.item = &it;
                stop.lineEnd = pos >= n;
                break;
            }
            ++field;
            // As in scanf, %c takes blanks as characters while the other conversions skip them.
            if (it.type != ItemType::Char)
                while (pos < n && isBlank(s[pos])) ++pos;
            if (pos >= n) {
                stopped = stop.lineEnd = true;
                stop.item = &it;
                break;
            }
            // The width counts from the first non-blank: "%3d" on " 12345" reads 123, and the next
            // item starts at the 4.
            const std::size_t end = it.width ? std::min(n, pos + it.width) : n;
            if (it.type == ItemType::Int || it.type == ItemType::Float) {
                const std::size_t len = lexNumber(s, pos, end, it.type == ItemType::Int);
                if (len == 0) {
                    stopped = true;
                    stop.item = &it;
                    break;
                }
                // A suppressed number is still read and remembered as the last one; it just gives
                // no value.
                if (!it.suppress) mess.push_back(toNumber(s.substr(pos, len)));
                stop.haveLast = true;
                stop.lastStart = pos;
                stop.lastEnd = pos + len;
                stop.lastField = field;
                stop.lastInt = it.type == ItemType::Int;
                pos += len;
            } else if (it.type == ItemType::Text) {
                while (pos < end && !isBlank(s[pos])) ++pos;
            } else {  // Char
                const std::size_t w = it.width ? it.width : 1;
                // A %c with a width needs all its characters; a shorter rest counts as the end of
                // the line.
                if (n - pos < w) {
                    stopped = stop.lineEnd = true;
                    stop.item = &it;
                    break;
                }
                pos += w;
            }
        }
        stop.pos = pos;
        stop.field = field;
        if (stopped || pos == passStart) break;
        // Looks past trailing blanks without moving pos, so that a line ending in blanks does not
        // start another pass and stop inside it.
        std::size_t rest = pos;
        while (rest < n && isBlank(s[rest])) ++rest;
        if (rest >= n) break;
    }
    return stop;
}

// The blank-separated word at pos (or the next one).
std::string_view wordAt(std::string_view s, std::size_t pos) {
    while (pos < s.size() && isBlank(s[pos])) ++pos;
    std::size_t e = pos;
    while (e < s.size() && !isBlank(s[e])) ++e;
    return s.substr(pos, e - pos);
}

// Why a line gave too few numbers, in the words of its fields.
std::string reason(const Format& f, std::string_view s, const Stop& st) {
    std::size_t fields = 0;
    for (const Item& it : f.items) fields += it.type != ItemType::Blank && it.type != ItemType::Literal;
    if (!st.item) return fmt::format("{} fields, {} expected", st.field, fields);
    if (st.lineEnd) return fmt::format("{} fields, {} expected", st.field - 1, fields);
    if (st.item->type == ItemType::Literal)
        return fmt::format("\"{}\" expected before \"{}\"", st.item->literal, wordAt(s, st.pos));
    // A whole number read from the front of a decimal one: 2 of 2.5.
    if (st.haveLast && st.lastInt && st.lastEnd == st.pos && st.pos < s.size() &&
        (s[st.pos] == '.' || s[st.pos] == 'e' || s[st.pos] == 'E')) {
        // Reads the number again as a decimal to quote it in full: "%d %d" on "2.5 7" takes 2,
        // fails at ".5" and reports field 1 ("2.5").
        const std::size_t len = lexNumber(s, st.lastStart, s.size(), false);
        return fmt::format("field {} (\"{}\") is not a whole number", st.lastField, s.substr(st.lastStart, len));
    }
    return fmt::format("field {} (\"{}\") is not a number", st.field, wordAt(s, st.pos));
}

bool blankLine(std::string_view s) {
    // An empty line counts as blank, since all_of holds for an empty range.
    return std::all_of(s.begin(), s.end(), [](char c) { return isBlank(c); });
}

std::string shown(std::string_view s) {
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    if (s.size() > 60) return std::string(s.substr(0, 57)) + "...";
    return std::string(s);
}

}  // namespace

// maxRows counts rows with data, not lines: blank lines and those holding only a comment are
// passed over. The limit is tested before a line is fetched, so the line after the last row stays
// in the reader for the next call, and a limit of 0 reads nothing.
ScannedTable scantable(TextLineReader& in, std::string_view formstr, std::optional<std::size_t> maxRows) {
    const Format f = compile(formstr);
    std::vector<std::vector<double>> cols(f.ncols);
    ScannedTable out;
    if (maxRows) {
        // The cap of 65536 keeps a huge maxRows from claiming memory for rows that may not come.
        for (auto& c : cols) c.reserve(std::min<std::size_t>(*maxRows, 1 << 16));
        out.lines.reserve(std::min<std::size_t>(*maxRows, 1 << 16));
    }
    std::string line;
    std::vector<double> mess;
    while (!maxRows || out.lines.size() < *maxRows) {
        if (!in.next(line)) break;
        std::string data(destrip(line));
        // Makes "1,5" read as 1.5. A comma therefore never separates fields, and a literal comma
        // in the format cannot match.
        std::replace(data.begin(), data.end(), ',', '.');
        if (blankLine(data)) continue;
        mess.clear();
        const Stop st = scanLine(f, data, mess);
        // Where the scan stopped matters only if numbers are missing: "%f %f" accepts "1 2 abc",
        // and of "1 2 3 4" the first two are kept.
        if (mess.size() < f.ncols)
            in.fail(fmt::format("expected {} numbers, read {} from \"{}\": {}", f.ncols, mess.size(), shown(data),
                                reason(f, data, st)));
        for (std::size_t j = 0; j < f.ncols; ++j) cols[j].push_back(mess[j]);
        // Added together with the column values, so lines[k] belongs to row k in spite of skipped
        // lines.
        out.lines.push_back(in.lineNumber());
    }
    out.cols.reserve(f.ncols);
    for (const auto& c : cols)
        out.cols.push_back(Eigen::Map<const Eigen::VectorXd>(c.data(), static_cast<Eigen::Index>(c.size())));
    return out;
}

std::vector<Eigen::VectorXd> mytextscan(TextLineReader& in, std::string_view formstr,
                                        std::optional<std::size_t> maxRows) {
    return scantable(in, formstr, maxRows).cols;
}

}  // namespace veld
