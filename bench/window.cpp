// The automatic inversion of the example through the main window's command
// registry against the same inversion in veldbatch: both start from the
// cached sensitivity and grid of the batch program, with its options, so the
// difference is what the window adds (its views, the misfit line, the undo
// copy, the forward calculation of the start model).
// And the window's own automatic inversion, with its default options and
// grid, of a general-array line whose remote electrode lies far off the line
// (540 pole-dipole data), with its time and peak memory, in a child process.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "childrun.hpp"
#include "base/message.hpp"
#include "data/getkonf.hpp"
#include "fileio/datafiles.hpp"
#include "mainwindow/app.hpp"
#include "veldbatch/driver.hpp"
#include "veldbatch/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace veld;
using namespace veld::gui;

const char* const kData = "permafrost-wenner.dat";

// 64 electrodes 2 m apart and the remote current electrode 1 km off the line's
// start, as a general-array file gives it: pole-dipole with dipoles of one
// and two spacings, n = 1-8, the first 540 data; smooth apparent resistivities.
DataSet remotePoleDipole() {
    const int ne = 64;
    const double dx = 2;
    std::vector<std::array<int, 3>> q;  // a m n
    for (int s = 1; s <= 2; ++s)
        for (int n = 1; n <= 8; ++n)
            for (int a = 1; a + (n + 1) * s <= ne; ++a) q.push_back({a, a + n * s, a + (n + 1) * s});
    q.resize(540);
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(ne + 1, 2);
    for (int e = 0; e < ne; ++e) N.elec(e, 0) = e * dx;
    N.elec(ne, 0) = -1000;
    const auto nd = Eigen::Index(q.size());
    N.a.resize(nd), N.b.resize(nd), N.m.resize(nd), N.n.resize(nd), N.r.resize(nd);
    for (Eigen::Index l = 0; l < nd; ++l) {
        N.a(l) = q[l][0], N.b(l) = ne + 1, N.m(l) = q[l][1], N.n(l) = q[l][2];
        N.r(l) = 100 + 20 * std::sin(N.elec(q[l][1] - 1, 0) / 20);
    }
    N.k = getkonf(N);
    return N;
}

class FileUi : public DefaultUi {
public:
    explicit FileUi(std::string f) : file_(std::move(f)) {}
    std::optional<std::string> getOpenFile(const std::string&, const std::string&, const std::vector<FileFilter>&) override {
        return file_;
    }

private:
    std::string file_;
};

void BM_WindowGeneralArray(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("veld-bench-general-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "remote.dat").string();
    saveres2dinvfile(file, remotePoleDipole());
    struct Run {
        double wall, chi2, misfits, cells;
    } run{};
    double peakMB = 0;
    for (auto _ : state) {
        const bool ok = bench::inChild(
            [&] {
                const fs::path old = fs::current_path();
                fs::current_path(dir);  // files of the working folder go there
                FileUi ui(file);
                App app(ui);
                registerCommands(app);
                app.startup();
                const auto t0 = std::chrono::steady_clock::now();
                if (!app.call("fileread_Callback") || !app.call("invauto_Callback") || app.ws.CHIQ.empty())
                    throw std::runtime_error("the window's run failed");
                Run r;
                r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                r.chi2 = app.ws.CHIQ.back();
                r.misfits = double(app.ws.CHIQ.size());
                r.cells = double(app.ws.Mod.M.size());
                fs::current_path(old);
                return r;
            },
            run, peakMB);
        if (!ok) {
            state.SkipWithError("the window's run failed");
            break;
        }
        state.SetIterationTime(run.wall);
    }
    fs::remove_all(dir);
    state.counters["peak_MB"] = peakMB;
    state.counters["floor_MB"] = bench::currentRssMB();
    state.counters["chi2"] = run.chi2;
    state.counters["misfits"] = run.misfits;
    state.counters["cells"] = run.cells;
    state.SetLabel("540 data, remote electrode");
}
BENCHMARK(BM_WindowGeneralArray)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

// A working folder with the example and the batch program's cache file.
struct Folder {
    fs::path dir;
    Folder() {
        dir = fs::temp_directory_path() / ("veld-bench-window-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::copy_file(fs::path(VELD_SOURCE_DIR) / "examples" / kData, dir / kData, fs::copy_options::overwrite_existing);
        fs::current_path(dir);
        std::FILE* null = std::fopen("/dev/null", "w");
        batch::run({kData}, null, null);  // writes the sensitivity cache
        std::fclose(null);
    }
    ~Folder() {
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(dir);
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

// Answers the read dialog with the example and nothing else.
class BenchUi : public DefaultUi {
public:
    std::optional<std::string> getOpenFile(const std::string&, const std::string&, const std::vector<FileFilter>&) override {
        return std::string(kData);
    }
};

void BM_BatchInversion(benchmark::State& state) {
    folder();
    for (auto _ : state) {
        std::FILE* null = std::fopen("/dev/null", "w");
        const int status = batch::run({kData}, null, null);
        std::fclose(null);
        if (status != 0) state.SkipWithError("the batch run failed");
    }
}
BENCHMARK(BM_BatchInversion)->Unit(benchmark::kSecond)->Iterations(3);

void BM_WindowInversion(benchmark::State& state) {
    folder();
    double chi = 0, steps = 0;
    for (auto _ : state) {
        BenchUi ui;
        App app(ui);
        registerCommands(app);
        app.startup();
        app.ws.INV = batch::Settings::defaults().INV;
        if (!app.call("fileread_Callback") || !app.call("invauto_Callback")) state.SkipWithError("the window's run failed");
        chi = app.ws.CHIQ.back();
        steps = double(app.ws.CHIQ.size());
    }
    state.counters["chi2"] = chi;
    state.counters["misfits"] = steps;
}
BENCHMARK(BM_WindowInversion)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
