#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "capture/recorder.hpp"

namespace capture::app {

// How long a warning about a moment (samples dropped, not numbers, clipped) stays on the status
// line after it came.
inline constexpr std::chrono::seconds kMomentWarningShown{10};

// The warning the status line shows: the latest one whose condition still holds (a silent track
// or one that delivers nothing until it recovers, a device error until the device is opened
// again, a failed write for good), or the latest one about a moment, for kMomentWarningShown.
// Main thread.
class WarningBoard {
  public:
    using Clock = std::chrono::steady_clock;

    // Takes in one of the recording's events.
    void note(const Event& event, Clock::time_point now);
    // The warning's text; empty when none is to be shown.
    [[nodiscard]] std::string shown(Clock::time_point now) const;

  private:
    struct Entry {
        Track track;
        Event::Kind kind;
        std::string text;
        Clock::time_point at;
        bool lasting;  // shown until its condition ends, not for a while
    };
    std::vector<Entry> entries_;  // oldest first
};

}  // namespace capture::app
