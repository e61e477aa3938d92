#pragma once

// The public recorder on a given platform, so tests can run it on fakes.

#include <chrono>
#include <expected>
#include <string>

#include "capture/recorder.hpp"
#include "capture/rt/sample_ring.hpp"
#include "platform/platform.hpp"

namespace capture {

struct RecordingAccess {
    // `clock` stamps each delivery's arrival and is the recording's clock: its start, its end and
    // the times of the mixer (tests pace their fakes' deliveries with it). When no device has
    // delivered anything once the streams are set up, the recording starts with the first
    // delivery of either, waiting at most `first_delivery_wait` (on the steady clock) for it.
    static std::expected<Recording, std::string> start(
        RecorderOptions options, platform::Platform platform,
        DeliveryClock clock = &steady_delivery_clock,
        std::chrono::milliseconds first_delivery_wait = std::chrono::milliseconds(0));
};

std::expected<DeviceList, std::string> list_devices(platform::Platform platform);

}  // namespace capture
