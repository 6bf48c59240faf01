// Time of the dense sensitivity: 48 surface electrodes, about 1400 data
// (Wenner, Schlumberger, dipole-dipole) on the default model grid.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/message.hpp"
#include "data/getkonf.hpp"
#include "forward/modelgrid.hpp"
#include "forward/sensitivity.hpp"

namespace {

// Electrode numbers in the quadruples count from 1, while the rows of elec count from 0. The three
// loops give 360 + 195 + 840 = 1395 data.
veld::DataSet survey48() {
    const int ne = 48;
    std::vector<std::array<int, 4>> q;  // a b m n
    for (int a = 1; a <= 15; ++a)
        for (int s = 1; s + 3 * a <= ne; ++s) q.push_back({s, s + 3 * a, s + a, s + 2 * a});
    // Starts at n = 2 because n = 1 would give s, s + 3, s + 1, s + 2, which the Wenner loop
    // already has at a = 1.
    for (int n = 2; n <= 6; ++n)
        for (int s = 1; s + 2 * n + 1 <= ne; ++s) q.push_back({s, s + 2 * n + 1, s + n, s + n + 1});
    for (int a = 1; a <= 3; ++a)
        for (int n = 1; n <= 8; ++n)
            for (int s = 1; s + (n + 2) * a <= ne; ++s)
                q.push_back({s + a, s, s + (n + 1) * a, s + (n + 2) * a});
    veld::DataSet N;
    N.elec = Eigen::MatrixXd::Zero(ne, 2);
    for (int e = 0; e < ne; ++e) N.elec(e, 0) = e;
    const auto nd = Eigen::Index(q.size());
    N.a.resize(nd), N.b.resize(nd), N.m.resize(nd), N.n.resize(nd);
    for (Eigen::Index l = 0; l < nd; ++l) N.a(l) = q[l][0], N.b(l) = q[l][1], N.m(l) = q[l][2], N.n(l) = q[l][3];
    N.r = Eigen::VectorXd::Constant(nd, 100.0);
    // Comes after the positions and electrode numbers are filled in, since the geometric factors
    // follow from them.
    N.k = veld::getkonf2d(N);
    return N;
}

// Survey and grid are built once before the loop, so the time is that of calcsens2d alone.
void BM_calcsens2d(benchmark::State& state) {
    veld::LineListSink sink;
    veld::ScopedMessageSink scope(&sink);
    const veld::DataSet N = survey48();
    const veld::Model mod = veld::modelfromdata2d(N);
    veld::InvOptions inv;
    inv.silent = 1;
    veld::SensRowOptions opt;
    opt.threads = unsigned(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(veld::calcsens2d(mod.x, mod.z, N, inv, veld::noProgress(), opt));
    state.counters["data"] = double(N.a.size());
    state.counters["cells"] = double(mod.M.size());
}
// Wall time, because the main thread's processor time would leave out work done on other threads.
BENCHMARK(BM_calcsens2d)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
