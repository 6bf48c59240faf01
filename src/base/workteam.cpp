#include "base/workteam.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace veld {
namespace {

// Polls before sleeping: a step of a solver loop follows the last within
// microseconds, and a sleeping thread takes longer than that to wake.
constexpr int kSpins = 500;

std::uint32_t generationOf(std::uint64_t c) { return static_cast<std::uint32_t>(c >> 32); }
std::uint32_t itemOf(std::uint64_t c) { return static_cast<std::uint32_t>(c); }

// The item part of a loop that has ended: past the end of any loop.
constexpr std::uint32_t kSealed = 0xffffffffu;
std::uint64_t claimWord(std::uint32_t gen, std::uint32_t item) { return (std::uint64_t(gen) << 32) | item; }

}  // namespace

WorkTeam::WorkTeam(unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned m = 1; m < threads; ++m) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::exception&) {
            break;
        }
    }
}

WorkTeam::~WorkTeam() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        count_ = 0;
        claim_.store(claimWord(generationOf(claim_.load()) + 1, kSealed));
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

bool WorkTeam::insideItem() const {
    const std::thread::id me = std::this_thread::get_id();
    if (me == caller_) return true;
    for (const std::thread& w : workers_)
        if (w.get_id() == me) return true;
    return false;
}

void WorkTeam::drain(std::uint32_t gen) {
    std::uint64_t c = claim_.load();
    for (;;) {
        if (generationOf(c) != gen) return;
        // Read after c: of loop gen when the claim below succeeds, of a later
        // loop only when it fails.
        const std::uint32_t n = count_.load(std::memory_order_acquire);
        if (itemOf(c) >= n) return;
        if (!claim_.compare_exchange_weak(c, c + 1)) continue;
        // The loop cannot end before this item is done, so item_ is this loop's.
        try {
            (*item_.load())(itemOf(c));
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
        if (finished_.fetch_add(1) + 1 == n) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
        c = claim_.load();
    }
}

void WorkTeam::forEach(std::uint32_t n, const std::function<void(std::uint32_t)>& item) {
    if (n == 0) return;
    std::uint32_t gen;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Refused before anything of the running loop is touched.
        if (busy_)
            throw std::logic_error(insideItem()
                                       ? "a loop of the thread team was asked for inside one of its own items; "
                                         "loops on one team do not nest"
                                       : "a loop of the thread team was asked for while another thread's loop ran "
                                         "on it; a team serves one caller at a time");
        busy_ = true;
        caller_ = std::this_thread::get_id();
        // The last loop sealed first: from here none of its claims succeeds,
        // so no thread still in it runs or counts an item of this one. Its
        // generation stays, so that the threads waiting for the next one go
        // on polling until it is open.
        // A thread that reads this loop's count_ (acquire) sees the seal.
        const std::uint32_t last = generationOf(claim_.load());
        claim_.store(claimWord(last, kSealed), std::memory_order_release);
        gen = last + 1;
        item_.store(&item, std::memory_order_release);
        count_.store(n, std::memory_order_release);
        error_ = nullptr;
        finished_.store(0, std::memory_order_release);
        claim_.store(claimWord(gen, 0), std::memory_order_release);
    }
    wake_.notify_all();
    drain(gen);
    for (int s = 0; s < kSpins && finished_.load() != n; ++s) std::this_thread::yield();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_.load() == n; });
    item_ = nullptr;
    busy_ = false;
    if (error_) std::rethrow_exception(error_);
}

void WorkTeam::work() {
    std::uint32_t seen = 0;
    for (;;) {
        for (int s = 0; s < kSpins && generationOf(claim_.load()) == seen; ++s) std::this_thread::yield();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return generationOf(claim_.load()) != seen; });
            if (stop_) return;
            seen = generationOf(claim_.load());
        }
        drain(seen);
    }
}

}  // namespace veld
