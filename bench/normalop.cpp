// The one-pass product q = D S v, w = S^T D q of the CGLS solvers on dense
// sensitivities of the 200-electrode line's size (12 447 data x 4 488 cells,
// 447 MB, read where it lies) and of the 101-electrode Wenner line's (1 648 x
// 2 310, 30 MB, copied turned): each read in place and through a turned copy,
// on one thread and on all cores; and the setting up as the solvers do it
// (nothing for the large one, the turned copy for the small one).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <thread>

#include "eqsolve/normalop.hpp"

namespace {

const Eigen::MatrixXd& sensitivity(int size) {
    static std::map<int, Eigen::MatrixXd> S;
    auto it = S.find(size);
    if (it != S.end()) return it->second;
    const Eigen::Index nd = size == 0 ? 12447 : 1648, nc = size == 0 ? 4488 : 2310;
    Eigen::MatrixXd A(nd, nc);
    for (Eigen::Index j = 0; j < nc; ++j)
        for (Eigen::Index i = 0; i < nd; ++i)
            A(i, j) = std::sin(0.001 * double(i) + 0.37 * double(j)) * std::exp(-0.0005 * double(j));
    return S[size] = std::move(A);
}

const char* label(int size) { return size == 0 ? "12447 x 4488" : "1648 x 2310"; }

// range(0): size (0 large, 1 small); range(1): 0 in place, 1 turned copy;
// range(2): threads (0 all cores).
void BM_NormalProduct(benchmark::State& state) {
    const int size = int(state.range(0));
    const Eigen::MatrixXd& S = sensitivity(size);
    const Eigen::VectorXd D = Eigen::VectorXd::LinSpaced(S.rows(), 0.5, 2);
    const Eigen::VectorXd v = Eigen::VectorXd::LinSpaced(S.cols(), -1, 1);
    const unsigned threads =
        state.range(2) == 0 ? std::max(1u, std::thread::hardware_concurrency()) : unsigned(state.range(2));
    const bool turned = state.range(1) == 1;
    Eigen::MatrixXd St;
    if (turned) St = S.transpose();
    veld::NormalProduct op = turned ? veld::NormalProduct::transposed(St, D, threads)
                                    : veld::NormalProduct::inPlace(S, D, threads);
    Eigen::VectorXd q, w;
    for (auto _ : state) {
        op.apply(v, q, w);
        benchmark::DoNotOptimize(w.data());
    }
    state.SetLabel(std::string(label(size)) + (turned ? ", turned copy" : ", in place"));
    state.counters["GB/s"] = benchmark::Counter(double(S.size()) * 8 / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NormalProduct)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Setting the product up as the solvers do, once per solve.
void BM_NormalProductSetup(benchmark::State& state) {
    const int size = int(state.range(0));
    const Eigen::MatrixXd& S = sensitivity(size);
    const Eigen::VectorXd D = Eigen::VectorXd::Constant(1, 1.0);
    for (auto _ : state) {
        veld::NormalProduct op(S, D, 1);
        benchmark::DoNotOptimize(&op);
    }
    state.SetLabel(label(size));
}
BENCHMARK(BM_NormalProductSetup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
