// The one-pass product q = D S v, w = S^T D q of the CGLS solvers on a dense
// sensitivity of the 200-electrode line's size (12 447 data x 4 488 cells,
// 447 MB): S read where it is (as the solvers do), and a turned copy S^T for
// comparison, with the time the copy itself takes. Threads: 1 and all cores.
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "eqsolve/normalop.hpp"

namespace {

constexpr Eigen::Index kData = 12447, kCells = 4488;

const Eigen::MatrixXd& sensitivity() {
    static const Eigen::MatrixXd S = [] {
        Eigen::MatrixXd A(kData, kCells);
        for (Eigen::Index j = 0; j < kCells; ++j)
            for (Eigen::Index i = 0; i < kData; ++i)
                A(i, j) = std::sin(0.001 * double(i) + 0.37 * double(j)) * std::exp(-0.0005 * double(j));
        return A;
    }();
    return S;
}

unsigned threadsOf(const benchmark::State& state) {
    return state.range(1) == 0 ? std::max(1u, std::thread::hardware_concurrency()) : unsigned(state.range(1));
}

// state.range(0): 0 S in place, 1 the turned copy; range(1): threads (0 all).
void BM_NormalProduct(benchmark::State& state) {
    const Eigen::MatrixXd& S = sensitivity();
    const Eigen::VectorXd D = Eigen::VectorXd::LinSpaced(kData, 0.5, 2);
    const Eigen::VectorXd v = Eigen::VectorXd::LinSpaced(kCells, -1, 1);
    Eigen::MatrixXd St;
    if (state.range(0) == 1) St = S.transpose();
    veld::NormalProduct op = state.range(0) == 1 ? veld::NormalProduct::transposed(St, D, threadsOf(state))
                                                 : veld::NormalProduct(S, D, threadsOf(state));
    Eigen::VectorXd q, w;
    for (auto _ : state) {
        op.apply(v, q, w);
        benchmark::DoNotOptimize(w.data());
    }
    state.SetLabel(state.range(0) == 1 ? "turned copy" : "in place");
    state.counters["GB/s"] = benchmark::Counter(double(S.size()) * 8 / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NormalProduct)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The turned copy a solver would make of S before its first product.
void BM_TurnedCopy(benchmark::State& state) {
    const Eigen::MatrixXd& S = sensitivity();
    for (auto _ : state) {
        Eigen::MatrixXd St = S.transpose();
        benchmark::DoNotOptimize(St.data());
    }
}
BENCHMARK(BM_TurnedCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
