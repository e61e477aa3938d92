#pragma once

#include <chrono>

namespace capture {

// When a system-audio keeper's open stream counts as stalled, for every backend alike: it has
// delivered nothing for `stall_after` since the latest of its last delivery, its open and this
// process's last resumption. A monitor delivers every period while its sink runs, silence
// included, so a silent one has lost its device or its server.
// A keeper's look that comes `not_running_after` later than it was due means this process was
// not running (stopped by SIGTSTP or SIGSTOP, or starved): no stream can deliver to a stopped
// process, so the time before says nothing about the device.
// A stall is reported once: a stream that stays silent after it (the reopened one) is left as it
// is until it has delivered again.
// Keeper's thread only. Pure, no allocation; time is passed in.
class StallWatch {
  public:
    using Clock = std::chrono::steady_clock;

    explicit StallWatch(
        Clock::duration stall_after = std::chrono::milliseconds(2000),
        Clock::duration not_running_after = std::chrono::milliseconds(1000)) noexcept
        : stall_after_(stall_after), not_running_after_(not_running_after) {}

    // A look that was due at `due` came at `now`.
    void looked(Clock::time_point due, Clock::time_point now) noexcept;
    // A stream was opened at `now`.
    void opened(Clock::time_point now) noexcept;
    // The open stream's last delivery was at `last` ({} if none yet): true when it has stalled
    // by `now`, once per stall.
    [[nodiscard]] bool stalled(Clock::time_point now, Clock::time_point last) noexcept;

  private:
    Clock::duration stall_after_;
    Clock::duration not_running_after_;
    Clock::time_point opened_{};
    Clock::time_point resumed_{};
    Clock::time_point stalled_at_{};
    bool armed_ = true;
};

}  // namespace capture
