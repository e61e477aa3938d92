#pragma once

#include <atomic>
#include <cstdint>

#include "capture/track_timeline.hpp"

namespace capture {

// Why the next gap in one track happened, passed from the side that knows (the code that reopens
// a stream after a device change or a server restart, any thread) to the mixer, which takes it
// when it places the next delivery after the gap. Lock-free and wait-free on both sides; the
// latest note wins.
class GapCauseNote {
  public:
    void note(GapCause cause) noexcept {
        pending_.store(static_cast<std::uint8_t>(static_cast<std::uint8_t>(cause) + 1),
                       std::memory_order_release);
    }

    // The noted cause, cleared; `fallback` when nothing was noted since the last take.
    GapCause take(GapCause fallback) noexcept {
        const std::uint8_t value = pending_.exchange(0, std::memory_order_acq_rel);
        return value == 0 ? fallback : static_cast<GapCause>(value - 1);
    }

  private:
    std::atomic<std::uint8_t> pending_{0};
};

}  // namespace capture
