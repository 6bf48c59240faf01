// The batch program on synthetic lines over two blocks (surveylines.hpp):
// the inversion step alone (fixed lambda and the L-curve sweep) on the
// 101-electrode Wenner line's dense sensitivity, and whole runs of
// veldbatch -i3 on the 101-electrode Wenner and dipole-dipole lines, on a
// 200-electrode line of both arrays (12 447 data x 4 488 cells) and on a
// dipole-dipole line 5 m apart, with their time split into read,
// sensitivity, solver and forward, their page faults, system time and peak
// memory. Each run is a child process of its own, so that its peak (the
// child's ru_maxrss) is not that of the benchmarks before it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "childrun.hpp"
#include "surveylines.hpp"
#include "base/message.hpp"
#include "fileio/datafiles.hpp"
#include "forward/dcfwd2d.hpp"
#include "veldbatch/batchsens.hpp"
#include "veldbatch/driver.hpp"
#include "veldbatch/settings.hpp"
#include "veldbatch/sliminvers.hpp"
#include "veldbatch/slimzparam.hpp"

namespace {

namespace fs = std::filesystem;

struct QuietSink : veld::MessageSink {
    void message(std::string_view) override {}
    void appendmessage(std::string_view) override {}
};

using veld::bench::label;
using veld::bench::line;
using veld::bench::Survey;

const veld::DataSet& wennerLine() {
    static const veld::DataSet N = [] {
        QuietSink sink;
        veld::ScopedMessageSink scope(&sink);
        return line(Survey::Wenner);
    }();
    return N;
}

// The batch grid of a line: cells of half the electrode spacing, 5 beyond each
// end, and the batch layer rule.
struct Grid {
    Eigen::VectorXd x, z;
};

Grid batchGrid(const veld::DataSet& N) {
    const auto ne = N.elec.rows();
    const double sp = N.elec(1, 0) - N.elec(0, 0);
    Grid g;
    g.z = veld::batch::slimzparam(N, 11, 0);
    g.x = Eigen::VectorXd::LinSpaced(2 * (ne - 1) + 11, -2.5 * sp, (double(ne - 1) + 2.5) * sp);
    return g;
}

// One inversion step as the batch program takes it from a homogeneous start:
// state.range(0) 2 is the fixed lambda, 1 the L-curve sweep.
void BM_BatchInversionStep(benchmark::State& state) {
    QuietSink sink;
    veld::ScopedMessageSink scope(&sink);
    const veld::DataSet& N = wennerLine();
    const Grid g = batchGrid(N);
    Eigen::MatrixXd S = veld::batch::calcsens2d(g.x, g.z, N);
    std::vector<double> r(N.r.data(), N.r.data() + N.r.size());
    std::nth_element(r.begin(), r.begin() + long(r.size() / 2), r.end());
    const Eigen::VectorXd dR = N.r.array().log() - std::log(r[r.size() / 2]);
    veld::InvOptions inv = veld::batch::Settings::defaults().INV;
    inv.auto_ = double(state.range(0));
    const Eigen::VectorXd dM0 = Eigen::VectorXd::Zero(S.cols());
    const fs::path dir = fs::temp_directory_path() / "veld-bench-step";
    fs::create_directories(dir);
    const fs::path old = fs::current_path();
    fs::current_path(dir);  // the sweep writes its file to the working folder
    for (auto _ : state) {
        auto step = veld::batch::sliminvers(S, dR, inv, *N.err, dM0, g.x, g.z);
        benchmark::DoNotOptimize(step.dM.data());
    }
    fs::current_path(old);
    fs::remove_all(dir);
    state.counters["data"] = double(S.rows());
    state.counters["cells"] = double(S.cols());
}
BENCHMARK(BM_BatchInversionStep)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The data file of a survey, written once (in a child, so that the forward
// calculation leaves nothing behind in this process).
struct DataFile {
    std::string path;
    double data = 0, cells = 0;
};

const DataFile& dataFile(Survey survey) {
    static std::map<Survey, DataFile> files;
    static const struct Folder {
        fs::path dir = fs::temp_directory_path() / ("veld-bench-batch-" + std::to_string(getpid()));
        Folder() { fs::create_directories(dir); }
        ~Folder() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } folder;
    auto it = files.find(survey);
    if (it != files.end()) return it->second;
    const fs::path& dir = folder.dir;
    DataFile f;
    f.path = (dir / (std::to_string(int(survey)) + ".dat")).string();
    struct Sizes {
        double data, cells;
    } sizes{};
    double peak = 0;
    const bool ok = veld::bench::inChild(
        [&] {
            QuietSink sink;
            veld::ScopedMessageSink scope(&sink);
            const veld::DataSet N = line(survey);
            veld::saveinv2dfile(f.path, N);
            const Grid g = batchGrid(N);
            return Sizes{double(N.size()), double((g.x.size() - 1) * (g.z.size() - 1))};
        },
        sizes, peak);
    if (!ok) return files[survey];  // empty path: the run reports the failure
    f.data = sizes.data;
    f.cells = sizes.cells;
    return files[survey] = f;
}

struct RunResult {
    veld::batch::PhaseTimes times;
    double wall = 0;
};

// veldbatch -i3 on a data file as the program runs it, the sensitivity cache
// removed before each run.
void BM_BatchRun(benchmark::State& state) {
    const auto survey = Survey(state.range(0));
    const DataFile& file = dataFile(survey);
    if (file.path.empty()) {
        state.SkipWithError("the data file could not be made");
        return;
    }
    const std::string cache = fs::path(file.path).replace_extension().string() + "-sens.mat";
    RunResult sum;
    double peakMB = 0, faults = 0, systemSeconds = 0;
    const double floorMB = veld::bench::currentRssMB();
    for (auto _ : state) {
        fs::remove(cache);
        RunResult r;
        double mb = 0;
        veld::bench::ChildCost cost;
        const bool ok = veld::bench::inChild(
            [&] {
                std::freopen("/dev/null", "w", stdout);  // the reader's header line
                std::FILE* devnull = std::fopen("/dev/null", "w");
                veld::batch::Driver d(devnull);
                QuietSink sink;
                veld::ScopedMessageSink scope(&sink);
                const auto t0 = std::chrono::steady_clock::now();
                d.run({"-i3", file.path});
                RunResult out;
                out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                out.times = d.times();
                std::fclose(devnull);
                return out;
            },
            r, mb, &cost);
        if (!ok) {
            state.SkipWithError("the batch run failed");
            break;
        }
        state.SetIterationTime(r.wall);
        sum.wall += r.wall;
        sum.times.read += r.times.read;
        sum.times.sensitivity += r.times.sensitivity;
        sum.times.solver += r.times.solver;
        sum.times.forward += r.times.forward;
        peakMB = std::max(peakMB, mb);
        faults += cost.pageFaults;
        systemSeconds += cost.systemSeconds;
    }
    fs::remove(cache);
    const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double sensMB = file.data * file.cells * 8 / 1e6;
    state.counters["read_s"] = sum.times.read / runs;
    state.counters["sens_s"] = sum.times.sensitivity / runs;
    state.counters["solver_s"] = sum.times.solver / runs;
    state.counters["forward_s"] = sum.times.forward / runs;
    state.counters["faults"] = faults / runs;
    state.counters["system_s"] = systemSeconds / runs;
    state.counters["data"] = file.data;
    state.counters["cells"] = file.cells;
    state.counters["peak_MB"] = peakMB;
    state.counters["sens_MB"] = sensMB;
    state.counters["peak/sens"] = peakMB / sensMB;
    // The child starts with this process's pages: a peak near it says nothing.
    state.counters["floor_MB"] = floorMB;
    state.SetLabel(label(survey));
}
BENCHMARK(BM_BatchRun)
    ->Arg(int(Survey::Wenner))
    ->Arg(int(Survey::Dipole))
    ->Arg(int(Survey::Long))
    ->Arg(int(Survey::Dipole5m))
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
