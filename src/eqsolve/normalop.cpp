#include "eqsolve/normalop.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <cstdlib>
#include <thread>

#include <sys/resource.h>

#include <fmt/printf.h>

#include "base/error.hpp"

namespace veld {
namespace {

using Eigen::Index;

// Below this many matrix entries a product is too short to share.
constexpr double kTeamEntries = 2e5;

// A dense A up to this size is copied turned: read along its columns a
// product takes about two thirds of the time of the row walk, and the copy
// costs little memory. A larger one is read where it lies.
constexpr double kTurnedCopyBytes = 64.0 * (1 << 20);

// Data of a sub-block of A^T (cells x data): about 256 kB, so that the block
// read for q is still in the core's cache when it is read again for w.
Index blockData(Index nc) { return std::clamp<Index>(32768 / std::max<Index>(nc, 1), 8, 256); }

// Rows of a sub-block of a dense data x cells A, read where it lies: each
// column gives a segment of that many values, one datum count apart. About
// 2 MB, so that the block is still cached for w; at least 16 rows, so that a
// segment fills whole cache lines and is worth fetching ahead.
Index blockRows(Index nc) { return std::clamp<Index>((Index(1) << 18) / std::max<Index>(nc, 1), 16, 256); }

// A^T, copied in tiles so that both matrices are read and written in lines.
Eigen::MatrixXd turned(const Eigen::MatrixXd& A) {
    constexpr Index t = 32;
    Eigen::MatrixXd At(A.cols(), A.rows());
    for (Index j0 = 0; j0 < A.cols(); j0 += t)
        for (Index i0 = 0; i0 < A.rows(); i0 += t) {
            const Index nj = std::min(t, A.cols() - j0), ni = std::min(t, A.rows() - i0);
            At.block(j0, i0, nj, ni) = A.block(i0, j0, ni, nj).transpose();
        }
    return At;
}

inline void prefetch(const double* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Rows [0, nr) of the column-major block a (leading dimension lda, nc
// columns): q = d .* (a v), and w += a^T (d .* q); u is scratch of nr values.
// Four columns at a time for q, the segments of the next four fetched ahead.
void rowBlock(const double* a, Index lda, Index nr, Index nc, const double* v, const double* d, double* q,
              double* u, double* w) {
    std::fill(q, q + nr, 0.0);
    Index j = 0;
    for (; j + 4 <= nc; j += 4) {
        for (Index k = j + 4; k < std::min(j + 8, nc); ++k) {
            const double* c = a + k * lda;
            for (Index i = 0; i < nr; i += 8) prefetch(c + i);
            prefetch(c + nr - 1);
        }
        const double *c0 = a + j * lda, *c1 = c0 + lda, *c2 = c1 + lda, *c3 = c2 + lda;
        const double v0 = v[j], v1 = v[j + 1], v2 = v[j + 2], v3 = v[j + 3];
        for (Index i = 0; i < nr; ++i) q[i] += c0[i] * v0 + c1[i] * v1 + c2[i] * v2 + c3[i] * v3;
    }
    for (; j < nc; ++j) {
        const double* c = a + j * lda;
        for (Index i = 0; i < nr; ++i) q[i] += c[i] * v[j];
    }
    for (Index i = 0; i < nr; ++i) {
        q[i] *= d[i];
        u[i] = d[i] * q[i];
    }
    const Eigen::Map<const Eigen::VectorXd> um(u, nr);
    for (j = 0; j < nc; ++j) w[j] += Eigen::Map<const Eigen::VectorXd>(a + j * lda, nr).dot(um);
}

// This process's own share of the load average: its CPU use, averaged with
// the kernel's one-minute decay. Without it a long run would count its own
// teams as other work and shrink them.
double ownLoad() {
    static std::mutex m;
    static bool started = false;
    static double share = 0, lastWall = 0, lastCpu = 0;
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    const double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard lock(m);
    if (!started) {
        // What ran before the first team, spread over the averaging minute.
        share = cpu / 60;
        started = true;
    } else if (wall > lastWall) {
        const double decay = std::exp(-(wall - lastWall) / 60);
        share = share * decay + (cpu - lastCpu) / (wall - lastWall) * (1 - decay);
    }
    lastWall = wall;
    lastCpu = cpu;
    return share;
}

// The cores that other work leaves free (the hardware threads less the load
// average of the last minute without this process's share, at least one): a
// team larger than that waits, every iteration, for members the system does
// not run.
unsigned freeCores() {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    double load[1] = {0};
    if (getloadavg(load, 1) != 1) return hw;
    const double others = std::max(0.0, load[0] - ownLoad());
    const double free = double(hw) - std::floor(others + 0.1);
    return static_cast<unsigned>(std::clamp(free, 1.0, double(hw)));
}

Eigen::VectorXd weightsPerDatum(const char* who, const Eigen::VectorXd& D, Index nd) {
    if (D.size() == 1) return Eigen::VectorXd::Constant(nd, D(0));
    if (D.size() != nd) throw Error(fmt::sprintf("%s: %d data weights for %d data", who, D.size(), nd));
    return D;
}

}  // namespace

namespace {
// Slabs of rows, each with its own partial sums: fixed by the data count, so
// that the sums do not depend on the threads.
Index slabsOf(Index nd) { return std::clamp<Index>((nd + 63) / 64, 1, 16); }
}  // namespace

double NormalProduct::workBytes(Index nd, Index nc, bool sparse, double nonZeros, bool transposed, Index columns) {
    using StorageIndex = RowSparse::StorageIndex;
    double copy = 0;
    if (!transposed) {
        if (sparse) copy = nonZeros * double(sizeof(double) + sizeof(StorageIndex)) + double(nd + 1) * sizeof(StorageIndex);
        else if (8.0 * double(nd) * double(nc) <= kTurnedCopyBytes) copy = 8.0 * double(nd) * double(nc);
    }
    return copy + 8.0 * double(nc) * double(columns) * double(slabsOf(nd)) + 8.0 * double(nd);
}

NormalProduct::NormalProduct(Storage s, Index nd, Index nc, const Eigen::VectorXd& D, unsigned threads)
    : store_(std::move(s)), nd_(nd), nc_(nc), d_(weightsPerDatum("The CGLS solver", D, nd)) {
    slabs_ = slabsOf(nd);
    if (threads == 0) {
        threads = freeCores();
        if (double(nd) * double(nc) < kTeamEntries) threads = 1;
    }
    threads = static_cast<unsigned>(std::min<Index>(threads, slabs_));
    if (threads > 1) team_ = std::make_unique<WorkTeam>(threads);
}

NormalProduct::NormalProduct(const Eigen::MatrixXd& A, const Eigen::VectorXd& D, unsigned threads)
    : NormalProduct(DenseRows{&A}, A.rows(), A.cols(), D, threads) {
    if (8.0 * double(A.size()) <= kTurnedCopyBytes) {
        auto At = std::make_shared<Eigen::MatrixXd>(turned(A));
        store_ = DenseTurned{At.get(), At};
    }
}

NormalProduct::NormalProduct(const SpMat& A, const Eigen::VectorXd& D, unsigned threads)
    : NormalProduct(DenseRows{nullptr}, A.rows(), A.cols(), D, threads) {
    auto rows = std::make_shared<RowSparse>(A);
    rows->makeCompressed();
    store_ = SparseRows{rows.get(), rows};
}

NormalProduct NormalProduct::transposed(const Eigen::MatrixXd& At, const Eigen::VectorXd& D, unsigned threads) {
    return NormalProduct(DenseTurned{&At, nullptr}, At.cols(), At.rows(), D, threads);
}

NormalProduct NormalProduct::inPlace(const Eigen::MatrixXd& A, const Eigen::VectorXd& D, unsigned threads) {
    return NormalProduct(DenseRows{&A}, A.rows(), A.cols(), D, threads);
}

NormalProduct NormalProduct::transposed(const SpMat& At, const Eigen::VectorXd& D, unsigned threads) {
    return NormalProduct(SparseTurned{&At}, At.cols(), At.rows(), D, threads);
}

NormalProduct::NormalProduct(NormalProduct&&) noexcept = default;
NormalProduct& NormalProduct::operator=(NormalProduct&&) noexcept = default;
NormalProduct::~NormalProduct() = default;

Index NormalProduct::blockSize() const {
    return std::holds_alternative<DenseRows>(store_) ? blockRows(nc_) : blockData(nc_);
}

template <class Block>
void NormalProduct::run(Index cols, Block&& slab, Eigen::MatrixXd& W) {
    partial_.resize(nc_, cols * slabs_);
    auto job = [&](std::uint32_t item) {
        const Index s = item;
        auto acc = partial_.middleCols(s * cols, cols);
        acc.setZero();
        slab(nd_ * s / slabs_, nd_ * (s + 1) / slabs_, acc);
    };
    if (team_)
        team_->forEach(static_cast<std::uint32_t>(slabs_), job);
    else
        for (Index s = 0; s < slabs_; ++s) job(static_cast<std::uint32_t>(s));
    W = partial_.leftCols(cols);
    for (Index s = 1; s < slabs_; ++s) W += partial_.middleCols(s * cols, cols);
}

void NormalProduct::apply(const Eigen::VectorXd& v, Eigen::VectorXd& q, Eigen::VectorXd& w) {
    Eigen::MatrixXd Q, W;
    if (v.size() != nc_) throw Error(fmt::sprintf("The CGLS solver: %d values for %d cells", v.size(), nc_));
    q.resize(nd_);
    const Index h = blockSize();
    auto slab = [&](Index r0, Index r1, auto acc) {
        auto w1 = acc.col(0);
        std::visit(
            [&](const auto& st) {
                using T = std::decay_t<decltype(st)>;
                Eigen::VectorXd u;
                if constexpr (std::is_same_v<T, DenseRows>) u.resize(h);
                for (Index b = r0; b < r1; b += h) {
                    const Index nr = std::min(h, r1 - b);
                    auto qb = q.segment(b, nr);
                    const auto db = d_.segment(b, nr);
                    if constexpr (std::is_same_v<T, DenseRows>) {
                        rowBlock(st.A->data() + b, st.A->outerStride(), nr, nc_, v.data(), db.data(), qb.data(), u.data(),
                                 w1.data());
                    } else if constexpr (std::is_same_v<T, DenseTurned>) {
                        const auto blk = st.At->middleCols(b, nr);
                        qb.noalias() = blk.transpose() * v;
                        qb.array() *= db.array();
                        w1.noalias() += blk * (db.array() * qb.array()).matrix();
                    } else {
                        for (Index i = b; i < b + nr; ++i) {
                            double s = 0;
                            if constexpr (std::is_same_v<T, SparseRows>) {
                                for (RowSparse::InnerIterator it(*st.A, i); it; ++it) s += it.value() * v(it.col());
                                q(i) = d_(i) * s;
                                const double f = d_(i) * q(i);
                                for (RowSparse::InnerIterator it(*st.A, i); it; ++it) w1(it.col()) += it.value() * f;
                            } else {
                                for (SpMat::InnerIterator it(*st.At, i); it; ++it) s += it.value() * v(it.row());
                                q(i) = d_(i) * s;
                                const double f = d_(i) * q(i);
                                for (SpMat::InnerIterator it(*st.At, i); it; ++it) w1(it.row()) += it.value() * f;
                            }
                        }
                    }
                }
            },
            store_);
    };
    run(1, slab, W);
    w = W.col(0);
}

void NormalProduct::apply(const Eigen::MatrixXd& V, Eigen::MatrixXd& Q, Eigen::MatrixXd& W) {
    if (V.rows() != nc_) throw Error(fmt::sprintf("The CGLS solver: %d values for %d cells", V.rows(), nc_));
    const Index K = V.cols();
    Q.resize(nd_, K);
    if (K == 0) {
        W.resize(nc_, 0);
        return;
    }
    const Index h = blockSize();
    auto slab = [&](Index r0, Index r1, auto acc) {
        std::visit(
            [&](const auto& st) {
                using T = std::decay_t<decltype(st)>;
                Eigen::MatrixXd dq;
                for (Index b = r0; b < r1; b += h) {
                    const Index nr = std::min(h, r1 - b);
                    auto Qb = Q.middleRows(b, nr);
                    const auto db = d_.segment(b, nr);
                    if constexpr (std::is_same_v<T, DenseRows>) {
                        const auto blk = st.A->middleRows(b, nr);
                        Qb.noalias() = db.asDiagonal() * (blk * V);
                        dq.noalias() = db.asDiagonal() * Qb;
                        acc.noalias() += blk.transpose() * dq;
                    } else if constexpr (std::is_same_v<T, DenseTurned>) {
                        const auto blk = st.At->middleCols(b, nr);
                        Qb.noalias() = db.asDiagonal() * (blk.transpose() * V);
                        dq.noalias() = db.asDiagonal() * Qb;
                        acc.noalias() += blk * dq;
                    } else {
                        Eigen::RowVectorXd s(K);
                        for (Index i = b; i < b + nr; ++i) {
                            s.setZero();
                            if constexpr (std::is_same_v<T, SparseRows>) {
                                for (RowSparse::InnerIterator it(*st.A, i); it; ++it) s += it.value() * V.row(it.col());
                                Q.row(i) = d_(i) * s;
                                s = d_(i) * Q.row(i);
                                for (RowSparse::InnerIterator it(*st.A, i); it; ++it) acc.row(it.col()) += it.value() * s;
                            } else {
                                for (SpMat::InnerIterator it(*st.At, i); it; ++it) s += it.value() * V.row(it.row());
                                Q.row(i) = d_(i) * s;
                                s = d_(i) * Q.row(i);
                                for (SpMat::InnerIterator it(*st.At, i); it; ++it) acc.row(it.row()) += it.value() * s;
                            }
                        }
                    }
                }
            },
            store_);
    };
    run(K, slab, W);
}

}  // namespace veld
