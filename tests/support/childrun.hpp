#pragma once
// Runs a piece of work in a child process under an address-space limit and
// brings back what it said, so that a test can see how the work behaves when
// memory runs short without the test program itself running short.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veld::testing {

struct ChildOutcome {
    bool exited = false;  // ended by returning (not by a signal or a crash)
    int status = -1;      // exit status: 0 when work returned normally
    int signal = 0;       // the signal that ended it, if one did
    std::string text;     // what work returned, or the text of what it threw
    double peakBytes = 0; // the child's peak resident memory
    double pageFaults = 0;     // the child's page faults
    double systemSeconds = 0;  // and its time in the system
};

// work() runs in a forked child whose address space is limited to limitBytes
// (0: no limit); a veld::Error or std::exception it throws ends the child with
// status 1 and its what() as text, a std::bad_alloc with status 2. The
// memory this process's allocator keeps free is handed back before the fork,
// since the child's peak starts from what it holds then.
ChildOutcome runInChild(const std::function<std::string()>& work, double limitBytes = 0);

// Runs a built program with args in the folder dir, as a shell under
// `ulimit -f` would: no file it writes may grow beyond fileSizeLimit bytes
// (negative: no limit), and SIGXFSZ has its default action when it starts.
// Its standard output is discarded; text holds what it wrote on standard
// error.
ChildOutcome runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                        long long fileSizeLimit = -1);

// For work in a child of runInChild, where the whole process may change.
// Drops the power to write where permissions refuse (CAP_DAC_OVERRIDE), for
// this process and the programs it starts, so that a folder without write
// permission refuses new files to root too; "" when done, else why not.
std::string dropPermissionOverride();
// Gives this process a mount namespace of its own (in a user namespace of
// its own where it is not root): what it mounts then is seen by it alone;
// "" when done, else why not.
std::string ownMountNamespace();
// Gives this process a mount namespace of its own in which /proc is not
// mounted, as in a chroot or a small container; "" when done, else why not.
std::string withoutProc();
// Covers the folder dir with a tmpfs of `bytes` seen by this process alone,
// read-only when readOnly; "" when done, else why not.
std::string mountOwnTmpfs(const std::string& dir, std::size_t bytes, bool readOnly);
// Makes the file or folder at path a mount point seen by this process alone
// (bound onto itself), which no rename may replace; "" when done, else why not.
std::string mountOnItself(const std::string& path);

// A variable of the environment a test program is started anew with: set to
// value, or removed when it has none.
struct EnvSetting {
    std::string name;
    std::optional<std::string> value;
};

// Starts this test program anew in a process of its own, from its main, with
// only the test `test` ("Suite.Name") selected and the environment as the
// caller's changed by `env`; runningAnew() is true there. For a fact that
// depends on how a process starts (what its libraries do before main, the
// allocator's settings) or on the environment it starts in. Its status is 0
// when that test ran and passed there; text holds what the process printed.
ChildOutcome runTestAnew(const std::string& test, const std::vector<EnvSetting>& env = {});

// Whether this process was started by runTestAnew.
bool runningAnew();

// Whether memory comes from the C library's allocator, whose settings and
// release some tests look at, and not from a sanitizer's.
constexpr bool systemAllocator() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

// Starts threads that wait until it ends, as many as can start (at most
// `most`), so that after it no further thread starts: under an address-space
// limit a child would otherwise start threads on the stacks that its
// parent's threads left behind.
class ThreadRoomTaken {
public:
    explicit ThreadRoomTaken(int most = 1000);
    ~ThreadRoomTaken();
    ThreadRoomTaken(const ThreadRoomTaken&) = delete;
    ThreadRoomTaken& operator=(const ThreadRoomTaken&) = delete;
    int taken() const { return static_cast<int>(threads_.size()); }

private:
    std::mutex mutex_;
    std::condition_variable over_;
    bool ended_ = false;
    std::vector<std::thread> threads_;
};

// Work in a child that measures its own peak, as a fresh process would see
// it. The heaps a child inherits from this process's threads keep memory
// that was freed resident (as the allocator's own thresholds let them, beyond
// what releaseMemory() hands back), and a thread the work starts would take
// one and fill it without the child's peak growing. While one lives, idle
// threads hold those heaps, so the work's threads start heaps of their own.
// Make it first in the child's work; resident() is what the child holds
// then, to take from its peak.
class FreshHeaps {
public:
    FreshHeaps();
    ~FreshHeaps();
    FreshHeaps(const FreshHeaps&) = delete;
    FreshHeaps& operator=(const FreshHeaps&) = delete;
    double resident() const { return resident_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int holding_ = 0;
    bool ended_ = false;
    std::vector<std::thread> threads_;
    double resident_ = 0;
};

// While one lives, this process may allocate no more than `room` bytes
// beyond what it holds, whatever its heaps keep free: the address-space limit
// is lowered to the address space in use, the memory the allocator keeps
// free (what earlier work left in its heaps) is taken, and the limit is then
// set `room` above the address space in use. For work in a child of
// runInChild that must run out of memory where it needs more than `room`:
// an address-space limit alone lets the work fill the inherited heaps first.
class MemoryTaken {
public:
    explicit MemoryTaken(double room);
    ~MemoryTaken();
    MemoryTaken(const MemoryTaken&) = delete;
    MemoryTaken& operator=(const MemoryTaken&) = delete;
    // The address-space limit in force while it lives.
    double limit() const { return limit_; }

private:
    void* blocks_ = nullptr;  // the blocks taken, chained through their first bytes
    double limit_ = 0;
    unsigned long long previousLimit_ = 0;
};

// The address space a limit for a child is set above: addressSpaceBytes()
// of base/memory.hpp.

}  // namespace veld::testing
