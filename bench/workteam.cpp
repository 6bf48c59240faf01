// What a loop on the thread team costs beside its items: loops of 1, 4 and
// 16 items that do next to nothing, on a team of 4 threads and of one, as
// the solvers' products and the forward calculation call it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/workteam.hpp"

namespace {

// range(0): items per loop; range(1): threads in the team.
void BM_WorkTeamLoop(benchmark::State& state) {
    veld::WorkTeam team(unsigned(state.range(1)));
    std::atomic<std::uint64_t> sum{0};
    const std::function<void(std::uint32_t)> item = [&](std::uint32_t i) { sum.fetch_add(i, std::memory_order_relaxed); };
    const auto n = std::uint32_t(state.range(0));
    for (auto _ : state) team.forEach(n, item);
    benchmark::DoNotOptimize(sum.load());
}
BENCHMARK(BM_WorkTeamLoop)->ArgsProduct({{1, 4, 16}, {4, 1}})->UseRealTime();

}  // namespace
