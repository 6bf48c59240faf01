#include "base/matfile.hpp"

#include <matio.h>

#include <algorithm>
#include <atomic>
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
#include <unistd.h>
#include <zlib.h>

#include "base/error.hpp"

namespace veld {

// ---------------------------------------------------------------- values

MatValue& MatStruct::set(std::string name, MatValue value) {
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
    return const_cast<MatValue*>(std::as_const(*this).find(name));
}

bool MatStruct::remove(std::string_view name) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) {
            names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
            values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

bool MatStruct::operator==(const MatStruct& o) const { return names_ == o.names_ && values_ == o.values_; }

MatValue MatValue::row(const std::vector<double>& v) {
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
    throw FileError(file_, fmt::format("variable {}: {}", path_, problem));
}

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
    if (m->size() == 0) return Eigen::VectorXd();
    if (m->rows() != 1 && m->cols() != 1) fail(fmt::format("expected a vector, found {}", value_->describe()));
    return Eigen::Map<const Eigen::VectorXd>(m->data(), m->size());
}

std::vector<double> MatRef::numbers() const {
    const Eigen::VectorXd v = vector();
    return std::vector<double>(v.data(), v.data() + v.size());
}

Eigen::SparseMatrix<double> MatRef::sparse() const {
    if (const auto* s = value_->sparse()) return *s;
    if (const auto* m = value_->dense()) return m->sparseView(0.0, 0.0);
    fail(fmt::format("expected a sparse matrix, found {}", value_->describe()));
}

std::string MatRef::text() const {
    if (const auto* t = value_->text()) return *t;
    // [] stands for an empty text in files written elsewhere
    if (const auto* m = value_->dense(); m && m->size() == 0) return {};
    fail(fmt::format("expected a text, found {}", value_->describe()));
}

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

bool MatRef::has(std::string_view field) const { return record().has(field); }

MatRef MatRef::field(std::string_view name) const {
    const MatValue* v = record().find(name);
    if (!v) fail(fmt::format("has no field {}", name));
    return MatRef(*v, file_, fmt::format("{}.{}", path_, name));
}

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

void MatValue::take(MatValue& o) noexcept {
    if (auto* s = std::get_if<Eigen::SparseMatrix<double>>(&o.v_))
        v_.emplace<Eigen::SparseMatrix<double>>().swap(*s);
    else
        v_ = std::move(o.v_);  // the other kinds move without allocating
}

void MatVars::set(std::string name, MatValue value) {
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
            std::optional<MatValue> v(std::move(it->second));
            vars_.erase(it);
            return v;
        }
    return std::nullopt;
}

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

void matioLog(int level, char* msg) {
    (void)level;
    if (msg) t_matioLast = msg;
}

void installMatioLog() {
    static std::once_flag once;
    std::call_once(once, [] { Mat_LogInitFunc("veld", matioLog); });
}

std::string matioDetail() {
    if (t_matioLast.empty()) return {};
    std::string s = " (" + t_matioLast + ")";
    t_matioLast.clear();
    return s;
}

struct VarFree {
    void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using VarPtr = std::unique_ptr<matvar_t, VarFree>;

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
            cp = p[i];
            len = 1;
        }
        i += len;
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
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(u[i + 1]) - 0xDC00);
            ++i;
        }
        appendUtf8(out, cp);
    }
    return out;
}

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
    switch (type) {
        case MAT_T_DOUBLE: copyNumbers<double>(data, out, n); return true;
        case MAT_T_SINGLE: copyNumbers<float>(data, out, n); return true;
        case MAT_T_INT8: copyNumbers<std::int8_t>(data, out, n); return true;
        case MAT_T_UINT8: copyNumbers<std::uint8_t>(data, out, n); return true;
        case MAT_T_INT16: copyNumbers<std::int16_t>(data, out, n); return true;
        case MAT_T_UINT16: copyNumbers<std::uint16_t>(data, out, n); return true;
        case MAT_T_INT32: copyNumbers<std::int32_t>(data, out, n); return true;
        case MAT_T_UINT32: copyNumbers<std::uint32_t>(data, out, n); return true;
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

MatValue unsupported(std::string what) { return MatValue(MatUnsupported{std::move(what)}); }

MatValue convert(const matvar_t* v, int depth);

MatValue convertDense(const matvar_t* v, std::size_t n) {
    if (v->rank != 2) return unsupported(fmt::format("{}-dimensional array", v->rank));
    if (v->isComplex) return unsupported("complex matrix");
    const auto rows = static_cast<Eigen::Index>(v->dims[0]);
    const auto cols = static_cast<Eigen::Index>(v->dims[1]);
    Eigen::MatrixXd m(rows, cols);
    if (n == 0) return MatValue(std::move(m));
    if (!v->data) return unsupported("matrix without data");
    // matio hands numeric data over in the type of the variable's class
    if (!toDoubles(v->data, typeOfClass(v->class_type), m.data(), n)) return unsupported("matrix of unknown type");
    return MatValue(std::move(m));
}

MatValue convertChar(const matvar_t* v, std::size_t n) {
    if (v->rank != 2) return unsupported(fmt::format("{}-dimensional char array", v->rank));
    if (n == 0) return MatValue(std::string());
    if (v->dims[0] != 1) return unsupported(fmt::format("char matrix of {} rows", v->dims[0]));
    if (!v->data) return unsupported("text without data");
    switch (v->data_type) {
        case MAT_T_UINT16:
        case MAT_T_INT16:
        case MAT_T_UTF16: return MatValue(fromUtf16(static_cast<const char16_t*>(v->data), n));
        case MAT_T_UINT8:
        case MAT_T_INT8:
        case MAT_T_UTF8: {
            const auto* p = static_cast<const unsigned char*>(v->data);
            if (validUtf8(p, n)) return MatValue(std::string(reinterpret_cast<const char*>(p), n));
            std::string out;  // Latin-1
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
    if (rows > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        cols > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return unsupported("sparse matrix too large");
    Eigen::SparseMatrix<double> s(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
    if (!sp) return MatValue(std::move(s));
    // jc: column starts (cols + 1 entries), ir: row of each stored value
    if (sp->njc != cols + 1 || !sp->jc) {
        if (sp->ndata == 0) return MatValue(std::move(s));
        return unsupported("malformed sparse matrix");
    }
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
        if (sp->jc[j] > sp->jc[j + 1] || sp->jc[j + 1] > nnz) return unsupported("malformed sparse matrix");
        for (std::size_t k = sp->jc[j]; k < sp->jc[j + 1]; ++k) {
            if (sp->ir[k] >= rows) return unsupported("malformed sparse matrix");
            trip.emplace_back(static_cast<int>(sp->ir[k]), static_cast<int>(j), vals[k]);
        }
    }
    s.setFromTriplets(trip.begin(), trip.end());
    return MatValue(std::move(s));
}

MatValue convertCell(const matvar_t* v, std::size_t n, int depth) {
    if (v->rank != 2 || (n > 0 && v->dims[0] != 1 && v->dims[1] != 1))
        return unsupported("cell array that is not a vector");
    MatList list;
    list.reserve(n);
    auto* const* cells = static_cast<matvar_t* const*>(v->data);
    if (n > 0 && !cells) return unsupported("cell array without data");
    for (std::size_t i = 0; i < n; ++i) {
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
            const matvar_t* fv = fields[e * nf + f];
            elems[e].set(names[f] ? names[f] : "", fv ? convert(fv, depth + 1) : MatValue());
        }
    }
    if (n == 1) return MatValue(std::move(elems[0]));
    return MatValue(MatStructArray{std::move(elems)});
}

MatValue convert(const matvar_t* v, int depth) {
    if (depth > 64) return unsupported("nesting too deep");
    std::size_t n = 0;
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

void checkWhole(const std::string& path, const std::function<bool(const std::string&)>& whole);

// Opens a file once its variables have been found whole; `whole` names those
// whose compressed data are inflated to their end first.
MatPtr openForReading(const std::string& path, const std::function<bool(const std::string&)>& whole) {
    installMatioLog();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw FileError(path, "file not found");
    checkWhole(path, whole);
    MatPtr mat(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
    if (!mat) throw FileError(path, "not a readable MAT file" + matioDetail());
    return mat;
}

// ---- names

bool validName(std::string_view name) {
    if (name.empty() || name.size() > 63) return false;
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(name[0])) return false;
    for (char c : name)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    return true;
}

// ---- a file cut short
//
// matio reads a variable that runs past the end of the file, or whose
// compressed data end early, as if it were whole, and lists only the
// variables before the cut. So the file's own layout is checked first: a
// header of 128 bytes, then one element per variable (a tag of type and byte
// count, then the bytes), each of which must end within the file; a
// compressed one must inflate to its end.

constexpr std::uint32_t kMiMatrix = 14;
constexpr std::uint32_t kMiCompressed = 15;
constexpr std::size_t kHeaderBytes = 128;

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Numbers as the file stores them.
struct ByteOrder {
    bool big = false;
    std::uint32_t u32(const unsigned char* p) const {
        return big ? (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]
                   : (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
    }
    std::uint16_t u16(const unsigned char* p) const {
        return static_cast<std::uint16_t>(big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    }
};

// One element inside a byte range: its type and where its bytes lie.
struct Element {
    std::uint32_t type = 0;
    std::size_t data = 0, bytes = 0, next = 0;
};

// The element at p[at]; false when its tag or bytes run past n.
bool elementAt(const unsigned char* p, std::size_t n, std::size_t at, const ByteOrder& order, Element& e) {
    if (at > n || n - at < 8) return false;
    const std::uint32_t first = order.u32(p + at);
    if (first >> 16) {  // small element: type, count and up to four bytes in eight
        e.type = first & 0xFFFF;
        e.bytes = first >> 16;
        e.data = at + 4;
        e.next = at + 8;
        return e.bytes <= 4;
    }
    e.type = first;
    e.bytes = order.u32(p + at + 4);
    e.data = at + 8;
    e.next = e.data + (e.bytes + 7) / 8 * 8;
    return e.bytes <= n - e.data;
}

// The name of a variable from the first bytes of its array element (after the
// element's tag): array flags, dimensions, then the name. Empty when these
// bytes do not hold it.
std::string nameIn(const unsigned char* p, std::size_t n, const ByteOrder& order) {
    Element flags, dims, name;
    if (!elementAt(p, n, 0, order, flags) || !elementAt(p, n, flags.next, order, dims) ||
        !elementAt(p, n, dims.next, order, name))
        return {};
    std::string s(reinterpret_cast<const char*>(p + name.data), name.bytes);
    return validName(s) ? s : std::string();
}

// A variable as it lies in the file.
struct StoredVar {
    std::string name;               // empty when its header cannot be read
    std::uint64_t offset = 0;       // of its tag
    std::uint64_t bytes = 0;        // after the tag
    bool compressed = false;
};

std::string called(const StoredVar& v) {
    return v.name.empty() ? fmt::format("at byte {}", v.offset) : v.name;
}

// Inflates a compressed variable, handing each piece of output to `take`
// until it returns false; the zlib status at the end.
template <class Take>
int inflateVar(std::FILE* f, const StoredVar& v, Take&& take, std::string& detail) {
    constexpr std::size_t inSize = std::size_t(1) << 14, outSize = std::size_t(1) << 16;
    const std::unique_ptr<unsigned char[]> in(new unsigned char[inSize]), out(new unsigned char[outSize]);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Z_MEM_ERROR;
    std::uint64_t left = v.bytes;
    int status = Z_OK;
    if (fseeko(f, static_cast<off_t>(v.offset + 8), SEEK_SET) != 0) status = Z_ERRNO;
    bool more = true, needInput = true;
    while (status == Z_OK && more) {
        if (z.avail_in == 0 && needInput) {
            if (left == 0) {
                status = Z_BUF_ERROR;  // the stream goes on past the variable's bytes
                break;
            }
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, inSize));
            const std::size_t got = std::fread(in.get(), 1, want, f);
            if (got != want) {
                status = Z_ERRNO;
                break;
            }
            left -= got;
            z.next_in = in.get();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out.get();
        z.avail_out = static_cast<uInt>(outSize);
        status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR) status = Z_OK;  // no progress without more input
        // Output room left over: it took all the input it could.
        needInput = z.avail_out != 0;
        const std::size_t made = outSize - z.avail_out;
        if (made > 0 && !take(out.get(), made)) more = false;
    }
    if (z.msg) detail = z.msg;
    inflateEnd(&z);
    return status;
}

// Checks that every variable of a MAT-5 file ends within the file, and that
// the compressed data of those that `whole` names inflate to their end;
// throws IncompleteMatFile otherwise. Files of other kinds are left to matio.
void checkWhole(const std::string& path, const std::function<bool(const std::string&)>& whole) {
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) return;  // matio says why
    if (fseeko(f.get(), 0, SEEK_END) != 0) return;
    const auto size = static_cast<std::uint64_t>(ftello(f.get()));
    std::rewind(f.get());
    unsigned char head[kHeaderBytes];
    const std::size_t got = std::fread(head, 1, kHeaderBytes, f.get());
    static constexpr std::string_view kMagic = "MATLAB 5.0";
    if (got < kHeaderBytes) {
        // A file of another kind is left to matio; the start of this one's header is not.
        if (got > 0 && std::memcmp(head, kMagic.data(), std::min(got, kMagic.size())) != 0) return;
        if (got == 0) throw IncompleteMatFile(path, "the file is empty");
        throw IncompleteMatFile(path, fmt::format("the file is cut short: it ends after {} bytes, inside its "
                                                  "{}-byte header",
                                                  got, kHeaderBytes));
    }
    ByteOrder order;
    if (head[126] == 'M' && head[127] == 'I') order.big = true;
    else if (!(head[126] == 'I' && head[127] == 'M')) return;
    if (order.u16(head + 124) != 0x0100) return;  // not level 5 (an HDF5 file, say)

    std::vector<StoredVar> vars;
    std::uint64_t at = kHeaderBytes;
    while (at < size) {
        StoredVar v;
        v.offset = at;
        unsigned char tag[8];
        if (size - at < 8 || fseeko(f.get(), static_cast<off_t>(at), SEEK_SET) != 0 ||
            std::fread(tag, 1, 8, f.get()) != 8)
            throw IncompleteMatFile(path, fmt::format("the file is cut short: it ends at byte {}, inside the "
                                                      "tag of variable {}",
                                                      size, vars.size() + 1));
        const std::uint32_t type = order.u32(tag);
        v.bytes = (type >> 16) ? 0 : order.u32(tag + 4);
        v.compressed = type == kMiCompressed;
        const std::uint64_t end = at + 8 + v.bytes;
        // The name, from the start of the variable's own bytes.
        std::vector<unsigned char> start(
            v.compressed ? 512 : static_cast<std::size_t>(std::min<std::uint64_t>(v.bytes, 512)));
        if (v.compressed) {
            // A few kilobytes of compressed data hold the header of the array.
            const StoredVar lead{"", at, std::min<std::uint64_t>({v.bytes, size - at - 8, 4096}), true};
            std::string ignored;
            std::size_t have = 0;
            inflateVar(
                f.get(), lead,
                [&](const unsigned char* p, std::size_t n) {
                    const std::size_t k = std::min(n, start.size() - have);
                    std::memcpy(start.data() + have, p, k);
                    have += k;
                    return have < start.size();
                },
                ignored);
            start.resize(have);
            if (have >= 8 && order.u32(start.data()) == kMiMatrix)
                v.name = nameIn(start.data() + 8, start.size() - 8, order);
        } else if (type == kMiMatrix) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(start.size(), size - at - 8));
            start.resize(std::fread(start.data(), 1, want, f.get()));
            v.name = nameIn(start.data(), start.size(), order);
        }
        if (end > size)
            throw IncompleteMatFile(path, fmt::format("the file is cut short: its variable {} runs to byte {}, "
                                                      "the file ends at byte {}",
                                                      called(v), end, size));
        vars.push_back(v);
        at = end;
    }
    // Only now that every variable lies within the file: those to be read inflate to their end.
    for (const StoredVar& v : vars) {
        if (!v.compressed || !whole(v.name)) continue;
        std::uint64_t made = 0, declared = 0;
        unsigned char first[8];
        std::size_t have = 0;
        std::string detail;
        const int status = inflateVar(
            f.get(), v,
            [&](const unsigned char* p, std::size_t n) {
                for (std::size_t i = 0; i < n && have < 8; ++i) first[have++] = p[i];
                made += n;
                return true;
            },
            detail);
        if (have == 8) declared = 8 + std::uint64_t(order.u32(first + 4));
        if (status != Z_STREAM_END || have < 8 || made < declared)
            throw IncompleteMatFile(path, fmt::format("its variable {} does not decode{}", called(v),
                                                      detail.empty() ? std::string(" (its data end early)")
                                                                     : " (" + detail + ")"));
    }
}

// ---- writing

// Builds matio variables from values. Buffers that matio points to without
// copying live here until the file is written.
class Builder {
public:
    explicit Builder(const std::string& file) : file_(file) {}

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

    VarPtr build(const std::string& name, const MatValue& value, const std::string& path) {
        switch (value.kind()) {
            case MatValue::Kind::Dense: {
                const Eigen::MatrixXd& m = *value.dense();
                return dense(name, MatOut::Dense(m.data(), m.rows(), m.cols()), path);
            }
            case MatValue::Kind::Sparse: return sparse(name, *value.sparse(), path);
            case MatValue::Kind::Text: {
                auto& buf = texts_.emplace_back(toUtf16(*value.text()));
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
                throw FileError(file_, fmt::format("variable {}: cannot write a {}", path, value.unsupported()->what));
        }
        throw FileError(file_, fmt::format("variable {}: cannot write this value", path));
    }

private:
    VarPtr make(const std::string& name, matio_classes cls, matio_types type, size_t* dims, void* data, int opt,
                const std::string& path) {
        VarPtr v(Mat_VarCreate(name.empty() ? nullptr : name.c_str(), cls, type, 2, dims, data, opt));
        if (!v) throw FileError(file_, fmt::format("variable {}: cannot be stored{}", path, matioDetail()));
        return v;
    }

    // matio writes the matrix from where it lies.
    VarPtr dense(const std::string& name, const MatOut::Dense& m, const std::string& path) {
        size_t dims[2] = {static_cast<size_t>(m.rows()), static_cast<size_t>(m.cols())};
        return make(name, MAT_C_DOUBLE, MAT_T_DOUBLE, dims, m.size() ? const_cast<double*>(m.data()) : nullptr,
                    MAT_F_DONT_COPY_DATA, path);
    }

    VarPtr sparse(const std::string& name, const Eigen::SparseMatrix<double>& s, const std::string& path) {
        std::optional<Eigen::SparseMatrix<double>> compressed;
        if (!s.isCompressed()) compressed.emplace(s).makeCompressed();
        const Eigen::SparseMatrix<double>& c = compressed ? *compressed : s;
        const auto nnz = static_cast<std::size_t>(c.nonZeros());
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
        std::vector<std::string> fields;
        for (const MatStruct* e : elems)
            for (const auto& f : e->names())
                if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(f);
        std::vector<const char*> cnames;
        for (const auto& f : fields) {
            if (!validName(f)) throw FileError(file_, fmt::format("variable {}: invalid field name '{}'", path, f));
            cnames.push_back(f.c_str());
        }
        cnames.push_back(nullptr);
        const size_t dims[2] = {elems.size() == 1 ? 1u : (elems.empty() ? 0u : 1u), elems.size()};
        VarPtr st(Mat_VarCreateStruct2(name.empty() ? nullptr : name.c_str(), 2, dims, cnames.data()));
        if (!st) throw FileError(file_, fmt::format("variable {}: cannot be stored{}", path, matioDetail()));
        for (std::size_t e = 0; e < elems.size(); ++e) {
            for (const auto& f : fields) {
                const MatValue* fv = elems[e]->find(f);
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

    const std::string& file_;
    std::deque<std::u16string> texts_;
};

std::string temporaryBeside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    const auto name = target.filename().string();
    return (target.parent_path() / fmt::format(".{}.{}.{}.tmp", name, static_cast<long>(::getpid()), counter++))
        .string();
}

}  // namespace

MatVars readMat(const std::string& path) {
    MatPtr mat = openForReading(path, [](const std::string&) { return true; });
    MatVars out(path);
    for (;;) {
        VarPtr info(Mat_VarReadNextInfo(mat.get()));
        if (!info) break;
        if (!info->name) continue;
        const std::string name = info->name;
        info.reset();
        out.set(name, MatValue());  // keeps file order even if the read below fails
        VarPtr v(Mat_VarRead(mat.get(), name.c_str()));
        out.set(name, v ? convert(v.get(), 0) : unsupported("unreadable variable" + matioDetail()));
    }
    return out;
}

// A real double matrix read straight into its own storage: a large one is
// then held once, not in matio's buffer and again converted.
std::optional<MatValue> readDoublesInPlace(mat_t* mat, matvar_t* info) {
    if (info->class_type != MAT_C_DOUBLE || info->rank != 2 || info->isComplex || info->isLogical) return std::nullopt;
    constexpr std::size_t most = std::numeric_limits<int>::max();
    if (info->dims[0] == 0 || info->dims[1] == 0 || info->dims[0] > most || info->dims[1] > most) return std::nullopt;
    Eigen::MatrixXd m(static_cast<Eigen::Index>(info->dims[0]), static_cast<Eigen::Index>(info->dims[1]));
    int start[2] = {0, 0}, stride[2] = {1, 1};
    int edge[2] = {static_cast<int>(info->dims[0]), static_cast<int>(info->dims[1])};
    if (Mat_VarReadData(mat, info, m.data(), start, stride, edge) != 0) return std::nullopt;
    return MatValue(std::move(m));
}

MatVars readMat(const std::string& path, const std::vector<std::string>& names) { return readMat(path, names, {}); }

MatVars readMat(const std::string& path, const std::vector<std::string>& names,
                const std::function<void(const std::string&, const MatShape&)>& before) {
    MatPtr mat = openForReading(path, [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    });
    MatVars out(path);
    for (const auto& name : names) {
        VarPtr info(Mat_VarReadInfo(mat.get(), name.c_str()));
        t_matioLast.clear();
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
        if (auto m = readDoublesInPlace(mat.get(), info.get())) {
            out.set(name, std::move(*m));
            continue;
        }
        t_matioLast.clear();
        info.reset();
        VarPtr v(Mat_VarRead(mat.get(), name.c_str()));
        out.set(name, v ? convert(v.get(), 0) : unsupported("unreadable variable" + matioDetail()));
    }
    return out;
}

void writeMat(const std::string& path, const MatVars& vars) {
    std::vector<MatOut> out;
    out.reserve(vars.size());
    for (const auto& [name, value] : vars.all()) out.emplace_back(name, value);
    writeMat(path, out);
}

void writeMat(const std::string& path, const std::vector<MatOut>& vars) {
    installMatioLog();
    for (const MatOut& v : vars)
        if (!validName(v.name)) throw FileError(path, fmt::format("invalid variable name '{}'", v.name));
    const std::filesystem::path target(path);
    const std::string tmp = temporaryBeside(target);
    auto cleanup = [&] {
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
    };
    try {
        Builder builder(path);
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
        if (Mat_Close(mat.release()) != 0) throw FileError(path, "could not be written" + matioDetail());
        std::error_code ec;
        std::filesystem::rename(tmp, target, ec);
        if (ec) throw FileError(path, "could not be written: " + ec.message());
    } catch (...) {
        cleanup();
        throw;
    }
}

}  // namespace veld
