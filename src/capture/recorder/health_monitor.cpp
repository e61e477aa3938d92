#include "capture/recorder/health_monitor.hpp"

#include <algorithm>
#include <string>

namespace capture {
namespace {

const char* track_name(Track track) {
    return track == Track::Mic ? "microphone" : "system audio";
}

}  // namespace

std::vector<Event> HealthMonitor::observe(Track track, const TrackObservation& now) {
    std::vector<Event> events;
    if (!now.recorded) return events;
    State& state = states_[track == Track::Mic ? 0 : 1];

    const bool silent = now.since_sound >= kSilenceWarningAfter;
    if (silent && !state.silence_warned) {
        events.push_back(
            {Event::Kind::Silence, track,
             track == Track::Mic
                 ? "the microphone delivers only silence: muted, or no permission to record?"
                 : "the system audio delivers only silence: is anything playing?"});
    } else if (!silent && state.silence_warned) {
        events.push_back(
            {Event::Kind::Recovered, track,
             "recovered: the " + std::string(track_name(track)) + " delivers sound again",
             Event::Kind::Silence});
    }
    state.silence_warned = silent;

    if (now.since_delivery) {
        const bool stalled = *now.since_delivery >= kNoDeliveryWarningAfter;
        if (stalled && !state.delivery_warned) {
            events.push_back({Event::Kind::NoDelivery, track,
                              std::string(track_name(track)) + " has delivered nothing for " +
                                  std::to_string(kNoDeliveryWarningAfter.count()) + " s"});
        } else if (!stalled && state.delivery_warned) {
            events.push_back(
                {Event::Kind::Recovered, track,
                 "recovered: the " + std::string(track_name(track)) + " delivers again",
                 Event::Kind::NoDelivery});
        }
        state.delivery_warned = stalled;
    }

    if (now.dropped_samples > state.dropped_reported) {
        events.push_back({Event::Kind::Dropped, track,
                          std::string(track_name(track)) + ": " +
                              std::to_string(now.dropped_samples - state.dropped_reported) +
                              " samples dropped (the recorder fell behind)"});
        state.dropped_reported = now.dropped_samples;
    }
    return events;
}

std::chrono::milliseconds silence_on_timeline(std::chrono::steady_clock::time_point last_sound,
                                              std::chrono::steady_clock::time_point audio_end,
                                              std::chrono::steady_clock::time_point now,
                                              std::chrono::milliseconds lag) {
    using std::chrono::milliseconds;
    const auto held = std::chrono::duration_cast<milliseconds>(audio_end - last_sound);
    const auto beyond = std::chrono::duration_cast<milliseconds>(now - audio_end) - lag;
    return std::max(held, milliseconds(0)) + std::max(beyond, milliseconds(0));
}

std::chrono::milliseconds excluding_stop(std::chrono::milliseconds since,
                                         std::chrono::steady_clock::time_point now,
                                         const PauseWatch::Stop& stop) {
    const auto from = std::max(now - since, stop.from);
    const auto to = std::min(now, stop.to);
    if (to <= from) return since;
    return since - std::chrono::duration_cast<std::chrono::milliseconds>(to - from);
}

std::string device_error_text(Track track, const std::string& error) {
    return std::string(track_name(track)) + " error: " + error;
}

std::string clipped_text(Track track) {
    return "the " + std::string(track_name(track)) +
           " goes beyond full scale: the 16-bit file clips it (lower the level, or record f32)";
}

std::string non_finite_text(Track track, std::uint64_t count) {
    return "the " + std::string(track_name(track)) + " delivered " + std::to_string(count) +
           (count == 1 ? " sample that was not a number; it is written as silence"
                       : " samples that were not numbers; they are written as silence");
}

}  // namespace capture
