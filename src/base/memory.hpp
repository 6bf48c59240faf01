#pragma once
// Memory as a budget: every stage that allocates in proportion to the grids
// or the data estimates its bytes and asks here, before allocating, whether
// they fit what this process may still use; work that ends gives its memory
// back to the system.
#include <new>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace veld {

// Bytes this process may still allocate: the smaller of the memory the
// machine has available (MemAvailable) and what the address-space limit
// (RLIMIT_AS) leaves beside the address space already in use.
double memoryAvailable();

// memoryAvailable(), once the memory that finished work left in the
// allocator has gone back to the system when `bytes` would not fit otherwise:
// for a stage that takes less (fewer threads, smaller pieces) when its whole
// need does not fit.
double memoryAvailableFor(double bytes);

// This process's resident memory (VmRSS) and address space in use (VmSize)
// now, in bytes; 0 where the system does not say.
double residentBytes();
double addressSpaceBytes();

// Called first in main. Under an address-space limit, large blocks come
// straight from the system and go back to it when freed, and two allocator
// heaps serve all threads (each thread's heap would reserve 64 MB of the
// limit); without one the allocator keeps its own thresholds, which spare a
// repeated calculation the cost of faulting its memory in again.
void settleProcess();

// Bytes one more worker thread takes beside what it allocates: its stack,
// and under an address-space limit the allocator's heap it may reserve.
double threadBytes();

// Address space that the heap the worker threads share will reserve once one
// of them allocates: 64 MB under an address-space limit while only the first
// thread's heap exists, else 0 (threadBytes counts a heap per thread where
// they are not shared).
double sharedHeapBytes();

// While one lives, the process behaves as if it had `bytes` to spend from
// now on, whatever the machine has: memoryAvailable() says `bytes` less what
// the resident memory has grown by since, within the address-space limit
// (for tests). Caps nest; the smallest holds.
class MemoryCap {
public:
    explicit MemoryCap(double bytes);
    ~MemoryCap();
    MemoryCap(const MemoryCap&) = delete;
    MemoryCap& operator=(const MemoryCap&) = delete;

private:
    double previousCap_, previousBase_;
};

// A stage refused because its estimate exceeds what is available:
// "<subject> would need 6.1 GB; 2.9 GB are available".
class MemoryShortage : public Error {
public:
    MemoryShortage(std::string subject, double need, double available);
    const std::string& subject() const { return subject_; }
    double need() const { return need_; }
    double available() const { return available_; }

private:
    std::string subject_;
    double need_, available_;
};

// Throws MemoryShortage when `bytes` exceed memoryAvailable(), even once the
// memory that finished work left in the allocator is given back; subject
// names the stage and its size ("the forward grid of 318733 cells").
void requireMemory(double bytes, const std::string& subject);

// Bytes as a person reads them: "512 B", "35 kB", "350 MB", "6.1 GB".
std::string byteText(double bytes);
// bytes with as many more digits as it takes to print other differently
// (the same count whichever of the two is printed): "1.34 GB" beside 1.31 GB.
std::string byteText(double bytes, double other);

// Returns the memory freed by finished work to the system (not only to the
// allocator). Called where work ends for a person (a window command, a batch
// data file) and where a stage would not fit otherwise, never inside a step:
// memory handed back there is faulted in again by the next calculation.
void releaseMemory();

// What this process holds against what it may hold: its address space under
// an address-space limit, else its resident memory; and the most it has held
// so far.
double heldBytes();
double heldPeakBytes();

// What a process that ran out of memory held and what it was allowed:
// "1.33 GB in use of 1.5 GB allowed" under an address-space limit, else
// "1.33 GB in use, 2.1 GB available". In use: the most held since
// heldPeakBytes() was peakBefore, when that grew, else what is held now.
// Once that is read, the memory of the work that failed goes back to the
// system.
std::string outOfMemoryFigures(double peakBefore = 0);

// "<step> ran out of memory: <outOfMemoryFigures(peakBefore)>".
Error outOfMemory(const std::string& step, double peakBefore = 0);

// Runs f; when memory runs out inside it after all (std::bad_alloc), the
// error names the step and the figures of the memory it held and was
// allowed (outOfMemory).
template <class F>
decltype(auto) namingOutOfMemory(const std::string& step, F&& f) {
    const double peak = heldPeakBytes();
    try {
        return std::forward<F>(f)();
    } catch (const std::bad_alloc&) {
        throw outOfMemory(step, peak);
    }
}

}  // namespace veld
