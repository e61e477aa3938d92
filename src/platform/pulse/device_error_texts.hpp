#pragma once

// Display texts of the device layer for the server's error codes.

#include <string>

namespace capture::platform::pulse {

// Where the error arose: the texts for a vanished device differ between these.
enum class DeviceStep { Config, Build, Play, Stream };

std::string device_error_text(DeviceStep step, int error);

}  // namespace capture::platform::pulse
