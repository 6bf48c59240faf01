#pragma once
// The data part of the normal equations of the CGLS solvers, applied in one
// pass over the sensitivity where it is stored (no copy): for a cell vector v,
//   q = D A v   (weighted data)   and   w = A^T D q = A^T D^2 A v,
// row block by row block while the block is in cache, spread over a team of
// threads. Rows are cut into a fixed number of slabs, each with its own
// accumulator for w, summed in slab order at the end: the result does not
// depend on the number of threads.
#include <memory>
#include <variant>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "base/workteam.hpp"
#include "eqsolve/linop.hpp"

namespace veld {

class NormalProduct {
public:
    // A stored data x cells (dense or sparse); D data weights (one per datum,
    // or one for all). threads 0: the cores the load of the machine leaves
    // free (one for a small A). A dense A is read where it is, unless it is
    // small (up to 64 MB): that one is copied turned, data along its columns.
    // A sparse one is copied with its rows stored together.
    NormalProduct(const Eigen::MatrixXd& A, const Eigen::VectorXd& D, unsigned threads = 0);
    NormalProduct(const SpMat& A, const Eigen::VectorXd& D, unsigned threads = 0);
    // At stored cells x data.
    static NormalProduct transposed(const Eigen::MatrixXd& At, const Eigen::VectorXd& D, unsigned threads = 0);
    static NormalProduct transposed(const SpMat& At, const Eigen::VectorXd& D, unsigned threads = 0);

    NormalProduct(NormalProduct&&) noexcept;
    NormalProduct& operator=(NormalProduct&&) noexcept;
    ~NormalProduct();

    Eigen::Index data() const { return nd_; }
    Eigen::Index cells() const { return nc_; }

    // q = D A v, w = A^T D q; V may hold several columns (Q, W alike).
    void apply(const Eigen::VectorXd& v, Eigen::VectorXd& q, Eigen::VectorXd& w);
    void apply(const Eigen::MatrixXd& V, Eigen::MatrixXd& Q, Eigen::MatrixXd& W);

    // A dense data x cells A read where it is, whatever its size.
    static NormalProduct inPlace(const Eigen::MatrixXd& A, const Eigen::VectorXd& D, unsigned threads = 0);

    // Bytes a product over an A of nd data x nc cells (sparse with nonZeros
    // stored entries, or dense) holds for `columns` vectors at once: its copy
    // of A (a small dense A turned, a sparse one by rows; none of an A stored
    // transposed) and the partial sums of its slabs.
    static double workBytes(Eigen::Index nd, Eigen::Index nc, bool sparse, double nonZeros, bool transposed,
                            Eigen::Index columns);

private:
    using RowSparse = Eigen::SparseMatrix<double, Eigen::RowMajor>;
    struct DenseRows {  // A, data x cells, column-major
        const Eigen::MatrixXd* A;
    };
    struct DenseTurned {  // A^T, cells x data, column-major: datum i is column i
        const Eigen::MatrixXd* At;
        std::shared_ptr<Eigen::MatrixXd> owned;
    };
    struct SparseRows {  // datum i is row i
        const RowSparse* A;
        std::shared_ptr<RowSparse> owned;
    };
    struct SparseTurned {  // A^T, cells x data, column-major: datum i is column i
        const SpMat* At;
    };
    using Storage = std::variant<DenseRows, DenseTurned, SparseRows, SparseTurned>;

    NormalProduct(Storage s, Eigen::Index nd, Eigen::Index nc, const Eigen::VectorXd& D, unsigned threads);
    Eigen::Index blockSize() const;  // data per sub-block
    template <class Block>
    void run(Eigen::Index cols, Block&& slab, Eigen::MatrixXd& W);

    Storage store_;
    Eigen::Index nd_ = 0, nc_ = 0;
    Eigen::VectorXd d_;  // one weight per datum
    std::unique_ptr<WorkTeam> team_;
    Eigen::Index slabs_ = 1;
    Eigen::MatrixXd partial_;  // cells x (columns * slabs)
};

}  // namespace veld
