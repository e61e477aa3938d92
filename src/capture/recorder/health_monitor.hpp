#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/recorder.hpp"
#include "capture/timeline/pause_watch.hpp"

namespace capture {

inline constexpr std::chrono::seconds kSilenceWarningAfter{10};
inline constexpr std::chrono::seconds kNoDeliveryWarningAfter{2};

// What the monitor looks at, for one track, at one moment.
struct TrackObservation {
    bool recorded = false;
    // Time since the track last held a non-zero sample (since the start when it never did).
    std::chrono::milliseconds since_sound{0};
    // Time since the last delivery (since the start when there was none); only watched for
    // system audio, whose deliveries are stamped where they arrive.
    std::optional<std::chrono::milliseconds> since_delivery;
    std::uint64_t dropped_samples = 0;
};

// Turns observations into warnings users need: one line when a track has been digital silence
// for 10 s, when system audio has delivered nothing for 2 s, and when samples were dropped. Each
// condition warns once, says once that it recovered when it clears (silence and deliveries),
// and warns again only after it cleared. Pure; one thread.
class HealthMonitor {
  public:
    std::vector<Event> observe(Track track, const TrackObservation& now);

  private:
    struct State {
        bool silence_warned = false;
        bool delivery_warned = false;
        std::uint64_t dropped_reported = 0;
    };
    std::array<State, 2> states_{};
};

// How far the written audio may trail the clock before the time beyond it counts as silence too
// (a device that delivers nothing writes nothing): the look-ahead and a gap's confirmation.
inline constexpr std::chrono::milliseconds kWriteLag{2500};

// How long a track has been silent at `now`, judged on the audio it holds rather than on when the
// mixer wrote it (up to 2 s after its capture, where a gap awaits its confirmation): from its last
// sound to the end of what it holds, both on the recording's timeline, and the time past that end
// beyond `lag`.
std::chrono::milliseconds silence_on_timeline(std::chrono::steady_clock::time_point last_sound,
                                              std::chrono::steady_clock::time_point audio_end,
                                              std::chrono::steady_clock::time_point now,
                                              std::chrono::milliseconds lag = kWriteLag);

// `since` (a time since something happened, up to `now`) less the part of it the process spent
// stopped: a device cannot deliver to a process that does not run, so that time is no silence
// and no stall of the device.
std::chrono::milliseconds excluding_stop(std::chrono::milliseconds since,
                                         std::chrono::steady_clock::time_point now,
                                         const PauseWatch::Stop& stop);

// The text of a device error event.
std::string device_error_text(Track track, const std::string& error);

// The text of the one event for samples that 16-bit output clipped (the count goes on in the
// health and the summary).
std::string clipped_text(Track track);

// The text of the one event for samples that were not numbers, `count` of them so far.
std::string non_finite_text(Track track, std::uint64_t count);

}  // namespace capture
