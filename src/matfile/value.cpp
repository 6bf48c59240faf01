/*
 * Holds the field handling of records, the comparison and description of values, and the checked
 * reads built on them. A MatRef accessor asks its value for a pointer to the kind it needs; when
 * that is null or the shape is wrong, it calls fail, which throws. item, field and findField
 * return a new MatRef with a longer path, so an error deep in a nested value names the exact
 * place. A MatRef points to its value without owning it, so the container behind it must outlive
 * it and not move the value meanwhile.
 */
#include "matfile/value.hpp"

#include <fmt/format.h>

namespace veld {

// ---------------------------------------------------------------- values

const std::vector<std::string>& MatStruct::names() const {
    // A static empty vector lets a reference be returned even for a record without fields.
    static const std::vector<std::string> none;
    return names_ ? *names_ : none;
}

// Call this before any change to the names. Changing a shared vector directly would put the other
// records' names out of step with their values_, which are matched by index.
std::vector<std::string>& MatStruct::ownNames() {
    if (!names_) names_ = std::make_shared<std::vector<std::string>>();
    else if (names_.use_count() > 1) names_ = std::make_shared<std::vector<std::string>>(*names_);
    return *names_;
}

// Replacing a value leaves the names shared; only a new field needs names of its own. The returned
// reference holds until a field is added or removed.
MatValue& MatStruct::set(std::string name, MatValue value) {
    const std::vector<std::string>& have = names();
    for (std::size_t i = 0; i < have.size(); ++i) {
        if (have[i] == name) {
            values_[i] = std::move(value);
            return values_[i];
        }
    }
    ownNames().push_back(std::move(name));
    values_.push_back(std::move(value));
    return values_.back();
}

bool MatStruct::has(std::string_view name) const { return find(name) != nullptr; }

// The index of the name is the index of the value. The pointer goes stale when fields are added or
// removed.
const MatValue* MatStruct::find(std::string_view name) const {
    const std::vector<std::string>& have = names();
    for (std::size_t i = 0; i < have.size(); ++i)
        if (have[i] == name) return &values_[i];
    return nullptr;
}

MatValue* MatStruct::find(std::string_view name) {
    // as_const selects the const overload; without it this function would call itself without end.
    // Casting the const away is sound because this record is not const here.
    return const_cast<MatValue*>(std::as_const(*this).find(name));
}

bool MatStruct::remove(std::string_view name) {
    const std::vector<std::string>& have = names();
    for (std::size_t i = 0; i < have.size(); ++i) {
        if (have[i] == name) {
            // ownNames may put a copy in place of the shared vector, so the erase must go through
            // own: have may still refer to the vector of the other records.
            std::vector<std::string>& own = ownNames();
            own.erase(own.begin() + static_cast<std::ptrdiff_t>(i));
            values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// Field order counts: records with fields a, b and b, a are unequal even when the values agree.
bool MatStruct::operator==(const MatStruct& o) const { return names() == o.names() && values_ == o.values_; }

MatValue MatValue::row(const std::vector<double>& v) {
    // An empty vector becomes 0 x 0; the code below would make it 1 x 0, which compares unequal to
    // [].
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
    // kind() is the index of the variant's alternative, so the enumerators must stay in the order
    // of the variant's types. Otherwise the pointers dereferenced here would be null.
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
// The shapes must agree before the subtraction. The difference covers the entries of both
// matrices, so a nonzero present in only one is found. The final count also tells stored zeros
// apart: three stored entries against two are unequal even if the third is 0.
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
            // Shapes are compared first since the elementwise comparison needs equal sizes. Two
            // empty matrices still differ when their shapes do, such as 0 x 3 and 0 x 0.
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
    // A negative size is not checked and shows as n: matrix(3, -1) on a 2 x 4 value reports
    // "expected a 3xn matrix, found 2x4 matrix".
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
    // Accepts every empty shape; a 0 x 3 matrix would fail the test below.
    if (m->size() == 0) return Eigen::VectorXd();
    if (m->rows() != 1 && m->cols() != 1) fail(fmt::format("expected a vector, found {}", value_->describe()));
    // With one dimension equal to 1 the entries lie one after another either way, so rows and
    // columns map alike. The return copies them out of the value.
    return Eigen::Map<const Eigen::VectorXd>(m->data(), m->size());
}

std::vector<double> MatRef::numbers() const {
    const Eigen::VectorXd v = vector();
    return std::vector<double>(v.data(), v.data() + v.size());
}

Eigen::SparseMatrix<double> MatRef::sparse() const {
    if (const auto* s = value_->sparse()) return *s;
    // A zero reference and zero tolerance drop exact zeros only; tiny values are kept.
    if (const auto* m = value_->dense()) return m->sparseView(0.0, 0.0);
    // fail does not return, which is why no return statement follows.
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
    // [] gives no texts at all here, whereas text() turns it into one empty string.
    if (const auto* m = value_->dense(); m && m->size() == 0) return {};
    const auto* l = value_->list();
    if (!l) fail(fmt::format("expected a list of texts, found {}", value_->describe()));
    std::vector<std::string> out;
    out.reserve(l->size());
    // Going through item puts the position into the path, so a wrong third entry of A is reported
    // as A{3}.
    for (std::size_t i = 0; i < l->size(); ++i) out.push_back(item(i).text());
    return out;
}

// Gives a reference into the value, as record and records do; matrix, vector and sparse return
// copies.
const MatList& MatRef::list() const {
    const auto* l = value_->list();
    if (!l) fail(fmt::format("expected a list, found {}", value_->describe()));
    return *l;
}

// i counts from 0, the path and the message from 1: item(0) of A is named A{1}. Doubled braces in
// the format string print as single ones.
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

// False means a record without that field; a value that is no record throws instead.
bool MatRef::has(std::string_view field) const { return record().has(field); }

MatRef MatRef::field(std::string_view name) const {
    const MatValue* v = record().find(name);
    if (!v) fail(fmt::format("has no field {}", name));
    return MatRef(*v, file_, fmt::format("{}.{}", path_, name));
}

// For optional fields: only a missing field gives nullopt, a value that is not a record still
// throws.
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

// this and o must be different objects, which the move assignment checks: emplace discards what
// this value held, and with o the same object that would be the matrix to be moved. The swap
// leaves o with an empty sparse matrix.
void MatValue::take(MatValue& o) noexcept {
    if (auto* s = std::get_if<Eigen::SparseMatrix<double>>(&o.v_))
        v_.emplace<Eigen::SparseMatrix<double>>().swap(*s);
    else
        v_ = std::move(o.v_);  // the other kinds move without allocating
}

// A replaced variable keeps its place in the order. Appending may reallocate vars_, which leaves
// earlier MatRefs pointing at freed values.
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
            // The value is moved out before erase destroys its element. Later variables shift
            // down, so MatRefs to them no longer point to the same variable.
            std::optional<MatValue> v(std::move(it->second));
            vars_.erase(it);
            return v;
        }
    return std::nullopt;
}

MatRef MatVars::get(std::string_view name) const {
    auto r = find(name);
    // An absent variable has no MatRef whose fail could be called, so the error is built here.
    if (!r) throw FileError(file_, fmt::format("no variable {}", name));
    return *r;
}

}  // namespace veld
