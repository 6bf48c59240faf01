#include "base/workteam.hpp"

#include <algorithm>
#include <exception>

namespace veld {
namespace {

// Polls before sleeping: a step of a solver loop follows the last within
// microseconds, and a sleeping thread takes longer than that to wake.
constexpr int kSpins = 500;

std::uint32_t generationOf(std::uint64_t c) { return static_cast<std::uint32_t>(c >> 32); }
std::uint32_t itemOf(std::uint64_t c) { return static_cast<std::uint32_t>(c); }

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
        claim_.store((std::uint64_t(generationOf(claim_.load()) + 1)) << 32);
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

void WorkTeam::drain(std::uint32_t gen) {
    std::uint64_t c = claim_.load();
    for (;;) {
        if (generationOf(c) != gen || itemOf(c) >= count_) return;
        if (!claim_.compare_exchange_weak(c, c + 1)) continue;
        // The loop cannot end before this item is done, so item_ is this loop's.
        try {
            (*item_.load())(itemOf(c));
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
        if (finished_.fetch_add(1) + 1 == count_) {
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
        item_ = &item;
        count_ = n;
        error_ = nullptr;
        finished_.store(0);
        gen = generationOf(claim_.load()) + 1;
        claim_.store(std::uint64_t(gen) << 32);
    }
    wake_.notify_all();
    drain(gen);
    for (int s = 0; s < kSpins && finished_.load() != n; ++s) std::this_thread::yield();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_.load() == n; });
    item_ = nullptr;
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
