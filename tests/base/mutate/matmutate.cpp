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
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/matfile.hpp"
#include "mutator.hpp"

namespace {

namespace fs = std::filesystem;
using veld::mutate::Bytes;

// Reads the file's bytes unchanged; a file that cannot be opened gives an empty string.
Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed when the statement ends, before main()
// forks a child to read the file.
void spit(const std::string& path, const Bytes& b) { std::ofstream(path, std::ios::binary | std::ios::trunc) << b; }

// Exit statuses of the child. They start at 10 to stay apart from 0 and 1, which a process may end
// with for other reasons, and main() subtracts Accepted to get the index into its counts.
enum Outcome { Accepted = 10, Refused = 11, OtherError = 12 };

// Turns the result of reading into an exit status. The file is read twice, once whole and once
// with a list of names, and counts as accepted only if both calls return; an exception from either
// decides the outcome.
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
    // Here the files are read in this process without a child, so a crash in the reader ends the
    // program at that file.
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
    // The process id in the folder's name keeps runs that go on at the same time from overwriting
    // each other's mutant.
    const std::string work = (fs::temp_directory_path() / ("matmutate." + std::to_string(::getpid()))).string();
    fs::create_directories(work);
    int total[5] = {};
    long peakKb = 0;
    double slowest = 0;
    for (std::size_t s = 0; s < seeds.size(); ++s) {
        const Bytes original = slurp(seeds[s]);
        // Each seed file has its own generator, so its mutants depend on --seed and its place in
        // the list, not on the files before it: with --seed 1 the third file uses 3.
        veld::mutate::Mutator mutator(seed + s);
        int counts[5] = {};  // accepted, refused, other error, crashed, hung
        for (int k = 0; k < count; ++k) {
            // Each mutant is made from the original, not from the mutant before, so changes do not
            // pile up.
            const Bytes m = mutator.mutate(original);
            const std::string file = work + "/mutant.mat";
            spit(file, m);
            const auto t0 = std::chrono::steady_clock::now();
            const pid_t pid = ::fork();
            // _exit skips the exit handlers and the flushing of stdio buffers copied from the
            // parent, which would otherwise print the parent's pending output again.
            if (pid == 0) ::_exit(readInChild(file));
            int status = 0;
            struct rusage ru {};
            bool hung = false;
            for (;;) {
                // WNOHANG lets the loop watch the clock while the child runs; wait4 also hands
                // over the resource use of this one child.
                const pid_t r = ::wait4(pid, &status, WNOHANG, &ru);
                if (r == pid) break;
                if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > timeout) {
                    ::kill(pid, SIGKILL);
                    ::wait4(pid, &status, 0, &ru);
                    // The killed child has already been reaped by the blocking wait above, so no
                    // zombie is left and ru is filled in here too.
                    hung = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            peakKb = std::max(peakKb, ru.ru_maxrss);
            // Crashed unless shown otherwise: a signal, or an exit status outside 10 to 12 such as
            // a sanitizer's, leaves it at 3. Status 11 gives 11 - 10 = 1, refused.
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
    // Refusing a mutant is as good as accepting it; only other errors, crashes and hangs make the
    // exit status 1.
    return total[2] + total[3] + total[4] > 0 ? 1 : 0;
}
