#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "capture/rt/health_counter.hpp"
#include "capture/sources/mic_stream.hpp"
#include "capture/rt/sample_ring.hpp"
#include "capture/sources/watchdog.hpp"
#include "platform/audio_input.hpp"

namespace capture::mic {

// Seconds of mono audio the microphone ring holds at the device's rate.
inline constexpr std::size_t kMicRingSeconds = 60;

// A running microphone source.
struct MicCapture {
    // Capture lasts as long as some reference to the stream is held.
    std::shared_ptr<platform::InputStream> stream;
    // Mono f32 at sample_rate, for the single draining thread.
    SampleConsumer consumer;
    // The device's default input rate, Hz.
    std::uint32_t sample_rate = 0;
    // Mono samples a full ring refused.
    HealthCounter dropped_samples;
    // The ring's producer end, shared with the stream's data callback, for a stream that may
    // replace this one on the same track.
    std::shared_ptr<SampleProducer> producer;
};

// Opens the default input device with its default configuration and starts it. On success the
// stream's error callback keeps watchdog_tx; on every failure watchdog_tx and everything created
// so far are released before the call returns, and nothing is left running. Prints nothing.
// Caller's thread; waits only inside the device layer.
// `device` names the input device to open instead of the default; empty for the default.
// `on_error`, when set, is told after each stream error (StreamParts::on_error). `clock` stamps
// each delivery's arrival.
std::expected<MicCapture, std::string> start_mic_capture(
    platform::AudioHost& host, watchdog::WatchdogSender watchdog_tx, const std::string& device = {},
    std::function<void()> on_error = {}, DeliveryClock clock = &steady_delivery_clock);

// Opens `device` (empty: the current default) as start_mic_capture does and plays it into the
// track's ring in `parts`, after the track's previous stream was released. A device whose rate is
// not `track_rate` is refused: the track's ring and converter are set for that rate. Error texts
// as start_mic_capture's. Caller's thread; waits only inside the device layer.
struct ReopenError {
    std::string text;
    bool unusable = false;  // the device is there but cannot carry the track
};
std::expected<std::unique_ptr<platform::InputStream>, ReopenError> reopen_mic_stream(
    platform::AudioHost& host, const std::string& device, std::uint32_t track_rate,
    StreamParts parts);

}  // namespace capture::mic
