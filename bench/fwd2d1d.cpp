// Time of the 1-D layered-earth response: 1000 Wenner data over 10 layers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "forward/fwd2d1d.hpp"

namespace {

// Fills nd data spacing by spacing: with 100 electrodes s = 1 gives 97 positions and s = 2 gives
// 94, so 1000 data end within s = 13. Only d ends the outer loop, so nd must not exceed what the
// line holds, 1617 for 100 electrodes.
veld::DataSet wennerData(int ne, int nd) {
    veld::DataSet N;
    N.elec = Eigen::MatrixXd::Zero(ne, 2);
    for (int i = 0; i < ne; ++i) N.elec(i, 0) = i;
    N.a.resize(nd), N.b.resize(nd), N.m.resize(nd), N.n.resize(nd), N.k.resize(nd);
    int d = 0;
    for (int s = 1; d < nd; ++s)
        for (int a = 1; a + 3 * s <= ne && d < nd; ++a, ++d) {
            N.a(d) = a, N.m(d) = a + s, N.n(d) = a + 2 * s, N.b(d) = a + 3 * s;
            N.k(d) = 2 * std::numbers::pi * s;
        }
    N.r = Eigen::VectorXd::Constant(nd, 100);
    return N;
}

void BM_fwd2d1d(benchmark::State& state) {
    const veld::DataSet N = wennerData(100, 1000);
    const int layers = 10;
    Eigen::VectorXd rho(layers + 1), z(layers + 1);
    for (int i = 0; i <= layers; ++i) {
        // The resistivities repeat 100, 70, 49, 34.3; the depths grow by a factor of 1.3 from 0.65
        // at i = 1 to about 6.9.
        rho(i) = 100 * std::pow(0.7, i % 4);
        z(i) = i == 0 ? 0 : 0.5 * std::pow(1.3, i);
    }
    for (auto _ : state) benchmark::DoNotOptimize(veld::fwd2d1d(N, rho, z));
    state.SetItemsProcessed(state.iterations() * N.a.size());
}
BENCHMARK(BM_fwd2d1d)->Unit(benchmark::kMillisecond);

}  // namespace
