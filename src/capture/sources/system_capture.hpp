#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "capture/rt/health_counter.hpp"
#include "capture/rt/sample_ring.hpp"
#include "platform/system_audio.hpp"

namespace capture::system {

// 60 s of system audio (5,760,000 values).
inline constexpr std::size_t kSystemRingCapacity = std::size_t{60} *
                                                   platform::kSystemAudioFormat.sample_rate *
                                                   platform::kSystemAudioFormat.channels;

// A running system-audio source.
struct SystemCapture {
    // The delivered f32 values, (left, right) frames at 48 kHz, for the single draining thread.
    SampleConsumer consumer;
    // Capture lasts as long as this is held; releasing it destroys the AudioHandler.
    std::unique_ptr<platform::SystemAudioStream> stream;
    // Values a full ring refused.
    HealthCounter dropped_samples;
};

// Creates the ring and the AudioHandler and starts the backend's stream into it. The handler
// keeps last_callback_ms. On failure everything created is released, nothing is left running and
// the backend's text comes back unchanged. Caller's thread; blocks inside the backend.
// `device` names the output to capture; empty for the backend's default. `clock` stamps each
// delivery's arrival.
std::expected<SystemCapture, std::string> start_sck_capture(
    platform::SystemAudioBackend& backend, HealthCounter last_callback_ms,
    const std::string& device = {}, DeliveryClock clock = &steady_delivery_clock);
// The same, kept going by the backend as `follow` asks.
std::expected<SystemCapture, std::string> start_sck_capture(
    platform::SystemAudioBackend& backend, HealthCounter last_callback_ms,
    const std::string& device, platform::FollowOptions follow,
    DeliveryClock clock = &steady_delivery_clock);

}  // namespace capture::system
