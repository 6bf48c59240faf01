// Time of the 2-D forward response with every electrode a source, for lines
// of 24, 48 and 96 electrodes (dipole-dipole and Wenner data) on the default
// forward grid, with one thread and with all threads; and for the survey of
// 1026 data on 48 electrodes (Wenner a = 1..15, dipole-dipole a = 1..3,
// n = 1..6) over a half-space, two layers (100 over 10 Ohm m, the boundary at
// 2 m), a vertical contact between two electrodes (100 | 10 Ohm m at 23.5 m)
// and a smoothly varying model, with the largest and the mean deviation from
// the exact answer (in %) beside the time; and repeated calls on one line as
// an inversion makes them.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <thread>
#include <vector>

#include "forward/dcfwd2d.hpp"
#include "support/lines.hpp"
#include "support/surveys.hpp"

using namespace veld;

namespace {

DataSet line(int ne) {
    std::vector<testing::Quad> q;
    for (int n = 1; n <= 8; ++n)
        for (int i = 1; i + n + 2 <= ne; ++i) q.push_back({i, i + 1, i + n + 1, i + n + 2});
    for (int a = 1; 3 * a < ne; ++a)
        for (int i = 1; i + 3 * a <= ne; ++i) q.push_back({i, i + 3 * a, i + a, i + 2 * a});
    return testing::dataSet(testing::electrodeLine(ne), q);
}

// A smoothly varying model between about 30 and 300 Ohm m over a 100 Ohm m
// background; no exact answer.
testing::KnownModel smooth(const DataSet& N) {
    testing::KnownModel m = testing::halfSpace(N, 100);
    m.name = "smooth";
    for (Eigen::Index k = 0; k < m.M.cols(); ++k)
        for (Eigen::Index i = 0; i < m.M.rows(); ++i)
            m.M(i, k) = 100.0 * std::exp(std::sin(0.3 * static_cast<double>(i)) * std::cos(0.5 * static_cast<double>(k)));
    m.R.resize(0);
    return m;
}

void run(benchmark::State& state, const DataSet& N, const testing::KnownModel& m, int threads) {
    PotkernSettings kernel;
    kernel.threads = threads;
    Eigen::VectorXd R;
    for (auto _ : state) {
        R = dcfwd2d(m.x, m.z, m.M, m.Lay, N, m.FOR, kernel);
        benchmark::DoNotOptimize(R.data());
    }
    state.counters["data"] = static_cast<double>(N.size());
    state.counters["cells"] = static_cast<double>(m.M.size());
    if (m.R.size() == R.size()) {
        state.counters["err_max_%"] = 100 * testing::worstDeviation(R, m);
        state.counters["err_mean_%"] = 100 * (R.array() / m.R.array() - 1).abs().mean();
    }
    state.SetLabel(m.name);
}

void BM_dcfwd2d(benchmark::State& state) {
    const DataSet N = line(static_cast<int>(state.range(0)));
    run(state, N, smooth(N), static_cast<int>(state.range(1)));
}

// Models of the survey benchmark, by number.
testing::KnownModel surveyModel(const DataSet& N, long model) {
    switch (model) {
        case 0: return testing::halfSpace(N, 100);
        case 1: return testing::twoLayers(N, 100, 10, 2);
        case 2: return testing::verticalContact(N, 23.5, 100, 10);
        default: return smooth(N);
    }
}

void BM_survey1026(benchmark::State& state) {
    const DataSet N = testing::survey1026();
    run(state, N, surveyModel(N, state.range(0)), static_cast<int>(state.range(1)));
}

const long allThreads = static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));

double pageFaults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_minflt + ru.ru_majflt);
}

// The forward calculations of an inversion on one line: the 101-electrode
// Wenner line (1650 data), every call on a model a little changed from the
// last, after a first call that builds what is kept between calls; the time
// and the page faults per call.
void BM_repeatedForward(benchmark::State& state) {
    const DataSet N = testing::wennerLine(101, 33);
    const testing::KnownModel m0 = smooth(N);
    PotkernSettings kernel;
    kernel.threads = static_cast<int>(state.range(0));
    auto model = [&](int call) {
        Eigen::MatrixXd M = m0.M;
        for (Eigen::Index k = 0; k < M.cols(); ++k)
            for (Eigen::Index i = 0; i < M.rows(); ++i)
                M(i, k) *= std::exp(0.05 * std::sin(0.2 * static_cast<double>(i + k) + call));
        return M;
    };
    Eigen::VectorXd R = dcfwd2d(m0.x, m0.z, model(0), m0.Lay, N, m0.FOR, kernel);
    int call = 0;
    const double faults0 = pageFaults();
    for (auto _ : state) {
        R = dcfwd2d(m0.x, m0.z, model(++call), m0.Lay, N, m0.FOR, kernel);
        benchmark::DoNotOptimize(R.data());
    }
    state.counters["faults/call"] = (pageFaults() - faults0) / static_cast<double>(std::max(call, 1));
    state.counters["data"] = static_cast<double>(N.size());
}

}  // namespace

BENCHMARK(BM_dcfwd2d)
    ->ArgsProduct({{24, 48, 96}, {1, allThreads}})
    ->ArgNames({"electrodes", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_repeatedForward)
    ->Arg(1)
    ->Arg(allThreads)
    ->ArgNames({"threads"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_survey1026)
    ->ArgsProduct({{0, 1, 2, 3}, {1, allThreads}})
    ->ArgNames({"model", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
