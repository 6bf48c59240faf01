// Time of reading a sensitivity cache of the 200-electrode line (Wenner +
// dipole-dipole, about 200 MB): S stored as it is, the grids compressed, as
// the programs write it. And of setting aside a cache of a 21-electrode line
// whose S states 23170 x 23170 zeros, compressed (4 MB on disk, 4.3 GB
// inflated): the programs state the shape they can use, so it is set aside at
// its header; its peak memory (held_MB) is the process's, so run it alone
// (--benchmark_filter=SetAside) to read it. The files are written once, in the
// folder the variable VELD_BENCH_CACHE_DIR names (else a temporary one,
// removed at the end); a file already there is read as it is, so that two
// builds can read the same file.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "base/memory.hpp"
#include "forward/modelgrid.hpp"
#include "forward/senscache.hpp"
#include "surveylines.hpp"

namespace {

namespace fs = std::filesystem;

struct CacheDir {
    fs::path dir;
    bool made = false;  // removed at the end when made here
    CacheDir() {
        if (const char* d = std::getenv("VELD_BENCH_CACHE_DIR")) {
            dir = d;
        } else {
            dir = fs::temp_directory_path() / ("veld_bench_senscache_" + std::to_string(::getpid()));
            made = true;
        }
        fs::create_directories(dir);
    }
    ~CacheDir() {
        std::error_code ec;
        if (made) fs::remove_all(dir, ec);
    }
};

const fs::path& cacheDir() {
    static CacheDir d;
    return d.dir;
}

struct CacheFile {
    std::string path;
};

const CacheFile& cacheFile() {
    static CacheFile f = [] {
        CacheFile c;
        c.path = (cacheDir() / "long200-sens.mat").string();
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

// Writing the same cache anew, as a run does after computing S: the file
// written is checked to hold every variable before it replaces the old one.
void BM_WriteSensCache(benchmark::State& state) {
    const veld::DataSet N = veld::bench::line(veld::bench::Survey::Long);
    const veld::Model mod = veld::modelfromdata2d(N);
    const veld::SensCache c = veld::readSensCache(cacheFile().path);
    const std::string out = (cacheDir() / "written-sens.mat").string();
    const Eigen::MatrixXd& S = *c.S->dense();
    for (auto _ : state) veld::writeSensCache(out, Eigen::Map<const Eigen::MatrixXd>(S.data(), S.rows(), S.cols()), mod.x, mod.z);
    state.counters["file_MB"] = double(fs::file_size(out)) / 1e6;
    fs::remove(out);
}
BENCHMARK(BM_WriteSensCache)->Unit(benchmark::kMillisecond)->UseRealTime();

void put32(std::string& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// The cache of a 21-electrode line (183 data, a grid of 51 x 12 nodes) whose
// S states and holds 23170 x 23170 zeros. Its stream is made of one
// compressed megabyte of zeros repeated: each flushed whole, so that it does
// not depend on what came before.
std::string hugeCache() {
    const std::string path = (cacheDir() / "dd21-huge-sens.mat").string();
    if (fs::exists(path)) return path;
    veld::writeMat(path, {{"xsave", Eigen::MatrixXd(Eigen::VectorXd::LinSpaced(51, -5, 45))},
                          {"zsave", Eigen::MatrixXd(Eigen::VectorXd::LinSpaced(12, 0, 11))}});
    const std::uint32_t n = 23170;
    const std::uint64_t data = std::uint64_t(n) * n * 8;
    std::string head;
    for (const std::uint32_t v : {14u, static_cast<std::uint32_t>(48 + data), 6u, 8u, 6u, 0u, 5u, 8u, n, n, 1u | (1u << 16)})
        put32(head, v);
    head += std::string("S\0\0\0", 4);
    put32(head, 9);
    put32(head, static_cast<std::uint32_t>(data));
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const auto deflated = [&](const std::string& in, int flush) {
        std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    const std::size_t mb = std::size_t(1) << 20;
    std::string stream = std::string("\x78\xda", 2) + deflated(head, Z_FULL_FLUSH);
    const std::string megabyte = deflated(std::string(mb, '\0'), Z_FULL_FLUSH);
    for (std::uint64_t k = 0; k < data / mb; ++k) stream += megabyte;
    stream += deflated(std::string(data % mb, '\0'), Z_FINISH);
    deflateEnd(&z);
    // Zeros leave the checksum's first sum as it is and add it to the second once a byte.
    const uLong sum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    const std::uint64_t a = sum & 0xFFFF, b = ((sum >> 16) + a * (data % 65521)) % 65521;
    const auto check = static_cast<std::uint32_t>((b << 16) | a);
    for (int k = 3; k >= 0; --k) stream.push_back(static_cast<char>((check >> (8 * k)) & 0xFF));
    std::string element;
    put32(element, 15);
    put32(element, static_cast<std::uint32_t>(stream.size()));
    std::ofstream(path, std::ios::binary | std::ios::app) << element << stream;
    return path;
}

void BM_SetAsideSensCache(benchmark::State& state) {
    const std::string path = hugeCache();
    const veld::SensCacheUse use{183, [](const Eigen::VectorXd& x, const Eigen::VectorXd& z) {
                                     return Eigen::Index((x.size() - 1) * (z.size() - 1));
                                 }};
    const double before = veld::heldPeakBytes();
    for (auto _ : state) {
        veld::SensCache c = veld::readSensCache(path, use);
        if (c.S || !c.otherS) state.SkipWithError("S was read");
        benchmark::DoNotOptimize(c.xsave.data());
    }
    state.counters["held_MB"] = (veld::heldPeakBytes() - before) / 1e6;
    state.counters["file_MB"] = double(fs::file_size(path)) / 1e6;
}
BENCHMARK(BM_SetAsideSensCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
