// Reads mutants of v7.3 (HDF5) MAT files, each in a forked child, with the
// project's own HDF5 reader, and counts the outcomes. The files are
// sensitivity caches as the programs keep them (S 40 x 60, xsave, zsave),
// stored as they are and compressed by matio, and as MATLAB stores a large
// variable, S in deflated chunks; a mutant has bits flipped, bytes or
// 8-byte fields (addresses, sizes, counts) set to values that mislead, or is
// cut short. A crash is counted by where it happened: in the HDF5 library
// (its own faults on damaged files), or in this program's own code, which
// must never happen. A mutant read whole whose values differ from the
// file's is counted apart: of the chunked file, whose data zlib's checksum
// guards, only damage the reader missed makes one.
//
//   mat73mutate [mutants per file (500)] [seed (1)]
#include <dlfcn.h>
#include <execinfo.h>
#include <hdf5.h>
#include <matio.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "matfile/level73.hpp"

namespace {

namespace fs = std::filesystem;

enum Outcome {
    Read = 0,
    Refused = 1,
    ReadOtherValues = 2,
    OtherError = 3,
    CrashInHdf5 = 10,
    CrashInOurs = 11,
    CrashElsewhere = 12
};

int g_report = -1;

// Where the signal struck: the first frame below the handler that lies in a
// library names it; one in this program's own image is ours.
void onCrash(int sig) {
    void* frames[64];
    const int n = backtrace(frames, 64);
    unsigned char outcome = CrashElsewhere;
    for (int k = 2; k < n; ++k) {
        Dl_info info;
        if (!dladdr(frames[k], &info) || !info.dli_fname) continue;
        const char* lib = info.dli_fname;
        if (std::strstr(lib, "libhdf5")) {
            outcome = CrashInHdf5;
            break;
        }
        if (std::strstr(lib, "libc.so") || std::strstr(lib, "libz.so") || std::strstr(lib, "linux-vdso")) continue;
        if (std::strstr(lib, "mat73mutate")) {
            outcome = CrashInOurs;
            break;
        }
    }
    if (write(g_report, &outcome, 1) != 1) {
    }
    backtrace_symbols_fd(frames, n, 2);
    signal(sig, SIG_DFL);
    raise(sig);
}

// A cache as the programs write it, through matio.
std::string writeCache(const fs::path& dir, bool compressed) {
    const std::string path = (dir / (compressed ? "cache-z.mat" : "cache.mat")).string();
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
    std::vector<double> s(40 * 60), x(61), z(11);
    std::mt19937 rng(7);
    std::normal_distribution<double> g;
    for (double& v : s) v = g(rng);
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = double(k);
    for (std::size_t k = 0; k < z.size(); ++k) z[k] = 0.5 * double(k * k);
    const auto put = [&](const char* name, std::size_t rows, std::size_t cols, double* data) {
        size_t dims[2] = {rows, cols};
        matvar_t* v = Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, data, 0);
        Mat_VarWrite(mat, v, compressed ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE);
        Mat_VarFree(v);
    };
    put("S", 40, 60, s.data());
    put("xsave", 1, x.size(), x.data());
    put("zsave", z.size(), 1, z.data());
    Mat_Close(mat);
    return path;
}

// The same cache in MATLAB's layout, S in deflated chunks of 10 x 10.
std::string writeChunkedCache(const fs::path& dir) {
    const std::string path = (dir / "cache-chunked.mat").string();
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    H5Pset_userblock(fcpl, 512);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
    H5Pclose(fcpl);
    std::mt19937 rng(7);
    std::normal_distribution<double> g;
    const auto put = [&](const char* name, hsize_t rows, hsize_t cols, const std::vector<double>& v, bool chunks) {
        const hsize_t dims[2] = {cols, rows}, chunk[2] = {10, 10};
        const hid_t space = H5Screate_simple(2, dims, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        if (chunks) {
            H5Pset_chunk(dcpl, 2, chunk);
            H5Pset_deflate(dcpl, 3);
        }
        const hid_t d = H5Dcreate2(file, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
        const hid_t type = H5Tcopy(H5T_C_S1), scalar = H5Screate(H5S_SCALAR);
        H5Tset_size(type, 6);
        const hid_t a = H5Acreate2(d, "MATLAB_class", type, scalar, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(a, type, "double");
        for (const hid_t id : {a}) H5Aclose(id);
        H5Tclose(type);
        H5Sclose(scalar);
        H5Dclose(d);
        H5Pclose(dcpl);
        H5Sclose(space);
    };
    std::vector<double> s(40 * 60), x(61), z(11);
    for (double& v : s) v = g(rng);
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = double(k);
    for (std::size_t k = 0; k < z.size(); ++k) z[k] = 0.5 * double(k * k);
    put("S", 40, 60, s, true);
    put("xsave", 1, x.size(), x, false);
    put("zsave", z.size(), 1, z, false);
    H5Fclose(file);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string header =
        std::string("MATLAB 7.3 MAT-file").append(116 - 19, ' ') + std::string(8, '\0') + std::string("\x00\x02IM", 4);
    f.write(header.data(), std::streamsize(header.size()));
    return path;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string mutant(const std::string& whole, std::mt19937_64& rng) {
    std::string b = whole;
    // past the MAT header: the HDF5 structure is what is mutated
    std::uniform_int_distribution<std::size_t> at(512, b.size() - 1);
    const int kind = int(rng() % 5);
    const int times = 1 + int(rng() % 4);
    for (int t = 0; t < times; ++t) {
        const std::size_t p = at(rng);
        switch (kind) {
            case 0: b[p] = char(b[p] ^ (1 << (rng() % 8))); break;
            case 1: b[p] = char(rng()); break;
            case 2: {
                static const std::uint64_t values[] = {0, 1, 0xFF, 0xFFFF, 0xFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull,
                                                       0xFFFFFFFFFFFFFFFFull, 1u << 20, 1ull << 40};
                const std::uint64_t v = values[rng() % (sizeof values / sizeof values[0])];
                const std::size_t q = std::min(p & ~std::size_t(7), b.size() - 8);
                std::memcpy(b.data() + q, &v, 8);
                break;
            }
            case 3: {
                const std::size_t q = std::min(p & ~std::size_t(3), b.size() - 4);
                std::uint32_t v;
                std::memcpy(&v, b.data() + q, 4);
                v = v * (2 + std::uint32_t(rng() % 1000)) + 1;
                std::memcpy(b.data() + q, &v, 4);
                break;
            }
            default: b.resize(p); return b;
        }
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const int perFile = argc > 1 ? std::atoi(argv[1]) : 500;
    std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
    const fs::path dir = fs::temp_directory_path() / ("veld_mat73mutate_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string mutantPath = (dir / "mutant.mat").string();
    int counts[13] = {};
    int hangs = 0, outOfMemory = 0, total = 0;
    for (int seed = 0; seed < 3; ++seed) {
        const std::string original = seed < 2 ? writeCache(dir, seed == 1) : writeChunkedCache(dir);
        const std::string whole = slurp(original);
        const veld::MatVars expected = veld::mat73::read(original, nullptr, {});
        const int otherBefore = counts[ReadOtherValues], readBefore = counts[Read];
        for (int i = 0; i < perFile; ++i, ++total) {
            const std::string b = mutant(whole, rng);
            std::ofstream(mutantPath, std::ios::binary | std::ios::trunc).write(b.data(), std::streamsize(b.size()));
            int fd[2];
            if (pipe(fd) != 0) return 2;
            const pid_t pid = fork();
            if (pid == 0) {
                close(fd[0]);
                g_report = fd[1];
                for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, onCrash);
                if (!std::getenv("VELD_MUTATE_VERBOSE")) {
                    if (std::FILE* n = std::freopen("/dev/null", "w", stderr)) (void)n;
                }
                rlimit as{rlim_t(4) << 30, rlim_t(4) << 30};
                if (!std::getenv("VELD_MUTATE_NO_LIMIT")) setrlimit(RLIMIT_AS, &as);
                alarm(20);
                unsigned char outcome = Read;
                try {
                    const veld::MatVars got = veld::mat73::read(mutantPath, nullptr, {});
                    if (got.all() != expected.all()) outcome = ReadOtherValues;
                } catch (const veld::Error&) {
                    outcome = Refused;
                } catch (const std::bad_alloc&) {
                    _exit(2);
                } catch (...) {
                    outcome = OtherError;
                }
                if (write(fd[1], &outcome, 1) != 1) _exit(4);
                _exit(0);
            }
            close(fd[1]);
            unsigned char outcome = 255;
            const bool got = read(fd[0], &outcome, 1) == 1;
            close(fd[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
                ++hangs;
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
                ++outOfMemory;
            } else if (got && outcome < 13) {
                ++counts[outcome];
                if (outcome == CrashInOurs || outcome == OtherError || (outcome == ReadOtherValues && seed == 2)) {
                    const std::string keep = (fs::temp_directory_path() / ("mat73-mutant-" + std::to_string(total) + ".mat")).string();
                    fs::copy_file(mutantPath, keep, fs::copy_options::overwrite_existing);
                    std::printf("kept %s\n", keep.c_str());
                }
            } else {
                // ended by a signal before it could say where (a sanitizer's report)
                ++counts[CrashElsewhere];
                const std::string keep = (fs::temp_directory_path() / ("mat73-mutant-" + std::to_string(total) + ".mat")).string();
                fs::copy_file(mutantPath, keep, fs::copy_options::overwrite_existing);
                std::printf("kept %s (status %d)\n", keep.c_str(), status);
            }
        }
        std::printf("%s: %d read, %d read with other values\n", fs::path(original).filename().c_str(),
                    counts[Read] - readBefore, counts[ReadOtherValues] - otherBefore);
    }
    std::printf("%d mutants: %d read, %d read with other values, %d refused, %d other errors, %d out of memory, %d hung, "
                "crashes: %d in HDF5, %d in our code, %d elsewhere\n",
                total, counts[Read], counts[ReadOtherValues], counts[Refused], counts[OtherError], outOfMemory, hangs,
                counts[CrashInHdf5], counts[CrashInOurs], counts[CrashElsewhere]);
    fs::remove_all(dir);
    return counts[CrashInOurs] == 0 && counts[OtherError] == 0 ? 0 : 1;
}
