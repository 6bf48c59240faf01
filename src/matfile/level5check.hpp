#pragma once
// Where a MAT variable's bytes are checked: one variable's array element of a
// level-5 file is walked, every size, count and layout it states checked
// against the bytes that hold it before anything is allocated for it, and
// (when asked) its value built. A variable that does not hold what it states
// is Damaged; nothing of it is used.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "matfile/level5source.hpp"
#include "matfile/matfile.hpp"

namespace veld::mat5 {

// A variable's name as files from elsewhere write them: up to kMostNameBytes
// of anything but control characters (a digit first, or longer than a MAT
// name, reads).
bool readableName(std::string_view name);

// Walks one variable's array element, checking every size it states against
// the bytes that hold it; with `build`, also reads its value.
class Parser {
public:
    Parser(Source& src, const ByteOrder& order) : src_(src), order_(order), swap_(order.swap()) {}

    // The variable's name once its header is read (empty before, or when it has none).
    const std::string& name() const { return name_; }
    const MatShape& shape() const { return shape_; }

    // Walks the variable's element of `bytes` (after its tag) whole; with
    // `build`, also reads its value.
    MatValue variable(std::uint64_t bytes, bool build);
    // Reads no more than the header of the variable's element: its name and
    // shape (with a sparse matrix's room for entries).
    void header(std::uint64_t bytes);

private:
    struct Sub {
        std::uint32_t type = 0, bytes = 0;
        bool small = false;  // type, count and up to four bytes in eight
        unsigned char inl[4] = {};
    };
    // An array's header: its flags, dimensions and name.
    struct Head {
        unsigned cls = 0;
        bool complex = false;
        std::vector<std::uint32_t> dims;
        std::uint64_t n = 0;  // elements, kept below 2^62 (more than any element can hold)
        MatShape shape;
    };

    static std::uint64_t padded(std::uint64_t n);
    Sub sub(std::uint64_t& left);
    // Skips what is left of an element after `done` of its bytes, and its padding.
    void finishSub(const Sub& e, std::uint64_t done, std::uint64_t& left);
    void pass(const Sub& e, std::uint64_t& left);
    // All of an element's bytes, read as they come: what is held grows only
    // with what the file really holds.
    std::string bytesOf(const Sub& e, std::uint64_t& left);
    // The n numbers of an element whose size the caller checked.
    void numbers(const Sub& e, double* out, std::size_t n, std::uint64_t& left);
    static std::string dimsText(const std::vector<std::uint32_t>& dims);
    // Stated values against the bytes of the element that holds them.
    void checkNumbers(const Sub& e, std::uint64_t n, const std::vector<std::uint32_t>& dims);
    Head head(std::uint64_t& left, int depth);
    MatValue array(std::uint64_t bytes, int depth, bool build);
    void readName(const Sub& e, std::uint64_t& left, int depth);
    MatValue numeric(const Head& h, std::uint64_t& left, bool build);
    MatValue chars(const Head& h, std::uint64_t& left, bool build);
    // Row indices, column starts, values: the column starts are one more
    // than the columns; the entries are no more than the indices and values
    // stored.
    MatValue sparse(const Head& h, std::uint64_t& left, bool build, int depth);
    std::vector<std::uint32_t> intsOf(const Sub& e, std::uint64_t& left);
    // An array element inside another.
    MatValue child(std::uint64_t& left, int depth, bool build);
    MatValue cell(const Head& h, std::uint64_t& left, bool build, int depth);
    MatValue records(const Head& h, std::uint64_t& left, bool build, int depth);

    Source& src_;
    ByteOrder order_;
    bool swap_;
    std::string name_;
    MatShape shape_;
};

}  // namespace veld::mat5
