#pragma once
// The sensitivity cache file beside a data file: the matrix S and the grid
// (xsave, zsave) it belongs to. Both programs read and write it.
#include <functional>
#include <optional>
#include <string>

#include <Eigen/Dense>

#include "matfile/matfile.hpp"
#include "forward/sensmatrix.hpp"

namespace veld {

// Name of the cache file of a data file: the extension replaced by
// "-sens.mat", or "-sens.mat" appended to a name without extension.
std::string sensCacheName(const std::string& datfile);

// Dense data x cells, or sparse (a transposed one stored cells x data).
MatValue sensToMat(const Sensitivity& S);
// The matrix as stored; one whose rows are the cells (nc) and whose columns
// are the data (nd, nd != nc) is taken as stored transposed: a sparse one
// stays so, a dense one is turned.
Sensitivity sensFromMat(const MatRef& r, Eigen::Index nd, Eigen::Index nc);
// The same, taking the matrix over from v (read from file) instead of copying it.
Sensitivity takeSensFromMat(MatValue& v, const std::string& file, Eigen::Index nd, Eigen::Index nc);

// What a cache file holds.
struct SensCache {
    std::optional<MatValue> S;     // as stored; fitted to the data by sensFromMat
    Eigen::VectorXd xsave, zsave;  // empty when the file has none
    // An S of another shape than its reader can use, set aside at its header
    // unread: what it states.
    std::optional<MatShape> otherS;
};
// The variables of the three the file lacks, "S, xsave" say; empty when it
// holds every one (an S set aside counts as held).
std::string sensCacheLacks(const SensCache& c);

// The shapes a reader of a cache can use, stated before the file is read:
// S of `data` rows, one a datum, and as many columns as cells(xsave, zsave)
// counts in the grid the file holds (the vectors empty where it holds none),
// or stored the other way round; xsave and zsave of no more nodes than a grid
// of the programs has.
struct SensCacheUse {
    Eigen::Index data = 0;
    std::function<Eigen::Index(const Eigen::VectorXd& xsave, const Eigen::VectorXd& zsave)> cells;
    // S of `data` x `cells`, whatever grid the file holds.
    static SensCacheUse onCells(Eigen::Index data, Eigen::Index cells) {
        return {data, [cells](const Eigen::VectorXd&, const Eigen::VectorXd&) { return cells; }};
    }
};

// Whether a sensitivity whose header states `shape` is one of `data` x
// `cells`, either way round; a FileError naming path and variable S when it
// states no matrix.
bool sensShapeFits(const std::string& path, const MatShape& shape, Eigen::Index data, Eigen::Index cells);

// Reads S, xsave and zsave; a FileError when the file cannot be read or S is
// no matrix. A matrix that would not fit in memory is refused before it is
// read (MemoryShortage naming the file and the matrix's size). With `use`,
// an S of another shape is set aside at its header, before its data are
// inflated or allocated (otherS), and a grid longer than a grid of the
// programs is a FileError; the grid is read before S.
SensCache readSensCache(const std::string& path);
SensCache readSensCache(const std::string& path, const SensCacheUse& use);
// Writes xsave, zsave and S, replacing the file. S is written from where it
// lies, without a copy, and uncompressed.
void writeSensCache(const std::string& path, const Sensitivity& S, const Eigen::VectorXd& x,
                    const Eigen::VectorXd& z);
void writeSensCache(const std::string& path, Eigen::Map<const Eigen::MatrixXd> S, const Eigen::VectorXd& x,
                    const Eigen::VectorXd& z);

// Same number of boundaries, each differing by at most tol (orientation does
// not matter).
bool sameGrid(const Eigen::VectorXd& a, const Eigen::VectorXd& b, double tol = 0);

}  // namespace veld
