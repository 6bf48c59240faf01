// Time of reading every variable of a MAT file of many small variables
// (1 x 2 doubles, 40 to 48 bytes each), all compressed or all stored as they
// are, at several counts: the time a variable takes (per_variable, in
// seconds) should not grow with their count; the complexity that fits best
// is reported. The files are written
// by hand, once for each count, into a temporary folder removed at the end.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "base/matfile.hpp"

namespace {

namespace fs = std::filesystem;

void put32(std::string& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// The array element of a 1 x 2 double [k, 1] named `name`.
std::string pair(const std::string& name, double k) {
    const auto padded = static_cast<std::uint32_t>((name.size() + 7) / 8 * 8);
    std::string body;
    for (const std::uint32_t v : {6u, 8u, 6u, 0u, 5u, 8u, 1u, 2u, 1u, static_cast<std::uint32_t>(name.size())})
        put32(body, v);
    body += name + std::string(padded - name.size(), '\0');
    put32(body, 9);
    put32(body, 16);
    const double values[2] = {k, 1};
    body.append(reinterpret_cast<const char*>(values), sizeof values);
    std::string out;
    put32(out, 14);
    put32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

std::string compressed(const std::string& var) {
    uLongf n = compressBound(static_cast<uLong>(var.size()));
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(var.data()),
             static_cast<uLong>(var.size()));
    z.resize(n);
    std::string out;
    put32(out, 15);
    put32(out, static_cast<std::uint32_t>(z.size()));
    return out + z;
}

struct Folder {
    fs::path dir = fs::temp_directory_path() / ("veld_bench_matread_" + std::to_string(::getpid()));
    Folder() { fs::create_directories(dir); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A file of `count` variables v1, v2, ..., compressed or not.
const std::string& manyVariables(std::int64_t count, bool packed) {
    static Folder folder;
    static std::map<std::pair<std::int64_t, bool>, std::string> made;
    std::string& path = made[{count, packed}];
    if (!path.empty()) return path;
    path = (folder.dir / ((packed ? "compressed-" : "plain-") + std::to_string(count) + ".mat")).string();
    std::string bytes = std::string("MATLAB 5.0 MAT-file, many variables").append(116 - 35, ' ') +
                        std::string(8, '\0') + std::string("\x00\x01IM", 4);
    for (std::int64_t k = 1; k <= count; ++k) {
        std::string name = "v";
        name += std::to_string(k);
        const std::string var = pair(name, double(k));
        bytes += packed ? compressed(var) : var;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

void readEvery(benchmark::State& state, bool packed) {
    const std::string& path = manyVariables(state.range(0), packed);
    for (auto _ : state) {
        const veld::MatVars vars = veld::readMat(path);
        if (static_cast<std::int64_t>(vars.size()) != state.range(0)) state.SkipWithError("a variable is missing");
        benchmark::DoNotOptimize(vars.all().data());
    }
    state.SetComplexityN(state.range(0));
    state.counters["file_MB"] = double(fs::file_size(path)) / 1e6;
    state.counters["per_variable"] = benchmark::Counter(
        double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadEveryCompressedVariable(benchmark::State& state) { readEvery(state, true); }
void BM_ReadEveryPlainVariable(benchmark::State& state) { readEvery(state, false); }

BENCHMARK(BM_ReadEveryCompressedVariable)
    ->RangeMultiplier(2)
    ->Range(25'000, 200'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);
BENCHMARK(BM_ReadEveryPlainVariable)
    ->RangeMultiplier(2)
    ->Range(25'000, 200'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);

}  // namespace
