#pragma once
// A fixed team of threads that runs one short loop after another, for loops
// whose every step is split over the cores (the solvers' products). The
// threads live as long as the team, so a step costs a wake-up, not a start.
// Items are claimed one by one, by the caller too, so a thread the system
// does not schedule holds nobody up.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veld {

class WorkTeam {
public:
    // threads in all, the calling thread included; 0 means one per hardware
    // thread. A thread the system cannot start (no room for its stack) leaves
    // the team smaller: the work is the same.
    explicit WorkTeam(unsigned threads = 0);
    ~WorkTeam();
    WorkTeam(const WorkTeam&) = delete;
    WorkTeam& operator=(const WorkTeam&) = delete;

    unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Runs item(i) for i = 0 .. n-1, spread over the team, and returns when
    // all are done. The first exception thrown by an item is rethrown (the
    // other items still run).
    // One loop at a time: a loop asked for inside one of the team's own
    // items, or by another thread while a loop runs, is refused with
    // std::logic_error and the running loop goes on unharmed. Loops do not
    // nest on one team and its callers are not queued.
    void forEach(std::uint32_t n, const std::function<void(std::uint32_t)>& item);

private:
    void work();
    // Claims and runs items of the loop of generation gen while there are any.
    void drain(std::uint32_t gen);
    // While a loop runs: whether the calling thread is its caller or one of
    // the team's threads, which ask for a loop then only inside an item.
    bool insideItem() const;

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    // Generation of the current loop (high half) and its next unclaimed item,
    // past any item once the loop is sealed for the next one to be set up.
    // A claim is the compare-exchange of this word: it succeeds only while
    // the loop whose word the claimer read is open, that is after its
    // count_ and item_ were stored and before the next loop's are, so a
    // thread still in the last loop cannot claim an item of the next.
    std::atomic<std::uint64_t> claim_{0};
    std::atomic<std::uint32_t> count_{0};
    std::atomic<const std::function<void(std::uint32_t)>*> item_{nullptr};
    std::atomic<std::uint32_t> finished_{0};
    bool stop_ = false;
    bool busy_ = false;  // a loop runs; under mutex_
    std::thread::id caller_;  // of the loop that runs; under mutex_
    std::exception_ptr error_;
};

}  // namespace veld
