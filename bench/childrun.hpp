#pragma once
// Runs a piece of work in a child process, so that its peak memory (the
// child's ru_maxrss) is its own and not that of the benchmarks run before it
// in this process. The child starts with this process's pages:
// currentRssMB() says how high that floor is.
#include <cstring>
#include <string>
#include <type_traits>

#include "base/memory.hpp"
#include "support/childrun.hpp"

namespace veld::bench {

// What the child's run cost beside its peak.
struct ChildCost {
    double pageFaults = 0, systemSeconds = 0;
};

// f() runs in the child; its result (trivially copyable) comes back through
// a pipe. False when the child could not run or did not end normally.
template <class T, class F>
bool inChild(F&& f, T& result, double& peakMB, ChildCost* cost = nullptr) {
    static_assert(std::is_trivially_copyable_v<T>);
    const testing::ChildOutcome out = testing::runInChild([&] {
        const T r = f();
        return std::string(reinterpret_cast<const char*>(&r), sizeof r);
    });
    peakMB = out.peakBytes / 1e6;
    if (cost) *cost = {out.pageFaults, out.systemSeconds};
    if (!out.exited || out.status != 0 || out.text.size() != sizeof result) return false;
    std::memcpy(&result, out.text.data(), sizeof result);
    return true;
}

inline double currentRssMB() { return veld::residentBytes() / 1e6; }

}  // namespace veld::bench
