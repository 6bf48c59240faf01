#include "base/memory.hpp"

#include <fmt/printf.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace veld {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The smallest cap and the resident memory when it was set.
std::atomic<double>& cap() {
    static std::atomic<double> c{kInf};
    return c;
}
std::atomic<double>& capBase() {
    static std::atomic<double> b{0};
    return b;
}

// A "Name:  value kB" line of a /proc file, in bytes; Inf when absent.
double procKilobytes(const char* file, const char* name) {
    std::FILE* f = std::fopen(file, "r");
    if (!f) return kInf;
    char line[256];
    const std::size_t len = std::strlen(name);
    double bytes = kInf;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, name, len) != 0 || line[len] != ':') continue;
        double kb = 0;
        if (std::sscanf(line + len + 1, "%lf", &kb) == 1 && kb >= 0) bytes = kb * 1024;
        break;
    }
    std::fclose(f);
    return bytes;
}

bool addressSpaceLimited() {
    rlimit lim{};
    return getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY;
}

// Under an address-space limit, freed memory that the allocator keeps still
// counts against the limit: large blocks come straight from the system and go
// back to it when freed, free memory above the top of every heap is returned
// at once, and two heaps serve all threads (every thread's heap would reserve
// 64 MB of the limit). Without a limit the allocator's own thresholds stay:
// they let a repeated calculation reuse its memory instead of faulting it in
// again.
std::atomic<bool> arenasLimited{false};

void limitAllocator() {
    if (!addressSpaceLimited()) return;
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
    if (mallopt(M_ARENA_MAX, 2) == 1) arenasLimited = true;
}

void settleAllocator() {
    static std::once_flag once;
    std::call_once(once, limitAllocator);
}

// What the cap in force leaves (Inf without one).
double capLeft() {
    const double c = cap().load();
    if (!std::isfinite(c)) return kInf;
    const double grown = std::max(residentBytes() - capBase().load(), 0.0);
    return std::max(c - grown, 0.0);
}

}  // namespace

double memoryAvailable() {
    settleAllocator();
    // A cap stands for the machine's memory, whatever other processes hold.
    double avail = capLeft();
    if (!std::isfinite(avail)) avail = procKilobytes("/proc/meminfo", "MemAvailable");
    rlimit lim{};
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        const double left = double(lim.rlim_cur) - addressSpaceBytes();
        avail = std::min(avail, std::max(left, 0.0));
    }
    // Without /proc the machine's physical memory is the only figure.
    if (!std::isfinite(avail)) {
        const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        avail = pages > 0 && size > 0 ? double(pages) * double(size) : 1e12;
    }
    return avail;
}

double residentBytes() {
    const double b = procKilobytes("/proc/self/status", "VmRSS");
    return std::isfinite(b) ? b : 0.0;
}

double addressSpaceBytes() {
    const double b = procKilobytes("/proc/self/status", "VmSize");
    return std::isfinite(b) ? b : 0.0;
}

double threadBytes() {
    settleAllocator();
    rlimit stack{};
    double bytes = 8.0 * 1024 * 1024;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        bytes = std::min<double>(double(stack.rlim_cur), 64.0 * 1024 * 1024);
    if (addressSpaceLimited() && !arenasLimited) bytes += 64.0 * 1024 * 1024;
    return bytes;
}

double sharedHeapBytes() {
    settleAllocator();
    if (!addressSpaceLimited() || !arenasLimited) return 0;
    constexpr double kHeap = 64.0 * 1024 * 1024;
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    if (!f) return kHeap;
    malloc_info(0, f);
    std::fclose(f);
    int heaps = 0;
    for (const char* p = text; p && (p = std::strstr(p, "<heap nr=")); ++p) ++heaps;
    std::free(text);
    return heaps > 1 ? 0 : kHeap;
}

void settleProcess() {
    // Applied anew: the limit may have been set after the first look.
    limitAllocator();
}

MemoryCap::MemoryCap(double bytes) : previousCap_(cap().load()), previousBase_(capBase().load()) {
    // Memory that earlier work left in the allocator would count as spent
    // here, and make room under the cap once it is handed back.
    releaseMemory();
    // A larger cap inside a smaller one changes nothing.
    if (!(bytes < capLeft())) return;
    capBase() = residentBytes();
    cap() = bytes;
}
MemoryCap::~MemoryCap() {
    cap() = previousCap_;
    capBase() = previousBase_;
}

MemoryShortage::MemoryShortage(std::string subject, double need, double available)
    : Error(fmt::sprintf("%s would need %s; %s are available", subject, byteText(need, available),
                         byteText(available, need))),
      subject_(std::move(subject)),
      need_(need),
      available_(available) {}

double memoryAvailableFor(double bytes) {
    const double avail = memoryAvailable();
    if (bytes <= avail) return avail;
    releaseMemory();
    return memoryAvailable();
}

void requireMemory(double bytes, const std::string& subject) {
    const double avail = memoryAvailableFor(bytes);
    if (!(bytes <= avail)) throw MemoryShortage(subject, bytes, avail);
}

namespace {

// bytes in the unit byteText takes, with `more` decimals beyond its own.
std::string byteDigits(double bytes, int more) {
    if (std::isnan(bytes)) return "NaN bytes";
    if (std::isinf(bytes)) return "infinitely many bytes";
    static const char* const unit[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    int u = 0;
    while (bytes >= 999.5 && u < 6) {  // what would print as 1000 goes up a unit
        bytes /= 1000;
        ++u;
    }
    if (u == 0) return fmt::sprintf("%.0f B", bytes);
    return fmt::sprintf("%.*f %s", (bytes < 10 ? 1 : 0) + more, bytes, unit[u]);
}

}  // namespace

std::string byteText(double bytes) { return byteDigits(bytes, 0); }

std::string byteText(double bytes, double other) {
    // The same count of digits for both figures, whichever is printed.
    for (int more = 0; more < 6; ++more)
        if (byteDigits(bytes, more) != byteDigits(other, more) || bytes == other) return byteDigits(bytes, more);
    return byteDigits(bytes, 6);
}

void releaseMemory() {
    settleAllocator();
    malloc_trim(0);
}

double heldBytes() { return addressSpaceLimited() ? addressSpaceBytes() : residentBytes(); }

double heldPeakBytes() {
    const double b = procKilobytes("/proc/self/status", addressSpaceLimited() ? "VmPeak" : "VmHWM");
    return std::isfinite(b) ? b : 0.0;
}

std::string outOfMemoryFigures(double peakBefore) {
    const double peak = heldPeakBytes(), now = heldBytes();
    const double inUse = peak > peakBefore ? std::max(peak, now) : now;
    releaseMemory();
    rlimit lim{};
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        const double allowed = double(lim.rlim_cur);
        return fmt::sprintf("%s in use of %s allowed", byteText(inUse, allowed), byteText(allowed, inUse));
    }
    const double avail = memoryAvailable();
    return fmt::sprintf("%s in use, %s available", byteText(inUse, avail), byteText(avail, inUse));
}

Error outOfMemory(const std::string& step, double peakBefore) {
    return Error(step + " ran out of memory: " + outOfMemoryFigures(peakBefore));
}

}  // namespace veld
