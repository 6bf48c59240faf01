// Time of reading every variable of a MAT file of many small variables
// (1 x 2 doubles, 40 to 48 bytes each), all compressed or all stored as they
// are, at several counts; and of level-4 and HDF5 files of such variables,
// which matio reads: the time a variable takes (per_variable, in seconds)
// should not grow with their count; the complexity that fits best is
// reported. The HDF5 files are also read by the own HDF5 reader. The files
// are written (level 5 and 4 by hand, HDF5 by matio), once for each count,
// into a temporary folder removed at the end.
#include <benchmark/benchmark.h>

#include <matio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "matfile/matfile.hpp"
#include "matfile/level73.hpp"
#include "support/matfiles.hpp"

namespace {

namespace fs = std::filesystem;

void put32(std::string& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

struct Folder {
    fs::path dir = fs::temp_directory_path() / ("veld_bench_matread_" + std::to_string(::getpid()));
    Folder() { fs::create_directories(dir); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

enum class Kind { Plain, Compressed, Level4, Hdf5 };

// The level-4 variable `name`, a 1 x 2 double [k, 1].
std::string level4(const std::string& name, double k) {
    std::string out;
    for (const std::uint32_t v : {0u, 1u, 2u, 0u, static_cast<std::uint32_t>(name.size() + 1)}) put32(out, v);
    const double values[2] = {k, 1};
    return (out + name).append(1, '\0').append(reinterpret_cast<const char*>(values), sizeof values);
}

void writeHdf5(const std::string& path, std::int64_t count) {
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
    for (std::int64_t k = 1; mat && k <= count; ++k) {
        double values[2] = {double(k), 1};
        size_t dims[2] = {1, 2};
        std::string name = "v";
        name += std::to_string(k);
        matvar_t* v = Mat_VarCreate(name.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, values, 0);
        Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
        Mat_VarFree(v);
    }
    if (mat) Mat_Close(mat);
}

// A file of `count` variables v1, v2, ... of a kind.
const std::string& manyVariables(std::int64_t count, Kind kind) {
    static Folder folder;
    static std::map<std::pair<std::int64_t, Kind>, std::string> made;
    std::string& path = made[{count, kind}];
    if (!path.empty()) return path;
    static const char* const names[] = {"plain-", "compressed-", "level4-", "hdf5-"};
    path = (folder.dir / (names[int(kind)] + std::to_string(count) + ".mat")).string();
    if (kind == Kind::Hdf5) {
        writeHdf5(path, count);
        return path;
    }
    if (kind == Kind::Level4) {
        std::string bytes;
        for (std::int64_t k = 1; k <= count; ++k) {
            std::string name = "v";
            name += std::to_string(k);
            bytes += level4(name, double(k));
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    const bool packed = kind == Kind::Compressed;
    std::string bytes = std::string("MATLAB 5.0 MAT-file, many variables").append(116 - 35, ' ') +
                        std::string(8, '\0') + std::string("\x00\x01IM", 4);
    for (std::int64_t k = 1; k <= count; ++k) {
        std::string name = "v";
        name += std::to_string(k);
        const std::string var = veld::testing::namedPairElement(name, double(k), 1);
        bytes += packed ? veld::testing::compressedElement(var) : var;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

void readEvery(benchmark::State& state, Kind kind) {
    const std::string& path = manyVariables(state.range(0), kind);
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

void BM_ReadEveryCompressedVariable(benchmark::State& state) { readEvery(state, Kind::Compressed); }
void BM_ReadEveryPlainVariable(benchmark::State& state) { readEvery(state, Kind::Plain); }
void BM_ReadEveryLevel4Variable(benchmark::State& state) { readEvery(state, Kind::Level4); }
void BM_ReadEveryHdf5Variable(benchmark::State& state) { readEvery(state, Kind::Hdf5); }

// The same HDF5 files read by the own HDF5 reader.
void BM_ReadEveryHdf5VariableOwnReader(benchmark::State& state) {
    const std::string& path = manyVariables(state.range(0), Kind::Hdf5);
    for (auto _ : state) {
        const veld::MatVars vars = veld::mat73::read(path, nullptr, {});
        if (static_cast<std::int64_t>(vars.size()) != state.range(0)) state.SkipWithError("a variable is missing");
        benchmark::DoNotOptimize(vars.all().data());
    }
    state.SetComplexityN(state.range(0));
    state.counters["per_variable"] = benchmark::Counter(
        double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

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

BENCHMARK(BM_ReadEveryLevel4Variable)
    ->Arg(1'000)
    ->Arg(5'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);
BENCHMARK(BM_ReadEveryHdf5Variable)
    ->Arg(1'000)
    ->Arg(2'000)
    ->Arg(4'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);
BENCHMARK(BM_ReadEveryHdf5VariableOwnReader)
    ->Arg(1'000)
    ->Arg(4'000)
    ->Arg(16'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);

}  // namespace
