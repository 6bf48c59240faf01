#pragma once
// Reading tables of numbers from text files, and the text helpers they share.
#include <Eigen/Dense>
#include <cstddef>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veld {

// The text before the first marker ("#" for comments; some formats use "//");
// the whole line when there is none. Blanks are kept.
std::string_view destrip(std::string_view zeile, std::string_view marker = "#");

// printf-style number; NaN and infinities as "NaN", "Inf", "-Inf".
std::string num(const char* format, double v);

// The text with its letters in lower case (byte by byte, as std::tolower).
std::string lower(std::string_view s);

// Lines of a text stream without their line ends (LF or CRLF), with a UTF-8
// byte-order mark at the start of the stream removed. Counts lines, so errors
// can name file and line.
class TextLineReader {
public:
    // Reads from an open stream; `file` names it in messages. `linesBefore`
    // is the number of lines already consumed from the stream.
    TextLineReader(std::istream& in, std::string file, long linesBefore = 0);
    // Opens the file; an unreadable file is a FileError.
    explicit TextLineReader(const std::string& path);
    // Lines already in memory (without line ends), from index `first` on;
    // `file` names them in messages. The lines must outlive the reader.
    TextLineReader(const std::vector<std::string>& lines, std::size_t first, std::string file);

    // The next line; false at the end of the stream.
    bool next(std::string& line);
    // Number (1-based) of the line last returned by next().
    long lineNumber() const { return line_; }
    const std::string& file() const { return file_; }

    // FileError naming the file and the current line.
    [[noreturn]] void fail(const std::string& what) const;

private:
    std::unique_ptr<std::ifstream> owned_;
    std::istream* in_ = nullptr;
    const std::vector<std::string>* lines_ = nullptr;
    std::string file_;
    long line_;
};

// Reads the remaining lines of `in` into numeric columns, one column per "%d"
// and per "%f" field of the scanf-style format, in their order. Text from "#"
// on is a comment; lines that are blank after that take no row; a decimal
// comma counts as a decimal point (so a comma never separates fields). The
// format is applied again along the line until the line is used up or a field
// does not match. Numbers are read as decimal literals only.
//
// Every data line must give at least one number per column; a line that does
// not is a FileError naming file and line, the count and the field that did
// not match: 'field 2 ("abc") is not a number', 'field 3 ("2.5") is not a
// whole number', or '5 fields, 6 expected' for a line that ends too early.
// Numbers beyond the columns are ignored. Without maxRows the whole stream is
// read; with it, reading stops after that many rows and the further lines
// stay unread.
//
// Supported conversions: %d %i %u %f %e %g %E %G %s %c, each optionally with
// "*" (skipped, no value) and a width; "%%", blanks and literal characters.
// A format without "%d" or "%f" is an Error.
std::vector<Eigen::VectorXd> mytextscan(TextLineReader& in, std::string_view formstr,
                                        std::optional<std::size_t> maxRows = std::nullopt);

// The columns of mytextscan with the file line of every row, for readers
// whose later checks name the line of a datum.
struct ScannedTable {
    std::vector<Eigen::VectorXd> cols;
    std::vector<long> lines;
    std::size_t rows() const { return lines.size(); }
};
ScannedTable scantable(TextLineReader& in, std::string_view formstr,
                       std::optional<std::size_t> maxRows = std::nullopt);

}  // namespace veld
