#pragma once

#include <chrono>
#include <cstdint>

namespace capture {

// When to try reopening a track's stream after it was lost: at once, then after a delay that
// doubles from `initial` up to `cap`. The cap keeps a track back within cap + the time an open
// takes after its device becomes available; the doubling keeps a server that is gone for a long
// time from being asked hundreds of times a second. A change of device (a new default, the
// chosen device back) is worth trying at once whatever the backoff had reached.
// Control thread only (the one that opens streams). Pure, no allocation; time is passed in.
class ReopenPolicy {
  public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    explicit ReopenPolicy(Ms initial = Ms(50), Ms cap = Ms(500)) noexcept;

    // The stream failed, stalled, or its server went away. Repeated while already waiting,
    // it changes nothing: a failing stream may report more than once.
    void lost(Clock::time_point now) noexcept;
    // The device to record changed or came back: reopen at once, with the backoff reset, also
    // when the stream is open (on the old device).
    void device_changed(Clock::time_point now) noexcept;
    // An attempt failed: the next one waits the current delay, which then doubles to the cap.
    void failed(Clock::time_point now) noexcept;
    // An attempt succeeded.
    void opened() noexcept;

    [[nodiscard]] bool is_open() const noexcept { return open_; }
    // True when closed and the next attempt is due at `now`.
    [[nodiscard]] bool due(Clock::time_point now) const noexcept { return !open_ && now >= next_; }
    [[nodiscard]] Clock::time_point next_attempt() const noexcept { return next_; }
    // Failed attempts since the stream was lost.
    [[nodiscard]] std::uint32_t failures() const noexcept { return failures_; }

  private:
    Ms initial_;
    Ms cap_;
    Ms delay_;
    bool open_ = true;
    Clock::time_point next_{};
    std::uint32_t failures_ = 0;
};

}  // namespace capture
