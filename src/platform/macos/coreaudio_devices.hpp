#pragma once

// The HAL's audio devices: listed for `--list-devices`, and looked up by the name or unique id a
// person gives for the microphone.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_input.hpp"
#include "platform/macos/portable/hal_devices.hpp"

namespace capture::platform::macos {

// The devices with channels on `side`, the default marked. Any thread; waits only inside
// CoreAudio.
std::expected<std::vector<DeviceInfo>, std::string> listed_hal_devices(coreaudio::Side side);

// The AudioDeviceID of the input device whose UID or name `wanted` is; none when there is none
// or the HAL cannot list its devices.
std::optional<std::uint32_t> hal_input_device(const std::string& wanted);

}  // namespace capture::platform::macos
