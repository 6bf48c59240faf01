/*
 * Keeps the process's address space limit (RLIMIT_AS) a little above what it holds, and lifts it
 * as checked parts ask for room. nextVariable() measures again only if the limit was raised. The
 * limit found at the start is the cap for all later ones.
 */
#include "matfile/level73hold.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

#include "base/memory.hpp"

namespace veld::mat73 {
namespace {

// Beyond what a read holds and the values the file's bytes were found to
// hold: the library's own tables and caches.
constexpr double kSlack = 256e6;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

AddressSpaceHold::AddressSpaceHold(bool confined)
    : confined_(confined && !kSanitized), cap_(std::numeric_limits<double>::infinity()) {
    if (!confined_) return;
    rlimit lim{};
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) cap_ = double(lim.rlim_cur);
    held_ = addressSpaceBytes();
    confineTo(held_ + kSlack);
}

void AddressSpaceHold::nextVariable() {
    if (!confined_ || !raised_) return;
    held_ = addressSpaceBytes();
    confineTo(held_ + kSlack);
    raised_ = false;
}

void AddressSpaceHold::require(double bytes) {
    if (!confined_) return;
    // The running estimate spares a fresh measurement while there is room. With 100 MB held and a
    // ceiling of 356 MB, 30 MB passes (318), but 50 MB (378) measures again and may raise the
    // limit to 506 MB.
    if (held_ + 3 * bytes + kSlack / 2 > ceiling_) {
        held_ = addressSpaceBytes();
        if (held_ + 3 * bytes + kSlack > ceiling_) {
            confineTo(held_ + 3 * bytes + kSlack);
            raised_ = true;
        }
    }
    held_ += bytes;
}

void AddressSpaceHold::confineTo(double bytes) {
    ceiling_ = std::min(bytes, cap_);
    rlimit lim{};
    if (getrlimit(RLIMIT_AS, &lim) != 0) return;
    lim.rlim_cur = static_cast<rlim_t>(ceiling_);
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_cur > lim.rlim_max) lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_AS, &lim);
}

}  // namespace veld::mat73
