/*
 * Moves between open and waiting: lost(), device_changed() and failed() close it and set next_,
 * which due() compares with the caller's time; opened() ends the wait.
 */
#include "util/reopen_policy.hpp"

#include <algorithm>

namespace capture {

ReopenPolicy::ReopenPolicy(Ms initial, Ms cap) noexcept
    : initial_(initial), cap_(std::max(cap, initial)), delay_(initial) {}

void ReopenPolicy::lost(Clock::time_point now) noexcept {
    if (!open_) return;
    open_ = false;
    next_ = now;
    delay_ = initial_;
    failures_ = 0;
}

void ReopenPolicy::device_changed(Clock::time_point now) noexcept {
    open_ = false;
    next_ = now;
    delay_ = initial_;
    failures_ = 0;
}

void ReopenPolicy::failed(Clock::time_point now) noexcept {
    open_ = false;
    ++failures_;
    // Uses the delay before doubling it: with the defaults, successive failures wait 50, 100, 200,
    // 400, then 500 ms.
    next_ = now + delay_;
    delay_ = std::min(delay_ * 2, cap_);
}

void ReopenPolicy::opened() noexcept {
    open_ = true;
    delay_ = initial_;
    failures_ = 0;
}

}  // namespace capture
