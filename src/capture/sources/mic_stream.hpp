#pragma once

// The three stream builders of the microphone source, one per accepted sample format. Each hands
// the device layer a data callback (convert, down-mix to mono, push into the ring) and an error
// callback (print a line, forward a MicStreamError without waiting).

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "capture/rt/health_counter.hpp"
#include "capture/rt/sample_ring.hpp"
#include "capture/sources/watchdog.hpp"
#include "platform/audio_input.hpp"

namespace capture::mic {

// Scratch buffer length at build time, in frames; it grows only for a larger block.
inline constexpr std::size_t kInitialScratchFrames = 8192;

// What every builder needs besides the device and the configuration.
struct StreamParts {
    // Shared with the streams that may follow this one on the same track; only one stream holds
    // it at a time (the next is built after the last was released), so it has one producer.
    std::shared_ptr<SampleProducer> producer;
    HealthCounter dropped_samples;
    watchdog::WatchdogSender watchdog_tx;
    // The device layer's short name, for the error line.
    std::string host_name;
    // Stamps each delivery's mark in the ring.
    DeliveryClock clock = &steady_delivery_clock;
    // Told after each stream error, on the error callback's thread; optional. Must not wait for
    // the stream's release.
    std::function<void()> on_error;
    // A stream that replaces another on the same ring: its rate, announced with its first
    // delivery (DeliveryMark::stream_rate) so the mixer places it on its own and converts it at
    // that rate. 0 for the ring's first stream.
    std::uint32_t announce_rate = 0;
    // When set, nothing reaches the ring until it holds true: a stream opened before the one it
    // replaces is released must not push into the ring while that one may (one producer). Its
    // newest block from before then goes first, so the streams overlap rather than leave a gap.
    std::shared_ptr<const std::atomic<bool>> live;
    // Raised by the stream's first block (may be null): a stream waiting to go live has something
    // to take over with, so the one it replaces may go; one that never delivered leaves its gap
    // to the stream after it.
    std::shared_ptr<std::atomic<bool>> delivered;
};

using BuildResult = std::expected<std::unique_ptr<platform::InputStream>, std::string>;

// Build a stream of the named sample type; the error is the device layer's display text.
// config.channels must be at least 1. Caller's thread; not real-time safe.
BuildResult build_f32_stream(platform::InputDevice& device, const platform::StreamConfig& config,
                             StreamParts parts);
BuildResult build_i16_stream(platform::InputDevice& device, const platform::StreamConfig& config,
                             StreamParts parts);
BuildResult build_u16_stream(platform::InputDevice& device, const platform::StreamConfig& config,
                             StreamParts parts);

}  // namespace capture::mic
