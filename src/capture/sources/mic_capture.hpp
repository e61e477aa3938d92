#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "capture/rt/health_counter.hpp"
#include "capture/rt/sample_ring.hpp"
#include "capture/sources/mic_stream.hpp"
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
// track's ring in `parts`, at whatever rate, channel count and sample format the device has: its
// first delivery announces its rate (StreamParts::announce_rate), and `before_play` (may be
// empty) is told that rate before the stream starts, so that a converter for it can be made off
// the audio path. Error texts as start_mic_capture's. Caller's thread; waits only inside the
// device layer.
struct ReopenError {
    std::string text;
};
struct ReopenedStream {
    std::unique_ptr<platform::InputStream> stream;
    std::uint32_t rate = 0;
};
std::expected<ReopenedStream, ReopenError> reopen_mic_stream(
    platform::AudioHost& host, const std::string& device, StreamParts parts,
    const std::function<void(std::uint32_t rate)>& before_play = {});

}  // namespace capture::mic
