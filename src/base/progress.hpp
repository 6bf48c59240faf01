#pragma once
#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace veld {

// Progress of a long computation. veldrin shows a dialog; the batch program
// and the tests use the inert one.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void start(std::string_view title) { (void)title; }
    // fraction in [0, 1]
    virtual void update(double fraction) { (void)fraction; }
    virtual void close() {}
    // True when the user asked to stop; long loops may poll it.
    virtual bool cancelled() const { return false; }
    // A point where long work may end: lets the display act (a Cancel
    // pressed) and throws WorkCancelled when a stop was asked for. Work that
    // moves its fraction only now and then calls it in between.
    virtual void checkpoint() {}
};

// The inert progress: does nothing.
Progress& noProgress();

// The user stopped long work; the text says where: during a piece, with how
// far it came (NaN: not known), or after a piece that ran to its end.
class WorkCancelled : public Error {
public:
    WorkCancelled(std::string where, double fraction);
    const std::string& where() const { return where_; }

private:
    std::string where_;
};

// Progress of pieces of work that run inside one another (an inversion step
// around its solver) and that the user can stop. A stop, once asked for,
// holds until the outermost piece has closed: no inner start clears it. On
// the thread that opened the outermost piece, start() and update() are the
// points where the work ends: they throw WorkCancelled naming the piece, and
// every piece counts as closed. Calls from other threads only record the
// fraction.
class StoppableProgress : public Progress {
public:
    void start(std::string_view title) override;
    void update(double fraction) override;
    void close() override;
    bool cancelled() const override { return stop_; }

    // Asks the work to stop at its next start or update (any thread).
    void requestCancel();
    // Throws WorkCancelled when a stop was asked for; on the owning thread only.
    void checkpoint() override;
    // Open pieces, outermost first.
    const std::vector<std::string>& titles() const { return titles_; }
    double fraction() const { return fraction_; }
    bool active() const { return !titles_.empty(); }

protected:
    // What the display does: the outermost piece opened, the pieces changed,
    // a new fraction, the last piece closed.
    virtual void opened() {}
    virtual void changed() {}
    virtual void shown(double fraction) { (void)fraction; }
    virtual void closed() {}
    // Lets the user act (press Cancel) before a stop is looked for.
    virtual void poll() {}
    bool onOwnerThread() const { return std::this_thread::get_id() == owner_; }

private:
    [[noreturn]] void stopHere();

    std::vector<std::string> titles_;
    std::atomic<bool> stop_{false};
    std::atomic<double> fraction_{0};
    std::atomic<bool> measured_{false};  // the open piece has said how far it came
    std::thread::id owner_;
};

// Opens a piece of work for a scope and closes it however the scope ends.
class ProgressScope {
public:
    ProgressScope(Progress& p, std::string_view title) : p_(p) { p_.start(title); }
    ~ProgressScope() { p_.close(); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    Progress& p_;
};

}  // namespace veld
