// The resolution analysis's Cancel and what its child processes cost: on the
// sizes of a 2 km survey (401 electrodes 5 m apart, 7390 Wenner data, 402 x 11
// cells) the time from a Cancel, pressed at several moments during the
// generalised decomposition, to the end of the call (the target is 2 s at
// most); and on a smaller analysis the decomposition and the resolution
// matrices computed here and in a child process, side by side.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <vector>

#include "base/memory.hpp"
#include "base/progress.hpp"
#include "cancelling.hpp"
#include "inversion/smooth.hpp"
#include "resolution/resmatrix.hpp"
#include "support/random.hpp"

namespace {

using namespace veld;
using Eigen::MatrixXd;

// The first-order smoothness of an nx x nz grid, its two parts stacked.
Eigen::SparseMatrix<double> smoothness(Eigen::Index nx, Eigen::Index nz) {
    const FirstOrderSmoothness s = smooth2d1st(nx, nz);
    std::vector<Eigen::Triplet<double>> t;
    for (const auto* part : {&s.Cx, &s.Cz}) {
        const Eigen::Index offset = part == &s.Cx ? 0 : s.Cx.rows();
        for (int k = 0; k < part->outerSize(); ++k)
            for (Eigen::SparseMatrix<double>::InnerIterator it(*part, k); it; ++it)
                t.emplace_back(offset + it.row(), it.col(), it.value());
    }
    Eigen::SparseMatrix<double> F(s.Cx.rows() + s.Cz.rows(), nx * nz);
    F.setFromTriplets(t.begin(), t.end());
    return F;
}

void BM_CancelInsideGsvd(benchmark::State& state) {
    static const MatrixXd A = veld::testing::randomMatrix(7390, 402 * 11, 3, 0, 1);
    static const Eigen::SparseMatrix<double> F = smoothness(402, 11);
    bench::timeCancel(state, [&](Progress& p) { gsvdDecomposition(A, F, p); });
}
BENCHMARK(BM_CancelInsideGsvd)
    ->Arg(50)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// Processor seconds of this process and of its ended children.
double cpuSeconds() {
    double s = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage ru{};
        getrusage(who, &ru);
        s += double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    }
    return s;
}

// The SVD and the resolution matrices of 1500 data and 1200 cells, here
// (arg 0) and in a child process (arg 1); cpu_s counts the children's
// processor time too, which the machine's other work disturbs less than the
// wall time.
void BM_SvdAndMatrices(benchmark::State& state) {
    static const MatrixXd A = veld::testing::randomMatrix(1500, 1200, 4, 0, 1);
    const bool child = state.range(0) == 1;
    releaseMemory();  // the allocator set as the programs have it
    const double cpu0 = cpuSeconds();
    for (auto _ : state) {
        const Decomposition d = child ? svdDecomposition(A, noProgress()) : svdDecomposition(A);
        const Eigen::VectorXd f = filterFactors(d, d.s.size(), 1.0);
        const ResolutionMatrices r = child ? resolutionMatrices(d, f, noProgress()) : resolutionMatrices(d, f);
        benchmark::DoNotOptimize(r.RM.data());
    }
    state.counters["cpu_s"] = (cpuSeconds() - cpu0) / double(state.iterations());
}
BENCHMARK(BM_SvdAndMatrices)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
