#pragma once
// Times a Cancel: the work runs with a progress whose Cancel another thread
// presses after the benchmark's argument in milliseconds; an iteration's time
// is the time from the press to the end of the work (the target is 2 s at
// most). Counters: whether the work stopped, and the worst time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/progress.hpp"

namespace veld::bench {

// A progress whose Cancel is pressed from another thread.
class Pressed : public Progress {
public:
    bool cancelled() const override { return stop; }
    std::atomic<bool> stop{false};
};

template <class F>
void timeCancel(benchmark::State& state, F&& work) {
    using Clock = std::chrono::steady_clock;
    double worst = 0;
    for (auto _ : state) {
        Pressed p;
        Clock::time_point pressed{};
        std::thread presser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
            pressed = Clock::now();
            p.stop = true;
        });
        bool stopped = false;
        try {
            work(p);
        } catch (const WorkCancelled&) {
            stopped = true;
        }
        const auto end = Clock::now();
        presser.join();
        const double latency = stopped ? std::chrono::duration<double>(end - pressed).count() : 0;
        worst = std::max(worst, latency);
        state.SetIterationTime(std::max(latency, 1e-6));
        state.counters["stopped"] = stopped;
    }
    state.counters["worst_s"] = worst;
}

}  // namespace veld::bench
