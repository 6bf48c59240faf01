// Reads mutants of MAT files, each in a child process, and counts what the
// reader made of them: accepted, refused (an error naming the file), failed
// otherwise (another exception), crashed (a signal or a sanitizer's report)
// and hung (still reading after the time allowed).
//
//   matmutate [--count N] [--seed S] [--timeout SECONDS] [--keep DIR] seed.mat...
//   matmutate --show file.mat...     (what reading each file gives)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

#include "base/error.hpp"
#include "base/matfile.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const Bytes& b) { std::ofstream(path, std::ios::binary | std::ios::trunc) << b; }

std::uint32_t u32(const Bytes& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Top-level elements (offset of the tag, bytes after it) of a little-endian MAT-5 file.
std::vector<std::pair<std::size_t, std::size_t>> elements(const Bytes& b) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t at = 128; at + 8 <= b.size();) {
        const std::size_t n = u32(b, at + 4);
        if (at + 8 + n > b.size()) break;
        out.emplace_back(at, n);
        at += 8 + n;
    }
    return out;
}

bool inflateAll(const Bytes& in, Bytes& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[1 << 15];
    int st = Z_OK;
    while (st == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        st = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        if (out.size() > (std::size_t(1) << 28)) break;
    }
    inflateEnd(&z);
    return st == Z_STREAM_END;
}

Bytes deflateAll(const Bytes& in) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    Bytes out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
             static_cast<uLong>(in.size()));
    out.resize(n);
    return out;
}

class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    Bytes mutate(const Bytes& seed) {
        Bytes b = seed;
        // Often inside a compressed variable, whose own bytes then pass its checksum.
        const auto els = elements(b);
        std::vector<std::pair<std::size_t, std::size_t>> compressed;
        for (const auto& e : els)
            if (u32(b, e.first) == 15) compressed.push_back(e);
        if (!compressed.empty() && pick(2) == 0) {
            const auto [at, n] = compressed[pick(compressed.size())];
            Bytes inner;
            if (inflateAll(b.substr(at + 8, n), inner) && !inner.empty()) {
                change(inner);
                const Bytes z = deflateAll(inner);
                Bytes tag(8, '\0');
                put32(tag, 0, 15);
                put32(tag, 4, static_cast<std::uint32_t>(z.size()));
                return b.substr(0, at) + tag + z + b.substr(at + 8 + n);
            }
        }
        change(b, 128);
        return b;
    }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    void change(Bytes& b, std::size_t from = 0) {
        if (b.size() <= from + 8) return;
        const int times = 1 + static_cast<int>(pick(3));
        for (int t = 0; t < times; ++t) {
            const std::size_t at = from + pick(b.size() - from);
            switch (pick(6)) {
                case 0: b[at] = static_cast<char>(b[at] ^ (1 << pick(8))); break;
                case 1: b[at] = static_cast<char>(pick(256)); break;
                case 2: {  // a size, count or type field
                    static const std::uint32_t values[] = {0,          1,          2,          4,          8,
                                                           0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0x10000,    100000,
                                                           14,         15,         0x7FFFFFF0, 0xFFFFFFF8, 1u << 20};
                    const std::size_t w = from + (at - from) / 4 * 4;
                    if (w + 4 <= b.size()) put32(b, w, values[pick(std::size(values))]);
                    break;
                }
                case 3: b.resize(at); return;
                case 4: b.insert(at, b.substr(from + pick(b.size() - from), 1 + pick(64))); break;
                default: b.erase(at, 1 + pick(std::min<std::size_t>(64, b.size() - at))); break;
            }
            if (b.size() <= from + 8) return;
        }
    }

    std::mt19937_64 rng_;
};

enum Outcome { Accepted = 10, Refused = 11, OtherError = 12 };

int readInChild(const std::string& file) {
    try {
        const veld::MatVars vars = veld::readMat(file);
        (void)veld::readMat(file, {"S", "xsave", "zsave", "FOR", "INV", "MAL"});
        return Accepted;
    } catch (const veld::Error&) {
        return Refused;
    } catch (...) {
        return OtherError;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> seeds;
    int count = 1000;
    std::uint64_t seed = 1;
    double timeout = 30;
    std::string keep;
    bool show = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--count" && i + 1 < argc) count = std::stoi(argv[++i]);
        else if (a == "--seed" && i + 1 < argc) seed = std::stoull(argv[++i]);
        else if (a == "--timeout" && i + 1 < argc) timeout = std::stod(argv[++i]);
        else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (a == "--show") show = true;
        else seeds.push_back(a);
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "usage: matmutate [--count N] [--seed S] [--timeout SECONDS] [--keep DIR] seed.mat...\n"
                             "       matmutate --show file.mat...\n");
        return 2;
    }
    if (show) {
        for (const auto& f : seeds) {
            try {
                const veld::MatVars vars = veld::readMat(f);
                std::printf("%s: read, %zu variables\n", f.c_str(), vars.size());
            } catch (const std::exception& e) {
                std::printf("%s\n", e.what());
            }
        }
        return 0;
    }
    if (!keep.empty()) fs::create_directories(keep);
    const std::string work = (fs::temp_directory_path() / ("matmutate." + std::to_string(::getpid()))).string();
    fs::create_directories(work);
    int total[5] = {};
    long peakKb = 0;
    double slowest = 0;
    for (std::size_t s = 0; s < seeds.size(); ++s) {
        const Bytes original = slurp(seeds[s]);
        Mutator mutator(seed + s);
        int counts[5] = {};  // accepted, refused, other error, crashed, hung
        for (int k = 0; k < count; ++k) {
            const Bytes m = mutator.mutate(original);
            const std::string file = work + "/mutant.mat";
            spit(file, m);
            const auto t0 = std::chrono::steady_clock::now();
            const pid_t pid = ::fork();
            if (pid == 0) ::_exit(readInChild(file));
            int status = 0;
            struct rusage ru {};
            bool hung = false;
            for (;;) {
                const pid_t r = ::wait4(pid, &status, WNOHANG, &ru);
                if (r == pid) break;
                if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > timeout) {
                    ::kill(pid, SIGKILL);
                    ::wait4(pid, &status, 0, &ru);
                    hung = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            peakKb = std::max(peakKb, ru.ru_maxrss);
            int kind = 3;
            if (hung) kind = 4;
            else if (WIFEXITED(status) && WEXITSTATUS(status) >= Accepted && WEXITSTATUS(status) <= OtherError)
                kind = WEXITSTATUS(status) - Accepted;
            ++counts[kind];
            if (kind >= 2 && !keep.empty())
                spit(keep + "/" + fs::path(seeds[s]).stem().string() + "-" + std::to_string(k) + ".mat", m);
        }
        std::printf("%s: %d mutants: %d accepted, %d refused, %d other errors, %d crashed, %d hung\n",
                    seeds[s].c_str(), count, counts[0], counts[1], counts[2], counts[3], counts[4]);
        for (int i = 0; i < 5; ++i) total[i] += counts[i];
    }
    std::printf("all: %d accepted, %d refused, %d other errors, %d crashed, %d hung; slowest %.2f s, "
                "largest child %.0f MB\n",
                total[0], total[1], total[2], total[3], total[4], slowest, peakKb / 1024.0);
    fs::remove_all(work);
    return total[2] + total[3] + total[4] > 0 ? 1 : 0;
}
