#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace capture {

// Tells when the whole process was stopped (Ctrl-Z, SIGSTOP) and continued: the mixer thread
// looks every 5-50 ms, so a look a second or more after the last one means nothing of the
// process ran in between (or a machine starved as badly, which the tracks cannot tell apart).
// The mixer thread looks; any thread asks for the last stop, for its health checks. Lock-free;
// a reader only retries while the one writer is storing a stop.
class PauseWatch {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kStoppedAfter = std::chrono::seconds(1);

    struct Stop {
        Clock::time_point from;  // the last look before it
        Clock::time_point to;    // the first look after it (or now, while it lasts)
        friend bool operator==(const Stop&, const Stop&) = default;
    };

    // Mixer thread, at each pass: the stop since the last look, if there was one.
    std::optional<Stop> look(Clock::time_point now) noexcept {
        const Clock::rep previous = last_look_.exchange(count(now), std::memory_order_acq_rel);
        if (previous == kNever || now - at(previous) < kStoppedAfter) return std::nullopt;
        const Stop stop{at(previous), now};
        // A sequence lock in sequentially consistent operations alone (no fences, which the
        // thread sanitizer cannot follow): a reader that sees the same even count before and
        // after its reads read one whole stop. Once a pass; the cost does not matter.
        const std::uint32_t seq = seq_.load();
        seq_.store(seq + 1);
        from_.store(count(stop.from));
        to_.store(count(stop.to));
        seq_.store(seq + 2);
        return stop;
    }

    // Any thread: the last stop seen, or the one under way when the mixer has not looked for
    // kStoppedAfter by `now` (this thread ran first after a continue). None: from == to.
    Stop last_stop(Clock::time_point now) const noexcept {
        const Clock::rep look = last_look_.load(std::memory_order_acquire);
        if (look != kNever && now - at(look) >= kStoppedAfter) return {at(look), now};
        for (;;) {
            const std::uint32_t before = seq_.load();
            const Clock::rep from = from_.load();
            const Clock::rep to = to_.load();
            if (before % 2 == 0 && seq_.load() == before) {
                return {at(from), at(to)};
            }
        }
    }

  private:
    static constexpr Clock::rep kNever = INT64_MIN;
    static Clock::rep count(Clock::time_point t) noexcept { return t.time_since_epoch().count(); }
    static Clock::time_point at(Clock::rep ticks) noexcept {
        return Clock::time_point(Clock::duration(ticks));
    }

    std::atomic<Clock::rep> last_look_{kNever};
    std::atomic<std::uint32_t> seq_{0};
    std::atomic<Clock::rep> from_{0};
    std::atomic<Clock::rep> to_{0};
};

}  // namespace capture
