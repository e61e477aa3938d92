#include "util/stall_watch.hpp"

#include <algorithm>

namespace capture {

void StallWatch::looked(Clock::time_point due, Clock::time_point now) noexcept {
    if (now - due >= not_running_after_) resumed_ = std::max(resumed_, now);
}

void StallWatch::opened(Clock::time_point now) noexcept {
    opened_ = now;
}

bool StallWatch::stalled(Clock::time_point now, Clock::time_point last) noexcept {
    if (!armed_ && last > std::max(opened_, stalled_at_)) armed_ = true;
    if (!armed_) return false;
    if (now - std::max({last, opened_, resumed_}) < stall_after_) return false;
    armed_ = false;
    stalled_at_ = now;
    return true;
}

}  // namespace capture
