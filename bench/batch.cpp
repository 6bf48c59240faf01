// The batch program on synthetic lines of electrodes 1 m apart over two
// blocks: the inversion step alone (fixed lambda and the L-curve sweep) on the
// 101-electrode Wenner line's dense sensitivity, and whole runs of
// veldbatch -i3 on the 101-electrode Wenner and dipole-dipole lines and on a
// 200-electrode line of both arrays (12 447 data x 4 488 cells), with their
// time split into read, sensitivity, solver and forward and their peak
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
#include "base/message.hpp"
#include "data/getkonf.hpp"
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

// The surveys: Wenner with all spacings, dipole-dipole with dipoles of 1-5 m
// and n = 1-6, and on the long line Wenner with all spacings together with
// dipole-dipole of 1-4 m dipoles and n = 1-8.
enum class Survey { Wenner, Dipole, Long };

int electrodes(Survey s) { return s == Survey::Long ? 200 : 101; }

const char* label(Survey s) {
    switch (s) {
        case Survey::Wenner: return "Wenner, 101 electrodes";
        case Survey::Dipole: return "dipole-dipole, 101 electrodes";
        default: return "Wenner + dipole-dipole, 200 electrodes";
    }
}

veld::DataSet line(Survey survey) {
    const int ne = electrodes(survey);
    std::vector<std::array<int, 4>> q;  // a b m n
    auto wenner = [&] {
        for (int s = 1; 3 * s < ne; ++s)
            for (int a = 1; a + 3 * s <= ne; ++a) q.push_back({a, a + 3 * s, a + s, a + 2 * s});
    };
    auto dipole = [&](int smax, int nmax) {
        for (int s = 1; s <= smax; ++s)
            for (int n = 1; n <= nmax; ++n)
                for (int a = 1; a + (n + 2) * s <= ne; ++a) q.push_back({a + s, a, a + (n + 1) * s, a + (n + 2) * s});
    };
    if (survey == Survey::Wenner) wenner();
    if (survey == Survey::Dipole) dipole(5, 6);
    if (survey == Survey::Long) wenner(), dipole(4, 8);
    veld::DataSet N;
    N.elec = Eigen::MatrixXd::Zero(ne, 2);
    for (int e = 0; e < ne; ++e) N.elec(e, 0) = e;
    const auto nd = Eigen::Index(q.size());
    N.a.resize(nd), N.b.resize(nd), N.m.resize(nd), N.n.resize(nd);
    for (Eigen::Index l = 0; l < nd; ++l) N.a(l) = q[l][0], N.b(l) = q[l][1], N.m(l) = q[l][2], N.n(l) = q[l][3];
    N.k = veld::getkonf(N);
    // 100 Ohm m with a conductive and a resistive block, placed along the line
    // as on the 100 m line and as deep as the line is long.
    const double L = ne - 1, f = L / 100;
    const int nx = 2 * (ne - 1), nz = 20;
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(nx + 1, 0, L), z = Eigen::VectorXd::LinSpaced(nz + 1, 0, 20 * f);
    Eigen::MatrixXd M = Eigen::MatrixXd::Constant(nx, nz, 100);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < nz; ++j) {
            const double xc = 0.5 * (x(i) + x(i + 1)) / f, zc = 0.5 * (z(j) + z(j + 1)) / f;
            if (zc > 2 && zc < 8 && xc > 25 && xc < 40) M(i, j) = 30;
            if (zc > 3 && zc < 10 && xc > 60 && xc < 75) M(i, j) = 400;
        }
    veld::ForOptions FOR;
    FOR.silent = 1;
    N.r = veld::dcfwd2d(x, z, M, Eigen::VectorXd::Constant(1, 100), N, FOR);
    N.err = Eigen::VectorXd::Constant(nd, 0.03);
    return N;
}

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
    Grid g;
    g.z = veld::batch::slimzparam(N, 11, 0);
    g.x = Eigen::VectorXd::LinSpaced(2 * (ne - 1) + 11, -2.5, double(ne - 1) + 2.5);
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
    double peakMB = 0;
    const double floorMB = veld::bench::currentRssMB();
    for (auto _ : state) {
        fs::remove(cache);
        RunResult r;
        double mb = 0;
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
            r, mb);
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
    }
    fs::remove(cache);
    const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double sensMB = file.data * file.cells * 8 / 1e6;
    state.counters["read_s"] = sum.times.read / runs;
    state.counters["sens_s"] = sum.times.sensitivity / runs;
    state.counters["solver_s"] = sum.times.solver / runs;
    state.counters["forward_s"] = sum.times.forward / runs;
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
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
