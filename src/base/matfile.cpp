/*
 * Reads and writes MAT files as trees of MatValue. Reading runs inside naming(): walk() first
 * checks a level-5 file variable by variable without keeping values, then readLevel5() reads the
 * wanted ones through Parser, while a file of another kind goes to matio and convert(). Writing
 * turns values into matio variables with Builder, writes them to a temporary file and renames that
 * over the target. MatRef gives checked access whose errors name the file and the path to the
 * value. matio's last log message is kept per thread until an error text takes it.
 */
#include "base/matfile.hpp"

#include <matio.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <unistd.h>
#include <zlib.h>

#include "base/error.hpp"
#include "base/memory.hpp"

namespace veld {

// ---------------------------------------------------------------- values

MatValue& MatStruct::set(std::string name, MatValue value) {
    // names_ and values_ run in parallel: index i in one belongs to index i in the other. A name
    // that exists gets the new value in its old place, so the order of the fields does not change.
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) {
            values_[i] = std::move(value);
            return values_[i];
        }
    }
    names_.push_back(std::move(name));
    values_.push_back(std::move(value));
    return values_.back();
}

bool MatStruct::has(std::string_view name) const { return find(name) != nullptr; }

const MatValue* MatStruct::find(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return &values_[i];
    return nullptr;
}

MatValue* MatStruct::find(std::string_view name) {
    // The cast is sound because this object is not const here; the search itself is written once,
    // in the const overload.
    return const_cast<MatValue*>(std::as_const(*this).find(name));
}

bool MatStruct::remove(std::string_view name) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) {
            // Both lists lose the same index, or the fields after it would be paired with the
            // wrong values.
            names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
            values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// Order counts: a record with fields a, b differs from one with b, a, even when the values agree.
bool MatStruct::operator==(const MatStruct& o) const { return names_ == o.names_ && values_ == o.values_; }

MatValue MatValue::row(const std::vector<double>& v) {
    // An empty list becomes the default value, not a 1x0 matrix.
    if (v.empty()) return MatValue();
    Eigen::MatrixXd m(1, static_cast<Eigen::Index>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) m(0, static_cast<Eigen::Index>(i)) = v[i];
    return MatValue(std::move(m));
}

MatValue MatValue::textList(const std::vector<std::string>& texts) {
    MatList l;
    l.reserve(texts.size());
    for (const auto& t : texts) l.emplace_back(t);
    return MatValue(std::move(l));
}

std::string MatValue::describe() const {
    switch (kind()) {
        case Kind::Dense: {
            const auto& m = *dense();
            return fmt::format("{}x{} matrix", m.rows(), m.cols());
        }
        case Kind::Sparse: {
            const auto& s = *sparse();
            return fmt::format("{}x{} sparse matrix", s.rows(), s.cols());
        }
        case Kind::Text: return "text";
        case Kind::List: return fmt::format("list of {}", list()->size());
        case Kind::Struct: return "record";
        case Kind::StructArray: return fmt::format("array of {} records", records()->elements.size());
        case Kind::Unsupported: return unsupported()->what;
    }
    return "value";
}

namespace {
// Compares shape, then values, then the number of stored entries. A zero stored on one side but
// absent on the other gives a difference of zero, yet the counts differ and so the matrices do. A
// NaN entry makes them unequal, since NaN - NaN is not 0.
bool sameSparse(const Eigen::SparseMatrix<double>& a, const Eigen::SparseMatrix<double>& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    const Eigen::SparseMatrix<double> d = a - b;
    for (Eigen::Index k = 0; k < d.outerSize(); ++k)
        for (Eigen::SparseMatrix<double>::InnerIterator it(d, k); it; ++it)
            if (it.value() != 0.0) return false;
    return a.nonZeros() == b.nonZeros();
}
}  // namespace

bool MatValue::operator==(const MatValue& o) const {
    if (kind() != o.kind()) return false;
    switch (kind()) {
        case Kind::Dense: {
            const auto &a = *dense(), &b = *o.dense();
            // The shapes come first because Eigen's == expects equal sizes. Empty matrices are
            // settled by shape alone, so 0x0 and 0x3 differ.
            return a.rows() == b.rows() && a.cols() == b.cols() && (a.size() == 0 || a == b);
        }
        case Kind::Sparse: return sameSparse(*sparse(), *o.sparse());
        case Kind::Text: return *text() == *o.text();
        case Kind::List: return *list() == *o.list();
        case Kind::Struct: return *record() == *o.record();
        case Kind::StructArray: return *records() == *o.records();
        case Kind::Unsupported: return *unsupported() == *o.unsupported();
    }
    return false;
}

// ---------------------------------------------------------------- checked access

void MatRef::fail(std::string_view problem) const {
    // path_ is the way from the variable to the value, such as x.a{3}; item() and field() lengthen
    // it step by step.
    throw FileError(file_, fmt::format("variable {}: {}", path_, problem));
}

// A negative rows or cols accepts any size there and shows as n in the message: asking for (-1, 3)
// on a 2x2 value reports an expected nx3 matrix.
Eigen::MatrixXd MatRef::matrix(Eigen::Index rows, Eigen::Index cols) const {
    const Eigen::MatrixXd* m = value_->dense();
    if (!m) fail(fmt::format("expected a real matrix, found {}", value_->describe()));
    if ((rows >= 0 && m->rows() != rows) || (cols >= 0 && m->cols() != cols)) {
        fail(fmt::format("expected a {}x{} matrix, found {}", rows >= 0 ? std::to_string(rows) : "n",
                         cols >= 0 ? std::to_string(cols) : "n", value_->describe()));
    }
    return *m;
}

double MatRef::scalar() const {
    const Eigen::MatrixXd* m = value_->dense();
    if (!m || m->size() != 1) fail(fmt::format("expected a number, found {}", value_->describe()));
    return (*m)(0, 0);
}

Eigen::VectorXd MatRef::vector() const {
    const Eigen::MatrixXd* m = value_->dense();
    if (!m) fail(fmt::format("expected a vector, found {}", value_->describe()));
    // Any empty matrix, 0x0 as well as 0x5, counts as an empty vector.
    if (m->size() == 0) return Eigen::VectorXd();
    if (m->rows() != 1 && m->cols() != 1) fail(fmt::format("expected a vector, found {}", value_->describe()));
    // One dimension is 1 here, so the storage already holds the elements in order, whether the
    // matrix is a row or a column.
    return Eigen::Map<const Eigen::VectorXd>(m->data(), m->size());
}

std::vector<double> MatRef::numbers() const {
    const Eigen::VectorXd v = vector();
    return std::vector<double>(v.data(), v.data() + v.size());
}

Eigen::SparseMatrix<double> MatRef::sparse() const {
    if (const auto* s = value_->sparse()) return *s;
    // With reference and tolerance both 0, just the exact zeros are dropped; tiny values stay as
    // entries.
    if (const auto* m = value_->dense()) return m->sparseView(0.0, 0.0);
    fail(fmt::format("expected a sparse matrix, found {}", value_->describe()));
}

std::string MatRef::text() const {
    if (const auto* t = value_->text()) return *t;
    // [] stands for an empty text in files written elsewhere
    if (const auto* m = value_->dense(); m && m->size() == 0) return {};
    fail(fmt::format("expected a text, found {}", value_->describe()));
}

// A single text counts as a list of one and [] as an empty list. The items of a real list go
// through item(), so an error in the third one names it as {3}.
std::vector<std::string> MatRef::texts() const {
    if (const auto* t = value_->text()) return {*t};
    if (const auto* m = value_->dense(); m && m->size() == 0) return {};
    const auto* l = value_->list();
    if (!l) fail(fmt::format("expected a list of texts, found {}", value_->describe()));
    std::vector<std::string> out;
    out.reserve(l->size());
    for (std::size_t i = 0; i < l->size(); ++i) out.push_back(item(i).text());
    return out;
}

const MatList& MatRef::list() const {
    const auto* l = value_->list();
    if (!l) fail(fmt::format("expected a list, found {}", value_->describe()));
    return *l;
}

// i counts from 0, while paths and messages count from 1: item(2) of x has the path x{3}. In the
// format string a doubled brace prints one brace.
MatRef MatRef::item(std::size_t i) const {
    const MatList& l = list();
    if (i >= l.size()) fail(fmt::format("has no item {} (list of {})", i + 1, l.size()));
    return MatRef(l[i], file_, fmt::format("{}{{{}}}", path_, i + 1));
}

const MatStruct& MatRef::record() const {
    const auto* r = value_->record();
    if (!r) fail(fmt::format("expected a record, found {}", value_->describe()));
    return *r;
}

// A value that is no record fails in record() instead of answering false.
bool MatRef::has(std::string_view field) const { return record().has(field); }

MatRef MatRef::field(std::string_view name) const {
    const MatValue* v = record().find(name);
    if (!v) fail(fmt::format("has no field {}", name));
    return MatRef(*v, file_, fmt::format("{}.{}", path_, name));
}

// Gives nullopt for a missing field only; a value that is no record still throws.
std::optional<MatRef> MatRef::findField(std::string_view name) const {
    const MatValue* v = record().find(name);
    if (!v) return std::nullopt;
    return MatRef(*v, file_, fmt::format("{}.{}", path_, name));
}

const MatStructArray& MatRef::records() const {
    const auto* r = value_->records();
    if (!r) fail(fmt::format("expected an array of records, found {}", value_->describe()));
    return *r;
}

// Moves the value out of o. A sparse matrix is swapped into a fresh empty one, which exchanges the
// storage instead of copying the entries; o is then left with the empty matrix.
void MatValue::take(MatValue& o) noexcept {
    if (auto* s = std::get_if<Eigen::SparseMatrix<double>>(&o.v_))
        v_.emplace<Eigen::SparseMatrix<double>>().swap(*s);
    else
        v_ = std::move(o.v_);  // the other kinds move without allocating
}

void MatVars::set(std::string name, MatValue value) {
    // A known name keeps its place in the order. readOther() depends on this when it enters a
    // placeholder first and sets the real value afterwards.
    for (auto& [n, v] : vars_) {
        if (n == name) {
            v = std::move(value);
            return;
        }
    }
    vars_.emplace_back(std::move(name), std::move(value));
}

bool MatVars::has(std::string_view name) const { return find(name).has_value(); }

std::optional<MatRef> MatVars::find(std::string_view name) const {
    for (const auto& [n, v] : vars_)
        if (n == name) return MatRef(v, file_, n);
    return std::nullopt;
}

std::optional<MatValue> MatVars::take(std::string_view name) {
    for (auto it = vars_.begin(); it != vars_.end(); ++it)
        if (it->first == name) {
            // The value is moved out before its entry is erased, so a large matrix can leave the
            // list without being held twice.
            std::optional<MatValue> v(std::move(it->second));
            vars_.erase(it);
            return v;
        }
    return std::nullopt;
}

// For variables that must be there: a missing one is an error naming the file, where find() would
// return nullopt.
MatRef MatVars::get(std::string_view name) const {
    auto r = find(name);
    if (!r) throw FileError(file_, fmt::format("no variable {}", name));
    return *r;
}

// ---------------------------------------------------------------- matio glue

namespace {

// matio reports through a log function; keep its last words for our messages
// instead of letting it print.
thread_local std::string t_matioLast;

// matio calls this with each message. The newest replaces the one before, so matioDetail() can
// quote just the last.
void matioLog(int level, char* msg) {
    (void)level;
    if (msg) t_matioLast = msg;
}

// The log function is a setting of the whole process, so it is installed once, whichever thread
// reads or writes first.
void installMatioLog() {
    static std::once_flag once;
    std::call_once(once, [] { Mat_LogInitFunc("veld", matioLog); });
}

// Returns the kept message in brackets, ready to append to an error text, or nothing. Taking it
// clears it, so it cannot turn up again in a later error it has nothing to do with.
std::string matioDetail() {
    if (t_matioLast.empty()) return {};
    std::string s = " (" + t_matioLast + ")";
    t_matioLast.clear();
    return s;
}

// Lets a unique_ptr free a matio variable on the way out, also when an exception passes through.
struct VarFree {
    void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using VarPtr = std::unique_ptr<matvar_t, VarFree>;

// The result of Mat_Close() is dropped here. Where it matters, writeMat() releases the pointer and
// closes the file itself.
struct MatClose {
    void operator()(mat_t* m) const { Mat_Close(m); }
};
using MatPtr = std::unique_ptr<mat_t, MatClose>;

// Length of the UTF-8 sequence at p[i], or 0 when the bytes there are not one.
std::size_t utf8Length(const unsigned char* p, std::size_t i, std::size_t n, char32_t& cp) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // The lead byte tells the length, and the following bytes add six bits apiece. C3 A9 gives
    // 0x03 from the lead byte, then (0x03 << 6) | 0x29 = 0xE9, with a length of 2.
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
        // Bytes 0x80 to 0xBF continue a sequence and 0xF8 upwards start none, so neither can stand
        // here.
        return 0;
    }
    // Tested before the loop, which would otherwise read past n; a sequence cut off by the end of
    // the text counts as none.
    if (i + len > n) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    return len;
}

// UTF-8 to the 16-bit units of a MAT char array; a byte that is not part of a
// UTF-8 sequence is taken as Latin-1.
std::u16string toUtf16(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        std::size_t len = utf8Length(p, i, s.size(), cp);
        if (len == 0) {
            // A failed utf8Length() can leave a half-built value in cp, so cp is set afresh from
            // the single byte.
            cp = p[i];
            len = 1;
        }
        i += len;
        // Code points beyond 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
        // upper part 0x3D gives 0xD83D and its lower ten bits 0x200 give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Appends cp in one to four bytes according to its size: 0xE9 lies below 0x800 and becomes C3 A9.
// The value is not checked here; the callers in this code pass nothing above 0x10FFFF.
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
        // A high surrogate is joined with a low one that follows it, and i then steps over both.
        // The test i + 1 < n keeps the look ahead inside the text. A surrogate without its partner
        // is encoded by itself.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
            // The reverse of toUtf16(): 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(u[i + 1]) - 0xDC00);
            ++i;
        }
        appendUtf8(out, cp);
    }
    return out;
}

// True for an empty text too. Callers take bytes that fail this test as Latin-1.
bool validUtf8(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n;) {
        char32_t cp = 0;
        const std::size_t len = utf8Length(p, i, n, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// ---- reading

bool elementCount(const matvar_t* v, std::size_t& n) {
    // Multiplies the dimensions and refuses a product that would overflow: n must not exceed max /
    // dims[i] before each step, and a dimension of 0 skips that division. Rank 0 gives 1. The
    // value of n counts only when the result is true.
    n = 1;
    if (v->rank < 0 || (v->rank > 0 && !v->dims)) return false;
    for (int i = 0; i < v->rank; ++i) {
        if (v->dims[i] != 0 && n > std::numeric_limits<std::size_t>::max() / v->dims[i]) return false;
        n *= v->dims[i];
    }
    return true;
}

template <class T>
void copyNumbers(const void* data, double* out, std::size_t n) {
    const T* p = static_cast<const T*>(data);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(p[i]);
}

// Converts n elements of a matio data type to double; false for types that
// are not plain numbers.
bool toDoubles(const void* data, matio_types type, double* out, std::size_t n) {
    // The caller guarantees room for n values in out and n elements in data. A type that is no
    // plain number leaves out untouched, and the caller decides what false means.
    switch (type) {
        case MAT_T_DOUBLE: copyNumbers<double>(data, out, n); return true;
        case MAT_T_SINGLE: copyNumbers<float>(data, out, n); return true;
        case MAT_T_INT8: copyNumbers<std::int8_t>(data, out, n); return true;
        case MAT_T_UINT8: copyNumbers<std::uint8_t>(data, out, n); return true;
        case MAT_T_INT16: copyNumbers<std::int16_t>(data, out, n); return true;
        case MAT_T_UINT16: copyNumbers<std::uint16_t>(data, out, n); return true;
        case MAT_T_INT32: copyNumbers<std::int32_t>(data, out, n); return true;
        case MAT_T_UINT32: copyNumbers<std::uint32_t>(data, out, n); return true;
        // A double holds integers exactly up to 2^53, so larger 64-bit values may be rounded.
        case MAT_T_INT64: copyNumbers<std::int64_t>(data, out, n); return true;
        case MAT_T_UINT64: copyNumbers<std::uint64_t>(data, out, n); return true;
        default: return false;
    }
}

matio_types typeOfClass(matio_classes c) {
    switch (c) {
        case MAT_C_DOUBLE: return MAT_T_DOUBLE;
        case MAT_C_SINGLE: return MAT_T_SINGLE;
        case MAT_C_INT8: return MAT_T_INT8;
        case MAT_C_UINT8: return MAT_T_UINT8;
        case MAT_C_INT16: return MAT_T_INT16;
        case MAT_C_UINT16: return MAT_T_UINT16;
        case MAT_C_INT32: return MAT_T_INT32;
        case MAT_C_UINT32: return MAT_T_UINT32;
        case MAT_C_INT64: return MAT_T_INT64;
        case MAT_C_UINT64: return MAT_T_UINT64;
        default: return MAT_T_UNKNOWN;
    }
}

// Stands in for a value that cannot be represented, with the reason as its text. The rest of the
// file can still be read, and a MatRef accessor that meets the value quotes the reason through
// describe().
MatValue unsupported(std::string what) { return MatValue(MatUnsupported{std::move(what)}); }

// Declared ahead because cells and structs convert their contents with it, and it calls them in
// turn.
MatValue convert(const matvar_t* v, int depth);

MatValue convertDense(const matvar_t* v, std::size_t n) {
    if (v->rank != 2) return unsupported(fmt::format("{}-dimensional array", v->rank));
    if (v->isComplex) return unsupported("complex matrix");
    const auto rows = static_cast<Eigen::Index>(v->dims[0]);
    const auto cols = static_cast<Eigen::Index>(v->dims[1]);
    // MAT files and Eigen's default matrices both store column after column, so the elements are
    // copied in the order they come.
    Eigen::MatrixXd m(rows, cols);
    // An empty matrix keeps its stated shape, such as 0x3, and needs no data pointer.
    if (n == 0) return MatValue(std::move(m));
    if (!v->data) return unsupported("matrix without data");
    // matio's buffer must hold n elements before they are read: 80 bytes of 8 apiece are 10
    // values, too few for a 3x4 matrix.
    if (v->data_size > 0 && v->nbytes / static_cast<std::size_t>(v->data_size) < n)
        return unsupported("matrix shorter than its dimensions");
    // matio hands numeric data over in the type of the variable's class
    if (!toDoubles(v->data, typeOfClass(v->class_type), m.data(), n)) return unsupported("matrix of unknown type");
    return MatValue(std::move(m));
}

MatValue convertChar(const matvar_t* v, std::size_t n) {
    if (v->rank != 2) return unsupported(fmt::format("{}-dimensional char array", v->rank));
    // Tested before the number of rows, so that a 0x0 char array is the empty text and not a char
    // matrix of 0 rows.
    if (n == 0) return MatValue(std::string());
    if (v->dims[0] != 1) return unsupported(fmt::format("char matrix of {} rows", v->dims[0]));
    if (!v->data) return unsupported("text without data");
    if (v->data_size > 0 && v->nbytes / static_cast<std::size_t>(v->data_size) < n)
        return unsupported("text shorter than its dimensions");
    switch (v->data_type) {
        case MAT_T_UINT16:
        case MAT_T_INT16:
        case MAT_T_UTF16: return MatValue(fromUtf16(static_cast<const char16_t*>(v->data), n));
        case MAT_T_UINT8:
        case MAT_T_INT8:
        case MAT_T_UTF8: {
            const auto* p = static_cast<const unsigned char*>(v->data);
            // One-byte text does not tell its encoding reliably, so valid UTF-8 is taken as it is
            // and anything else falls through to Latin-1.
            if (validUtf8(p, n)) return MatValue(std::string(reinterpret_cast<const char*>(p), n));
            std::string out;  // Latin-1
            // A Latin-1 byte is its own code point: E9 comes out as the two bytes C3 A9.
            for (std::size_t i = 0; i < n; ++i) appendUtf8(out, p[i]);
            return MatValue(std::move(out));
        }
        default: return unsupported("text of unknown encoding");
    }
}

MatValue convertSparse(const matvar_t* v) {
    if (v->rank != 2) return unsupported("sparse array of more than 2 dimensions");
    if (v->isComplex) return unsupported("complex sparse matrix");
    const auto* sp = static_cast<const mat_sparse_t*>(v->data);
    const std::size_t rows = v->dims[0], cols = v->dims[1];
    // The sparse matrix indexes with int, so a dimension beyond the largest int is refused before
    // the casts below could cut it off.
    if (rows > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        cols > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return unsupported("sparse matrix too large");
    Eigen::SparseMatrix<double> s(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
    // No data at all is a matrix of the stated size without entries.
    if (!sp) return MatValue(std::move(s));
    // jc: column starts (cols + 1 entries), ir: row of each stored value
    if (sp->njc != cols + 1 || !sp->jc) {
        // Without usable column starts, a matrix can be accepted only if it stores no values.
        if (sp->ndata == 0) return MatValue(std::move(s));
        return unsupported("malformed sparse matrix");
    }
    // The last column start is the total number of entries. The index and value arrays may be
    // longer than this, but not shorter.
    const std::size_t nnz = sp->jc[cols];
    if (nnz > sp->nir || nnz > sp->ndata || (nnz > 0 && (!sp->ir || !sp->data)))
        return unsupported("malformed sparse matrix");
    std::vector<double> vals(nnz);
    if (nnz > 0 && !toDoubles(sp->data, v->data_type, vals.data(), nnz)) {
        // logical sparse matrices come as bytes
        if (v->isLogical) {
            const auto* b = static_cast<const std::uint8_t*>(sp->data);
            for (std::size_t i = 0; i < nnz; ++i) vals[i] = b[i];
        } else {
            return unsupported("sparse matrix of unknown type");
        }
    }
    std::vector<Eigen::Triplet<double>> trip;
    trip.reserve(nnz);
    for (std::size_t j = 0; j < cols; ++j) {
        // Ascending starts that end within nnz keep k inside ir and vals. Starts of 0, 2, 2, 3
        // mean columns of 2, 0 and 1 entries.
        if (sp->jc[j] > sp->jc[j + 1] || sp->jc[j + 1] > nnz) return unsupported("malformed sparse matrix");
        for (std::size_t k = sp->jc[j]; k < sp->jc[j + 1]; ++k) {
            // A row outside the matrix has to be caught here, because setFromTriplets() uses it as
            // an index.
            if (sp->ir[k] >= rows) return unsupported("malformed sparse matrix");
            trip.emplace_back(static_cast<int>(sp->ir[k]), static_cast<int>(j), vals[k]);
        }
    }
    // Puts the entries in order and adds up those that share a row and column.
    s.setFromTriplets(trip.begin(), trip.end());
    return MatValue(std::move(s));
}

MatValue convertCell(const matvar_t* v, std::size_t n, int depth) {
    // A list has one direction, so 1xn and nx1 both become the same MatList and a 2x3 cell array
    // is refused. With n = 0 the shape does not matter.
    if (v->rank != 2 || (n > 0 && v->dims[0] != 1 && v->dims[1] != 1))
        return unsupported("cell array that is not a vector");
    MatList list;
    list.reserve(n);
    auto* const* cells = static_cast<matvar_t* const*>(v->data);
    if (n > 0 && !cells) return unsupported("cell array without data");
    for (std::size_t i = 0; i < n; ++i) {
        // A cell that was not stored becomes the default value, so the cells after it keep their
        // positions.
        if (!cells[i]) {
            list.emplace_back();
        } else {
            list.push_back(convert(cells[i], depth + 1));
        }
    }
    return MatValue(std::move(list));
}

MatValue convertStruct(const matvar_t* v, std::size_t n, int depth) {
    if (v->rank != 2 || (n > 1 && v->dims[0] != 1 && v->dims[1] != 1))
        return unsupported("struct array that is not a vector");
    const unsigned nf = Mat_VarGetNumberOfFields(const_cast<matvar_t*>(v));
    char* const* names = Mat_VarGetStructFieldnames(v);
    if (nf > 0 && !names) return unsupported("struct without field names");
    auto* const* fields = static_cast<matvar_t* const*>(v->data);
    if (nf > 0 && n > 0 && !fields) return unsupported("struct without data");
    std::vector<MatStruct> elems(n);
    for (std::size_t e = 0; e < n; ++e) {
        for (unsigned f = 0; f < nf; ++f) {
            // The fields lie record after record. With 3 fields, field 1 of record 2, both counted
            // from 0, is at 2 * 3 + 1 = 7.
            const matvar_t* fv = fields[e * nf + f];
            elems[e].set(names[f] ? names[f] : "", fv ? convert(fv, depth + 1) : MatValue());
        }
    }
    // A single element becomes a plain record, so a 1x1 struct array and a struct cannot be told
    // apart afterwards. None or several become a MatStructArray.
    if (n == 1) return MatValue(std::move(elems[0]));
    return MatValue(MatStructArray{std::move(elems)});
}

MatValue convert(const matvar_t* v, int depth) {
    // Bounds the recursion through convertCell() and convertStruct(), which pass depth + 1. Level
    // 64 is still converted; what lies deeper is replaced by an unsupported value.
    if (depth > 64) return unsupported("nesting too deep");
    std::size_t n = 0;
    // n is checked for overflow here once; the functions below rely on it when they compare it
    // with the bytes stored.
    if (!elementCount(v, n)) return unsupported("variable of invalid size");
    switch (v->class_type) {
        case MAT_C_EMPTY: return MatValue();
        case MAT_C_DOUBLE:
        case MAT_C_SINGLE:
        case MAT_C_INT8:
        case MAT_C_UINT8:
        case MAT_C_INT16:
        case MAT_C_UINT16:
        case MAT_C_INT32:
        case MAT_C_UINT32:
        case MAT_C_INT64:
        case MAT_C_UINT64: return convertDense(v, n);
        case MAT_C_CHAR: return convertChar(v, n);
        case MAT_C_SPARSE: return convertSparse(v);
        case MAT_C_CELL: return convertCell(v, n, depth);
        case MAT_C_STRUCT: return convertStruct(v, n, depth);
        case MAT_C_OBJECT: return unsupported("object");
        case MAT_C_FUNCTION: return unsupported("function handle");
        case MAT_C_OPAQUE: return unsupported("opaque object");
    }
    return unsupported("variable of unknown class");
}

// Opens a file of a kind other than MAT-5 with matio.
MatPtr openOther(const std::string& path) {
    // Installed before the file is opened, so that matio's reason for a failure is there for
    // matioDetail().
    installMatioLog();
    MatPtr mat(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
    if (!mat) throw FileError(path, "not a readable MAT file" + matioDetail());
    return mat;
}

// ---- names

bool validName(std::string_view name) {
    // One to 63 characters, a letter first, then letters, digits or underscores: a_1 passes, _a
    // and 1a do not. The ranges are written out, so the result does not depend on the locale.
    if (name.empty() || name.size() > 63) return false;
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(name[0])) return false;
    for (char c : name)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    return true;
}

// ---- MAT-5 files
//
// A level-5 file is a header of 128 bytes, then one element per variable: a
// tag of type and byte count, then the bytes; a compressed one holds a zlib
// stream of the variable's own element. Every size a file states is checked
// against the bytes that hold it before anything is allocated for it, and
// every element is accounted for: a file is read whole or refused. Files of
// other kinds are left to matio.

constexpr std::uint32_t kMiInt8 = 1, kMiUint8 = 2, kMiInt16 = 3, kMiUint16 = 4, kMiInt32 = 5, kMiUint32 = 6,
                        kMiSingle = 7, kMiDouble = 9, kMiInt64 = 12, kMiUint64 = 13, kMiMatrix = 14,
                        kMiCompressed = 15, kMiUtf8 = 16, kMiUtf16 = 17, kMiUtf32 = 18;
constexpr std::size_t kHeaderBytes = 128;
// The variable itself is at depth 0; Parser::array() refuses an array at depth 65. This bounds the
// parser's recursion.
constexpr int kMostNesting = 64;

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Numbers as the file stores them.
struct ByteOrder {
    // Set by walk() from the two marker bytes that end the header.
    bool big = false;
    std::uint32_t u32(const unsigned char* p) const {
        // Put together by shifts, so the result does not depend on this machine's byte order or on
        // alignment: 0E 00 00 00 is 14 when big is false.
        return big ? (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]
                   : (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
    }
    std::uint16_t u16(const unsigned char* p) const {
        return static_cast<std::uint16_t>(big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    }
    // Whether values must be turned round to be read here.
    bool swap() const { return big != (std::endian::native == std::endian::big); }
};

// Bytes of one value of a numeric element type; 0 for other types.
std::size_t numberBytes(std::uint32_t type) {
    // A result of 0 says that the type is no number. Callers must test for it before they divide
    // by the size.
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

// Reads one value from bytes that may lie at any address. They pass through b, so that they are in
// this machine's order before they are seen as a T.
template <class T>
T load(const unsigned char* p, bool swap) {
    unsigned char b[sizeof(T)];
    if (swap) std::reverse_copy(p, p + sizeof(T), b);
    else std::memcpy(b, p, sizeof(T));
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// p needs no alignment, since load() copies the bytes of each value.
template <class T>
void loadAll(const unsigned char* p, bool swap, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(load<T>(p + i * sizeof(T), swap));
}

// n stored numbers of a numeric element type as doubles.
void storedToDoubles(const unsigned char* p, std::uint32_t type, bool swap, double* out, std::size_t n) {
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

// A variable that does not hold what it states.
struct Damaged {
    // Worded to follow "its variable X is damaged:". Sources and Parser throw it without knowing
    // the file; readStored() turns it into an IncompleteMatFile that does.
    std::string what;
};
// Compressed data that do not inflate to their end.
struct Undecodable {
    // Kept apart from Damaged, because readStored() reports it in other words: the variable does
    // not decode.
    std::string what;
};
// Memory ran out reading the variable.
struct OutOfMemoryIn {
    // Thrown by readLevel5() in place of std::bad_alloc and caught by naming(), which adds the
    // file and the memory figures.
    std::string name;
};

// A file read in order, seeking only where it must: a seek drops what the
// stream has buffered.
class InFile {
public:
    // pos tells where the stream stands when reading begins. InFile counts on from there without
    // asking the stream, and it does not own it.
    InFile(std::FILE* f, std::uint64_t pos) : f_(f), pos_(pos) {}
    std::uint64_t pos() const { return pos_; }
    bool read(void* p, std::size_t n) {
        const std::size_t got = std::fread(p, 1, n, f_);
        // Counted even when the read falls short, because the stream has moved by that much.
        pos_ += got;
        return got == n;
    }
    bool seek(std::uint64_t to) {
        // A way forward of up to 64 KiB is read and thrown away, which keeps the buffered bytes
        // useful. A way back, or a longer one, is a real seek.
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

private:
    static constexpr std::uint64_t kNear = std::uint64_t(1) << 16;
    std::FILE* f_;
    std::uint64_t pos_;
};

// The bytes of one variable's array element, in order. The walk never asks
// for more than the element states.
class Source {
public:
    virtual ~Source() = default;
    // Delivers the full n bytes or throws. The parser therefore has no short reads to deal with.
    virtual void read(void* p, std::size_t n) = 0;
    virtual void skip(std::uint64_t n) = 0;
};

// Stored as it is; the element lies within the file.
class PlainSource : public Source {
public:
    explicit PlainSource(InFile& f) : f_(f) {}
    void read(void* p, std::size_t n) override {
        if (!f_.read(p, n)) throw Damaged{"its bytes cannot be read"};
    }
    void skip(std::uint64_t n) override {
        if (!f_.seek(f_.pos() + n)) throw Damaged{"its bytes cannot be read"};
    }

private:
    InFile& f_;
};

// Inflated from the compressed bytes that follow in the file, as far as they
// are asked for: what the stream would make beyond is never made.
class InflatedSource : public Source {
public:
    // The input buffer is allocated before zlib starts, so a failure there leaves no zlib state
    // behind. Any failure of inflateInit() is treated as memory running out.
    InflatedSource(InFile& f, std::uint64_t bytes) : f_(f), inLeft_(bytes), in_(new unsigned char[kIn]) {
        if (inflateInit(&z_) != Z_OK) throw std::bad_alloc();
    }
    ~InflatedSource() override { inflateEnd(&z_); }
    // A copy would end the same zlib state twice.
    InflatedSource(const InflatedSource&) = delete;
    InflatedSource& operator=(const InflatedSource&) = delete;

    void read(void* p, std::size_t n) override {
        auto* q = static_cast<unsigned char*>(p);
        while (n > 0) {
            // zlib counts the output in a uInt, so a large request is served in pieces of at most
            // 1 GiB.
            const std::size_t k = std::min<std::size_t>(n, std::size_t(1) << 30);
            if (!inflateInto(q, k)) throw Undecodable{"its data end early"};
            q += k;
            n -= k;
        }
    }
    // A compressed stream cannot be jumped into: the skipped bytes are inflated into a scratch
    // buffer and dropped.
    void skip(std::uint64_t n) override {
        unsigned char buf[1 << 14];
        while (n > 0) {
            const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buf));
            read(buf, k);
            n -= k;
        }
    }
    // Once the variable is read: its stream ends there, and so do its compressed bytes.
    void finish() {
        unsigned char extra;
        // Asking for one byte more does two things. It makes zlib run on to the end of its stream,
        // which may not have been reached although the data were complete, and it shows whether
        // the stream holds more than the variable.
        if (!ended_ && inflateInto(&extra, 1)) throw Damaged{"its compressed data hold more than the variable"};
        // The stream has ended, so input that remains belongs to nothing.
        if (z_.avail_in > 0 || inLeft_ > 0) throw Damaged{"its compressed element goes on after its data"};
    }
    // Inflates what is left, to tell compressed data that do not decode from
    // a variable that states what it does not hold.
    void drain() {
        unsigned char buf[1 << 14];
        // Stops when a piece cannot be filled because the stream ended; data that do not inflate
        // throw Undecodable from inflateInto().
        while (!ended_ && inflateInto(buf, sizeof buf)) {
        }
    }

private:
    static constexpr std::size_t kIn = std::size_t(1) << 14;

    // Fills p[0..n); false when the stream ends first.
    bool inflateInto(unsigned char* p, std::size_t n) {
        z_.next_out = p;
        z_.avail_out = static_cast<uInt>(n);
        // The loop runs until the output is full. Output still wanted after the stream's end means
        // that the caller asked for more than there is.
        while (z_.avail_out > 0) {
            if (ended_) return false;
            if (z_.avail_in == 0) {
                // The element's bytes are used up although the stream has not ended.
                if (inLeft_ == 0) throw Undecodable{"its data end early"};
                // Limited to what is left of this element, so the bytes of the next variable are
                // not taken in.
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(inLeft_, kIn));
                if (!f_.read(in_.get(), want)) throw Undecodable{"its data cannot be read"};
                inLeft_ -= want;
                z_.next_in = in_.get();
                z_.avail_in = static_cast<uInt>(want);
            }
            // Z_BUF_ERROR with no input left means that zlib needs more, and the next pass fetches
            // it. Z_STREAM_END is recorded in ended_. Any other status but Z_OK is an error.
            const int status = inflate(&z_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) ended_ = true;
            else if (status != Z_OK && !(status == Z_BUF_ERROR && z_.avail_in == 0))
                throw Undecodable{z_.msg ? z_.msg : "its data do not inflate"};
        }
        return true;
    }

    InFile& f_;
    std::uint64_t inLeft_;
    std::unique_ptr<unsigned char[]> in_;
    // Zeroed, so that zlib uses its own allocation functions and starts without input; the first
    // inflateInto() then fetches some.
    z_stream z_{};
    bool ended_ = false;
};

}  // namespace

// Appends to containers whose names the walk found unique.
struct MatReading {
    // Leaves out the search that set() makes for an existing name, whose cost would grow with the
    // square of the number of fields.
    static void append(MatStruct& s, std::string name, MatValue value) {
        s.names_.push_back(std::move(name));
        s.values_.push_back(std::move(value));
    }
    static void append(MatVars& vars, std::string name, MatValue value) {
        vars.vars_.emplace_back(std::move(name), std::move(value));
    }
};

namespace {

// Walks one variable's array element, checking every size it states against
// the bytes that hold it; with `build`, also reads its value.
class Parser {
public:
    // The source must stand right after the variable's tag. Whether values need turning round is
    // worked out once, as it is the same for the whole file.
    Parser(Source& src, const ByteOrder& order) : src_(src), order_(order), swap_(order.swap()) {}

    // The variable's name once its header is read (empty before, or when it has none).
    const std::string& name() const { return name_; }
    const MatShape& shape() const { return shape_; }

    MatValue variable(std::uint64_t bytes, bool build) {
        // name_ is filled on the way, at depth 0, and it stays filled if the walk throws later.
        // readStored() then uses it for its message.
        MatValue v = array(bytes, 0, build);
        // readName() leaves name_ empty for a name that validName() refuses, so such a variable
        // counts as damaged.
        if (name_.empty()) throw Damaged{"it has no valid name"};
        return v;
    }

private:
    struct Sub {
        // The tag of one element. For a small element the data came with the tag and lie in inl,
        // and nothing of it follows in the source.
        std::uint32_t type = 0, bytes = 0;
        bool small = false;  // type, count and up to four bytes in eight
        unsigned char inl[4] = {};
    };

    // Elements fill up to a multiple of 8 bytes: 0 stays 0, 5 and 8 give 8, 9 gives 16.
    static std::uint64_t padded(std::uint64_t n) { return (n + 7) / 8 * 8; }

    // Reads the next tag. left counts the bytes of the enclosing array not yet accounted for:
    // sub() takes off the 8 of the tag, finishSub() the padded data. Code that reads from src_ has
    // to keep left in step, or the check at the end of array() fails.
    Sub sub(std::uint64_t& left) {
        if (left < 8) throw Damaged{"an element runs past the end of its array"};
        unsigned char t[8];
        src_.read(t, 8);
        left -= 8;
        Sub e;
        const std::uint32_t first = order_.u32(t);
        // In the small form the upper half of the first word holds the byte count, which is 0
        // there in the full form. 0x00040005 is type 5 with 4 bytes.
        if (first >> 16) {
            e.type = first & 0xFFFF;
            e.bytes = first >> 16;
            e.small = true;
            // The small form has room for four data bytes beside the type and count.
            if (e.bytes > 4) throw Damaged{fmt::format("a small element states {} bytes", e.bytes)};
            std::memcpy(e.inl, t + 4, 4);
        } else {
            e.type = first;
            e.bytes = order_.u32(t + 4);
            // Compared with the padding included, so skipping the padding later stays inside the
            // array too.
            if (padded(e.bytes) > left)
                throw Damaged{fmt::format("an element states {} bytes, its array holds {} more", e.bytes, left)};
        }
        return e;
    }

    // Skips what is left of an element after `done` of its bytes, and its padding.
    void finishSub(const Sub& e, std::uint64_t done, std::uint64_t& left) {
        // The data and padding of a small element were read with its tag, and sub() has already
        // taken them off left.
        if (e.small) return;
        // done may be anything up to the padded size. After all 5 bytes of a 5-byte element, 3
        // bytes of padding remain to be skipped.
        if (const std::uint64_t rest = padded(e.bytes) - done) src_.skip(rest);
        left -= padded(e.bytes);
    }
    void pass(const Sub& e, std::uint64_t& left) { finishSub(e, 0, left); }

    // All of an element's bytes, read as they come: what is held grows only
    // with what the file really holds.
    std::string bytesOf(const Sub& e, std::uint64_t& left) {
        // sub() has limited the count to 4 for this form, so the copy stays inside inl.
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

    // The n numbers of an element whose size the caller checked.
    void numbers(const Sub& e, double* out, std::size_t n, std::uint64_t& left) {
        // With no values the type may be one that checkNumbers() let pass unseen, so the element
        // is left before its size, possibly 0, is used as a divisor.
        if (n == 0) return pass(e, left);
        if (e.small) {
            storedToDoubles(e.inl, e.type, swap_, out, n);
            return;
        }
        const std::size_t size = numberBytes(e.type);
        if (e.type == kMiDouble && !swap_) {
            src_.read(out, n * sizeof(double));  // straight into its own storage
        } else {
            unsigned char buf[1 << 14];
            // Whole values per piece, so none is split between two reads: 16384 bytes hold 2048
            // values of 8 bytes.
            const std::size_t per = sizeof buf / size;
            for (std::size_t i = 0; i < n; i += per) {
                const std::size_t k = std::min(per, n - i);
                src_.read(buf, k * size);
                storedToDoubles(buf, e.type, swap_, out + i, k);
            }
        }
        finishSub(e, std::uint64_t(n) * size, left);
    }

    // For messages: dimensions 2, 3 and 4 give 2x3x4.
    static std::string dimsText(const std::vector<std::uint32_t>& dims) {
        std::string s;
        for (std::size_t i = 0; i < dims.size(); ++i) s += (i ? "x" : "") + std::to_string(dims[i]);
        return s;
    }

    // Stated values against the bytes of the element that holds them.
    void checkNumbers(const Sub& e, std::uint64_t n, const std::vector<std::uint32_t>& dims) {
        // An empty array may come with an empty element of whatever type.
        if (n == 0 && e.bytes == 0) return;
        const std::size_t size = numberBytes(e.type);
        if (size == 0) throw Damaged{fmt::format("its values are stored as an unknown type ({})", e.type)};
        // Refuses a broken last value as well as a wrong count. The bytes are divided instead of n
        // being multiplied, because n can be as large as 2^62 and the product would overflow.
        if (e.bytes % size != 0 || e.bytes / size != n)
            throw Damaged{fmt::format("its dimensions state {} values ({}), its data hold {}", n, dimsText(dims),
                                      e.bytes / size)};
    }

    MatValue array(std::uint64_t bytes, int depth, bool build) {
        if (bytes == 0 && depth > 0) return MatValue();  // [] as files from elsewhere store it
        if (depth > kMostNesting) throw Damaged{"its values nest too deep"};
        // Counts down through the parts in their fixed order: flags, dimensions, name, then the
        // contents according to the class. It has to reach 0 exactly.
        std::uint64_t left = bytes;

        const Sub fl = sub(left);
        if (fl.type != kMiUint32 || fl.bytes != 8) throw Damaged{"its array flags are missing"};
        unsigned char f[8];
        src_.read(f, 8);
        finishSub(fl, 8, left);
        // The first word carries the class in its low byte and the complex mark in 0x800. The
        // second word is read but not used here.
        const std::uint32_t flags = order_.u32(f);
        const unsigned cls = flags & 0xFF;
        const bool complex = (flags & 0x800) != 0;

        // What follows the name is skipped unseen, so this returns before the check of left below.
        // The variable's shape keeps its initial values.
        if (cls == 17) {  // an opaque object: its name, then a layout of its own
            readName(sub(left), left, depth);
            src_.skip(left);
            return unsupported("opaque object");
        }

        const Sub dm = sub(left);
        // At least 8 bytes means at least two dimensions, so dims[0] and dims[1] exist for the
        // code below.
        if (dm.type != kMiInt32 || dm.small || dm.bytes % 4 != 0 || dm.bytes < 8)
            throw Damaged{"its dimensions are not those of an array"};
        std::vector<std::uint32_t> dims;
        {
            unsigned char buf[4096];
            for (std::uint64_t done = 0; done < dm.bytes;) {
                // Both the buffer size and the stated size are multiples of 4, so a piece holds
                // whole dimensions.
                const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, dm.bytes - done));
                src_.read(buf, k);
                for (std::size_t i = 0; i < k; i += 4) {
                    const auto d = static_cast<std::int32_t>(order_.u32(buf + i));
                    if (d < 0) throw Damaged{fmt::format("it states a dimension of {}", d)};
                    dims.push_back(static_cast<std::uint32_t>(d));
                }
                done += k;
            }
            finishSub(dm, dm.bytes, left);
        }
        // Elements, kept below 2^62 (more than any element can hold).
        std::uint64_t n = 1;
        // A dimension of 0 settles the product whatever the others are. A product that would pass
        // 2^62 is held there, so that it cannot wrap round to a small number that happens to match
        // the data.
        for (std::uint32_t d : dims) {
            if (d == 0) {
                n = 0;
                break;
            }
            n = n > (std::uint64_t(1) << 62) / d ? std::uint64_t(1) << 62 : n * d;
        }
        // left is passed by reference, so readName() sees it as sub() leaves it, whatever the
        // order in which the arguments are evaluated.
        readName(sub(left), left, depth);
        // Describes the variable itself; arrays nested in it do not touch shape_. Dimensions after
        // the second are not recorded.
        if (depth == 0) {
            shape_.rows = dims[0];
            shape_.cols = dims[1];
            shape_.sparse = cls == 5;
            shape_.doubles = cls == 6;
        }

        MatValue out;
        // The readers below are called without build too. They then check the sizes, move past the
        // bytes and return an empty value.
        switch (cls) {
            case 6: case 7: case 8: case 9: case 10:
            case 11: case 12: case 13: case 14: case 15: out = numeric(dims, n, complex, left, build); break;
            case 4: out = chars(dims, n, left, build); break;
            case 5: out = sparse(dims, complex, left, build, depth); break;
            case 1: out = cell(dims, n, left, build, depth); break;
            case 2:
            case 3: out = records(cls == 3, dims, n, bytes, left, build, depth); break;
            case 16:
                src_.skip(left);
                left = 0;
                out = unsupported("function handle");
                break;
            default: throw Damaged{fmt::format("its class ({}) is unknown", cls)};
        }
        // The readers took their elements off left, so a remainder means that the array states
        // more than its contents.
        if (left != 0) throw Damaged{fmt::format("its array holds {} bytes beyond its contents", left)};
        return out;
    }

    void readName(const Sub& e, std::uint64_t& left, int depth) {
        if (e.type != kMiInt8 && e.type != kMiUint8 && e.type != kMiUtf8) throw Damaged{"its name is missing"};
        std::string name = bytesOf(e, left);
        // The name of a nested array has to be read to get past it, but only the variable's own is
        // kept, and only if it is valid.
        if (depth == 0 && validName(name)) name_ = std::move(name);
    }

    MatValue numeric(const std::vector<std::uint32_t>& dims, std::uint64_t n, bool complex, std::uint64_t& left,
                     bool build) {
        const Sub re = sub(left);
        checkNumbers(re, n, dims);
        // Arrays of more dimensions and complex ones are checked like the others, but their values
        // are passed over and an unsupported value is returned.
        const bool keep = build && dims.size() == 2 && !complex;
        MatValue out;
        if (keep) {
            // n has been matched with the element's byte count by now, so dimensions with no data
            // behind them do not get this far.
            Eigen::MatrixXd m(static_cast<Eigen::Index>(dims[0]), static_cast<Eigen::Index>(dims[1]));
            numbers(re, m.data(), static_cast<std::size_t>(n), left);
            out = MatValue(std::move(m));
        } else {
            pass(re, left);
        }
        if (complex) {
            // The imaginary part follows as an element of its own with as many values. It is
            // checked and then passed over.
            const Sub im = sub(left);
            checkNumbers(im, n, dims);
            pass(im, left);
        }
        if (build && !keep)
            out = dims.size() != 2 ? unsupported(fmt::format("{}-dimensional array", dims.size()))
                                   : unsupported("complex matrix");
        return out;
    }

    MatValue chars(const std::vector<std::uint32_t>& dims, std::uint64_t n, std::uint64_t& left, bool build) {
        const Sub e = sub(left);
        // Bytes per character. 0 stands for UTF-8, where the length varies, and for an empty text
        // of unknown type.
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
        // For UTF-8 a range is accepted: 3 characters may take 3 to 12 bytes, since (12 + 3) / 4 =
        // 3, while 13 bytes give 4 and are refused.
        if (!fits)
            throw Damaged{fmt::format("its dimensions state {} characters ({}), its data hold {} bytes", n,
                                      dimsText(dims), e.bytes)};
        // Cases whose text is not needed are passed over first and told apart afterwards. An empty
        // array of two dimensions is the empty text, whatever its number of rows.
        if (!build || dims.size() != 2 || n == 0 || dims[0] != 1) {
            pass(e, left);
            if (!build) return {};
            if (dims.size() != 2) return unsupported(fmt::format("{}-dimensional char array", dims.size()));
            if (n == 0) return MatValue(std::string());
            return unsupported(fmt::format("char matrix of {} rows", dims[0]));
        }
        const std::string raw = bytesOf(e, left);
        const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
        switch (unit) {
            case 2: {
                std::u16string u(static_cast<std::size_t>(n), u'\0');
                // Loaded one by one because raw has no particular alignment for 16-bit units and
                // may be in the other byte order.
                for (std::size_t i = 0; i < u.size(); ++i) u[i] = load<char16_t>(p + 2 * i, swap_);
                return MatValue(fromUtf16(u.data(), u.size()));
            }
            case 4: {
                std::string out;
                for (std::size_t i = 0; i < n; ++i) {
                    const auto cp = load<char32_t>(p + 4 * i, swap_);
                    // Values beyond the last Unicode code point are replaced by U+FFFD, which
                    // keeps appendUtf8() within its four-byte form.
                    appendUtf8(out, cp <= 0x10FFFF ? cp : 0xFFFD);
                }
                return MatValue(std::move(out));
            }
            default: {
                // Text stored as plain bytes comes here as well as UTF-8. Bytes that form valid
                // UTF-8 are kept as they are.
                if (validUtf8(p, raw.size())) return MatValue(raw);
                std::string out;  // Latin-1
                for (unsigned char c : raw) appendUtf8(out, c);
                return MatValue(std::move(out));
            }
        }
    }

    // Row indices, column starts, values: the column starts are one more
    // than the columns; the entries are no more than the indices and values
    // stored.
    MatValue sparse(const std::vector<std::uint32_t>& dims, bool complex, std::uint64_t& left, bool build, int depth) {
        if (dims.size() != 2) throw Damaged{"its sparse matrix has more than 2 dimensions"};
        const std::uint64_t rows = dims[0], cols = dims[1];
        // An empty element may carry any type, as a matrix without entries has no indices to
        // store.
        const auto indices = [](const Sub& e) {
            return (e.type == kMiInt32 || e.type == kMiUint32 || e.bytes == 0) && e.bytes % 4 == 0;
        };
        const Sub ir = sub(left);
        if (!indices(ir)) throw Damaged{"its row indices are not stored as 32-bit integers"};
        std::vector<std::uint32_t> irv;
        // A walk without build passes over the indices, so it does not hold them in memory.
        if (build) irv = intsOf(ir, left);
        else pass(ir, left);
        const Sub jc = sub(left);
        if (!indices(jc)) throw Damaged{"its column starts are not stored as 32-bit integers"};
        // One start per column and one for the end: 3 columns need 4 starts, 16 bytes. This also
        // makes sure that jcv[cols] exists.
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
        // An empty element of a type that is no number counts as no values, and the division by 0
        // is avoided.
        const std::size_t ndata = size ? pr.bytes / size : 0;
        // This is the room for entries. The matrix may use less of it, as its last column start
        // tells.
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
            // An empty imaginary part is accepted; otherwise it must hold as many values as the
            // real part.
            if (pi.bytes != 0 && (numberBytes(pi.type) == 0 || pi.bytes / numberBytes(pi.type) != ndata))
                throw Damaged{"its imaginary part does not match its real part"};
            pass(pi, left);
        }
        // Up to here just types and sizes were checked. The order of the column starts and the
        // range of the rows are checked below, when the matrix is built.
        if (!build) return {};
        if (complex) return unsupported("complex sparse matrix");
        // The last column start is the number of entries in use; indices and values stored beyond
        // it are ignored.
        const std::size_t nnz = jcv[cols];
        if (nnz > irv.size() || nnz > vals.size())
            throw Damaged{fmt::format("its column starts state {} entries, it stores {}", nnz,
                                      std::min(irv.size(), vals.size()))};
        // Built column by column where it is kept: a matrix of many rows
        // costs no more than its columns and entries. Entries of a column
        // are put in order of rows, those of the same row summed.
        std::vector<int> outer(static_cast<std::size_t>(cols) + 1, 0), inner;
        std::vector<double> value;
        inner.reserve(nnz);
        value.reserve(nnz);
        std::vector<std::pair<std::uint32_t, double>> column;
        for (std::size_t j = 0; j < cols; ++j) {
            // Both tests together keep k below nnz, and so inside irv and vals.
            if (jcv[j] > jcv[j + 1] || jcv[j + 1] > nnz) throw Damaged{"its column starts do not ascend"};
            column.clear();
            for (std::size_t k = jcv[j]; k < jcv[j + 1]; ++k) {
                // Dimensions were read as non-negative 32-bit integers, so a row that passes fits
                // an int. The message counts rows from 1, and 1ull keeps that sum from wrapping.
                if (irv[k] >= rows)
                    throw Damaged{fmt::format("it states {} rows, an entry lies in row {}", rows, irv[k] + 1ull)};
                column.emplace_back(irv[k], vals[k]);
            }
            const auto byRow = [](const auto& a, const auto& b) { return a.first < b.first; };
            // Sorted only where needed. The sort is stable, so entries of the same row are added
            // in the order of the file.
            if (!std::is_sorted(column.begin(), column.end(), byRow))
                std::stable_sort(column.begin(), column.end(), byRow);
            // Where this column begins. Without it, the first entry could be merged with the last
            // one of the column before when both lie in the same row.
            const std::size_t start = inner.size();
            for (const auto& [row, v] : column) {
                if (inner.size() > start && inner.back() == static_cast<int>(row)) {
                    value.back() += v;
                } else {
                    inner.push_back(static_cast<int>(row));
                    value.push_back(v);
                }
            }
            // The next column starts where this one ended. Column starts 0, 2, 3 with rows 1, 1, 0
            // and values 2, 3, 4 give outer 0, 1, 2, inner 1, 0 and value 5, 4.
            outer[j + 1] = static_cast<int>(inner.size());
        }
        Eigen::SparseMatrix<double> s(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
        // Makes room for the entries, then the three arrays are copied in just as Eigen's
        // compressed form holds them: column starts, rows, values.
        s.resizeNonZeros(static_cast<Eigen::Index>(inner.size()));
        std::copy(outer.begin(), outer.end(), s.outerIndexPtr());
        std::copy(inner.begin(), inner.end(), s.innerIndexPtr());
        std::copy(value.begin(), value.end(), s.valuePtr());
        return MatValue(std::move(s));
    }

    // The caller has checked that the bytes are a multiple of 4. Signed integers are read as
    // unsigned, so a negative index becomes a very large one and fails the range checks in
    // sparse().
    std::vector<std::uint32_t> intsOf(const Sub& e, std::uint64_t& left) {
        const std::string raw = bytesOf(e, left);
        std::vector<std::uint32_t> v(raw.size() / 4);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = order_.u32(reinterpret_cast<const unsigned char*>(raw.data()) + 4 * i);
        return v;
    }

    // An array element inside another.
    MatValue child(std::uint64_t& left, int depth, bool build) {
        const Sub c = sub(left);
        if (c.type != kMiMatrix || c.small) throw Damaged{fmt::format("an element inside it (of type {}) is not an array", c.type)};
        // array() uses up exactly c.bytes or throws, so finishSub() has just the padding left to
        // skip. An empty element gives the default value.
        MatValue v = array(c.bytes, depth, build);
        finishSub(c, c.bytes, left);
        return v;
    }

    MatValue cell(const std::vector<std::uint32_t>& dims, std::uint64_t n, std::uint64_t& left, bool build, int depth) {
        // A cell takes at least the 8 bytes of its tag, so 800 bytes left hold 100 cells at most.
        // This bounds both the loop and the memory reserved below.
        if (n > left / 8)
            throw Damaged{fmt::format("it states {} cells ({}), its array holds room for {} at most", n, dimsText(dims),
                                      left / 8)};
        const bool keep = build && dims.size() == 2 && (n == 0 || dims[0] == 1 || dims[1] == 1);
        MatList list;
        if (keep) list.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i) {
            // The cells get keep, not build: in an array that will not be returned they are
            // checked, but their values are not read.
            MatValue v = child(left, depth + 1, keep);
            if (keep) list.push_back(std::move(v));
        }
        if (!build) return {};
        if (!keep) return unsupported("cell array that is not a vector");
        return MatValue(std::move(list));
    }

    MatValue records(bool object, const std::vector<std::uint32_t>& dims, std::uint64_t n, std::uint64_t bytes,
                     std::uint64_t& left, bool build, int depth) {
        // An object is stored like a struct, with the name of its class in front of the field
        // names.
        if (object) {
            const Sub cn = sub(left);
            if (cn.type != kMiInt8) throw Damaged{"its class name is missing"};
            pass(cn, left);
        }
        const Sub fl = sub(left);
        if (fl.type != kMiInt32 || fl.bytes != 4) throw Damaged{"its length of field names is missing"};
        unsigned char lb[4];
        // The length may come in the small or the full form; finishSub() takes account of either.
        if (fl.small) std::memcpy(lb, fl.inl, 4);
        else src_.read(lb, 4);
        finishSub(fl, 4, left);
        const auto length = static_cast<std::int32_t>(order_.u32(lb));
        const Sub fn = sub(left);
        if (fn.type != kMiInt8 && fn.bytes > 0) throw Damaged{"its field names are missing"};
        // A length of 0 or less is accepted only without names. Otherwise the names must fill
        // whole slots: 96 bytes at a length of 32 are 3 names.
        if (length <= 0 ? fn.bytes > 0 : fn.bytes % static_cast<std::uint32_t>(length) != 0)
            throw Damaged{fmt::format("its field names ({} bytes) are not of their length ({})", fn.bytes, length)};
        const std::string raw = bytesOf(fn, left);
        std::vector<std::string> names;
        std::unordered_set<std::string> seen;
        for (std::size_t at = 0; length > 0 && at < raw.size(); at += static_cast<std::size_t>(length)) {
            const std::string_view slot(raw.data() + at, static_cast<std::size_t>(length));
            // A name ends at the first zero byte of its slot. If it fills the slot, find() gives
            // npos and substr() takes the whole of it.
            std::string name(slot.substr(0, slot.find('\0')));
            // MatReading::append() does not look for an existing name, so repeated fields have to
            // be refused here.
            if (!seen.insert(name).second) throw Damaged{fmt::format("its field {} is stored twice", name)};
            names.push_back(std::move(name));
        }
        const std::uint64_t nf = names.size();
        // A field of a record takes at least 8 bytes: 240 bytes left and 3 fields allow 10
        // records. Without fields nothing in the data bounds n, so the array's own byte count
        // serves as the limit.
        if (nf > 0 ? n > left / 8 / nf : n > bytes)
            throw Damaged{fmt::format("it states {} records ({}) of {} fields, its array holds room for fewer", n,
                                      dimsText(dims), nf)};
        // A single record, or none, passes with whatever two dimensions it states; several must
        // form a row or a column. Objects are walked but not kept.
        const bool keep = build && !object && dims.size() == 2 && (n <= 1 || dims[0] == 1 || dims[1] == 1);
        std::vector<MatStruct> elems;
        if (keep) elems.resize(static_cast<std::size_t>(n));
        // The values lie record after record, the fields of one in the order of their names.
        for (std::uint64_t e = 0; e < n; ++e)
            for (std::uint64_t k = 0; k < nf; ++k) {
                MatValue v = child(left, depth + 1, keep);
                if (keep) MatReading::append(elems[e], names[k], std::move(v));
            }
        if (!build) return {};
        if (object) return unsupported("object");
        if (!keep) return unsupported("struct array that is not a vector");
        // Like convertStruct(), so both ways of reading give a plain record for one element.
        if (n == 1) return MatValue(std::move(elems[0]));
        return MatValue(MatStructArray{std::move(elems)});
    }

    Source& src_;
    ByteOrder order_;
    bool swap_;
    std::string name_;
    MatShape shape_;
};

// A variable as it lies in the file.
struct StoredVar {
    std::string name;          // empty when its header cannot be read
    std::uint64_t offset = 0;  // of its tag
    std::uint64_t bytes = 0;   // after the tag
    bool compressed = false;
    // Filled by readStored(), and handed to the caller's before function ahead of the value.
    MatShape shape;
};

std::string called(const StoredVar& v) { return v.name.empty() ? fmt::format("at byte {}", v.offset) : v.name; }

// The name of a variable from the first bytes of its array element (after
// the element's tag), for a message about a file cut short; empty when these
// bytes do not hold it.
std::string nameIn(const unsigned char* p, std::size_t n, const ByteOrder& order) {
    // Steps over the flags and the dimensions to the third element, the name, in the order in
    // which Parser::array() reads them. Works on what bytes there are and gives up at the first
    // that is missing.
    std::size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        // Rounding up to 8 can put at beyond n, so this is tested before the subtraction, which
        // would wrap.
        if (at > n || n - at < 8) return {};
        const std::uint32_t first = order.u32(p + at);
        std::size_t data = at + 8, bytes = 0;
        // The small form: the data begin four bytes into the tag and the element ends with it.
        if (first >> 16) {
            bytes = first >> 16;
            data = at + 4;
            at += 8;
            if (bytes > 4) return {};
        } else {
            bytes = order.u32(p + at + 4);
            if (bytes > n - data) return {};
            at = data + (bytes + 7) / 8 * 8;
        }
        if (k == 2) {
            std::string s(reinterpret_cast<const char*>(p + data), bytes);
            // Bytes of a damaged header may be anything, so they are shown only if they form a
            // valid name.
            return validName(s) ? s : std::string();
        }
    }
    return {};
}

// The name of a variable whose element runs past the end of the file, from
// what of it there is.
std::string nameOfCut(std::FILE* f, const StoredVar& v, std::uint64_t size, const ByteOrder& order) {
    if (fseeko(f, static_cast<off_t>(v.offset + 8), SEEK_SET) != 0) return {};
    InFile in(f, v.offset + 8);
    std::string head;
    // The tag has been read by now, so the file reaches at least to offset + 8 and the subtraction
    // does not wrap.
    const auto avail = static_cast<std::size_t>(std::min<std::uint64_t>(size - v.offset - 8, 4096));
    try {
        if (v.compressed) {
            InflatedSource src(in, avail);
            // Read byte by byte, so that what did inflate before the data broke off stays in head.
            // 512 bytes are ample for a matrix of two dimensions, whose name ends within 16 + 16 +
            // 8 + 64 = 104.
            for (unsigned char c; head.size() < 512;) {
                src.read(&c, 1);
                head.push_back(static_cast<char>(c));
            }
        } else {
            head.resize(std::min<std::size_t>(avail, 512));
            // Cut to what was really read.
            head.resize(std::fread(head.data(), 1, head.size(), f));
        }
    } catch (const Undecodable&) {
    }
    const auto* p = reinterpret_cast<const unsigned char*>(head.data());
    // Inflated data begin with the tag of the variable's own element; for a plain variable that
    // tag was the one in the file and has been stepped over.
    if (v.compressed) {
        if (head.size() < 8 || order.u32(p) != kMiMatrix) return {};
        return nameIn(p + 8, head.size() - 8, order);
    }
    return nameIn(p, head.size(), order);
}

// A MAT-5 file open for reading, its variables found whole.
struct Level5 {
    FilePtr file;
    std::uint64_t size = 0;
    ByteOrder order;
    // In the order of the file, with unique names: walk() refuses a second variable of the same
    // name.
    std::vector<StoredVar> vars;
};

// Reads (with `build`) or walks the variable whose tag lies at v.offset.
MatValue readStored(const std::string& path, std::FILE* f, std::uint64_t size, const ByteOrder& order, StoredVar& v,
                    bool build, InFile& in) {
    if (!in.seek(v.offset + 8)) throw FileError(path, "cannot be read");
    // Declared outside the try block because the handlers still need them: the parser for the name
    // it may have found, the inflating source for the rest of its data.
    std::optional<PlainSource> plain;
    std::optional<InflatedSource> inflated;
    Source* src = nullptr;
    if (v.compressed) src = &inflated.emplace(in, v.bytes);
    else src = &plain.emplace(in);
    std::optional<Parser> parser;
    try {
        // For a compressed variable, v.bytes counts compressed bytes. The size of the array stands
        // in the tag at the start of the inflated data and replaces it.
        std::uint64_t bytes = v.bytes;
        if (v.compressed) {
            unsigned char tag[8];
            inflated->read(tag, 8);
            if (order.u32(tag) != kMiMatrix) throw Damaged{"its compressed data hold no variable"};
            bytes = order.u32(tag + 4);
        } else if (v.bytes == 0) {
            throw Damaged{"it is empty"};
        }
        parser.emplace(*src, order);
        MatValue value = parser->variable(bytes, build);
        // Reached only when the array was read whole; a stream or element that goes on after it is
        // damage too.
        if (v.compressed) inflated->finish();
        // The caller gets the name and the shape through v, also from a walk that builds no value.
        v.name = parser->name();
        v.shape = parser->shape();
        return value;
    } catch (const Damaged& d) {
        // An error after the header leaves the name in the parser. For an earlier one the name is
        // looked for in the raw bytes, and called() falls back to the offset.
        if (parser && !parser->name().empty()) v.name = parser->name();
        else v.name = nameOfCut(f, v, size, order);
        if (v.compressed) {
            try {
                inflated->drain();
            } catch (const Undecodable& u) {
                throw IncompleteMatFile(path, fmt::format("its variable {} does not decode ({})", called(v), u.what));
            }
        }
        throw IncompleteMatFile(path, fmt::format("its variable {} is damaged: {}", called(v), d.what));
    } catch (const Undecodable& u) {
        if (parser && !parser->name().empty()) v.name = parser->name();
        else v.name = nameOfCut(f, v, size, order);
        throw IncompleteMatFile(path, fmt::format("its variable {} does not decode ({})", called(v), u.what));
    }
}

// Finds every variable of a MAT-5 file and checks each whole; nullopt for a
// file of another kind, which is left to matio.
std::optional<Level5> walk(const std::string& path) {
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) return std::nullopt;  // matio says why
    if (fseeko(f.get(), 0, SEEK_END) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(ftello(f.get()));
    std::rewind(f.get());
    unsigned char head[kHeaderBytes];
    const std::size_t got = std::fread(head, 1, kHeaderBytes, f.get());
    static constexpr std::string_view kMagic = "MATLAB 5.0";
    // The comparison covers just the bytes there are: a file of the four bytes MATL counts as a
    // header cut short, while one that begins differently goes to matio.
    if (got < kHeaderBytes) {
        // A file of another kind is left to matio; the start of this one's header is not.
        if (got > 0 && std::memcmp(head, kMagic.data(), std::min(got, kMagic.size())) != 0) return std::nullopt;
        if (got == 0) throw IncompleteMatFile(path, "the file is empty");
        throw IncompleteMatFile(path, fmt::format("the file is cut short: it ends after {} bytes, inside its "
                                                  "{}-byte header",
                                                  got, kHeaderBytes));
    }
    Level5 file;
    ByteOrder& order = file.order;
    // The marker reads MI in a file with the high byte first and IM in one with the low byte
    // first. Anything else is not a level-5 file.
    if (head[126] == 'M' && head[127] == 'I') order.big = true;
    else if (!(head[126] == 'I' && head[127] == 'M')) return std::nullopt;
    if (order.u16(head + 124) != 0x0100) return std::nullopt;  // not level 5 (an HDF5 file, say)

    InFile in(f.get(), kHeaderBytes);
    std::unordered_set<std::string> seen;
    std::uint64_t at = kHeaderBytes;
    // One pass per variable: read its tag, see that its element ends within the file, walk it,
    // note it. The next tag is taken from the stated size, not from where the walk stopped.
    while (at < size) {
        StoredVar v;
        v.offset = at;
        unsigned char tag[8];
        if (size - at < 8 || !in.seek(at) || !in.read(tag, 8))
            throw IncompleteMatFile(path, fmt::format("the file is cut short: it ends at byte {}, inside the "
                                                      "tag of variable {}",
                                                      size, file.vars.size() + 1));
        const std::uint32_t type = order.u32(tag);
        // A tag in the small form holds no variable. Its size is taken as 0, and the test of the
        // type below refuses it.
        v.bytes = (type >> 16) ? 0 : order.u32(tag + 4);
        v.compressed = type == kMiCompressed;
        // at is 64 bits wide and the size at most 32, so the sum cannot wrap.
        const std::uint64_t end = at + 8 + v.bytes;
        if (end > size) {
            // For other types there is no array header to look for a name in.
            if (type == kMiMatrix || v.compressed) v.name = nameOfCut(f.get(), v, size, order);
            throw IncompleteMatFile(path, fmt::format("the file is cut short: its variable {} runs to byte {}, "
                                                      "the file ends at byte {}",
                                                      called(v), end, size));
        }
        if (type != kMiMatrix && !v.compressed)
            throw IncompleteMatFile(path, fmt::format("its variable {} is damaged: its element (of type {}) "
                                                      "holds no variable",
                                                      called(v), type & 0xFFFF));
        // Walks without building, so a large file is checked without its values being held. The
        // value returned is of no use here; the name and shape arrive in v.
        readStored(path, f.get(), size, order, v, false, in);
        // Tested after the walk, which is what fills in v.name.
        if (!seen.insert(v.name).second)
            throw IncompleteMatFile(path, fmt::format("its variable {} is stored twice", v.name));
        file.vars.push_back(std::move(v));
        at = end;
    }
    file.file = std::move(f);
    file.size = size;
    return file;
}

// Reads the variables `want` names, in `want`'s order (all, in file order,
// when it is null).
MatVars readLevel5(const std::string& path, Level5& file, const std::vector<std::string>* want,
                   const std::function<void(const std::string&, const MatShape&)>& before) {
    MatVars out(path);
    std::vector<StoredVar*> order;
    if (want) {
        // A name the file does not have is left out without an error, and one that is wanted twice
        // is read once.
        for (const std::string& name : *want)
            for (StoredVar& v : file.vars)
                if (v.name == name && std::find(order.begin(), order.end(), &v) == order.end()) order.push_back(&v);
    } else {
        for (StoredVar& v : file.vars) order.push_back(&v);
    }
    // Starts counting at 0, where the fseeko() below puts the stream that walk() left elsewhere.
    InFile in(file.file.get(), 0);
    if (fseeko(file.file.get(), 0, SEEK_SET) != 0) throw FileError(path, "cannot be read");
    for (StoredVar* v : order) {
        // Called before memory is taken for the value, so the caller can still stop the read by
        // throwing. It stands outside the try block, so its own exceptions are not turned into
        // OutOfMemoryIn.
        if (before) before(v->name, v->shape);
        try {
            MatValue value = readStored(path, file.file.get(), file.size, file.order, *v, true, in);
            // walk() has refused repeated names, so appending without a search is enough.
            MatReading::append(out, v->name, std::move(value));
        } catch (const std::bad_alloc&) {
            throw OutOfMemoryIn{v->name};
        }
    }
    return out;
}

// ---- writing

// Builds matio variables from values. Buffers that matio points to without
// copying live here until the file is written.
class Builder {
public:
    explicit Builder(const std::string& file) : file_(file) {}

    // At the top level the variable's name is also the path used in messages. The kind of value is
    // picked at compile time from what the MatOut holds.
    VarPtr build(const MatOut& out) {
        return std::visit(
            [&](const auto& w) -> VarPtr {
                using T = std::decay_t<decltype(w)>;
                if constexpr (std::is_same_v<T, MatOut::Dense>) return dense(out.name, w, out.name);
                else if constexpr (std::is_same_v<T, const MatValue*>) return build(out.name, *w, out.name);
                else return sparse(out.name, *w, out.name);
            },
            out.what);
    }

    // Cells and fields come back here with a longer path, such as x{2}.a, which serves the
    // messages only. Cells have no name of their own.
    VarPtr build(const std::string& name, const MatValue& value, const std::string& path) {
        switch (value.kind()) {
            case MatValue::Kind::Dense: {
                const Eigen::MatrixXd& m = *value.dense();
                return dense(name, MatOut::Dense(m.data(), m.rows(), m.cols()), path);
            }
            case MatValue::Kind::Sparse: return sparse(name, *value.sparse(), path);
            case MatValue::Kind::Text: {
                // The converted text stays in texts_, because matio is told not to copy it and
                // reads it when the file is written.
                auto& buf = texts_.emplace_back(toUtf16(*value.text()));
                // An empty text is 0x0, others are one row. The columns count UTF-16 units, so a
                // character beyond U+FFFF takes two.
                size_t dims[2] = {buf.empty() ? 0u : 1u, buf.size()};
                return make(name, MAT_C_CHAR, MAT_T_UINT16, dims, buf.empty() ? nullptr : buf.data(),
                            MAT_F_DONT_COPY_DATA, path);
            }
            case MatValue::Kind::List: {
                const MatList& l = *value.list();
                size_t dims[2] = {l.empty() ? 0u : 1u, l.size()};
                VarPtr cell = make(name, MAT_C_CELL, MAT_T_CELL, dims, nullptr, 0, path);
                for (std::size_t i = 0; i < l.size(); ++i) {
                    VarPtr item = build("", l[i], fmt::format("{}{{{}}}", path, i + 1));
                    // release() hands the item over to the cell array, which frees it with itself.
                    // What was in the cell before comes back and has to be freed here.
                    if (matvar_t* old = Mat_VarSetCell(cell.get(), static_cast<int>(i), item.release())) Mat_VarFree(old);
                }
                return cell;
            }
            case MatValue::Kind::Struct: return records(name, {value.record()}, path);
            case MatValue::Kind::StructArray: {
                std::vector<const MatStruct*> elems;
                for (const auto& e : value.records()->elements) elems.push_back(&e);
                return records(name, elems, path);
            }
            case MatValue::Kind::Unsupported:
                // Just a description of such a value was kept, so there is nothing to write; the
                // whole writeMat() fails.
                throw FileError(file_, fmt::format("variable {}: cannot write a {}", path, value.unsupported()->what));
        }
        throw FileError(file_, fmt::format("variable {}: cannot write this value", path));
    }

private:
    // Creates a variable of two dimensions; an empty name is passed as null. With
    // MAT_F_DONT_COPY_DATA, data must stay alive until the variable is written.
    VarPtr make(const std::string& name, matio_classes cls, matio_types type, size_t* dims, void* data, int opt,
                const std::string& path) {
        VarPtr v(Mat_VarCreate(name.empty() ? nullptr : name.c_str(), cls, type, 2, dims, data, opt));
        if (!v) throw FileError(file_, fmt::format("variable {}: cannot be stored{}", path, matioDetail()));
        return v;
    }

    // matio writes the matrix from where it lies.
    VarPtr dense(const std::string& name, const MatOut::Dense& m, const std::string& path) {
        // The const_cast is there because matio takes a plain pointer. The matrix is not copied,
        // so it must stay alive and unchanged until writeMat() is done.
        size_t dims[2] = {static_cast<size_t>(m.rows()), static_cast<size_t>(m.cols())};
        return make(name, MAT_C_DOUBLE, MAT_T_DOUBLE, dims, m.size() ? const_cast<double*>(m.data()) : nullptr,
                    MAT_F_DONT_COPY_DATA, path);
    }

    VarPtr sparse(const std::string& name, const Eigen::SparseMatrix<double>& s, const std::string& path) {
        std::optional<Eigen::SparseMatrix<double>> compressed;
        // The arrays are passed on as they are, so there may be no gaps between columns. Only a
        // matrix that has them is copied; a compressed one is used in place.
        if (!s.isCompressed()) compressed.emplace(s).makeCompressed();
        const Eigen::SparseMatrix<double>& c = compressed ? *compressed : s;
        const auto nnz = static_cast<std::size_t>(c.nonZeros());
        // matio stores indices and counts in 32 bits, so larger numbers are refused before the
        // casts below would cut them.
        if (nnz > std::numeric_limits<mat_uint32_t>::max() - 1)
            throw FileError(file_, fmt::format("variable {}: sparse matrix too large", path));
        std::vector<mat_uint32_t> ir(nnz), jc(static_cast<std::size_t>(c.cols()) + 1);
        for (std::size_t k = 0; k < nnz; ++k) ir[k] = static_cast<mat_uint32_t>(c.innerIndexPtr()[k]);
        for (std::size_t j = 0; j < jc.size(); ++j) jc[j] = static_cast<mat_uint32_t>(c.outerIndexPtr()[j]);
        mat_sparse_t sp{};
        sp.nzmax = static_cast<mat_uint32_t>(nnz);
        sp.ir = ir.data();
        sp.nir = static_cast<mat_uint32_t>(nnz);
        sp.jc = jc.data();
        sp.njc = static_cast<mat_uint32_t>(jc.size());
        sp.ndata = static_cast<mat_uint32_t>(nnz);
        sp.data = const_cast<double*>(c.valuePtr());
        size_t dims[2] = {static_cast<size_t>(c.rows()), static_cast<size_t>(c.cols())};
        // matio copies a sparse matrix's arrays
        return make(name, MAT_C_SPARSE, MAT_T_DOUBLE, dims, &sp, 0, path);
    }

    VarPtr records(const std::string& name, const std::vector<const MatStruct*>& elems, const std::string& path) {
        // The fields of the whole array, in the order first met: records with a, b and b, c give
        // a, b, c. A record that lacks one gets the default value for it below.
        std::vector<std::string> fields;
        for (const MatStruct* e : elems)
            for (const auto& f : e->names())
                if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(f);
        std::vector<const char*> cnames;
        for (const auto& f : fields) {
            if (!validName(f)) throw FileError(file_, fmt::format("variable {}: invalid field name '{}'", path, f));
            // The pointers lead into the strings of fields, which is complete by now and must not
            // grow any more.
            cnames.push_back(f.c_str());
        }
        // matio finds the end of the list by this null pointer.
        cnames.push_back(nullptr);
        // No records give 0x0, otherwise the array is one row.
        const size_t dims[2] = {elems.size() == 1 ? 1u : (elems.empty() ? 0u : 1u), elems.size()};
        VarPtr st(Mat_VarCreateStruct2(name.empty() ? nullptr : name.c_str(), 2, dims, cnames.data()));
        if (!st) throw FileError(file_, fmt::format("variable {}: cannot be stored{}", path, matioDetail()));
        for (std::size_t e = 0; e < elems.size(); ++e) {
            for (const auto& f : fields) {
                const MatValue* fv = elems[e]->find(f);
                // A single record reads x.a in messages, the second of several x(2).a.
                const std::string fpath =
                    elems.size() == 1 ? fmt::format("{}.{}", path, f) : fmt::format("{}({}).{}", path, e + 1, f);
                VarPtr item = fv ? build(f, *fv, fpath) : build(f, MatValue(), fpath);
                // matio takes the field and hands back the one it replaces
                if (matvar_t* old = Mat_VarSetStructFieldByName(st.get(), f.c_str(), e, item.release()))
                    Mat_VarFree(old);
            }
        }
        return st;
    }

    // Just a reference: the path given to the constructor must outlive the Builder.
    const std::string& file_;
    // A deque leaves its elements where they are when it grows, which matters because matio holds
    // pointers into these texts.
    std::deque<std::u16string> texts_;
};

// Placed in the target's folder, so that the rename stays within one file system. The process id
// and a counter keep writers apart: a.mat may give .a.mat.1234.0.tmp.
std::string temporaryBeside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    const auto name = target.filename().string();
    return (target.parent_path() / fmt::format(".{}.{}.{}.tmp", name, static_cast<long>(::getpid()), counter++))
        .string();
}

}  // namespace

namespace {

MatVars readOther(const std::string& path) {
    MatPtr mat = openOther(path);
    MatVars out(path);
    for (;;) {
        VarPtr info(Mat_VarReadNextInfo(mat.get()));
        if (!info) break;
        // Without a name the variable could not be read or found again.
        if (!info->name) continue;
        const std::string name = info->name;
        info.reset();
        out.set(name, MatValue());  // keeps file order even if the read below fails
        VarPtr v(Mat_VarRead(mat.get(), name.c_str()));
        // A variable matio cannot read becomes an unsupported value with matio's reason, and the
        // loop goes on with the next.
        out.set(name, v ? convert(v.get(), 0) : unsupported("unreadable variable" + matioDetail()));
    }
    return out;
}

// A real double matrix read straight into its own storage: a large one is
// then held once, not in matio's buffer and again converted.
std::optional<MatValue> readDoublesInPlace(mat_t* mat, matvar_t* info) {
    // nullopt is no error: readOther() then reads the variable in the general way, through
    // Mat_VarRead() and convert().
    if (info->class_type != MAT_C_DOUBLE || info->rank != 2 || info->isComplex || info->isLogical) return std::nullopt;
    // matio takes start, stride and edge as int, so larger dimensions go the general way.
    constexpr std::size_t most = std::numeric_limits<int>::max();
    if (info->dims[0] == 0 || info->dims[1] == 0 || info->dims[0] > most || info->dims[1] > most) return std::nullopt;
    Eigen::MatrixXd m(static_cast<Eigen::Index>(info->dims[0]), static_cast<Eigen::Index>(info->dims[1]));
    // Start 0 and stride 1 with the full dimensions as edge select the whole matrix.
    int start[2] = {0, 0}, stride[2] = {1, 1};
    int edge[2] = {static_cast<int>(info->dims[0]), static_cast<int>(info->dims[1])};
    if (Mat_VarReadData(mat, info, m.data(), start, stride, edge) != 0) return std::nullopt;
    return MatValue(std::move(m));
}

MatVars readOther(const std::string& path, const std::vector<std::string>& names,
                  const std::function<void(const std::string&, const MatShape&)>& before) {
    MatPtr mat = openOther(path);
    MatVars out(path);
    for (const auto& name : names) {
        VarPtr info(Mat_VarReadInfo(mat.get(), name.c_str()));
        // Drops what matio said about this lookup, so that it is not quoted in the error of a
        // later variable.
        t_matioLast.clear();
        // A name the file does not have is left out, as readLevel5() does.
        if (!info) continue;
        if (before) {
            MatShape shape;
            shape.rows = info->rank > 0 ? info->dims[0] : 0;
            shape.cols = info->rank > 1 ? info->dims[1] : 1;
            shape.sparse = info->class_type == MAT_C_SPARSE;
            // The header of a sparse variable gives its room for entries.
            shape.stored = shape.sparse ? info->nbytes : 0;
            shape.doubles = info->class_type == MAT_C_DOUBLE;
            before(name, shape);
        }
        // Tried after before(), so the caller has seen the shape when the matrix is allocated.
        if (auto m = readDoublesInPlace(mat.get(), info.get())) {
            out.set(name, std::move(*m));
            continue;
        }
        // The attempt in place may have left a message that does not concern the read below.
        t_matioLast.clear();
        info.reset();
        VarPtr v(Mat_VarRead(mat.get(), name.c_str()));
        out.set(name, v ? convert(v.get(), 0) : unsupported("unreadable variable" + matioDetail()));
    }
    return out;
}

// Runs a read; memory running out in it is an error that names the file.
template <class F>
MatVars naming(const std::string& path, F&& read) {
    // Refuses a missing path, or a folder, with one plain message before either reader tries to
    // open it.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw FileError(path, "file not found");
    // Noted before the read begins and passed to outOfMemoryFigures() if memory runs out during
    // it.
    const double peak = heldPeakBytes();
    try {
        return read();
    } catch (const OutOfMemoryIn& e) {
        throw FileError(path, fmt::format("reading its variable {} ran out of memory: {}", e.name,
                                          outOfMemoryFigures(peak)));
    } catch (const std::bad_alloc&) {
        throw FileError(path, "reading it ran out of memory: " + outOfMemoryFigures(peak));
    }
}

}  // namespace

MatVars readMat(const std::string& path) {
    return naming(path, [&] {
        // No names and no before function: the whole file is read in its own order.
        if (auto file = walk(path)) return readLevel5(path, *file, nullptr, {});
        return readOther(path);
    });
}

MatVars readMat(const std::string& path, const std::vector<std::string>& names) { return readMat(path, names, {}); }

MatVars readMat(const std::string& path, const std::vector<std::string>& names,
                const std::function<void(const std::string&, const MatShape&)>& before) {
    return naming(path, [&] {
        if (auto file = walk(path)) return readLevel5(path, *file, &names, before);
        return readOther(path, names, before);
    });
}

void writeMat(const std::string& path, const MatVars& vars) {
    std::vector<MatOut> out;
    out.reserve(vars.size());
    // A MatOut made from a value points to it, so the variables are not copied and vars must
    // outlive the call below.
    for (const auto& [name, value] : vars.all()) out.emplace_back(name, value);
    writeMat(path, out);
}

void writeMat(const std::string& path, const std::vector<MatOut>& vars) {
    installMatioLog();
    // Names are checked first, so a bad one fails before anything is created on disk.
    for (const MatOut& v : vars)
        if (!validName(v.name)) throw FileError(path, fmt::format("invalid variable name '{}'", v.name));
    const std::filesystem::path target(path);
    const std::string tmp = temporaryBeside(target);
    // Uses the error_code form, so that it does not throw and hide the exception being passed on.
    // A temporary file that was never created is no error.
    auto cleanup = [&] {
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
    };
    try {
        // Declared before built, so its text buffers are destroyed after the matio variables that
        // point into them.
        Builder builder(path);
        // The variables are all built before the file is created, so a value that cannot be
        // written fails without a temporary file.
        std::vector<VarPtr> built;
        built.reserve(vars.size());
        for (const MatOut& v : vars) built.push_back(builder.build(v));

        MatPtr mat(Mat_CreateVer(tmp.c_str(), nullptr, MAT_FT_MAT5));
        if (!mat) throw FileError(path, "cannot be created" + matioDetail());
        for (std::size_t i = 0; i < built.size(); ++i) {
            const VarPtr& v = built[i];
            if (Mat_VarWrite(mat.get(), v.get(), vars[i].compressed ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE) != 0)
                throw FileError(path, fmt::format("variable {} could not be written{}", v->name, matioDetail()));
        }
        // release() comes first, so that MatClose does not close the file a second time. The
        // result is checked because buffered data may fail to be written only now.
        if (Mat_Close(mat.release()) != 0) throw FileError(path, "could not be written" + matioDetail());
        std::error_code ec;
        // Done after the file is closed. The rename puts the new file in place in one step, so
        // until then the target keeps its old contents.
        std::filesystem::rename(tmp, target, ec);
        if (ec) throw FileError(path, "could not be written: " + ec.message());
    } catch (...) {
        // Reached with the file already closed by its MatPtr, after any failure from building the
        // values to the rename.
        cleanup();
        throw;
    }
}

}  // namespace veld
