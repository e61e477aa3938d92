// The public entry points on the platform's real backends; linked wherever a backend is.

#include "capture/recorder.hpp"
#include "capture/recorder_access.hpp"

namespace capture {

std::expected<Recording, std::string> Recording::start(RecorderOptions options) {
    return RecordingAccess::start(std::move(options), platform::default_platform());
}

std::expected<DeviceList, std::string> list_devices() {
    return list_devices(platform::default_platform());
}

}  // namespace capture
