// Time of the 2-D forward response with every electrode a source, for lines
// of 24, 48 and 96 electrodes (dipole-dipole and Wenner data) on the default
// forward grid, with one thread and with all threads; and for the survey of
// 1026 data on 48 electrodes (Wenner a = 1..15, dipole-dipole a = 1..3,
// n = 1..6).
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>
#include <vector>

#include "data/getkonf.hpp"
#include "forward/dcfwd2d.hpp"
#include "forward/modelgrid.hpp"

using namespace veld;

namespace {

DataSet dataSet(int ne, const std::vector<Eigen::Vector4i>& q) {
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(ne, 2);
    for (int i = 0; i < ne; ++i) N.elec(i, 0) = i;
    const Eigen::Index nd = static_cast<Eigen::Index>(q.size());
    N.a.resize(nd);
    N.b.resize(nd);
    N.m.resize(nd);
    N.n.resize(nd);
    for (Eigen::Index l = 0; l < nd; ++l) {
        N.a[l] = q[l][0];
        N.b[l] = q[l][1];
        N.m[l] = q[l][2];
        N.n[l] = q[l][3];
    }
    N.k = getkonf2d(N);
    N.r = Eigen::VectorXd::Constant(nd, 100.0);
    return N;
}

DataSet line(int ne) {
    std::vector<Eigen::Vector4i> q;
    for (int n = 1; n <= 8; ++n)
        for (int i = 1; i + n + 2 <= ne; ++i) q.push_back({i, i + 1, i + n + 1, i + n + 2});
    for (int a = 1; 3 * a < ne; ++a)
        for (int i = 1; i + 3 * a <= ne; ++i) q.push_back({i, i + 3 * a, i + a, i + 2 * a});
    return dataSet(ne, q);
}

DataSet survey1026() {
    const int ne = 48;
    std::vector<Eigen::Vector4i> q;
    for (int a = 1; a <= 15; ++a)
        for (int i = 1; i + 3 * a <= ne; ++i) q.push_back({i, i + 3 * a, i + a, i + 2 * a});
    for (int a = 1; a <= 3; ++a)
        for (int n = 1; n <= 6; ++n)
            for (int i = 1; i + (n + 2) * a <= ne; ++i) q.push_back({i, i + a, i + (n + 1) * a, i + (n + 2) * a});
    return dataSet(ne, q);
}

void run(benchmark::State& state, const DataSet& N, int threads) {
    const Model mod = modelfromdata2d(N);
    // A smoothly varying model between about 30 and 300 Ohm m.
    Eigen::MatrixXd M(mod.M.rows(), mod.M.cols());
    for (Eigen::Index k = 0; k < M.cols(); ++k)
        for (Eigen::Index i = 0; i < M.rows(); ++i)
            M(i, k) = 100.0 * std::exp(std::sin(0.3 * i) * std::cos(0.5 * k));
    const Eigen::VectorXd Lay = Eigen::VectorXd::Constant(1, 100.0);
    ForOptions FOR;
    FOR.silent = 1;
    PotkernSettings kernel;
    kernel.threads = threads;
    for (auto _ : state) benchmark::DoNotOptimize(dcfwd2d(mod.x, mod.z, M, Lay, N, FOR, kernel));
    state.counters["data"] = static_cast<double>(N.size());
    state.counters["cells"] = static_cast<double>(M.size());
}

void BM_dcfwd2d(benchmark::State& state) {
    run(state, line(static_cast<int>(state.range(0))), static_cast<int>(state.range(1)));
}

void BM_survey1026(benchmark::State& state) { run(state, survey1026(), static_cast<int>(state.range(0))); }

}  // namespace

BENCHMARK(BM_dcfwd2d)
    ->ArgsProduct({{24, 48, 96}, {1, static_cast<long>(std::max(1u, std::thread::hardware_concurrency()))}})
    ->ArgNames({"electrodes", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_survey1026)
    ->ArgsProduct({{1, static_cast<long>(std::max(1u, std::thread::hardware_concurrency()))}})
    ->ArgNames({"threads"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
