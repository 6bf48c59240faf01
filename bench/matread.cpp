// Time of reading every variable of a MAT file of many small variables
// (1 x 2 doubles, 40 to 48 bytes each), all compressed or all stored as they
// are, at several counts; and of level-4 and HDF5 files of such variables,
// which matio reads: the time a variable takes (per_variable, in seconds)
// should not grow with their count; the complexity that fits best is
// reported. The HDF5 files are also read by the own HDF5 reader, and v7.3
// files of 10^3 to 10^5 such variables read by it whole and by name; and a
// v7.3 variable stored in 10^3 and 10^4 deflated chunks, whose time a chunk
// (per_chunk) should not grow either. The files are written (level 5 and 4
// by hand, HDF5 by matio, v7.3 on the HDF5 library in MATLAB's layout), once
// for each count, into a temporary folder removed at the end.
#include <benchmark/benchmark.h>

#include <hdf5.h>
#include <matio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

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

// The folder of every file written here.
const fs::path& folder() {
    static Folder f;
    return f.dir;
}

enum class Kind { Plain, Compressed, Level4, Hdf5, Mat73 };

// "v<k>"
std::string variableName(std::int64_t k) {
    std::string name = "v";
    name += std::to_string(k);
    return name;
}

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
        const std::string name = variableName(k);
        matvar_t* v = Mat_VarCreate(name.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, values, 0);
        Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
        Mat_VarFree(v);
    }
    if (mat) Mat_Close(mat);
}

// v7.3 files as MATLAB lays them out, written on the HDF5 library: the MAT
// header in a 512-byte user block, each variable a dataset of the transposed
// dimensions whose MATLAB_class is "double".
class Mat73File {
public:
    explicit Mat73File(std::string path) : path_(std::move(path)) {
        const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
        H5Pset_userblock(fcpl, 512);
        file_ = H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
        H5Pclose(fcpl);
    }
    ~Mat73File() {
        H5Fclose(file_);
        std::string head = "MATLAB 7.3 MAT-file, written for bench_matread";
        head.resize(116, ' ');
        head.append(8, '\0').append("\x00\x02IM", 4);
        std::fstream(path_, std::ios::in | std::ios::out | std::ios::binary).write(head.data(), 128);
    }
    // The rows x cols doubles `values` (column by column) as `name`, in
    // chunks of chunk x chunk deflated, or stored as they are (chunk 0).
    void doubles(const std::string& name, hsize_t rows, hsize_t cols, const double* values, hsize_t chunk = 0) {
        const hsize_t dims[2] = {cols, rows}, chunks[2] = {chunk, chunk};
        const hid_t space = H5Screate_simple(2, dims, nullptr), dcpl = H5Pcreate(H5P_DATASET_CREATE);
        if (chunk > 0) {
            H5Pset_chunk(dcpl, 2, chunks);
            H5Pset_deflate(dcpl, 1);
        }
        const hid_t set = H5Dcreate2(file_, name.c_str(), H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
        const hid_t text = H5Tcopy(H5T_C_S1), one = H5Screate(H5S_SCALAR);
        H5Tset_size(text, 6);
        const hid_t klass = H5Acreate2(set, "MATLAB_class", text, one, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(klass, text, "double");
        for (const hid_t id : {klass, one, text, set, dcpl, space}) H5Idec_ref(id);  // each closed
    }

private:
    std::string path_;
    hid_t file_;
};

// A file of `count` variables v1, v2, ... of a kind.
const std::string& manyVariables(std::int64_t count, Kind kind) {
    static std::map<std::pair<std::int64_t, Kind>, std::string> made;
    std::string& path = made[{count, kind}];
    if (!path.empty()) return path;
    static const char* const names[] = {"plain-", "compressed-", "level4-", "hdf5-", "mat73-"};
    path = (folder() / (names[int(kind)] + std::to_string(count) + ".mat")).string();
    if (kind == Kind::Hdf5) {
        writeHdf5(path, count);
        return path;
    }
    if (kind == Kind::Mat73) {
        Mat73File file(path);
        for (std::int64_t k = 1; k <= count; ++k) {
            const double values[2] = {double(k), 1};
            file.doubles(variableName(k), 1, 2, values);
        }
        return path;
    }
    if (kind == Kind::Level4) {
        std::string bytes;
        for (std::int64_t k = 1; k <= count; ++k) {
            bytes += level4(variableName(k), double(k));
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    const bool packed = kind == Kind::Compressed;
    std::string bytes = std::string("MATLAB 5.0 MAT-file, many variables").append(116 - 35, ' ') +
                        std::string(8, '\0') + std::string("\x00\x01IM", 4);
    for (std::int64_t k = 1; k <= count; ++k) {
        const std::string var = veld::testing::namedPairElement(variableName(k), double(k), 1);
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

// A file read by the own HDF5 reader: every variable, or every other one by
// name, from the last back, with a name the file lacks (per_variable: a
// variable asked for). The HDF5 files matio writes, and v7.3 files of
// MATLAB's layout.
void readOwn(benchmark::State& state, Kind kind, bool named) {
    const std::int64_t count = state.range(0);
    const std::string& path = manyVariables(count, kind);
    std::vector<std::string> asked{"absent"};
    for (std::int64_t k = count; named && k >= 1; k -= 2) asked.push_back(variableName(k));
    const std::int64_t wanted = named ? std::int64_t(asked.size()) - 1 : count;
    for (auto _ : state) {
        const veld::MatVars vars = veld::mat73::read(path, named ? &asked : nullptr, {});
        if (static_cast<std::int64_t>(vars.size()) != wanted) state.SkipWithError("a variable is missing");
        benchmark::DoNotOptimize(vars.all().data());
    }
    state.SetComplexityN(count);
    state.counters["per_variable"] = benchmark::Counter(
        double(wanted), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_ReadEveryHdf5VariableOwnReader(benchmark::State& state) { readOwn(state, Kind::Hdf5, false); }
void BM_ReadEveryMat73Variable(benchmark::State& state) { readOwn(state, Kind::Mat73, false); }
void BM_ReadMat73VariablesByName(benchmark::State& state) { readOwn(state, Kind::Mat73, true); }

// One v7.3 variable of 100 x n doubles in n deflated chunks of 10 x 10, read
// by the own HDF5 reader (per_chunk: the time of a chunk).
void BM_ReadMat73Chunks(benchmark::State& state) {
    const std::int64_t chunks = state.range(0);
    const std::string path = (folder() / ("chunks-" + std::to_string(chunks) + ".mat")).string();
    std::vector<double> values(100 * static_cast<std::size_t>(chunks));
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = double(k % 1000) / 7;
    if (!fs::exists(path)) Mat73File(path).doubles("M", 100, hsize_t(chunks), values.data(), 10);
    for (auto _ : state) {
        const veld::MatVars vars = veld::mat73::read(path, nullptr, {});
        if (vars.get("M").matrix(100, chunks)(99, chunks - 1) != values.back()) state.SkipWithError("M read otherwise");
        benchmark::DoNotOptimize(vars.all().data());
    }
    state.SetComplexityN(chunks);
    state.counters["file_MB"] = double(fs::file_size(path)) / 1e6;
    state.counters["per_chunk"] = benchmark::Counter(
        double(chunks), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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

// 10^3, 10^4 and 10^5 variables.
void decades(benchmark::internal::Benchmark* b) {
    b->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oAuto);
}
BENCHMARK(BM_ReadEveryMat73Variable)->Apply(decades);
BENCHMARK(BM_ReadMat73VariablesByName)->Apply(decades);
BENCHMARK(BM_ReadMat73Chunks)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oAuto);

}  // namespace
