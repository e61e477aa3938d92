#pragma once

// The public recorder on a given platform, so tests can run it on fakes.

#include <expected>
#include <string>

#include "capture/recorder.hpp"
#include "platform/platform.hpp"

namespace capture {

struct RecordingAccess {
    static std::expected<Recording, std::string> start(RecorderOptions options,
                                                       platform::Platform platform);
};

std::expected<DeviceList, std::string> list_devices(platform::Platform platform);

}  // namespace capture
