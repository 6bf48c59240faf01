/*
 * Reads and writes the file that keeps a sensitivity matrix S beside the node vectors xsave and
 * zsave of its grid, and converts S between its in-memory forms and a file value. Reading judges a
 * variable by its stated shape before accepting its values, and the node vectors read so far give
 * the cell count that S must match. An S that does not match is passed over and only its shape is
 * reported. S may lie as data by cells or as cells by data, and its shape tells which.
 */
#include "forward/senscache.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <type_traits>
#include <variant>

#include "base/memory.hpp"
#include "base/paths.hpp"
#include "data/gridlimits.hpp"

namespace veld {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

std::string sensCacheName(const std::string& datfile) { return replaceExtension(datfile, "-sens.mat"); }

// A TransposedSens goes out as its stored cells-by-data matrix with no mark of its own;
// sensFromMat finds the orientation again from the shape.
MatValue sensToMat(const Sensitivity& S) {
    return std::visit([](const auto& m) -> MatValue {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, TransposedSens>) return MatValue(m.St);
        else return MatValue(m);
    }, S);
}

Sensitivity sensFromMat(const MatRef& r, Index nd, Index nc) {
    const MatValue& v = r.value();
    if (const auto* s = v.sparse()) {
        // With 200 data and 5000 cells, a sparse 5000 x 200 matrix is kept as it lies and only
        // wrapped, while a dense one is transposed. When nd equals nc the shape cannot tell the
        // orientation, so the matrix is taken as data by cells.
        if (s->rows() == nc && s->cols() == nd && nd != nc) return TransposedSens{*s};
        return *s;
    }
    if (const auto* d = v.dense()) {
        if (d->rows() == nc && d->cols() == nd && nd != nc) return MatrixXd(d->transpose());
        return *d;
    }
    r.fail(fmt::format("expected a sensitivity matrix, found {}", v.describe()));
}

// Same rules as sensFromMat, but moves the matrix out of v, so v must not be used for its values
// afterwards. Only a dense cells-by-data matrix needs a second copy, for the transpose.
Sensitivity takeSensFromMat(MatValue& v, const std::string& file, Index nd, Index nc) {
    if (auto* s = v.sparse()) {
        if (s->rows() == nc && s->cols() == nd && nd != nc) return TransposedSens{std::move(*s)};
        return std::move(*s);
    }
    if (auto* d = v.dense()) {
        if (d->rows() == nc && d->cols() == nd && nd != nc)
            return namingOutOfMemory("Loading the sensitivity file", [&] { return Sensitivity(MatrixXd(d->transpose())); });
        return std::move(*d);
    }
    // Neither sparse nor dense: sensFromMat is called for its error, which names the file and S.
    return sensFromMat(MatRef(v, file, "S"), nd, nc);
}

namespace {
// Bytes reading a matrix takes at its peak: a dense one of doubles is read
// where it stays, any other passes through the reader's buffers (a sparse one
// through its entries, their triplets and the matrix built from them).
double readBytes(const MatShape& s) {
    if (s.sparse) return double(s.stored) * 64 + double(s.cols + 1) * 8;
    // Multiplied as doubles, so a huge stated shape cannot overflow an integer. A 200 x 5000
    // matrix counts 8 MB as doubles and 16 MB otherwise.
    const double n = double(s.rows) * double(s.cols);
    return s.doubles ? 8 * n : 16 * n;
}
}  // namespace

std::string sensCacheLacks(const SensCache& c) {
    std::string s;
    auto lacks = [&](bool absent, const char* name) {
        if (absent) s += (s.empty() ? "" : ", ") + std::string(name);
    };
    // An S that was found but did not fit has its shape in otherS and is not lacking. The result
    // is empty when nothing lacks, or for instance "S, zsave".
    lacks(!c.S && !c.otherS, "S");
    lacks(c.xsave.size() == 0, "xsave");
    lacks(c.zsave.size() == 0, "zsave");
    return s;
}

namespace {

// The values of a vector read so far; empty when it is none.
VectorXd vectorIn(const MatVars& read, const char* name) {
    const auto r = read.find(name);
    const MatrixXd* m = r ? r->value().dense() : nullptr;
    if (!m || (m->rows() != 1 && m->cols() != 1)) return {};
    return Eigen::Map<const VectorXd>(m->data(), m->size());
}

// With use null, neither the node counts nor the shape of S are held against a grid; the memory
// and finiteness checks apply either way.
SensCache readCache(const std::string& path, const SensCacheUse* use) {
    SensCache c;
    const std::string file = std::filesystem::path(path).filename().string();
    MatVars vars = namingOutOfMemory("Loading the sensitivity file", [&] {
        return readMat(path, {"xsave", "zsave", "S"}, [&](const std::string& name, const MatShape& shape,
                                                          const MatVars& read) {
            if (name != "S") {
                // A grid of n columns has n + 1 node positions, hence the one added to the limit.
                const Index most = (name == "xsave" ? kMaxGridColumns : kMaxGridLayers) + 1;
                if (use && double(shape.rows) * double(shape.cols) > double(most))
                    throw FileError(path, fmt::format("variable {}: states {}x{} nodes, more than a grid of the "
                                                      "programs has ({})",
                                                      name, shape.rows, shape.cols, most));
                return true;
            }
            if (use && !sensShapeFits(path, shape, use->data,
                                      use->cells(vectorIn(read, "xsave"), vectorIn(read, "zsave")))) {
                // A mismatch is no error here: c.S stays empty and the caller learns the shape
                // that was found.
                c.otherS = shape;
                return false;
            }
            requireMemory(readBytes(shape), fmt::format("the sensitivity file {} ({} x {})", file, shape.rows,
                                                        shape.cols));
            return true;
        });
    });
    if (auto r = vars.find("S")) {
        const MatValue& v = r->value();
        if (!v.dense() && !v.sparse()) r->fail(fmt::format("expected a sensitivity matrix, found {}", v.describe()));
        // A model is never made from a value that is not finite: such a file
        // serves as little as one cut short.
        const bool finite = v.dense() ? v.dense()->allFinite()
                                      : Eigen::Map<const VectorXd>(v.sparse()->valuePtr(), v.sparse()->nonZeros()).allFinite();
        if (!finite) throw IncompleteMatFile(path, "its variable S holds a value that is not finite");
        c.S = vars.take("S");
    }
    if (auto r = vars.find("xsave")) c.xsave = r->vector();
    if (auto r = vars.find("zsave")) c.zsave = r->vector();
    return c;
}

}  // namespace

// Throws only when S is no numeric matrix; a wrong size just returns false. For 200 data and 5000
// cells, 200 x 5000 and 5000 x 200 both fit.
bool sensShapeFits(const std::string& path, const MatShape& shape, Index data, Index cells) {
    if (shape.kind != MatValue::Kind::Dense && shape.kind != MatValue::Kind::Sparse)
        throw FileError(path, "variable S: expected a sensitivity matrix, found " + shape.describe());
    const auto rows = static_cast<Index>(shape.rows), cols = static_cast<Index>(shape.cols);
    return (rows == data && cols == cells) || (rows == cells && cols == data);
}

SensCache readSensCache(const std::string& path) { return readCache(path, nullptr); }

SensCache readSensCache(const std::string& path, const SensCacheUse& use) { return readCache(path, &use); }

namespace {
// S is stored as it is: it barely compresses, and compressing a large one
// takes longer than the run waits for it.
void writeCache(const std::string& path, MatOut S, const VectorXd& x, const VectorXd& z) {
    const MatValue xsave{MatrixXd(x)}, zsave{MatrixXd(z)};
    S.compressed = false;
    // The nodes are listed ahead of S because readCache needs them to judge its shape.
    writeMat(path, {{"xsave", xsave}, {"zsave", zsave}, std::move(S)});
}
}  // namespace

void writeSensCache(const std::string& path, const Sensitivity& S, const VectorXd& x, const VectorXd& z) {
    // The writer copies a sparse matrix's arrays.
    namingOutOfMemory("Writing the sensitivity file", [&] {
        std::visit([&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, TransposedSens>) writeCache(path, {"S", m.St}, x, z);
            else writeCache(path, {"S", m}, x, z);
        }, S);
    });
}

void writeSensCache(const std::string& path, Eigen::Map<const MatrixXd> S, const VectorXd& x, const VectorXd& z) {
    writeCache(path, {"S", S}, x, z);
}

// The tolerance is absolute and applies node by node: with tol 0.01, 5.0 matches 5.005 but not
// 5.02. The negated comparison makes a NaN count as a difference.
bool sameGrid(const VectorXd& a, const VectorXd& b, double tol) {
    if (a.size() != b.size()) return false;
    for (Index i = 0; i < a.size(); ++i)
        if (!(std::abs(a(i) - b(i)) <= tol)) return false;
    return true;
}

}  // namespace veld
