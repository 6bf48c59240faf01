/*
 * Provides the dense sensitivity matrix of a data set on a grid, either integrated row by row or
 * taken from a cache file. The cached matrix is used when both grid vectors and the matrix size
 * agree; any failed check leads to a fresh integration, whose result is written back to the cache.
 * That write happens before returning, or on another thread that borrows the matrix's storage.
 */
#include "veldbatch/batchsens.hpp"

#include <fmt/printf.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include <sys/stat.h>

#include "base/error.hpp"
#include "base/inputfile.hpp"
#include "base/memory.hpp"
#include "base/message.hpp"
#include "forward/hskern.hpp"
#include "forward/sensitivity.hpp"
#include "veldbatch/settings.hpp"

namespace veld::batch {

using Eigen::Index;

Eigen::MatrixXd calcsens2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N) {
    checkSensGrid(x, z);
    const Index nc = (x.size() - 1) * (z.size() - 1);
    // The last argument is the size of the result in bytes, 8 per entry: 500 data on 2000 cells
    // make 8,000,000. The row options are fitted before S is allocated.
    const SensRowOptions fitted = fitSensitivityRows(x, z, N, double(N.a.size()) * double(nc) * sizeof(double));
    return namingOutOfMemory("The sensitivity integration", [&] {
        const auto t0 = std::chrono::steady_clock::now();
        message("Sensitivity Integration...");
        Eigen::MatrixXd S(N.a.size(), nc);
        // Each row is copied into S inside the callback, so S does not depend on how long the row
        // buffer lives.
        sensitivityRows(x, z, N, [&](Index l, const double* row) { S.row(l) = Eigen::Map<const Eigen::RowVectorXd>(row, nc); },
                        fitted);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        message(fmt::sprintf("ready(%.2f)", secs));
        return S;
    });
}

Eigen::MatrixXd getsens2d(const std::string& datfile, const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                          const DataSet& N, std::FILE* out, std::future<void>* background) {
    const std::string cache = sensCacheName(datfile);
    // Grid vectors hold boundaries, one more than there are cells: 21 in x and 9 in z give 20 * 8
    // = 160 cells.
    const Index ll = (x.size() - 1) * (z.size() - 1);
    // Stays true unless both grid vectors match, and the size check further down can set it back
    // to true.
    bool calc = true;
    Eigen::MatrixXd S;
    std::optional<SensCache> found;
    if (struct stat st {}; statToRead(cache, st) == 0) {
        std::fputs("Sens-File found\n", out);
        // A file cut short, damaged, of other variables or too large to read
        // counts as none: its matrix is computed anew. One of another size is
        // set aside unread.
        try {
            found = readSensCache(cache, SensCacheUse::onCells(N.r.size(), ll));
        } catch (const FileError& e) {
            fmt::fprintf(out, "%s: recomputation will be necessary\n", e.what());
        } catch (const MemoryShortage& e) {
            fmt::fprintf(out, "%s: recomputation will be necessary\n", e.what());
        }
    }
    if (found) {
        SensCache& c = *found;
        // This only reports what is missing; the grid and size checks below decide whether to
        // recompute.
        if (const std::string lacks = sensCacheLacks(c); !lacks.empty())
            fmt::fprintf(out, "%s holds no %s: recomputation will be necessary\n", cache, lacks);
        // A missing vector is replaced by a single 0, so the comparison and the printed size still
        // have something to work on.
        const Eigen::VectorXd xsave = c.xsave.size() ? c.xsave : Eigen::VectorXd::Zero(1);
        const Eigen::VectorXd zsave = c.zsave.size() ? c.zsave : Eigen::VectorXd::Zero(1);
        if (sameGrid(x, xsave)) {
            if (sameGrid(z, zsave))
                calc = false;
            else
                std::fputs("z does not match\n", out);
        } else {
            std::fputs("x does not match\n", out);
            fmt::fprintf(out, "%d %d\n", static_cast<int>(x.size()), static_cast<int>(xsave.size()));
            if (x.size() == xsave.size()) {
                for (Index i = 0; i < x.size(); ++i) fmt::fprintf(out, "%g ", x(i) - xsave(i));
                std::fputs("\n", out);
            }
        }
        // Only a dense matrix with one row per datum serves.
        Index rows = 0, cols = 0;
        // Here just the dimensions are kept for the message; S stays empty and so fails the size
        // check.
        if (c.otherS) {
            rows = static_cast<Index>(c.otherS->rows);
            cols = static_cast<Index>(c.otherS->cols);
        } else if (c.S) {
            MatValue& v = *c.S;
            rows = v.dense() ? v.dense()->rows() : v.sparse()->rows();
            cols = v.dense() ? v.dense()->cols() : v.sparse()->cols();
            // Stored as needed: taken over, not copied.
            if (rows == N.r.size() && cols == ll && v.dense()) {
                S = std::move(*v.dense());
            } else {
                // A result that is not a dense matrix is dropped, which leaves S empty and forces
                // the recomputation.
                Sensitivity s = takeSensFromMat(v, cache, N.r.size(), ll);
                if (auto* d = std::get_if<Eigen::MatrixXd>(&s)) S = std::move(*d);
            }
            // Frees what the cached value still holds before a new matrix may be computed.
            c.S.reset();
        }
        // An S that was never filled is 0 x 0 and is caught here too, even when the grid matched.
        if (S.rows() != N.r.size() || S.cols() != ll) {
            fmt::fprintf(out, "%d %d %d %d %d %d\n", static_cast<int>(rows), static_cast<int>(cols),
                         static_cast<int>(N.r.size()), static_cast<int>(ll), static_cast<int>(x.size()),
                         static_cast<int>(z.size()));
            std::fputs("Size does not match\n", out);
            calc = true;
        }
    }
    if (calc) {
        S = batch::calcsens2d(x, z, N);
        // The task gets its own copies of cache, x and z because it can outlive this call; only
        // the matrix is borrowed.
        if (background) {
            // The writer reads S where its storage lies; moving S keeps it there.
            *background = std::async(std::launch::async,
                                     [cache, lent = Eigen::Map<const Eigen::MatrixXd>(S.data(), S.rows(), S.cols()),
                                      x, z] { writeSensCache(cache, lent, x, z); });
        } else {
            writeSensCache(cache, S, x, z);
        }
    }
    return S;
}

}  // namespace veld::batch
