// The public entry points on the platform's real backends; linked wherever a backend is.

#include "capture/recorder.hpp"
#include "capture/recorder/recorder_access.hpp"

namespace capture {

std::expected<Recording, std::string> Recording::start(RecorderOptions options) {
    // Long enough for a device that wakes from suspend, short enough that a device that never
    // delivers does not hold the recording back noticeably.
    return RecordingAccess::start(std::move(options), platform::default_platform(),
                                  &steady_delivery_clock, std::chrono::seconds(2));
}

std::expected<DeviceList, std::string> list_devices() {
    return list_devices(platform::default_platform());
}

}  // namespace capture
