// The forward calculation's memory and its Cancel: for the example (a Wenner
// line of 360 data), a 200-electrode line of Wenner and dipole-dipole data
// and a 21-electrode line with one electrode typed 5 km off, the peak memory
// a forward calculation takes (in a child process, its ru_maxrss less what
// it started with) against the estimate it checks before allocating, and the
// time from a Cancel to its end, asked for at several moments during it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/message.hpp"
#include "base/progress.hpp"
#include "cancelling.hpp"
#include "childrun.hpp"
#include "data/getkonf.hpp"
#include "fileio/datafiles.hpp"
#include "forward/dcfwd2d.hpp"
#include "forward/forwardgrid.hpp"
#include "forward/modelgrid.hpp"
#include "forward/potkern.hpp"

namespace {

using namespace veld;
using Clock = std::chrono::steady_clock;

struct QuietSink : MessageSink {
    void message(std::string_view) override {}
    void appendmessage(std::string_view) override {}
};

struct Case {
    const char* name;
    DataSet N;
    Model mod;
};

// Resistivities that change from cell to cell between about 40 and 250 Ohm m.
void varied(Model& mod) {
    for (Eigen::Index i = 0; i < mod.M.rows(); ++i)
        for (Eigen::Index k = 0; k < mod.M.cols(); ++k)
            mod.M(i, k) = 100 * std::exp(0.9 * std::sin(0.21 * double(i)) * std::cos(0.5 * double(k)));
}

// Each entry of q holds the electrode numbers a, b, m, n, counted from 1. The electrodes and all
// four index vectors must be set before getkonf derives the factors from them.
DataSet surveyOf(const Eigen::MatrixXd& elec, const std::vector<std::array<int, 4>>& q) {
    DataSet N;
    N.elec = elec;
    const auto nd = Eigen::Index(q.size());
    N.a.resize(nd), N.b.resize(nd), N.m.resize(nd), N.n.resize(nd);
    for (Eigen::Index l = 0; l < nd; ++l) N.a(l) = q[l][0], N.b(l) = q[l][1], N.m(l) = q[l][2], N.n(l) = q[l][3];
    N.k = getkonf(N);
    N.r = Eigen::VectorXd::Constant(nd, 100);
    return N;
}

// Wenner data for every spacing that fits, then dipole-dipole data for dipole lengths 1 to dipoles
// and separations 1 to nmax. For 200 electrodes, 4 and 8 that is 6567 + 5880 = 12447 data. The
// first dipole-dipole entry is {2, 1, 3, 4}.
std::vector<std::array<int, 4>> wennerDipole(int ne, int dipoles, int nmax) {
    std::vector<std::array<int, 4>> q;
    for (int s = 1; 3 * s < ne; ++s)
        for (int a = 1; a + 3 * s <= ne; ++a) q.push_back({a, a + 3 * s, a + s, a + 2 * s});
    for (int s = 1; s <= dipoles; ++s)
        for (int n = 1; n <= nmax; ++n)
            for (int a = 1; a + (n + 2) * s <= ne; ++a) q.push_back({a + s, a, a + (n + 1) * s, a + (n + 2) * s});
    return q;
}

Case makeCase(int which) {
    QuietSink sink;
    ScopedMessageSink scope(&sink);
    Case c;
    if (which == 0) {
        c.name = "example, 360 data";
        c.N = read2dfileBatch(std::string(VELD_SOURCE_DIR) + "/examples/permafrost-wenner.dat");
    } else if (which == 1) {
        c.name = "200 electrodes, 12447 data";
        Eigen::MatrixXd elec = Eigen::MatrixXd::Zero(200, 2);
        for (int e = 0; e < 200; ++e) elec(e, 0) = e;
        c.N = surveyOf(elec, wennerDipole(200, 4, 8));
    } else {
        c.name = "21 electrodes, one at 5 km";
        Eigen::MatrixXd elec = Eigen::MatrixXd::Zero(21, 2);
        for (int e = 0; e < 21; ++e) elec(e, 0) = 2.0 * e;
        // Moves the eighth electrode from 14 m to 5 km before surveyOf runs, so that the geometric
        // factors and the grid follow the wrong position too.
        elec(7, 0) = 5000;
        c.N = surveyOf(elec, wennerDipole(21, 1, 3));
    }
    // The grid comes from the data; varied then overwrites only the resistivities in M, so x, z
    // and Lay stay as built.
    c.mod = modelfromdata2d(c.N);
    varied(c.mod);
    return c;
}

// The first call builds all three cases, whichever is asked for; later calls return references
// into the same array, valid until the program ends. which must be 0, 1 or 2, as the index is not
// checked.
const Case& theCase(int which) {
    static const std::array<Case, 3> cases{makeCase(0), makeCase(1), makeCase(2)};
    return cases[std::size_t(which)];
}

// The estimate is worked out here in the parent, the peak measured in a child that runs the
// forward calculation on the same model. Both are in units of 1e6 bytes, so their ratio can be
// read directly: 1 or more means the estimate covered the measured growth.
void BM_ForwardPeakAgainstEstimate(benchmark::State& state) {
    const Case& c = theCase(int(state.range(0)));
    ForOptions FOR;
    FOR.silent = 1;
    const ForwardGrid G = forwardgrid(c.mod.x, c.mod.z, c.mod.M, c.mod.Lay, c.N.elec, FOR);
    const Eigen::VectorXd ex = c.N.elec.col(0), ez = c.N.elec.col(1);
    // The electrodes are passed twice, as sources and as receivers, since every electrode may
    // serve as either.
    const double estimateMB = potkernBytes(G.X, G.Z, G.Sigmac, ex, ez, ex, ez) / 1e6;
    struct Run {
        double seconds, startMB;
    } run{};
    double peakMB = 0;
    for (auto _ : state) {
        const bool ok = bench::inChild(
            [&] {
                // Read inside the child before the work: the child begins with the parent's pages,
                // the stored cases among them, and this share is later taken off the peak.
                Run r{0, bench::currentRssMB()};
                const auto t0 = Clock::now();
                PotkernCache cache;
                const ForwardResponse f = dcfwd2dAll(c.mod.x, c.mod.z, c.mod.M, c.mod.Lay, c.N, FOR);
                benchmark::DoNotOptimize(f.R.data());
                r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
                return r;
            },
            run, peakMB);
        if (!ok) {
            // SkipWithError does not leave the loop by itself, hence the break; run may still hold
            // zeros here.
            state.SkipWithError("the forward calculation failed");
            break;
        }
        // The child's own clock, so that starting the child and passing back its result are not
        // counted.
        state.SetIterationTime(run.seconds);
    }
    state.counters["grid_cells"] = double(G.Sigmac.size());
    state.counters["estimate_MB"] = estimateMB;
    state.counters["peak_MB"] = peakMB - run.startMB;
    // The floor of 1e-9 keeps the division defined when the peak did not rise above the starting
    // size.
    state.counters["estimate/peak"] = estimateMB / std::max(peakMB - run.startMB, 1e-9);
    state.SetLabel(c.name);
}
// One iteration is enough for the memory figures: peakMB and run are overwritten by each pass, so
// the counters would show only the last.
BENCHMARK(BM_ForwardPeakAgainstEstimate)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

// The far-electrode line's forward calculation, Cancel pressed after the
// given milliseconds.
void BM_CancelInsideForward(benchmark::State& state) {
    // Fetched before timeCancel starts its clock, so that building the cases does not use up the
    // delay before the press.
    const Case& c = theCase(2);
    ForOptions FOR;
    FOR.silent = 1;
    // The press reaches the calculation through stoppedBy(p), and timeCancel catches the
    // WorkCancelled that ends it. A calculation that finishes without being cancelled counts as
    // stopped = 0 with no latency.
    bench::timeCancel(state,
                      [&](Progress& p) { dcfwd2d(c.mod.x, c.mod.z, c.mod.M, c.mod.Lay, c.N, FOR, stoppedBy(p)); });
}
BENCHMARK(BM_CancelInsideForward)
    ->Arg(50)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

}  // namespace
