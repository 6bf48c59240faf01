#include "base/progress.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace veld {

namespace {

std::string cancelledText(const std::string& where, double fraction) {
    // A piece that ran to its end stopped after it, not inside it.
    if (fraction >= 1) return "Cancelled after " + where;
    // Work that does not say how far it came is named alone.
    if (std::isnan(fraction)) return "Cancelled during " + where;
    return "Cancelled during " + where + " (" + std::to_string(std::lround(100 * std::fmax(fraction, 0.0))) +
           "% done)";
}

}  // namespace

WorkCancelled::WorkCancelled(std::string where, double fraction)
    : Error(cancelledText(where, fraction)), where_(std::move(where)) {}

Progress& noProgress() {
    static Progress inert;
    return inert;
}

void StoppableProgress::start(std::string_view title) {
    if (titles_.empty()) {
        owner_ = std::this_thread::get_id();
        stop_ = false;
        fraction_ = 0;
        measured_ = false;
        titles_.emplace_back(title);
        opened();
    } else {
        if (!onOwnerThread()) return;
        titles_.emplace_back(title);
        fraction_ = 0;
        measured_ = false;
        changed();
    }
    poll();
    if (stop_) stopHere();
}

void StoppableProgress::update(double fraction) {
    if (std::isfinite(fraction)) fraction_ = fraction, measured_ = true;
    if (!onOwnerThread() || titles_.empty()) return;
    shown(fraction_);
    poll();
    if (stop_) stopHere();
}

void StoppableProgress::close() {
    if (titles_.empty() || !onOwnerThread()) return;
    titles_.pop_back();
    if (titles_.empty()) {
        closed();
    } else {
        changed();
    }
}

void StoppableProgress::requestCancel() { stop_ = true; }

void StoppableProgress::checkpoint() {
    if (titles_.empty() || !onOwnerThread()) return;
    poll();
    if (stop_) stopHere();
}

void StoppableProgress::stopHere() {
    const std::string where = titles_.back();
    titles_.clear();
    closed();
    // A piece that never said how far it came is named alone.
    throw WorkCancelled(where, measured_ ? fraction_.load() : std::numeric_limits<double>::quiet_NaN());
}

}  // namespace veld
