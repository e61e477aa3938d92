#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "capture/health_counter.hpp"
#include "capture/sample_ring.hpp"
#include "capture/watchdog.hpp"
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
};

// Opens the default input device with its default configuration and starts it. On success the
// stream's error callback keeps watchdog_tx; on every failure watchdog_tx and everything created
// so far are released before the call returns, and nothing is left running. Prints nothing.
// Caller's thread; waits only inside the device layer.
// `device` names the input device to open instead of the default; empty for the default.
// `clock` stamps each delivery's arrival.
std::expected<MicCapture, std::string> start_mic_capture(
    platform::AudioHost& host, watchdog::WatchdogSender watchdog_tx, const std::string& device = {},
    DeliveryClock clock = &steady_delivery_clock);

}  // namespace capture::mic
