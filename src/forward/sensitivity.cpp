#include "forward/sensitivity.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "base/message.hpp"
#include "base/stats.hpp"
#include "base/textscan.hpp"
#include "base/workteam.hpp"
#include "forward/electrodes.hpp"
#include "forward/hskern.hpp"

namespace veld {
namespace {

// Which pole pairs each datum needs, the distinct pairs numbered in the order
// of their first use. Without sharing, a pair is distinct per datum: every
// datum computes its own.
struct PairPlan {
    struct Term {
        int pair;
        double sign;
    };
    std::vector<std::array<int, 2>> pairs;  // electrode rows, 0-based
    std::vector<std::array<Term, 4>> terms;
    std::vector<int> nterms;
    std::vector<int> maxPair;  // highest pair number a datum needs, -1 for none
    std::vector<Eigen::Index> lastUse;
};

PairPlan planPairs(const DataSet& N, bool share) {
    const Eigen::Index nd = N.a.size();
    if (N.b.size() != nd || N.m.size() != nd || N.n.size() != nd)
        throw Error(fmt::sprintf("Sensitivity: the electrode columns a, b, m, n differ in length (%d, %d, %d, %d)",
                                 int(nd), int(N.b.size()), int(N.m.size()), int(N.n.size())));
    const Eigen::Index ne = N.elec.rows();
    PairPlan plan;
    plan.terms.resize(nd);
    plan.nterms.assign(nd, 0);
    plan.maxPair.assign(nd, -1);
    std::unordered_map<std::uint64_t, int> index;
    auto electrode = [&](int e, Eigen::Index l) {
        if (e < 0 || e > ne)
            throw Error(fmt::sprintf("Sensitivity: electrode number %d of datum %d is not in the electrode table (%d electrodes)",
                                     e, int(l + 1), int(ne)));
        return e;
    };
    for (Eigen::Index l = 0; l < nd; ++l) {
        if (!share) index.clear();
        const int A = electrode(N.a(l), l), B = electrode(N.b(l), l);
        const int M = electrode(N.m(l), l), Nn = electrode(N.n(l), l);
        const std::array<std::array<int, 2>, 4> poles = {{{A, M}, {M, B}, {A, Nn}, {Nn, B}}};
        const double signs[4] = {1.0, -1.0, -1.0, 1.0};
        for (int t = 0; t < 4; ++t) {
            const int p = poles[t][0], q = poles[t][1];
            if (p == 0 || q == 0) continue;
            const int lo = std::min(p, q) - 1, hi = std::max(p, q) - 1;
            const std::uint64_t key = (std::uint64_t(std::uint32_t(lo)) << 32) | std::uint32_t(hi);
            auto [it, fresh] = index.try_emplace(key, int(plan.pairs.size()));
            if (fresh) {
                plan.pairs.push_back({lo, hi});
                plan.lastUse.push_back(l);
            }
            plan.lastUse[it->second] = l;
            plan.terms[l][plan.nterms[l]++] = {it->second, signs[t]};
            plan.maxPair[l] = std::max(plan.maxPair[l], it->second);
        }
    }
    return plan;
}

double factorOf(const DataSet& N, Eigen::Index l) { return N.k.size() == 1 ? N.k(0) : N.k(l); }

void checkFactors(const DataSet& N, const PairPlan& plan) {
    const Eigen::Index nd = N.a.size();
    if (N.k.size() != nd && !(N.k.size() == 1 && nd > 0))
        throw Error(fmt::sprintf("Sensitivity: %d geometric factors for %d data", int(N.k.size()), int(nd)));
    if (!plan.pairs.empty() && N.elec.cols() < 2)
        throw Error("Sensitivity: the electrode table needs an x and a depth column");
}

// Scoped progress window: closed however the run ends. It moves to the
// share of the nd data done after every step-th datum, never for step 0.
class ProgressWindow {
public:
    ProgressWindow(Progress& p, bool shown, const char* title, Eigen::Index nd, Eigen::Index step)
        : p_(p), shown_(shown), nd_(nd), step_(step), count_(step) {
        if (shown_) {
            p_.start(title);
            p_.update(0.0);
        }
    }
    ~ProgressWindow() { close(); }
    void rowDone(Eigen::Index l) {
        if (step_ == 0 || --count_ > 0) return;
        if (shown_) p_.update(double(l + 1) / double(nd_));
        count_ = step_;
    }
    void close() {
        if (shown_) p_.close();
        shown_ = false;
    }

private:
    Progress& p_;
    bool shown_;
    Eigen::Index nd_, step_, count_;
};

// A stop asked for ends the run here: through the progress on the thread
// that owns it, otherwise by throwing.
void stopIfAsked(Progress& progress, double fraction) {
    progress.checkpoint();
    if (progress.cancelled()) throw WorkCancelled("Sensitivity integration", fraction);
}

// Cells of one piece of a kernel: a long kernel is computed in pieces of
// whole layers, so that a stop is seen within the time of a piece. Cells do
// not depend on one another, so the pieces give the same values.
constexpr Eigen::Index kPieceCells = Eigen::Index(1) << 15;

// Pairs computed ahead of a datum within a budget of bytes.
int aheadPairs(std::size_t budget, std::size_t kernelBytes) {
    return int(std::min<std::size_t>(budget / std::max<std::size_t>(kernelBytes, 1), std::size_t(1) << 30));
}

// The most pair kernels held at once (computed and not yet released) when a
// datum that needs a pair not computed yet computes `ahead` pairs beyond its
// own: the run of sensitivityRows simulated.
std::size_t peakKernels(const PairPlan& plan, int ahead) {
    const int npairs = int(plan.pairs.size());
    std::vector<char> released(std::size_t(npairs), 0);
    std::size_t live = 0, peak = 0;
    int ready = 0;
    for (std::size_t l = 0; l < plan.terms.size(); ++l) {
        if (plan.maxPair[l] >= ready) {
            const int last = int(std::min<long long>(npairs - 1, (long long)plan.maxPair[l] + ahead));
            live += std::size_t(last + 1 - ready);
            ready = last + 1;
            peak = std::max(peak, live);
        }
        for (int t = 0; t < plan.nterms[l]; ++t) {
            const int p = plan.terms[l][t].pair;
            if (plan.lastUse[p] == Eigen::Index(l) && !released[p]) {
                released[p] = 1;
                --live;
            }
        }
    }
    return peak;
}

// Bytes of a run: the row, the kernels at their peak and the plan itself.
double rowsBytes(const PairPlan& plan, Eigen::Index nc, std::size_t budget) {
    const double kernel = double(nc) * sizeof(double);
    const double planBytes = double(plan.terms.size()) * (sizeof(PairPlan::Term) * 4 + 2 * sizeof(int) + sizeof(Eigen::Index)) +
                             double(plan.pairs.size()) * 64;
    return kernel + double(peakKernels(plan, aheadPairs(budget, std::size_t(kernel)))) * kernel + planBytes;
}

std::string sensSubject(Eigen::Index nd, Eigen::Index nc) {
    return fmt::sprintf("the sensitivity of %d data x %d cells", int(nd), int(nc));
}

// The kernels of the pole pairs, computed in order of their numbers by a
// team of threads, held until their last datum has been assembled; the
// buffers of released ones are used again.
class PairKernels {
public:
    PairKernels(const PairPlan& plan, const DataSet& N, const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                const PoleKernel& kernel, unsigned threads)
        : plan_(plan), N_(N), x_(x), z_(z), kernel_(kernel), nc_(std::size_t((x.size() - 1) * (z.size() - 1))),
          store_(plan.pairs.size()), team_(threads) {}

    int ready() const { return ready_; }  // the pairs below this number are computed
    const double* of(int p) const { return store_[p].get(); }

    // Computes the pairs from ready() up to end (exclusive) on the team; a
    // stop asked for meanwhile ends it (fraction: how far the rows came).
    void compute(int end, Progress& progress, double fraction) {
        for (int p = ready_; p < end; ++p) {
            if (spare_.empty()) {
                store_[p] = std::make_unique<double[]>(nc_);
            } else {
                store_[p] = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        const Eigen::Index nx = x_.size() - 1, nz = z_.size() - 1;
        const Eigen::Index layers = Eigen::Index(nc_) <= kPieceCells ? nz : std::max<Eigen::Index>(1, kPieceCells / nx);
        const Eigen::Index pieces = (nz + layers - 1) / layers;
        const int first = ready_;
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> failed{false};
        team_.forEach(std::uint32_t(Eigen::Index(end - first) * pieces), [&](std::uint32_t i) {
            if (failed || progress.cancelled()) return;
            if (std::this_thread::get_id() == caller) progress.checkpoint();
            const int p = first + int(Eigen::Index(i) / pieces);
            const Eigen::Index j0 = (Eigen::Index(i) % pieces) * layers, nl = std::min(layers, nz - j0);
            const auto& pr = plan_.pairs[p];
            const Eigen::Vector2d p1(N_.elec(pr[0], 0), N_.elec(pr[0], 1));
            const Eigen::Vector2d p2(N_.elec(pr[1], 0), N_.elec(pr[1], 1));
            double* out = store_[p].get() + j0 * nx;
            try {
                if (nl == nz) {
                    kernel_(x_, z_, p1, p2, out);
                } else {
                    const Eigen::VectorXd zs = z_.segment(j0, nl + 1);
                    kernel_(x_, zs, p1, p2, out);
                }
            } catch (...) {
                failed = true;
                throw;
            }
        });
        stopIfAsked(progress, fraction);
        ready_ = end;
    }

    void release(int p) {
        if (!store_[p]) return;
        spare_.push_back(std::move(store_[p]));
    }

private:
    const PairPlan& plan_;
    const DataSet& N_;
    const Eigen::VectorXd& x_;
    const Eigen::VectorXd& z_;
    const PoleKernel& kernel_;
    std::size_t nc_;
    std::vector<std::unique_ptr<double[]>> store_;
    std::vector<std::unique_ptr<double[]>> spare_;
    int ready_ = 0;
    WorkTeam team_;
};

// The row of datum l holds a value that is not a finite number: named with
// the first such cell.
Error notFinite(const DataSet& N, Eigen::Index l, const Eigen::VectorXd& x, const std::vector<double>& row) {
    const Eigen::Index nx = x.size() - 1;
    Eigen::Index c = 0;
    while (c + 1 < Eigen::Index(row.size()) && std::isfinite(row[std::size_t(c)])) ++c;
    return Error(fmt::sprintf("%s has a sensitivity that is not finite: %s in the cell of column %d, layer %d",
                              datumText(N, l), num("%g", row[std::size_t(c)]), int(c % nx + 1), int(c / nx + 1)));
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

void sensitivityRows(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N,
                     const std::function<void(Eigen::Index l, const double* row)>& visit,
                     const SensRowOptions& opt, Progress& progress) {
    checkSensGrid(x, z);
    const Eigen::Index nd = N.a.size();
    const PairPlan plan = planPairs(N, opt.keep);
    checkFactors(N, plan);

    const Eigen::Index nc = (x.size() - 1) * (z.size() - 1);
    const int npairs = int(plan.pairs.size());
    const PoleKernel kernel = opt.kernel ? opt.kernel : PoleKernel([](const Eigen::VectorXd& xx, const Eigen::VectorXd& zz,
                                                                      const Eigen::Vector2d& p1, const Eigen::Vector2d& p2,
                                                                      double* out) { hskern(xx, zz, p1, p2, out); });
    const int ahead = aheadPairs(opt.memoryBudget, std::size_t(nc) * sizeof(double));
    unsigned nthreads = opt.threads ? opt.threads : std::max(1u, std::thread::hardware_concurrency());
    nthreads = std::clamp<unsigned>(nthreads, 1, unsigned(std::max(npairs, 1)));
    PairKernels kernels(plan, N, x, z, kernel, nthreads);

    std::vector<double> row(std::size_t(nc), 0.0);
    for (Eigen::Index l = 0; l < nd; ++l) {
        const int nt = plan.nterms[l];
        // The pairs this datum needs and, within the budget, those after them.
        // Kept pairs that later data use again do not count: on a long line
        // they alone can exceed any budget and leave the team one pair a time.
        if (plan.maxPair[l] >= kernels.ready())
            kernels.compute(int(std::min<long long>(npairs - 1, (long long)plan.maxPair[l] + ahead)) + 1, progress,
                            double(l) / double(nd));
        const double k = factorOf(N, l);
        std::fill(row.begin(), row.end(), 0.0);
        for (int t = 0; t < nt; ++t) {
            const double* s = kernels.of(plan.terms[l][t].pair);
            const double sg = plan.terms[l][t].sign;
            for (Eigen::Index c = 0; c < nc; ++c) row[c] += sg * s[c];
        }
        if (nt > 0)
            for (Eigen::Index c = 0; c < nc; ++c) row[c] *= k;
        if (nt > 0 && !Eigen::Map<const Eigen::ArrayXd>(row.data(), nc).allFinite()) throw notFinite(N, l, x, row);
        visit(l, row.data());
        for (int t = 0; t < nt; ++t) {
            const int p = plan.terms[l][t].pair;
            if (plan.lastUse[p] == l) kernels.release(p);
        }
        if (l + 1 < nd) stopIfAsked(progress, double(l + 1) / double(nd));
    }
}

double sensitivityRowsBytes(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N,
                            const SensRowOptions& opt) {
    checkSensGrid(x, z);
    return rowsBytes(planPairs(N, opt.keep), (x.size() - 1) * (z.size() - 1), opt.memoryBudget);
}

SensRowOptions fitSensitivityRows(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N,
                                  double resultBytes, const SensRowOptions& opt) {
    checkSensGrid(x, z);
    const Eigen::Index nc = (x.size() - 1) * (z.size() - 1);
    const std::size_t kernel = std::size_t(nc) * sizeof(double);
    SensRowOptions o = opt;
    PairPlan plan = planPairs(N, o.keep);
    checkFactors(N, plan);
    const unsigned wanted = o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency());
    const double avail = memoryAvailableFor(resultBytes + rowsBytes(plan, nc, o.memoryBudget) + wanted * threadBytes());
    auto fits = [&] { return resultBytes + rowsBytes(plan, nc, o.memoryBudget) <= avail; };
    // Fewer kernels ahead give the same rows, only later; kernels computed
    // again for every datum that needs them, later still.
    while (o.memoryBudget > 0 && !fits()) o.memoryBudget = o.memoryBudget / 2 < kernel ? 0 : o.memoryBudget / 2;
    if (!fits() && o.keep) {
        o.keep = false;
        plan = planPairs(N, false);
    }
    // The least the run needs, refused when even that does not fit what the
    // look above found: a second look may find less, the resident memory
    // having grown meanwhile, and refuse a need that is not the least.
    const double need = resultBytes + rowsBytes(plan, nc, o.memoryBudget);
    if (!(need <= avail)) throw MemoryShortage(sensSubject(N.a.size(), nc), need, avail);
    // The team's stacks take address space too: fewer threads where they do
    // not fit beside the rest.
    const double room = std::floor(std::max(0.0, avail - need) / threadBytes());
    o.threads = unsigned(std::clamp<double>(room + 1, 1, double(wanted)));
    return o;
}

namespace {

// Room a sparse matrix of nd columns reserves for n entries: values, row
// numbers and the column starts.
double sparseReserveBytes(Eigen::Index nd, double n) {
    using StorageIndex = Eigen::SparseMatrix<double>::StorageIndex;
    return n * double(sizeof(double) + sizeof(StorageIndex)) + double(nd + 1) * sizeof(StorageIndex);
}

double sparseReserve(Eigen::Index nd, Eigen::Index nc) { return double(std::llround(double(nd) * double(nc) / 10.0)); }

bool sparsePath(const InvOptions& INV) { return INV.spsens && *INV.spsens > 0; }

}  // namespace

double sensitivityBytes(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N, const InvOptions& INV,
                        const SensRowOptions& opt) {
    checkSensGrid(x, z);
    const Eigen::Index nd = N.a.size(), nc = (x.size() - 1) * (z.size() - 1);
    const double matrix = sparsePath(INV) ? sparseReserveBytes(nd, sparseReserve(nd, nc))
                                          : double(nd) * double(nc) * sizeof(double);
    return matrix + sensitivityRowsBytes(x, z, N, opt);
}

TransposedSens spcalcsens2dt(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N, double sp,
                          Progress& progress, const SensRowOptions& opt) {
    checkSensGrid(x, z);
    const Eigen::Index nc = (x.size() - 1) * (z.size() - 1);
    const Eigen::Index nd = N.a.size();
    const double reserve = sparseReserve(nd, nc);
    const SensRowOptions fitted = fitSensitivityRows(x, z, N, sparseReserveBytes(nd, reserve), opt);
    return namingOutOfMemory("The sensitivity integration", [&] {
        TransposedSens S;
        S.St.resize(nc, nd);
        S.St.reserve(Eigen::Index(reserve));
        ProgressWindow win(progress, true, "Integrating Sensitivity matrix (sparse) ...", nd,
                           std::max<Eigen::Index>(nd / 25, 1));
        sensitivityRows(
            x, z, N,
            [&](Eigen::Index l, const double* row) {
                S.St.startVec(l);
                for (Eigen::Index c = 0; c < nc; ++c)
                    if (std::abs(row[c]) > sp) S.St.insertBack(c, l) = row[c];
                win.rowDone(l);
            },
            fitted, progress);
        S.St.finalize();
        win.close();
        return S;
    });
}

Sensitivity calcsens2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N, const InvOptions& INV,
                       Progress& progress, const SensRowOptions& opt) {
    const auto t0 = std::chrono::steady_clock::now();
    if (sparsePath(INV)) {
        message("Sensitivity Integration (sparse) ...");
        TransposedSens S = spcalcsens2dt(x, z, N, *INV.spsens, progress, opt);
        const double all = double(S.St.rows()) * double(S.St.cols());
        const double nnz = double(S.St.nonZeros());
        message(fmt::sprintf("ready(%ds) Elements: %s/%s(%.1f%%)", int(std::lround(secondsSince(t0))), int2hum(nnz),
                             int2hum(all), all > 0 ? 100.0 * nnz / all : 0.0));
        return S;
    }
    checkSensGrid(x, z);
    const bool loud = !(INV.silent && *INV.silent > 0);
    const Eigen::Index nc = (x.size() - 1) * (z.size() - 1);
    const Eigen::Index nd = N.a.size();
    const SensRowOptions fitted = fitSensitivityRows(x, z, N, double(nd) * double(nc) * sizeof(double), opt);
    return namingOutOfMemory("The sensitivity integration", [&] {
        Eigen::MatrixXd S = Eigen::MatrixXd::Zero(nd, nc);
        if (loud) message("Sensitivity Integration...");
        ProgressWindow win(progress, loud, "Sensitivity integration", nd, nd / 25);
        sensitivityRows(
            x, z, N,
            [&](Eigen::Index l, const double* row) {
                S.row(l) = Eigen::Map<const Eigen::RowVectorXd>(row, nc);
                win.rowDone(l);
            },
            fitted, progress);
        win.close();
        if (loud) appendmessage(fmt::sprintf("ready(%.2f)", secondsSince(t0)));
        return Sensitivity(std::move(S));
    });
}

}  // namespace veld
