#include "base/memory.hpp"

#include <fmt/printf.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace veld {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::atomic<double>& cap() {
    static std::atomic<double> c{kInf};
    return c;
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

}  // namespace

double memoryAvailable() {
    double avail = procKilobytes("/proc/meminfo", "MemAvailable");
    rlimit lim{};
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        const double used = procKilobytes("/proc/self/status", "VmSize");
        const double left = double(lim.rlim_cur) - (std::isfinite(used) ? used : 0.0);
        avail = std::min(avail, std::max(left, 0.0));
    }
    avail = std::min(avail, cap().load());
    // Without /proc the machine's physical memory is the only figure.
    if (!std::isfinite(avail)) {
        const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        avail = pages > 0 && size > 0 ? double(pages) * double(size) : 1e12;
    }
    return avail;
}

MemoryCap::MemoryCap(double bytes) : previous_(cap().load()) { cap() = std::min(previous_, bytes); }
MemoryCap::~MemoryCap() { cap() = previous_; }

MemoryShortage::MemoryShortage(std::string subject, double need, double available)
    : Error(fmt::sprintf("%s would need %s; %s are available", subject, byteText(need), byteText(available))),
      subject_(std::move(subject)),
      need_(need),
      available_(available) {}

void requireMemory(double bytes, const std::string& subject) {
    const double avail = memoryAvailable();
    if (!(bytes <= avail)) throw MemoryShortage(subject, bytes, avail);
}

std::string byteText(double bytes) {
    if (std::isnan(bytes)) return "NaN bytes";
    if (std::isinf(bytes)) return "infinitely many bytes";
    static const char* const unit[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    int u = 0;
    while (bytes >= 1000 && u < 6) {
        bytes /= 1000;
        ++u;
    }
    if (u == 0) return fmt::sprintf("%.0f B", bytes);
    return bytes < 10 ? fmt::sprintf("%.1f %s", bytes, unit[u]) : fmt::sprintf("%.0f %s", bytes, unit[u]);
}

void releaseMemory() { malloc_trim(0); }

}  // namespace veld
