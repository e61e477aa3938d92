#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "capture/timeline/track_timeline.hpp"

namespace capture {

// Why the next gap in one track happened, passed from the side that knows (the code that reopens
// a stream after a device change or a server restart, any thread) to the mixer, which takes it
// when it places the next delivery after the gap. Apart from it, why the track may end early (a
// stream that failed with nothing to reopen it), for the silence from there to the end of the
// recording; a gap judged in between does not take it. A gap is judged a while after it happened
// (once the deliveries after it confirm it), so a note carries when it was made, on the clock
// that stamps the deliveries: a gap whose next delivery came before the note (a stream's small
// loss just before it failed) leaves the note to the gap that follows. Lock-free and wait-free on
// both sides; the latest note wins.
class GapCauseNote {
  public:
    using Clock = std::chrono::steady_clock;

    // `at`: when the cause arose; the default, for any gap judged next.
    void note(GapCause cause, Clock::time_point at = Clock::time_point::min()) noexcept {
        at_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
        pending_.store(encode(cause), std::memory_order_release);
    }

    // The noted cause, cleared, for a gap whose next delivery came at `delivered`; `fallback`
    // when nothing was noted since the last take, or only after that delivery.
    GapCause take(GapCause fallback,
                  Clock::time_point delivered = Clock::time_point::max()) noexcept {
        if (pending_.load(std::memory_order_acquire) == 0) return fallback;
        if (at_.load(std::memory_order_relaxed) > delivered.time_since_epoch().count()) {
            return fallback;
        }
        return decode(pending_.exchange(0, std::memory_order_acq_rel), fallback);
    }

    void note_end(GapCause cause) noexcept { end_.store(encode(cause), std::memory_order_release); }

    // Why the track ended early; `fallback` when nothing was noted.
    GapCause end(GapCause fallback) const noexcept {
        return decode(end_.load(std::memory_order_acquire), fallback);
    }

  private:
    static std::uint8_t encode(GapCause cause) noexcept {
        return static_cast<std::uint8_t>(static_cast<std::uint8_t>(cause) + 1);
    }
    static GapCause decode(std::uint8_t value, GapCause fallback) noexcept {
        return value == 0 ? fallback : static_cast<GapCause>(value - 1);
    }

    std::atomic<std::uint8_t> pending_{0};
    std::atomic<Clock::rep> at_{0};
    std::atomic<std::uint8_t> end_{0};
};

}  // namespace capture
