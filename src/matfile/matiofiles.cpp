#include "matfile/matiofiles.hpp"

#include <matio.h>

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>

#include "base/inputfile.hpp"
#include "matfile/level73whole.hpp"
#include "matfile/level4.hpp"
#include "matfile/matiolog.hpp"
#include "matfile/reading.hpp"
#include "matfile/sparse.hpp"
#include "matfile/text.hpp"
#include "base/memory.hpp"

namespace veld {

namespace matiofiles {

namespace {

using namespace mattext;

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
    if (v->data_size > 0 && v->nbytes / static_cast<std::size_t>(v->data_size) < n)
        return unsupported("matrix shorter than its dimensions");
    // matio hands numeric data over in the type of the variable's class
    if (!toDoubles(v->data, typeOfClass(v->class_type), m.data(), n)) return unsupported("matrix of unknown type");
    return MatValue(std::move(m));
}

MatValue convertChar(const matvar_t* v, std::size_t n) {
    if (v->rank != 2) return unsupported(fmt::format("{}-dimensional char array", v->rank));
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
    if (nnz > static_cast<std::size_t>(std::numeric_limits<int>::max())) return unsupported("sparse matrix too large");
    if (nnz > sp->nir || nnz > sp->ndata || (nnz > 0 && (!sp->ir || !sp->data)))
        return unsupported("malformed sparse matrix");
    s.resizeNonZeros(static_cast<Eigen::Index>(nnz));
    double* const value = s.valuePtr();
    if (nnz > 0 && !toDoubles(sp->data, v->data_type, value, nnz)) {
        // logical sparse matrices come as bytes
        if (v->isLogical) {
            const auto* b = static_cast<const std::uint8_t*>(sp->data);
            for (std::size_t i = 0; i < nnz; ++i) value[i] = b[i];
        } else {
            return unsupported("sparse matrix of unknown type");
        }
    }
    for (std::size_t j = 0; j < cols; ++j)
        if (sp->jc[j] > sp->jc[j + 1] || sp->jc[j + 1] > nnz) return unsupported("malformed sparse matrix");
    for (std::size_t k = sp->jc[0]; k < nnz; ++k)
        if (sp->ir[k] >= rows) return unsupported("malformed sparse matrix");
    // Assembled where the values lie, in room for the entries alone (as the
    // matrix is built from (row, column, value) entries).
    std::copy(sp->jc, sp->jc + cols + 1, s.outerIndexPtr());
    std::copy(sp->ir + sp->jc[0], sp->ir + nnz, s.innerIndexPtr() + sp->jc[0]);
    matsparse::assemble(s);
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
    // One list of names for every record; a name stored twice is one field,
    // at the place of the first, holding the later value.
    auto unique = std::make_shared<std::vector<std::string>>();
    std::vector<std::size_t> slot(nf);
    {
        std::unordered_map<std::string_view, std::size_t> at;
        for (unsigned f = 0; f < nf; ++f) {
            const std::string_view name = names[f] ? names[f] : "";
            const auto [it, fresh] = at.try_emplace(name, unique->size());
            if (fresh) unique->emplace_back(name);
            slot[f] = it->second;
        }
    }
    std::vector<MatStruct> elems;
    elems.reserve(n);
    for (std::size_t e = 0; e < n; ++e) {
        std::vector<MatValue> values(unique->size());
        for (unsigned f = 0; f < nf; ++f) {
            const matvar_t* fv = fields[e * nf + f];
            values[slot[f]] = fv ? convert(fv, depth + 1) : MatValue();
        }
        elems.push_back(MatReading::record(unique, std::move(values)));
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

// ---- reading a file of another kind

// What a variable's header states, as reading converts it.
MatShape shapeOf(const matvar_t* v) {
    using Kind = MatValue::Kind;
    MatShape s;
    s.rank = v->rank > 0 ? static_cast<std::size_t>(v->rank) : 0;
    s.rows = v->rank > 0 ? v->dims[0] : 0;
    s.cols = v->rank > 1 ? v->dims[1] : 1;
    s.sparse = v->class_type == MAT_C_SPARSE;
    // The header of a sparse variable gives its room for entries.
    s.stored = s.sparse ? v->nbytes : 0;
    s.doubles = v->class_type == MAT_C_DOUBLE;
    std::size_t n = 0;
    const bool counted = elementCount(v, n);
    const bool twoD = v->rank == 2;
    const bool vector = twoD && (v->dims[0] == 1 || v->dims[1] == 1);
    auto no = [&](std::string what) {
        s.kind = Kind::Unsupported;
        s.what = std::move(what);
    };
    switch (v->class_type) {
        case MAT_C_EMPTY: s.rows = s.cols = 0; break;
        case MAT_C_DOUBLE: case MAT_C_SINGLE: case MAT_C_INT8: case MAT_C_UINT8: case MAT_C_INT16:
        case MAT_C_UINT16: case MAT_C_INT32: case MAT_C_UINT32: case MAT_C_INT64: case MAT_C_UINT64:
            if (!twoD) no(fmt::format("{}-dimensional array", v->rank));
            else if (v->isComplex) no("complex matrix");
            break;
        case MAT_C_CHAR:
            if (!twoD) no(fmt::format("{}-dimensional char array", v->rank));
            else if (n == 0 || v->dims[0] == 1) s.kind = Kind::Text;
            else no(fmt::format("char matrix of {} rows", v->dims[0]));
            break;
        case MAT_C_SPARSE:
            if (v->isComplex) no("complex sparse matrix");
            else s.kind = Kind::Sparse;
            break;
        case MAT_C_CELL:
            if (twoD && (n == 0 || vector)) s.kind = Kind::List;
            else no("cell array that is not a vector");
            break;
        case MAT_C_STRUCT:
            if (twoD && (n <= 1 || vector)) s.kind = n == 1 ? Kind::Struct : Kind::StructArray;
            else no("struct array that is not a vector");
            break;
        case MAT_C_OBJECT: no("object"); break;
        case MAT_C_FUNCTION: no("function handle"); break;
        case MAT_C_OPAQUE: no("opaque object"); break;
    }
    if (!counted) no("variable of invalid size");
    return s;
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

// A level-4 sparse matrix's dimensions as matio takes them from its last row
// before it allocates a start for every column.
struct SparseDims {
    std::size_t rows = 0, cols = 0;
    bool complex = false;
    std::uint64_t entries = 0;
    // Beyond what a sparse matrix here holds: read as unsupported, unread.
    bool beyond() const {
        constexpr std::size_t most = std::numeric_limits<int>::max();
        return rows > most || cols > most;
    }
    // What reading makes of one beyond, as converting it says.
    std::string beyondWhat() const {
        if (cols != 0 && rows > std::numeric_limits<std::size_t>::max() / cols) return "variable of invalid size";
        return complex ? "complex sparse matrix" : "sparse matrix too large";
    }
    std::string describe() const { return fmt::format("{}x{} sparse matrix", rows, cols); }
};

// nullopt where matio refuses them, having allocated nothing for them (the
// check found them whole numbers).
std::optional<SparseDims> sparseDims(const mat4::Sparse& s) {
    constexpr double most = std::numeric_limits<unsigned>::max() - 1.0;
    if (!(s.cols >= 0 && s.cols <= most && s.rows >= 0 && s.rows <= most)) return std::nullopt;
    return SparseDims{static_cast<std::size_t>(s.rows), static_cast<std::size_t>(s.cols), s.complex, s.entries};
}

// A file of another kind than level 5, opened with matio: its variables'
// headers found one after another and each variable's data read where its
// header was found, in time in proportion to the file (matio's reads by name
// look for the name from the start of the file).
class OtherFile {
public:
    explicit OtherFile(const std::string& path) : path_(path), level4_(mat4::check(path)) {
        installMatioLog();
        if (!level4_) mat73::checkWhole(path);
        t_matioFailed = false;
        headers_ = open();
        if (Mat_GetVersion(headers_.get()) == MAT_FT_MAT4 && !level4_) throw FileError(path, "cannot be read");
        // An HDF5 file that libhdf5 cannot open reads to no variables.
        if (Mat_GetVersion(headers_.get()) == MAT_FT_MAT73 && t_matioFailed) {
            t_matioLast.clear();
            throw IncompleteMatFile(path, "the file is damaged: its HDF5 data cannot be opened");
        }
    }

    // The next variable's header (null at the end of the file), and the
    // count of the file's variables before it.
    VarPtr next(std::size_t& index) {
        t_matioFailed = false;
        VarPtr v(Mat_VarReadNextInfo(headers_.get()));
        // A header libhdf5 cannot read ends matio's variables early, or leaves one half read.
        if (t_matioFailed && !level4_)
            throw IncompleteMatFile(path_, fmt::format("its variable number {} cannot be read{}", found_ + 1, matioDetail()));
        index = found_;
        if (v) ++found_;
        return v;
    }

    // What a variable's header states, as reading converts it.
    MatShape shape(const matvar_t* info, std::size_t index) const {
        const std::optional<SparseDims> d = sparseAt(index);
        if (!d) return shapeOf(info);
        MatShape s;
        s.rows = d->rows;
        s.cols = d->cols;
        s.sparse = true;
        s.stored = d->entries;
        s.kind = MatValue::Kind::Sparse;
        if (d->complex || d->beyond()) {
            s.kind = MatValue::Kind::Unsupported;
            s.what = d->beyond() ? d->beyondWhat() : "complex sparse matrix";
        }
        return s;
    }

    // Reads the data of the variable whose header is `info`, the file's
    // variable `index`, with `inPlace` a real double matrix straight into its
    // own storage.
    MatValue read(matvar_t* info, std::size_t index, bool inPlace = false) {
        if (const std::optional<SparseDims> d = sparseAt(index)) {
            if (d->beyond()) return unsupported(d->beyondWhat());
            // Its columns are in no byte of the file: they are asked of the
            // memory, with the starts the value takes for them.
            const double bytes = 8 * (double(d->cols) + 1) + 32 * double(d->entries);
            try {
                requireMemory(bytes, fmt::format("its variable {} (a {})", info->name, d->describe()));
            } catch (const MemoryShortage& e) {
                throw FileError(path_, e.what());
            }
            // Read here, not by matio: it takes the entries as ordered by
            // column, and one of no entries as none.
            if (d->complex) return unsupported("complex sparse matrix");
            if (d->entries > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
                return unsupported("sparse matrix too large");
            return MatValue(mat4::readSparse(path_, info->name, (*level4_)[index]));
        }
        mat_t* mat = reader(index);
        if (inPlace)
            if (auto m = readDoublesInPlace(mat, info)) return std::move(*m);
        t_matioLast.clear();
        if (Mat_VarReadDataAll(mat, info) != 0) {
            // A level-4 file was walked whole: what matio cannot read there is its own limit.
            if (level4_) return unsupported("unreadable variable" + matioDetail());
            throw IncompleteMatFile(path_, fmt::format("its variable {} cannot be read{}", info->name, matioDetail()));
        }
        return convert(info, 0);
    }

private:
    MatPtr open() const {
        const LibraryName name(path_);
        if (name.name().empty()) throw FileError(path_, "cannot be read: its folder cannot be reached by name here");
        MatPtr mat(Mat_Open(name.name().c_str(), MAT_ACC_RDONLY));
        if (!mat) throw FileError(path_, "not a readable MAT file" + matioDetail());
        return mat;
    }

    std::optional<SparseDims> sparseAt(std::size_t index) const {
        if (!level4_ || index >= level4_->size() || !(*level4_)[index].sparse) return std::nullopt;
        return sparseDims(*(*level4_)[index].sparse);
    }

    // The handle that reads a variable's data. A level-4 file's handle reads
    // in the byte order of the header it read last, and reading data leaves
    // it elsewhere than at the next header: a handle for each byte order,
    // set by reading headers up to the first variable of its order.
    mat_t* reader(std::size_t index) {
        if (!level4_) return headers_.get();
        if (index >= level4_->size()) throw FileError(path_, "cannot be read");
        const bool swapped = (*level4_)[index].swapped;
        MatPtr& r = readers_[swapped ? 1 : 0];
        if (!r) {
            r = open();
            for (std::size_t k = 0;; ++k) {
                VarPtr v(Mat_VarReadNextInfo(r.get()));
                if (!v || k >= level4_->size()) throw FileError(path_, "cannot be read" + matioDetail());
                if ((*level4_)[k].swapped == swapped) break;
            }
        }
        return r.get();
    }

    const std::string& path_;
    std::optional<std::vector<mat4::Variable>> level4_;
    MatPtr headers_;
    MatPtr readers_[2];
    std::size_t found_ = 0;
};

}  // namespace

MatVars readOther(const std::string& path) {
    OtherFile file(path);
    // A level-4 file may hold a name more than once (an append writes it
    // again at the end): the last copy stands, at the place of the first.
    // The value of an earlier copy goes before the next is read.
    std::unordered_map<std::string, std::size_t> slot;
    std::vector<std::pair<std::string, MatValue>> read;
    std::size_t index = 0;
    while (VarPtr info = file.next(index)) {
        if (!info->name) continue;
        const auto [at, first] = slot.try_emplace(info->name, read.size());
        if (first) read.emplace_back(info->name, MatValue());
        MatValue& value = read[at->second].second;
        value = MatValue();
        value = file.read(info.get(), index);
    }
    MatVars out(path);
    for (auto& [name, value] : read) MatReading::append(out, std::move(name), std::move(value));
    return out;
}

MatVars readOther(const std::string& path, const std::vector<std::string>& names, const MatUse& use) {
    OtherFile file(path);
    // The header of each name asked for, the last of its name (an append
    // writes a variable again at the end), found in one pass over them all.
    struct Found {
        VarPtr info;
        std::size_t index = 0;
    };
    std::unordered_map<std::string, Found> found;
    for (const std::string& name : names) found.emplace(name, Found{});
    for (std::size_t index = 0; !found.empty();) {
        VarPtr info = file.next(index);
        if (!info) break;
        if (!info->name) continue;
        const auto f = found.find(info->name);
        if (f == found.end()) continue;
        f->second = Found{std::move(info), index};
    }
    t_matioLast.clear();
    MatVars out(path);
    for (const std::string& name : names) {
        const auto f = found.find(name);
        // absent, or named before
        if (f == found.end() || !f->second.info) continue;
        const VarPtr info = std::move(f->second.info);
        if (use && !use(name, file.shape(info.get(), f->second.index), out)) continue;
        MatValue value = file.read(info.get(), f->second.index, true);
        MatReading::append(out, name, std::move(value));
    }
    return out;
}

}  // namespace matiofiles

}  // namespace veld
