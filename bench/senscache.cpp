// Time of reading a sensitivity cache of the 200-electrode line (Wenner +
// dipole-dipole, about 200 MB): S stored as it is, the grids compressed, as
// the programs write it. The file is written once, in the folder the
// variable VELD_BENCH_CACHE_DIR names (else a temporary one, removed at the
// end); a file already there is read as it is, so that two builds can read
// the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "forward/modelgrid.hpp"
#include "forward/senscache.hpp"
#include "surveylines.hpp"

namespace {

namespace fs = std::filesystem;

struct CacheFile {
    std::string path;
    fs::path madeDir;  // removed at the end when made here
    Eigen::Index rows = 0, cols = 0;
    ~CacheFile() {
        std::error_code ec;
        if (!madeDir.empty()) fs::remove_all(madeDir, ec);
    }
};

const CacheFile& cacheFile() {
    static CacheFile f = [] {
        CacheFile c;
        fs::path dir;
        if (const char* d = std::getenv("VELD_BENCH_CACHE_DIR")) {
            dir = d;
            fs::create_directories(dir);
        } else {
            dir = fs::temp_directory_path() / ("veld_bench_senscache_" + std::to_string(::getpid()));
            fs::create_directories(dir);
            c.madeDir = dir;
        }
        c.path = (dir / "long200-sens.mat").string();
        if (!fs::exists(c.path)) {
            const veld::DataSet N = veld::bench::line(veld::bench::Survey::Long);
            const veld::Model mod = veld::modelfromdata2d(N);
            Eigen::MatrixXd S(N.a.size(), mod.M.size());
            std::mt19937_64 rng(7);
            std::normal_distribution<double> g(0.0, 1e-3);
            for (Eigen::Index k = 0; k < S.size(); ++k) S.data()[k] = g(rng);
            veld::writeSensCache(c.path, veld::Sensitivity(std::move(S)), mod.x, mod.z);
        }
        return c;
    }();
    return f;
}

void BM_ReadSensCache(benchmark::State& state) {
    const CacheFile& f = cacheFile();
    (void)veld::readSensCache(f.path);  // into the page cache
    double mb = 0;
    for (auto _ : state) {
        veld::SensCache c = veld::readSensCache(f.path);
        benchmark::DoNotOptimize(c.S->dense()->data());
        mb = double(c.S->dense()->size()) * 8 / 1e6;
    }
    state.counters["S_MB"] = mb;
    state.counters["file_MB"] = double(fs::file_size(f.path)) / 1e6;
}
BENCHMARK(BM_ReadSensCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
