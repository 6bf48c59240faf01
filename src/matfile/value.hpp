#pragma once
// The values of MAT variables and their checked access.
//
// A MatValue is one variable: a dense or sparse double matrix, a text, a list
// (cell array, written as a 1 x n row), a record (1 x 1 struct with ordered
// fields) or an array of records (1 x n struct). Reading converts every real
// numeric and logical class to double; what cannot be represented (complex
// numbers, objects, N-d arrays, char matrices of several rows, arrays of
// records without fields) is kept as an unsupported value, which raises a
// clear error only when it is used.
//
// Values read from a file are used through MatRef, whose accessors check class
// and shape and name the file and the variable path ("FOR.rand") on a mismatch.
// MatVars holds a file's named variables in order.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace veld {

class MatValue;
struct MatReading;

// Cell array.
using MatList = std::vector<MatValue>;

// Record: fields in their stored order.
// The records of an array read from a file share their field names: a
// record holds its names once, however many records there are.
class MatStruct {
public:
    // Replaces the value of an existing field or appends a new one.
    MatValue& set(std::string name, MatValue value);
    bool has(std::string_view name) const;
    const MatValue* find(std::string_view name) const;
    MatValue* find(std::string_view name);
    bool remove(std::string_view name);
    const std::vector<std::string>& names() const;
    const std::vector<MatValue>& values() const { return values_; }
    std::size_t size() const { return values_.size(); }
    bool operator==(const MatStruct& o) const;

private:
    friend struct MatReading;
    // The names as this record's own, copied first when other records share them.
    std::vector<std::string>& ownNames();

    std::shared_ptr<std::vector<std::string>> names_;  // null: no fields
    std::vector<MatValue> values_;
};

// A 1 x n struct array; every element is written with the union of the fields
// (a field an element lacks is written as []).
struct MatStructArray {
    std::vector<MatStruct> elements;
    bool operator==(const MatStructArray& o) const { return elements == o.elements; }
};

// A variable this layer cannot represent; `what` says what it is.
struct MatUnsupported {
    std::string what;
    bool operator==(const MatUnsupported& o) const { return what == o.what; }
};

class MatValue {
public:
    enum class Kind { Dense, Sparse, Text, List, Struct, StructArray, Unsupported };

    MatValue() : v_(Eigen::MatrixXd()) {}  // [] (0 x 0)
    MatValue(double x) : v_(Eigen::MatrixXd::Constant(1, 1, x)) {}
    MatValue(Eigen::MatrixXd m) : v_(std::move(m)) {}
    template <class Derived>
    MatValue(const Eigen::MatrixBase<Derived>& m) : v_(Eigen::MatrixXd(m)) {}
    MatValue(Eigen::SparseMatrix<double> s) { v_.emplace<Eigen::SparseMatrix<double>>().swap(s); }
    MatValue(std::string s) : v_(std::move(s)) {}
    MatValue(const char* s) : v_(std::string(s)) {}
    MatValue(MatList l) : v_(std::move(l)) {}
    MatValue(MatStruct s) : v_(std::move(s)) {}
    MatValue(MatStructArray s) : v_(std::move(s)) {}
    MatValue(MatUnsupported u) : v_(std::move(u)) {}

    // Moving never copies a matrix (a sparse one is swapped), so the
    // containers of values grow without copies of what they hold.
    MatValue(const MatValue&) = default;
    MatValue& operator=(const MatValue&) = default;
    MatValue(MatValue&& o) noexcept { take(o); }
    MatValue& operator=(MatValue&& o) noexcept {
        if (this != &o) take(o);
        return *this;
    }
    ~MatValue() = default;

    // A row vector (1 x n; [] when empty).
    static MatValue row(const std::vector<double>& v);
    // A cell array of texts.
    static MatValue textList(const std::vector<std::string>& texts);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    // "3x4 matrix", "text", "list of 2", "record", ... for messages.
    std::string describe() const;

    const Eigen::MatrixXd* dense() const { return std::get_if<Eigen::MatrixXd>(&v_); }
    Eigen::MatrixXd* dense() { return std::get_if<Eigen::MatrixXd>(&v_); }
    const Eigen::SparseMatrix<double>* sparse() const { return std::get_if<Eigen::SparseMatrix<double>>(&v_); }
    Eigen::SparseMatrix<double>* sparse() { return std::get_if<Eigen::SparseMatrix<double>>(&v_); }
    const std::string* text() const { return std::get_if<std::string>(&v_); }
    const MatList* list() const { return std::get_if<MatList>(&v_); }
    const MatStruct* record() const { return std::get_if<MatStruct>(&v_); }
    MatStruct* record() { return std::get_if<MatStruct>(&v_); }
    const MatStructArray* records() const { return std::get_if<MatStructArray>(&v_); }
    const MatUnsupported* unsupported() const { return std::get_if<MatUnsupported>(&v_); }

    bool operator==(const MatValue& o) const;

private:
    void take(MatValue& o) noexcept;

    std::variant<Eigen::MatrixXd, Eigen::SparseMatrix<double>, std::string, MatList, MatStruct,
                 MatStructArray, MatUnsupported>
        v_;
};

// A value together with where it came from. Every accessor checks class and
// shape and throws FileError("<file>: variable <path>: <problem>").
class MatRef {
public:
    MatRef(const MatValue& value, std::string file, std::string path)
        : value_(&value), file_(std::move(file)), path_(std::move(path)) {}

    const MatValue& value() const { return *value_; }
    const std::string& file() const { return file_; }
    const std::string& path() const { return path_; }

    // Dense matrix; rows/cols of -1 accept any size.
    Eigen::MatrixXd matrix(Eigen::Index rows = -1, Eigen::Index cols = -1) const;
    // One number (1 x 1).
    double scalar() const;
    // Row or column vector, or [] (empty).
    Eigen::VectorXd vector() const;
    std::vector<double> numbers() const;
    // Sparse matrix; a dense one is accepted and converted.
    Eigen::SparseMatrix<double> sparse() const;
    std::string text() const;
    // Cell array of texts (a single text counts as a list of one).
    std::vector<std::string> texts() const;
    // Generic list (cell array).
    const MatList& list() const;
    MatRef item(std::size_t i) const;

    const MatStruct& record() const;
    bool has(std::string_view field) const;
    MatRef field(std::string_view name) const;
    std::optional<MatRef> findField(std::string_view name) const;
    const MatStructArray& records() const;

    [[noreturn]] void fail(std::string_view problem) const;

private:
    const MatValue* value_;
    std::string file_;
    std::string path_;
};

// Named variables in file order.
class MatVars {
public:
    MatVars() = default;
    explicit MatVars(std::string file) : file_(std::move(file)) {}

    // The file the variables were read from (used in error messages).
    const std::string& file() const { return file_; }

    void set(std::string name, MatValue value);
    bool has(std::string_view name) const;
    // Throws FileError naming the file when the variable is absent.
    MatRef get(std::string_view name) const;
    std::optional<MatRef> find(std::string_view name) const;
    // Moves the variable out (nullopt when absent), so that a large matrix
    // read from a file need not be copied.
    std::optional<MatValue> take(std::string_view name);
    const std::vector<std::pair<std::string, MatValue>>& all() const { return vars_; }
    std::size_t size() const { return vars_.size(); }

private:
    friend struct MatReading;
    std::string file_;
    std::vector<std::pair<std::string, MatValue>> vars_;
};

}  // namespace veld
