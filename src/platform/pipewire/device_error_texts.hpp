#pragma once

// Display texts of the device layer for the daemon's failures, in the same words as every other
// backend's (platform/device_errors.hpp).

#include <string>

namespace capture::platform::pipewire {

// Where the error arose: the texts for a vanished device differ between these.
enum class DeviceStep { Config, Build, Play, Stream };

// `device_gone`: the node is no longer there; otherwise `reason` is the daemon's own text.
std::string device_error_text(DeviceStep step, bool device_gone, const std::string& reason);

}  // namespace capture::platform::pipewire
