#include "forward/sensitivity.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/message.hpp"
#include "base/stats.hpp"
#include "forward/hskern.hpp"

namespace veld {
namespace {

// Which pole pairs each datum needs, the distinct pairs numbered in the order
// of their first use.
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

PairPlan planPairs(const DataSet& N) {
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

// Scoped progress window: closed however the run ends.
class ProgressWindow {
public:
    ProgressWindow(Progress& p, bool shown, const char* title) : p_(p), shown_(shown) {
        if (shown_) {
            p_.start(title);
            p_.update(0.0);
        }
    }
    ~ProgressWindow() { close(); }
    void update(double f) {
        if (shown_) p_.update(f);
    }
    void close() {
        if (shown_) p_.close();
        shown_ = false;
    }

private:
    Progress& p_;
    bool shown_;
};

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

void sensitivityRows(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N,
                     const std::function<void(Eigen::Index l, const double* row)>& visit,
                     const SensRowOptions& opt) {
    checkSensGrid(x, z);
    const Eigen::Index nd = N.a.size();
    const PairPlan plan = planPairs(N);
    if (N.k.size() != nd && !(N.k.size() == 1 && nd > 0))
        throw Error(fmt::sprintf("Sensitivity: %d geometric factors for %d data", int(N.k.size()), int(nd)));
    if (!plan.pairs.empty() && N.elec.cols() < 2)
        throw Error("Sensitivity: the electrode table needs an x and a depth column");

    const Eigen::Index nc = (x.size() - 1) * (z.size() - 1);
    const int npairs = int(plan.pairs.size());
    const PoleKernel kernel = opt.kernel ? opt.kernel : PoleKernel([](const Eigen::VectorXd& xx, const Eigen::VectorXd& zz,
                                                                      const Eigen::Vector2d& p1, const Eigen::Vector2d& p2,
                                                                      double* out) { hskern(xx, zz, p1, p2, out); });
    const std::size_t bytes = std::size_t(nc) * sizeof(double);

    std::vector<std::unique_ptr<double[]>> store(npairs);
    std::vector<char> done(npairs, 0);
    std::mutex mu;
    std::condition_variable cv;
    std::size_t live = 0;
    int need = -1;
    bool stop = false;
    std::exception_ptr failure;
    std::atomic<int> next{0};

    auto worker = [&]() {
        for (;;) {
            const int p = next.fetch_add(1);
            if (p >= npairs) return;
            {
                // Pairs ahead of the datum being assembled wait while the
                // held kernels exceed the budget.
                std::unique_lock lk(mu);
                cv.wait(lk, [&] { return stop || p <= need || live + bytes <= opt.memoryBudget; });
                if (stop) return;
                live += bytes;
            }
            try {
                auto buf = std::make_unique<double[]>(std::size_t(nc));
                const auto& pr = plan.pairs[p];
                const Eigen::Vector2d p1(N.elec(pr[0], 0), N.elec(pr[0], 1));
                const Eigen::Vector2d p2(N.elec(pr[1], 0), N.elec(pr[1], 1));
                kernel(x, z, p1, p2, buf.get());
                std::lock_guard lk(mu);
                store[p] = std::move(buf);
                done[p] = 1;
                cv.notify_all();
            } catch (...) {
                std::lock_guard lk(mu);
                if (!failure) failure = std::current_exception();
                stop = true;
                cv.notify_all();
                return;
            }
        }
    };

    unsigned nthreads = opt.threads ? opt.threads : std::max(1u, std::thread::hardware_concurrency());
    nthreads = std::min<unsigned>(nthreads, unsigned(std::max(npairs, 0)));
    std::vector<std::thread> pool;
    auto finish = [&]() {
        {
            std::lock_guard lk(mu);
            stop = true;
        }
        cv.notify_all();
        for (auto& t : pool)
            if (t.joinable()) t.join();
        pool.clear();
    };
    struct Joiner {
        std::function<void()> f;
        ~Joiner() { f(); }
    } joiner{finish};
    for (unsigned t = 0; t < nthreads; ++t) pool.emplace_back(worker);

    std::vector<double> row(std::size_t(nc), 0.0);
    for (Eigen::Index l = 0; l < nd; ++l) {
        const int nt = plan.nterms[l];
        {
            std::unique_lock lk(mu);
            need = plan.maxPair[l];
            cv.notify_all();
            cv.wait(lk, [&] {
                if (stop) return true;
                for (int t = 0; t < nt; ++t)
                    if (!done[plan.terms[l][t].pair]) return false;
                return true;
            });
            if (failure) std::rethrow_exception(failure);
        }
        const double k = factorOf(N, l);
        std::fill(row.begin(), row.end(), 0.0);
        for (int t = 0; t < nt; ++t) {
            const double* s = store[plan.terms[l][t].pair].get();
            const double sg = plan.terms[l][t].sign;
            for (Eigen::Index c = 0; c < nc; ++c) row[c] += sg * s[c];
        }
        if (nt > 0)
            for (Eigen::Index c = 0; c < nc; ++c) row[c] *= k;
        visit(l, row.data());
        bool freed = false;
        for (int t = 0; t < nt; ++t) {
            const int p = plan.terms[l][t].pair;
            if (plan.lastUse[p] == l && store[p]) {
                std::lock_guard lk(mu);
                store[p].reset();
                live -= bytes;
                freed = true;
            }
        }
        if (freed) cv.notify_all();
    }
    finish();
    if (failure) std::rethrow_exception(failure);
}

TransposedSens spcalcsens2dt(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N, double sp,
                          Progress& progress, const SensRowOptions& opt) {
    checkSensGrid(x, z);
    const Eigen::Index nc = (x.size() - 1) * (z.size() - 1);
    const Eigen::Index nd = N.a.size();
    TransposedSens S;
    S.St.resize(nc, nd);
    S.St.reserve(Eigen::Index(std::llround(double(nd) * double(nc) / 10.0)));
    ProgressWindow win(progress, true, "Integrating Sensitivity matrix (sparse) ...");
    const Eigen::Index step = nd / 25;
    Eigen::Index count = step;
    sensitivityRows(
        x, z, N,
        [&](Eigen::Index l, const double* row) {
            S.St.startVec(l);
            for (Eigen::Index c = 0; c < nc; ++c)
                if (std::abs(row[c]) > sp) S.St.insertBack(c, l) = row[c];
            if (--count < 1) {
                win.update(double(l + 1) / double(nd));
                count = step;
            }
        },
        opt);
    S.St.finalize();
    win.close();
    return S;
}

Sensitivity calcsens2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N, const InvOptions& INV,
                       Progress& progress, const SensRowOptions& opt) {
    const auto t0 = std::chrono::steady_clock::now();
    if (INV.spsens && *INV.spsens > 0) {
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
    Eigen::MatrixXd S = Eigen::MatrixXd::Zero(nd, nc);
    if (loud) message("Sensitivity Integration...");
    ProgressWindow win(progress, loud, "Sensitivity integration");
    const Eigen::Index step = nd / 25;
    Eigen::Index count = step;
    sensitivityRows(
        x, z, N,
        [&](Eigen::Index l, const double* row) {
            S.row(l) = Eigen::Map<const Eigen::RowVectorXd>(row, nc);
            if (--count == 0) {
                win.update(double(l + 1) / double(nd));
                count = step;
            }
        },
        opt);
    win.close();
    if (loud) appendmessage(fmt::sprintf("ready(%.2f)", secondsSince(t0)));
    return S;
}

}  // namespace veld
