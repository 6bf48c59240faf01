/*
 * Turns the lines of a text file into numeric columns, checking each word against the field list.
 * A row's line number is stored only after all its fields have passed, so the columns and the line
 * list stay equally long in the returned result.
 */
#include "fileio/columnscan.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/message.hpp"

namespace veld::fileio {

ScannedColumns scanColumns(const TextFile& f, std::size_t first, const std::vector<Field>& fields) {
    ScannedColumns out;
    const auto ncols = static_cast<std::size_t>(
        std::count_if(fields.begin(), fields.end(), [](Field k) { return k != Field::SkipWord; }));
    out.cols.assign(ncols, {});
    std::size_t beyond = 0;
    for (std::size_t li = first; li < f.lineCount(); ++li) {
        std::string text(destrip(f.line(li)));
        // Commas are decimal marks here, not separators: "1,5 2" holds the two fields 1.5 and 2.
        std::replace(text.begin(), text.end(), ',', '.');
        if (isBlank(text)) continue;
        // Blank lines do not use up the limit, and lines past it are counted but not checked.
        if (out.rows() == kMaxScanLines) {
            ++beyond;
            continue;
        }
        const long lineNo = static_cast<long>(li) + 1;
        const auto words = splitWords(text, false);
        std::size_t w = 0, c = 0;
        // w moves with every field, c only with kept ones: for Whole, SkipWord, Real the line "3 x
        // 1,5" puts 3 in column 0 and 1.5 in column 1.
        for (std::size_t q = 0; q < fields.size(); ++q, ++w) {
            if (w >= words.size())
                throw FileError(f.path(), lineNo,
                                fmt::sprintf("%d fields, %d expected", words.size(), fields.size()));
            if (fields[q] == Field::SkipWord) continue;
            const auto v = parseNumber(words[w]);
            if (!v)
                throw FileError(f.path(), lineNo,
                                fmt::sprintf("field %d (\"%s\") is not a number", w + 1, std::string(words[w])));
            // Infinity equals its own floor, so it needs the separate finite test.
            if (fields[q] == Field::Whole && (!std::isfinite(*v) || *v != std::floor(*v)))
                throw FileError(f.path(), lineNo,
                                fmt::sprintf("field %d (\"%s\") is not a whole number", w + 1, std::string(words[w])));
            out.cols[c++].push_back(*v);
        }
        out.lines.push_back(lineNo);
    }
    if (beyond > 0)
        message(fmt::sprintf("%s: %d data lines after the first %d not read", f.path(), beyond, kMaxScanLines));
    return out;
}

}  // namespace veld::fileio
