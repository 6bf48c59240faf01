// Reads mutants of MAT files, each in a child process, and counts what the
// reader made of them: accepted, refused (an error naming the file), failed
// otherwise (another exception), crashed (a signal or a sanitizer's report)
// and hung (still reading after the time allowed). One mutant in four keeps
// every value (renamed, padded anew, packed otherwise): it must read to the
// values of its seed, or it counts as wrong.
//
// Mutants of a v7.3 (HDF5) file are changed in its HDF5 part and none keeps
// every value.
//
//   matmutate [--count N] [--seed S] [--timeout SECONDS] [--keep DIR] seed.mat...
//   matmutate --show file.mat...     (what reading each file gives)
//   matmutate --mat73 DIR            (writes v7.3 seeds: a small cache, compressed and not)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <Eigen/Dense>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "matfile/matfile.hpp"
#include "mutator.hpp"
#include "support/matfiles.hpp"

namespace {

namespace fs = std::filesystem;
using veld::mutate::Bytes;

Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const Bytes& b) { std::ofstream(path, std::ios::binary | std::ios::trunc) << b; }

// Contained: refused because the reader in its own child process crashed or
// did not end (a refusal, counted apart).
enum Outcome { Accepted = 10, Refused = 11, OtherError = 12, WrongValues = 13, Contained = 14 };

// The same values, a NaN the same as a NaN.
bool same(const veld::MatValue& a, const veld::MatValue& b) {
    using Kind = veld::MatValue::Kind;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Dense: {
            const auto &x = *a.dense(), &y = *b.dense();
            if (x.rows() != y.rows() || x.cols() != y.cols()) return false;
            for (Eigen::Index i = 0; i < x.size(); ++i)
                if (!(x(i) == y(i) || (std::isnan(x(i)) && std::isnan(y(i))))) return false;
            return true;
        }
        case Kind::List:
            if (a.list()->size() != b.list()->size()) return false;
            for (std::size_t i = 0; i < a.list()->size(); ++i)
                if (!same((*a.list())[i], (*b.list())[i])) return false;
            return true;
        case Kind::Struct: {
            const auto &x = *a.record(), &y = *b.record();
            if (x.names() != y.names()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!same(x.values()[i], y.values()[i])) return false;
            return true;
        }
        case Kind::StructArray:
            if (a.records()->elements.size() != b.records()->elements.size()) return false;
            for (std::size_t i = 0; i < a.records()->elements.size(); ++i)
                if (!same(veld::MatValue(a.records()->elements[i]), veld::MatValue(b.records()->elements[i]))) return false;
            return true;
        default: return a == b;
    }
}

// With a seed, the mutant keeps its values under the names `renamed` gives.
int readInChild(const std::string& file, const std::string& seed, const veld::mutate::Renames& renamed) {
    try {
        const veld::MatVars vars = veld::readMat(file);
        (void)veld::readMat(file, {"S", "xsave", "zsave", "FOR", "INV", "MAL"});
        if (seed.empty()) return Accepted;
        const veld::MatVars was = veld::readMat(seed);
        if (was.size() != vars.size()) return WrongValues;
        for (std::size_t i = 0; i < vars.size(); ++i) {
            std::string name = was.all()[i].first;
            for (const auto& [old, now] : renamed)
                if (old == name) name = now;
            if (vars.all()[i].first != name || !same(vars.all()[i].second, was.all()[i].second)) return WrongValues;
        }
        return Accepted;
    } catch (const veld::Error& e) {
        const std::string what = e.what();
        if (what.find("its reader ended unexpectedly") != std::string::npos ||
            what.find("its reading did not end") != std::string::npos)
            return Contained;
        return Refused;
    } catch (...) {
        return OtherError;
    }
}

// A sensitivity cache as the programs write it (S of 40 data by 60 cells,
// its grid's xsave and zsave), as v7.3 files compressed and not.
int writeMat73Seeds(const std::string& dir) {
    fs::create_directories(dir);
    Eigen::MatrixXd S(40, 60);
    for (Eigen::Index i = 0; i < S.size(); ++i) S(i) = std::sin(0.37 * double(i)) / (1.0 + double(i % 60));
    std::vector<double> x, z;
    for (int k = 0; k <= 12; ++k) x.push_back(2.5 * k);  // 12 x 5 cells
    for (int k = 0; k <= 5; ++k) z.push_back(-1.5 * k);
    veld::MatVars vars;
    vars.set("xsave", veld::MatValue::row(x));
    vars.set("zsave", veld::MatValue::row(z));
    vars.set("S", S);
    const std::string level5 = (fs::path(dir) / "cache5.mat").string();
    std::vector<veld::MatOut> out;
    for (const auto& [name, value] : vars.all()) {
        out.emplace_back(name, value);
        out.back().compressed = false;  // as the programs write S
    }
    veld::writeMat(level5, out);
    for (const bool compressed : {false, true}) {
        const std::string file = (fs::path(dir) / (compressed ? "cache73z.mat" : "cache73.mat")).string();
        if (!veld::testing::copyToMat73(level5, file, compressed)) {
            std::fprintf(stderr, "%s could not be written\n", file.c_str());
            return 1;
        }
        std::printf("%s\n", file.c_str());
    }
    fs::remove(level5);
    return 0;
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
        if (a == "--mat73" && i + 1 < argc) return writeMat73Seeds(argv[++i]);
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
    int total[6] = {}, contained = 0;
    long peakKb = 0;
    double slowest = 0;
    for (std::size_t s = 0; s < seeds.size(); ++s) {
        const Bytes original = slurp(seeds[s]);
        veld::mutate::Mutator mutator(seed + s);
        int counts[6] = {};  // accepted, refused, other error, crashed, hung, wrong values
        int held = 0;        // refused, their reader's child crashed or did not end
        int keeping = 0;
        bool seedReads = true;  // a seed that is refused has no values to keep
        try {
            (void)veld::readMat(seeds[s]);
        } catch (const std::exception&) {
            seedReads = false;
        }
        for (int k = 0; k < count; ++k) {
            veld::mutate::Renames renamed;
            const bool keeps = seedReads && k % 4 == 3 && !veld::mutate::Mutator::isMat73(original);
            keeping += keeps;
            const Bytes m = keeps ? mutator.keepValues(original, renamed) : mutator.mutate(original);
            const std::string file = work + "/mutant.mat";
            spit(file, m);
            const auto t0 = std::chrono::steady_clock::now();
            const pid_t pid = ::fork();
            if (pid == 0) ::_exit(readInChild(file, keeps ? seeds[s] : std::string(), renamed));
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
            if (hung) {
                kind = 4;
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == Contained) {
                kind = 1;
                ++held;
                if (!keep.empty())
                    spit(keep + "/" + fs::path(seeds[s]).stem().string() + "-" + std::to_string(k) + "-held.mat", m);
            } else if (WIFEXITED(status) && WEXITSTATUS(status) >= Accepted && WEXITSTATUS(status) <= WrongValues)
                kind = WEXITSTATUS(status) == WrongValues ? 5 : WEXITSTATUS(status) - Accepted;
            if (keeps && kind == 1) kind = 5;  // a mutant that keeps every value is read
            ++counts[kind];
            if (kind >= 2 && !keep.empty())
                spit(keep + "/" + fs::path(seeds[s]).stem().string() + "-" + std::to_string(k) + ".mat", m);
        }
        std::printf("%s: %d mutants (%d keeping every value): %d accepted, %d refused (%d of them as their reader's "
                    "own process crashed or did not end), %d other errors, %d crashed, %d hung, %d read to other "
                    "values or refused though they keep them\n",
                    seeds[s].c_str(), count, keeping, counts[0], counts[1], held, counts[2], counts[3], counts[4],
                    counts[5]);
        for (int i = 0; i < 6; ++i) total[i] += counts[i];
        contained += held;
    }
    std::printf("all: %d accepted, %d refused (%d as their reader's process crashed or did not end), %d other "
                "errors, %d crashed, %d hung, %d with other values; slowest %.2f s, largest child %.0f MB\n",
                total[0], total[1], contained, total[2], total[3], total[4], total[5], slowest, peakKb / 1024.0);
    fs::remove_all(work);
    return total[2] + total[3] + total[4] + total[5] > 0 ? 1 : 0;
}
