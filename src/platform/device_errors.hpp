#pragma once

// Display texts of the audio input device layer's errors. Every backend reports its failures
// with these, so that the microphone's messages read the same on every platform.

#include <string>
#include <string_view>

namespace capture::platform::device_errors {

// Configuration, build and stream errors when the device is gone.
inline constexpr std::string_view kDeviceNotAvailable =
    "The requested device is no longer available. For example, it has been unplugged.";
// Play error when the device is gone.
inline constexpr std::string_view kPlayDeviceNotAvailable =
    "the device associated with the stream is no longer available";
inline constexpr std::string_view kStreamTypeNotSupported =
    "The requested stream type is not supported by the device.";
inline constexpr std::string_view kStreamConfigNotSupported =
    "The requested stream configuration is not supported by the device.";
inline constexpr std::string_view kInvalidArgument =
    "The requested device does not support this capability (invalid argument)";
inline constexpr std::string_view kStreamIdOverflow =
    "Adding a new stream ID would cause an overflow";

inline std::string backend_specific(std::string_view description) {
    return "A backend-specific error has occurred: " + std::string(description);
}

}  // namespace capture::platform::device_errors
