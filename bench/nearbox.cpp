// Accuracy of the forward response on the layouts of field lines (5 m
// spacing: dipole-dipole, pole-dipole, Wenner with one electrode 0.10 m off,
// a close pair at 2 and at 10 mm) over two layers (100 Ohm m over 10 with the
// boundary at 5 m, over 60 at 1 m, over 180 at 2 m) and beside a vertical
// contact (100 | 10, 60, 180 Ohm m a quarter spacing beside an electrode) and
// in ground that varies from cell to cell (the reciprocity error only), on
// the window's and the batch program's model grid (not for the close pair:
// the batch grid's columns would be 1 mm wide), with three boxes of exactly
// integrated cells around each source: its nearCells only (old), widened to
// nearReach spacings around every source (wide), and the default (widened
// where points lie close together). Counters: the median and the largest
// deviation of the apparent resistivity from the exact answer and the
// largest reciprocity error, in %.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/message.hpp"
#include "support/surveys.hpp"

using namespace veld;

namespace {

testing::FieldLayout layout(long i) {
    switch (i) {
        case 0: return testing::dipoleDipoleLine();
        case 1: return testing::poleDipoleLine();
        case 2: return testing::wennerLineOneOff();
        case 3: return testing::closePairLine(0.002);
        default: return testing::closePairLine(0.010);
    }
}

struct Ground {
    bool layers;
    double rho2, h;
};
constexpr Ground kGrounds[] = {{true, 10, 5},   {true, 60, 1},   {true, 180, 2},
                               {false, 10, 0},  {false, 60, 0},  {false, 180, 0}};
constexpr long kVaried = 6;

void BM_nearBox(benchmark::State& state) {
    LineListSink quiet;
    ScopedMessageSink scope(&quiet);
    const testing::FieldLayout L = layout(state.range(0));
    const bool batch = state.range(3) == 1;
    const testing::ModelGrid grid = batch ? testing::batchGrid(L.N) : testing::windowGrid(L.N);
    const Ground g = state.range(1) == kVaried ? Ground{} : kGrounds[state.range(1)];
    const testing::KnownModel m = state.range(1) == kVaried ? testing::variedGround(grid)
                                  : g.layers ? testing::twoLayers(L.N, 100, g.rho2, g.h, grid)
                                             : testing::verticalContact(L.N, L.contactX, 100, g.rho2, grid);
    PotkernSettings kernel;
    const char* box = "default";
    if (state.range(2) == 0) {
        kernel.nearReach = 0;
        box = "old";
    } else if (state.range(2) == 1) {
        kernel.closeRatio = std::numeric_limits<double>::infinity();
        box = "wide";
    }
    testing::ForwardError e{};
    for (auto _ : state) e = testing::forwardError(L.N, m, kernel);
    if (m.R.size() > 0) {
        state.counters["med_%"] = 100 * e.median;
        state.counters["max_%"] = 100 * e.worst;
    }
    state.counters["recip_%"] = 100 * e.reciprocity;
    const std::string ground = m.R.size() > 0 ? fmt::format("{} 100/{}", m.name, g.rho2) : m.name;
    state.SetLabel(fmt::format("{}, {}, {} grid, {} box", L.name, ground, batch ? "batch" : "window", box));
}

void layouts(benchmark::internal::Benchmark* b) {
    b->ArgNames({"layout", "ground", "box", "batch"});
    for (long lay = 0; lay < 5; ++lay)
        for (long ground = 0; ground <= kVaried; ++ground)
            for (long box = 0; box < 3; ++box)
                for (long batch = 0; batch < (lay < 3 ? 2 : 1); ++batch) b->Args({lay, ground, box, batch});
}

}  // namespace

BENCHMARK(BM_nearBox)->Apply(layouts)->Unit(benchmark::kMillisecond)->Iterations(1);
