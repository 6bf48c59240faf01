/*
 * Writes named values to a level 5 MAT file through matio. Names are checked and all matio
 * variables are built before the output is opened, so a value that cannot be stored fails first.
 * The variables are then written and the file closed, read back by its headers and committed only
 * if the names match. Dense matrices and texts are not copied for matio: the caller's matrices and
 * the builder's buffers must stay in place until the writing ends.
 */
#include "matfile/matfile.hpp"

#include <matio.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "matfile/matiolog.hpp"
#include "matfile/text.hpp"
#include "base/outputfile.hpp"

namespace veld {

namespace matiofiles {

namespace {

using namespace mattext;

// Builds matio variables from values. Buffers that matio points to without
// copying live here until the file is written.
class Builder {
public:
    // Keeps a reference, so the path must outlive the builder; it is used for error messages.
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

    // Recurses through lists and records. `name` is what matio stores, while `path` only tells
    // error messages where the value sits, such as "a{2}.b" for field b of the second item of a.
    VarPtr build(const std::string& name, const MatValue& value, const std::string& path) {
        switch (value.kind()) {
            case MatValue::Kind::Dense: {
                const Eigen::MatrixXd& m = *value.dense();
                return dense(name, MatOut::Dense(m.data(), m.rows(), m.cols()), path);
            }
            case MatValue::Kind::Sparse: return sparse(name, *value.sparse(), path);
            case MatValue::Kind::Text: {
                auto& buf = texts_.emplace_back(toUtf16(*value.text()));
                // Empty text is 0x0 and "abc" is 1x3. The length counts UTF-16 units, so a
                // character that needs a surrogate pair counts as two.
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
                    // release() hands the item to the cell, which then frees it along with itself;
                    // whatever was in that place before is ours to free.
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
                // An unsupported value, however deeply nested, stops the whole write instead of
                // being left out.
                throw FileError(file_, fmt::format("variable {}: cannot write a {}", path, value.unsupported()->what));
        }
        throw FileError(file_, fmt::format("variable {}: cannot write this value", path));
    }

private:
    VarPtr make(const std::string& name, matio_classes cls, matio_types type, size_t* dims, void* data, int opt,
                const std::string& path) {
        // List items come with an empty name, passed as null; the rank is fixed at 2.
        VarPtr v(Mat_VarCreate(name.empty() ? nullptr : name.c_str(), cls, type, 2, dims, data, opt));
        if (!v) throw FileError(file_, fmt::format("variable {}: cannot be stored{}", path, matioDetail()));
        return v;
    }

    // matio writes the matrix from where it lies.
    VarPtr dense(const std::string& name, const MatOut::Dense& m, const std::string& path) {
        size_t dims[2] = {static_cast<size_t>(m.rows()), static_cast<size_t>(m.cols())};
        // An empty matrix passes no data but keeps its dimensions, 0x3 for example. The const_cast
        // is there because matio's parameter is not const.
        return make(name, MAT_C_DOUBLE, MAT_T_DOUBLE, dims, m.size() ? const_cast<double*>(m.data()) : nullptr,
                    MAT_F_DONT_COPY_DATA, path);
    }

    VarPtr sparse(const std::string& name, const Eigen::SparseMatrix<double>& s, const std::string& path) {
        // An uncompressed matrix may have gaps between its columns, while the arrays below are
        // read as contiguous. The compressed copy is made only when needed, and must live until
        // make returns because sp.data points into it.
        std::optional<Eigen::SparseMatrix<double>> compressed;
        if (!s.isCompressed()) compressed.emplace(s).makeCompressed();
        const Eigen::SparseMatrix<double>& c = compressed ? *compressed : s;
        const auto nnz = static_cast<std::size_t>(c.nonZeros());
        if (nnz > std::numeric_limits<mat_uint32_t>::max() - 1)
            throw FileError(file_, fmt::format("variable {}: sparse matrix too large", path));
        // ir holds the row of each entry, jc where each column starts, with the total at the end.
        // A 3x2 matrix with entries at (0,0), (2,0) and (1,1) gives ir 0, 2, 1 and jc 0, 2, 3.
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

    // The records of one struct array share a single field list, so it is the union of theirs in
    // order of first appearance: {a, b} and {b, c} give a, b, c.
    VarPtr records(const std::string& name, const std::vector<const MatStruct*>& elems, const std::string& path) {
        std::vector<std::string> fields;
        for (const MatStruct* e : elems)
            for (const auto& f : e->names())
                if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(f);
        // Filled only once `fields` is complete: a growing vector moves its strings, which would
        // leave these pointers dangling.
        std::vector<const char*> cnames;
        for (const auto& f : fields) {
            if (!validMatName(f)) throw FileError(file_, fmt::format("variable {}: invalid field name '{}'", path, f));
            cnames.push_back(f.c_str());
        }
        // The call takes no field count, so a null ends the list.
        cnames.push_back(nullptr);
        const size_t dims[2] = {elems.size() == 1 ? 1u : (elems.empty() ? 0u : 1u), elems.size()};
        VarPtr st(Mat_VarCreateStruct2(name.empty() ? nullptr : name.c_str(), 2, dims, cnames.data()));
        if (!st) throw FileError(file_, fmt::format("variable {}: cannot be stored{}", path, matioDetail()));
        for (std::size_t e = 0; e < elems.size(); ++e) {
            for (const auto& f : fields) {
                const MatValue* fv = elems[e]->find(f);
                // A lone record is named "s.b" in messages, the second of several "s(2).b".
                const std::string fpath =
                    elems.size() == 1 ? fmt::format("{}.{}", path, f) : fmt::format("{}({}).{}", path, e + 1, f);
                // A record lacking a field of the union gets a default value there.
                VarPtr item = fv ? build(f, *fv, fpath) : build(f, MatValue(), fpath);
                // matio takes the field and hands back the one it replaces
                if (matvar_t* old = Mat_VarSetStructFieldByName(st.get(), f.c_str(), e, item.release()))
                    Mat_VarFree(old);
            }
        }
        return st;
    }

    const std::string& file_;
    // A deque, as adding at its end leaves the earlier strings where they are. In a vector, growth
    // would move them, and short ones keep their characters inside the string object that matio's
    // pointer refers to.
    std::deque<std::u16string> texts_;
};

}  // namespace

// matio does not report a write the system cut short (the disk full, a
// file-size limit), nor why: the reason is asked of the system again.
[[noreturn]] static void refuseWrittenShort(OutputFile& out) {
    // If the system gives no reason now, a full disk is assumed, so the failure recorded is never
    // error 0. The last throw keeps the promise not to return should throwIfFailed come back.
    const int reason = out.reasonWrittenShort();
    out.fail(FileWrite::Failure::NotWhole, reason != 0 ? reason : ENOSPC);
    out.throwIfFailed("cannot be created");
    throw FileError(out.path(), "could not be written whole");
}

// The file written must hold every variable whole, found by their headers,
// before it replaces anything.
static void checkWritten(OutputFile& out, const std::string& written, const std::vector<MatOut>& vars) {
    std::vector<std::string> names;
    names.reserve(vars.size());
    for (const MatOut& v : vars) names.push_back(v.name);
    std::vector<std::string> found;
    try {
        // Returning false declines the variable's data, so only its name is noted.
        readMat(written, names, [&found](const std::string& name, const MatShape&, const MatVars&) {
            found.push_back(name);
            return false;
        });
    } catch (const Error&) {
        // Names noted before the error must not count as a good file.
        found.clear();
    }
    // Both the names and their order must agree.
    if (found != names) refuseWrittenShort(out);
}

}  // namespace matiofiles

using namespace matiofiles;

void writeMat(const std::string& path, const MatVars& vars) {
    std::vector<MatOut> out;
    out.reserve(vars.size());
    for (const auto& [name, value] : vars.all()) out.emplace_back(name, value);
    writeMat(path, out);
}

void writeMat(const std::string& path, const std::vector<MatOut>& vars) {
    // Comes before the building, whose errors already quote matio's last message.
    installMatioLog();
    for (const MatOut& v : vars)
        if (!validMatName(v.name)) throw FileError(path, fmt::format("invalid variable name '{}'", v.name));
    Builder builder(path);
    // Declared after the builder, so destroyed before it: the variables go while the text buffers
    // they point to still exist.
    std::vector<VarPtr> built;
    built.reserve(vars.size());
    for (const MatOut& v : vars) built.push_back(builder.build(v));

    // Declared before `mat`, so that on an exception matio's handle is closed before the output
    // goes.
    OutputFile out(path);
    const std::string written = out.nameForLibrary();
    out.throwIfFailed("cannot be created");
    MatPtr mat(Mat_CreateVer(written.c_str(), nullptr, MAT_FT_MAT5));
    if (!mat) throw FileError(path, "cannot be created" + matioDetail());
    for (std::size_t i = 0; i < built.size(); ++i) {
        const VarPtr& v = built[i];
        if (Mat_VarWrite(mat.get(), v.get(), vars[i].compressed ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE) != 0) {
            // Cut short by the system, or refused by matio itself.
            if (out.reasonWrittenShort() != 0) refuseWrittenShort(out);
            throw FileError(path, fmt::format("variable {} could not be written{}", v->name, matioDetail()));
        }
    }
    // Closed by hand because MatClose drops the result, and a failure may show only here. It also
    // has to precede the check, which opens the file by name.
    if (Mat_Close(mat.release()) != 0) refuseWrittenShort(out);
    checkWritten(out, written, vars);
    out.commit();
    out.throwIfFailed("cannot be created");
}

}  // namespace veld
