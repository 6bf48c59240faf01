/*
 * Factorises a sparse symmetric matrix, stored as its upper triangle in compressed columns, into L
 * D L^T and solves with L. The calls build on each other: fillReducingOrder finds the pivot of
 * each node, renumber moves the pattern to pivot order, FactorPattern::build lays out L, and
 * factorize fills in the values. The same pattern serves any number of value sets. Forward solves
 * then run either over blocks of full vectors (forwardSolve) or only over the pivots an
 * observation point reaches (ObservationPaths). The one state shared between threads is the
 * running order, guarded by its mutex.
 */
#include "forward/ldlfactor.hpp"

#include "base/error.hpp"

#include <cholmod.h>
#include <fmt/printf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <limits>
#include <new>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace veld::fe {

namespace {

// Rows or columns between two looks at a stop.
constexpr int kStopEvery = 4096;

// Pairs cholmod_start with cholmod_finish, so the workspace is released also when an exception
// leaves orderOf. Copying is ruled out because two copies would both finish the same workspace.
struct CholmodCommon {
    cholmod_common c;
    CholmodCommon() { cholmod_start(&c); }
    ~CholmodCommon() { cholmod_finish(&c); }
    CholmodCommon(const CholmodCommon&) = delete;
    CholmodCommon& operator=(const CholmodCommon&) = delete;
};

}  // namespace

// The factorisations are simplicial and our own (FactorPattern), their
// pattern and workspace kept for the mesh; the forward solves serve the
// observation points along their paths (ObservationPaths). On one thread the
// library's supernodal factors (BLAS, and OpenMP threads unless
// OMP_THREAD_LIMIT=1) were no faster even at 45 000 to 80 000 nodes, and much
// slower on small meshes.
namespace {

// Returns the inverse permutation: the pivot number of each node. The matrix header only borrows p
// and i, hence the const_casts. The flags set below promise CHOLMOD an upper triangle (stype 1)
// whose row indices ascend within each column.
std::vector<int> orderOf(const std::vector<int>& p, const std::vector<int>& i) {
    const int nn = static_cast<int>(p.size()) - 1;
    CholmodCommon common;
    cholmod_common* cm = &common.c;
    cholmod_sparse A0{};
    A0.nrow = A0.ncol = nn;
    A0.nzmax = p[nn];
    A0.p = const_cast<int*>(p.data());
    A0.i = const_cast<int*>(i.data());
    A0.stype = 1;
    A0.itype = CHOLMOD_INT;
    A0.xtype = CHOLMOD_PATTERN;
    A0.dtype = CHOLMOD_DOUBLE;
    A0.sorted = 1;
    A0.packed = 1;
    cm->nmethods = 0;
    cm->postorder = 1;
    cholmod_factor* L0 = cholmod_analyze(&A0, cm);
    // Memory running out is named, with its figures, where it is caught.
    if (!L0 && cm->status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
    if (!L0) throw Error("The forward calculation: the symbolic analysis of its element system failed");
    std::vector<int> pinv(nn);
    // Perm[k] is the node eliminated as number k. Perm = {2, 0, 1} therefore gives pinv = {1, 2,
    // 0}.
    for (int k = 0; k < nn; ++k) pinv[static_cast<const int*>(L0->Perm)[k]] = k;
    cholmod_free_factor(&L0, cm);
    return pinv;
}

// An order found on a thread of its own, which owns what it works on; all
// but p and i (read by the thread) guarded by the running order's mutex.
struct OrderJob {
    // The pattern is copied in before the thread starts. It is then read without the lock by the
    // thread and under the lock by callers comparing patterns, so it may only be emptied under the
    // lock.
    std::vector<int> p, i, pinv;
    std::exception_ptr error;
    double bytes = 0;
    bool done = false;
};

// The order running on a thread of its own, until it ends. Never destroyed:
// a thread left running may end after the program's statics.
struct RunningOrder {
    std::mutex mutex;
    std::condition_variable ended;
    std::shared_ptr<OrderJob> job;
};

RunningOrder& runningOrder() {
    static RunningOrder* running = new RunningOrder;
    return *running;
}

// Body of the detached thread. The long analysis runs without the lock. Its exceptions are caught
// and kept for the waiting callers, because one that left the thread would end the program.
void findOrder(const std::shared_ptr<OrderJob>& job) {
    std::vector<int> pinv;
    std::exception_ptr error;
    try {
        pinv = orderOf(job->p, job->i);
    } catch (...) {
        error = std::current_exception();
    }
    RunningOrder& running = runningOrder();
    std::lock_guard<std::mutex> lock(running.mutex);
    job->pinv = std::move(pinv);
    job->error = error;
    // Swapping with an empty vector gives the memory back at once, though waiting callers may
    // still hold the job.
    std::vector<int>().swap(job->p);
    std::vector<int>().swap(job->i);
    job->done = true;
    // Frees the slot for the next order. The job itself lives on through the shared pointers of
    // this function and of those who wait for it.
    running.job.reset();
    running.ended.notify_all();
}

}  // namespace

double orderBytes(double n, double nnz) {
    // nnz counts one triangle with its diagonal, so both triangles hold 2 nnz - n entries. For n =
    // 1000 and nnz = 4000 that is 7000, and the estimate is 4 * (16800 + 20000) = 147200 bytes.
    const double fullPattern = 2 * nnz - n;
    return 4 * (2.4 * fullPattern + 20 * n);
}

// Stays above zero after a stopped caller has left, since the detached order goes on working. An
// order computed on the caller's own thread is not counted.
double runningOrderBytes() {
    RunningOrder& running = runningOrder();
    std::lock_guard<std::mutex> lock(running.mutex);
    return running.job ? running.job->bytes : 0.0;
}

// The analysis cannot be interrupted from here, so with a stop function it runs on a detached
// thread and the caller polls. A stopped caller leaves the job running, and a later call with the
// same pattern joins it instead of starting again. At most one detached order runs at a time.
std::vector<int> fillReducingOrder(const std::vector<int>& p, const std::vector<int>& i,
                                   const std::function<bool()>& stop) {
    if (stopped(stop)) throw Stopped{};
    RunningOrder& running = runningOrder();
    std::unique_lock<std::mutex> lock(running.mutex);
    // Waits a little for the running order to end, looking at stop.
    auto waitAWhile = [&] {
        if (!stop) {
            running.ended.wait(lock);
            return;
        }
        running.ended.wait_for(lock, std::chrono::milliseconds(50));
        // stop runs without the lock, so findOrder can publish its result meanwhile. The state may
        // have changed on return, so callers of this lambda test their condition in a loop.
        lock.unlock();
        const bool asked = stop();
        lock.lock();
        if (asked) throw Stopped{};
    };
    std::shared_ptr<OrderJob> job;
    // Tested anew after each foreign order ends, since another waiting caller may have taken the
    // slot first.
    while (running.job && !job) {
        if (running.job->p == p && running.job->i == i) {
            job = running.job;
        } else {
            const OrderJob* other = running.job.get();
            while (running.job.get() == other) waitAWhile();
        }
    }
    if (!job) {
        // Without a stop function nothing needs polling: the order is computed on this thread,
        // with the lock released so that others are not held up.
        if (!stop) {
            lock.unlock();
            return orderOf(p, i);
        }
        job = std::make_shared<OrderJob>();
        job->p = p;
        job->i = i;
        job->bytes = 4.0 * double(p.size() + i.size()) + orderBytes(double(p.size()) - 1, double(i.size()));
        running.job = job;
        try {
            std::thread(findOrder, job).detach();
        } catch (const std::system_error&) {
            // No thread could be started, so the job is withdrawn and the work done here. The lock
            // has been held since the job was entered, so no other caller has seen it.
            running.job.reset();
            job.reset();
            lock.unlock();
            return orderOf(p, i);
        }
    }
    while (!job->done) waitAWhile();
    if (job->error) std::rethrow_exception(job->error);
    return job->pinv;
}

// Entry (i, j) moves to column max and row min of its two pivot numbers, which keeps it in the
// upper triangle. entryAt[q] is the new place of old entry q, so values can be carried over
// without sorting again. With p = {0, 1, 3}, i = {0, 0, 1} and pinv = {1, 0}, the result is pp =
// {0, 1, 3}, pi = {0, 0, 1}, entryAt = {2, 1, 0}.
void renumber(const std::vector<int>& p, const std::vector<int>& i, const std::vector<int>& pinv,
              std::vector<int>& pp, std::vector<int>& pi, std::vector<int>& entryAt,
              const std::function<bool()>& stop) {
    const int nn = static_cast<int>(p.size()) - 1, nnz = p[nn];
    pp.assign(nn + 1, 0);
    // Counts go one place to the right, so the running sum below turns them into column starts.
    for (int j = 0; j < nn; ++j)
        for (int q = p[j]; q < p[j + 1]; ++q) ++pp[std::max(pinv[i[q]], pinv[j]) + 1];
    for (int j = 0; j < nn; ++j) pp[j + 1] += pp[j];
    std::vector<std::pair<int, int>> entries(nnz);  // (row, entry in node order) per pivot entry
    std::vector<int> fill(pp.begin(), pp.end() - 1);
    for (int j = 0; j < nn; ++j)
        for (int q = p[j]; q < p[j + 1]; ++q) {
            const int a = pinv[i[q]], b = pinv[j];
            entries[fill[std::max(a, b)]++] = {std::min(a, b), q};
        }
    pi.resize(nnz);
    entryAt.resize(nnz);
    for (int j = 0; j < nn; ++j) {
        if (j % kStopEvery == 0 && stopped(stop)) throw Stopped{};
        std::sort(entries.begin() + pp[j], entries.begin() + pp[j + 1]);
        for (int q = pp[j]; q < pp[j + 1]; ++q) {
            pi[q] = entries[q].first;
            entryAt[entries[q].second] = q;
        }
    }
}

// Works in two passes over the rows: the first finds the elimination tree and the size of each
// column of L, the second places the entries. Column k of the input may hold only rows up to k, as
// renumber leaves them; a larger row would walk past the root of the tree.
void FactorPattern::build(const std::vector<int>& pp, const std::vector<int>& pi,
                          const std::function<void(std::int64_t entries)>& beforeAllocating,
                          const std::function<bool()>& stop) {
    n = static_cast<int>(pp.size()) - 1;
    parent.assign(n, -1);
    std::vector<int> flag(n, -1), count(n, 0), stack(n);
    // Finds the columns with an entry in row k of L by climbing the tree from each entry of the
    // matrix column until a node already flagged for k. Each climbed path is pushed in reverse
    // onto the back of the stack, so a column is visited before its ancestors. factorize depends
    // on that order.
    auto reach = [&](int k, auto&& visit) {  // the row's columns, leaves first
        int top = n;
        flag[k] = k;
        for (int q = pp[k]; q < pp[k + 1]; ++q) {
            int len = 0;
            for (int i = pi[q]; flag[i] != k; i = parent[i]) {
                stack[len++] = i;
                flag[i] = k;
            }
            while (len > 0) stack[--top] = stack[--len];
        }
        for (; top < n; ++top) visit(stack[top]);
    };
    for (int k = 0; k < n; ++k) {
        if (k % kStopEvery == 0 && stopped(stop)) throw Stopped{};
        flag[k] = k;
        for (int q = pp[k]; q < pp[k + 1]; ++q)
            for (int i = pi[q]; flag[i] != k; i = parent[i]) {
                // The first row k to reach a parentless column i is its topmost entry below the
                // diagonal, which makes k its parent.
                if (parent[i] < 0) parent[i] = k;
                ++count[i];
                flag[i] = k;
            }
    }
    std::int64_t entries = 0;
    for (int j = 0; j < n; ++j) entries += count[j];
    // Told the count before the arrays of that size are allocated, and before the test against the
    // int range, hence the 64-bit sum.
    if (beforeAllocating) beforeAllocating(entries);
    if (entries > std::numeric_limits<int>::max())
        throw Error(fmt::sprintf("The forward calculation: the factor would hold %.0f entries, more than %d",
                                 double(entries), std::numeric_limits<int>::max()));
    Lp.assign(n + 1, 0);
    for (int j = 0; j < n; ++j) Lp[j + 1] = Lp[j] + count[j];
    Li.resize(Lp[n]);
    rowAt.assign(1, 0);
    rowAt.reserve(static_cast<std::size_t>(n) + 1);
    rowCol.clear();
    rowSlot.clear();
    rowCol.reserve(static_cast<std::size_t>(entries));
    rowSlot.reserve(static_cast<std::size_t>(entries));
    std::fill(flag.begin(), flag.end(), -1);
    // The next free slot of each column. Rows are placed in ascending k, so the row indices within
    // each column of L ascend too.
    std::vector<int> next(Lp.begin(), Lp.end() - 1);
    for (int k = 0; k < n; ++k) {
        if (k % kStopEvery == 0 && stopped(stop)) throw Stopped{};
        reach(k, [&](int i) {
            rowCol.push_back(i);
            rowSlot.push_back(next[i]);
            Li[next[i]++] = k;
        });
        rowAt.push_back(static_cast<int>(rowCol.size()));
    }
}

// Computes L row by row, each row from a sparse triangular solve with the columns before it. y
// must come in as n zeros; every entry touched is cleared again, so it is zero on return as well.
// False means either a stop or an unusable pivot.
bool FactorPattern::factorize(const std::vector<int>& pp, const std::vector<int>& pi, const double* ax, double* Lx,
                              double* D, double* y, const std::function<bool()>& stop,
                              const std::function<void(double)>& advanced) const {
    for (int k = 0; k < n; ++k) {
        if (k % kStopEvery == 0) {
            if (stopped(stop)) return false;
            if (advanced) advanced(double(k) / n);
        }
        for (int q = pp[k]; q < pp[k + 1]; ++q) y[pi[q]] += ax[q];
        double dk = y[k];
        y[k] = 0;
        for (int t = rowAt[k]; t < rowAt[k + 1]; ++t) {
            const int i = rowCol[t], slot = rowSlot[t];
            const double yi = y[i];
            y[i] = 0;
            // Entries of column i before slot belong to rows above k and are already computed;
            // those from slot on are not.
            for (int q = Lp[i]; q < slot; ++q) y[Li[q]] -= Lx[q] * yi;
            // yi is still L(k, i) times D[i]. For the matrix [4 2; 2 3], yi = 2 and D[0] = 4 give
            // lki = 0.5 and dk = 3 - 0.5 * 2 = 2.
            const double lki = yi / D[i];
            dk -= lki * yi;
            Lx[slot] = lki;
        }
        // The negated test also refuses NaN. Negative pivots pass, as no square root is taken.
        if (!(dk != 0) || !std::isfinite(dk)) return false;
        D[k] = dk;
    }
    return true;
}

// A right-hand side with a few non-zeros changes only their pivots and the ancestors of these in
// the elimination tree. Those are gathered per point, and their union is numbered compactly so
// that solve needs no vectors of length n. The nodes must be given as pivot numbers.
void ObservationPaths::build(const FactorPattern& F, const std::vector<std::array<int, 4>>& nodes,
                             const std::vector<std::array<double, 4>>& weights, const std::function<bool()>& stop) {
    const int n = F.n;
    std::vector<std::vector<int>> own(nodes.size());
    std::vector<char> mark(n, 0);
    pivots.clear();
    for (std::size_t p = 0; p < nodes.size(); ++p) {
        if (stopped(stop)) throw Stopped{};
        for (int m = 0; m < 4; ++m)
            if (weights[p][m] != 0)
                for (int j = nodes[p][m]; j >= 0 && !mark[j]; j = F.parent[j]) {
                    mark[j] = 1;
                    own[p].push_back(j);
                }
        for (int j : own[p]) mark[j] = 0;
        // A parent has a higher number than its children, so ascending order handles each pivot
        // before those it updates.
        std::sort(own[p].begin(), own[p].end());
        pivots.insert(pivots.end(), own[p].begin(), own[p].end());
    }
    std::sort(pivots.begin(), pivots.end());
    pivots.erase(std::unique(pivots.begin(), pivots.end()), pivots.end());
    std::vector<int> local(n, -1);
    for (std::size_t r = 0; r < pivots.size(); ++r) local[pivots[r]] = static_cast<int>(r);
    below.clear();
    belowAt.assign(1, 0);
    for (int j : pivots) {
        // Each row of a column of L is an ancestor of that column, hence also in the union, and
        // its local number is never -1.
        for (int q = F.Lp[j]; q < F.Lp[j + 1]; ++q) below.push_back(local[F.Li[q]]);
        belowAt.push_back(static_cast<int>(below.size()));
    }
    path.clear();
    pathAt.assign(1, 0);
    for (const auto& o : own) {
        for (int j : o) path.push_back(local[j]);
        pathAt.push_back(static_cast<int>(path.size()));
    }
    starts.resize(nodes.size());
    for (std::size_t p = 0; p < nodes.size(); ++p)
        for (int m = 0; m < 4; ++m) starts[p][m] = weights[p][m] != 0 ? local[nodes[p][m]] : -1;
    startW = weights;
}

// Solves L y = w for each point, one column each, with the unit diagonal implied and no division
// by D. F must be the pattern given to build, since below pairs with the entries of Lx one for
// one.
void ObservationPaths::solve(const FactorPattern& F, const double* Lx, Eigen::MatrixXd& y) const {
    y.setZero(static_cast<Eigen::Index>(pivots.size()), static_cast<Eigen::Index>(starts.size()));
    for (Eigen::Index p = 0; p < y.cols(); ++p) {
        double* yp = y.col(p).data();
        for (int m = 0; m < 4; ++m)
            if (starts[p][m] >= 0) yp[starts[p][m]] += startW[p][m];
        for (int t = pathAt[p]; t < pathAt[p + 1]; ++t) {
            const int r = path[t];
            const double v = yp[r];
            if (v == 0) continue;
            const double* lx = Lx + F.Lp[pivots[r]];
            const int* rows = below.data() + belowAt[r];
            const int len = belowAt[r + 1] - belowAt[r];
            for (int q = 0; q < len; ++q) yp[rows[q]] -= lx[q] * v;
        }
    }
}

// The rows of a block are one vector of the compiler's, in the widest
// registers the processor has.
#if defined(__GNUC__) || defined(__clang__)
using BlockRow = double __attribute__((vector_size(kBlock * sizeof(double))));
#if defined(__x86_64__)
// Compiles the function once for each instruction set named; the fitting version is chosen when
// the program runs.
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void forwardSolve(const FactorPattern& F, const double* Lx, double* y) {
    const int* Lp = F.Lp.data();
    const int* Li = F.Li.data();
    const BlockRow zero{};
    for (int j = 0; j < F.n; ++j) {
        BlockRow v;
        // Copied through memcpy because y need not have the alignment of the vector type. y holds
        // kBlock right-hand sides side by side, pivot j starting at j * kBlock, and is overwritten
        // with the solution.
        std::memcpy(&v, y + static_cast<std::size_t>(j) * kBlock, sizeof v);
        const auto nonzero = v != zero;
        bool any = false;
        for (int r = 0; r < kBlock; ++r) any |= nonzero[r] != 0;
        // A column is skipped only if it is zero in every right-hand side of the block.
        if (!any) continue;
        for (int q = Lp[j]; q < Lp[j + 1]; ++q) {
            double* yi = y + static_cast<std::size_t>(Li[q]) * kBlock;
            BlockRow t;
            std::memcpy(&t, yi, sizeof t);
            t -= Lx[q] * v;
            std::memcpy(yi, &t, sizeof t);
        }
    }
}
#else
// The same solve in plain loops for other compilers. The rows of column j all lie below j, so yi
// never overlaps yj.
void forwardSolve(const FactorPattern& F, const double* Lx, double* y) {
    for (int j = 0; j < F.n; ++j) {
        const double* yj = y + static_cast<std::size_t>(j) * kBlock;
        bool any = false;
        for (int r = 0; r < kBlock; ++r) any |= yj[r] != 0;
        if (!any) continue;
        for (int q = F.Lp[j]; q < F.Lp[j + 1]; ++q) {
            double* yi = y + static_cast<std::size_t>(F.Li[q]) * kBlock;
            for (int r = 0; r < kBlock; ++r) yi[r] -= Lx[q] * yj[r];
        }
    }
}
#endif

}  // namespace veld::fe
